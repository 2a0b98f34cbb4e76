#pragma once

#include "gui/center_stage_3d/renderer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ThumpforgeProcessor;

namespace gui
{
enum class FavoriteFeedback;
class QuickControlsOverlay;
class ActionToast;
class SaveFavoriteChoiceOverlay;
namespace center_stage_3d
{
class ControlPanel;
}

// The main view's 3D stage: the renderer, the favourite and download buttons that float just
// under the selected sphere, the quick controls that float above it, the save-favourite
// choice and a short action toast. It covers the whole scene; the stage itself is composed
// in the composition area. Message thread only.
class CenterStage : public juce::Component, private juce::Timer
{
public:
    enum class ActionButtonFade
    {
        None = 0,
        FadingOut = 1,
        FadingIn = 2
    };

    // Constructs the stage without a renderer: every forwarding call then does nothing.
    struct WithoutRenderer
    {
    };

    explicit CenterStage (center_stage_3d::Renderer::Options rendererOptions = {});
    explicit CenterStage (WithoutRenderer);
    ~CenterStage() override;

    // Set by the scene; each is called only when set.
    std::function<void (int)> onSlotSelected;
    std::function<void (int)> onCenterWaveformDragStarted;
    std::function<void()> onFavoriteClicked;
    std::function<void()> onDownloadClicked;
    std::function<void()> onGenerationTransitionIdle;
    std::function<void()> onSphereGeometrySettled;
    std::function<void()> onSaveEditsChosen;
    std::function<void()> onSaveNewFavoriteChosen;

    void setCompositionArea (juce::Rectangle<int> area);
    // Local bounds ∩ the composition area, or the local bounds when no area is set.
    juce::Rectangle<int> getCompositionArea() const;

    struct FloatingTargets
    {
        juce::Rectangle<int> favorite, download, quickControls;
    };
    // Where the button pair goes (just under the sphere) and the quick controls (just above),
    // in stage coordinates: within the content area, the pair at least round(2 s) plus its size
    // above the area's bottom, the quick controls not above quickTopLimit. Without an anchor,
    // or for one the camera cannot see, the centre of the content and 0.2 × its smaller side.
    static FloatingTargets computeFloatingTargets (juce::Rectangle<int> content, int areaBottom,
                                                   std::optional<center_stage_3d::SphereInstance> anchor, float scale,
                                                   int quickTopLimit);

    void setVisibleWaveformState (const VisibleWaveformState& state);
    void setSphereShapeParameters (const std::array<center_stage_3d::ShapeParameters, 5>& shapes, int selectedSlot, bool glide);
    std::array<center_stage_3d::ShapeParameters, 5> getSphereShapeParameters() const;
    void beginGenerateOutgoingForward();
    void commitGenerationVisualTarget (const VisibleWaveformState& state, const std::array<center_stage_3d::ShapeParameters, 5>& shapes,
                                       center_stage_3d::GenerationTransitionDirection direction);
    void reverseGenerateFailureRecovery();
    void setSculptViewEnabled (bool enabled);

    void setSelectedSampleFavorited (bool favorited);
    void setFavoriteSculptSessionActive (bool active);
    // While a favourite toggle waits for its answer the star shows busy and ignores clicks.
    void setFavoriteTogglePending (bool pending);
    bool isFavoriteTogglePending() const noexcept;
    void showDownloadConfirmation (bool again);
    // Names the written file and offers SHOW FOLDER, which opens its folder in the desktop's
    // file manager (or says where it is when none opens).
    void showDownloadConfirmation (bool again, const juce::File& written);
    ActionToast& getDownloadToast() noexcept { return *downloadToast; }
    // Hands a folder to the desktop and says whether it opened; tests replace it.
    std::function<void (const juce::String&, std::function<void (bool)>)> openExternally;
    void showFavoriteFeedback (FavoriteFeedback feedback);
    void showActionToast (const juce::String& text, juce::Colour colour, int milliseconds);
    void showSaveFavoriteChoice();
    void dismissSaveFavoriteChoice();

    juce::Image captureRendererSnapshot (int size);
    std::vector<juce::Image> captureRendererSlotSnapshots (int size, const std::vector<int>& slots);

    QuickControlsOverlay& getQuickControlsComponent() noexcept { return *quickControls; }
    void initQuickControlsPitch (juce::AudioProcessorValueTreeState& tree);
    void initQuickControlsDecay (ThumpforgeProcessor& processor);
    void initQuickControlsEnergy (juce::AudioProcessorValueTreeState& tree);
    void setLevelMeterSource (const std::atomic<float>& levelDb);
    void setPlayCountSource (const std::atomic<std::uint32_t>& playCount);
    void setOverlayPanelsVisible (bool visible);

    // Null only for a stage built without a renderer.
    center_stage_3d::Renderer* getRenderer() noexcept { return renderer.get(); }
    center_stage_3d::ControlPanel* getControlPanel() noexcept { return controlPanel.get(); }
    SaveFavoriteChoiceOverlay& getSaveFavoriteChoice() noexcept { return *saveFavoriteChoice; }
    juce::Button& getFavoriteButton() noexcept;
    juce::Button& getDownloadButton() noexcept;
    juce::Button& getPanelsToggle() noexcept;

    // Seams for headless tests. The clock is in milliseconds (the high-resolution counter when
    // empty). Without a window nothing is "showing" and there is no real pointer: the tests
    // say whether the stage counts as showing and where the pointer is, in stage coordinates.
    std::function<double()> clockForTests;
    bool showingForTests = false;
    std::function<std::optional<juce::Point<float>>()> pointerForTests;
    // One timer step, as the timer would run it.
    void stepForTests() { timerCallback(); }
    // Re-reads where the pointer is (the mouse callbacks do this).
    void updateScenePointerPresence();

    // State the tests read.
    ActionButtonFade getActionFade() const noexcept { return actionFade; }
    float getActionButtonAlpha() const noexcept { return actionButtonAlpha; }
    bool isPointerWithinScene() const noexcept { return pointerWithinScene; }
    bool isActionTargetValid() const noexcept { return actionTargetsValid; }
    juce::Rectangle<int> getContentBounds() const noexcept { return contentBounds; }
    // Where the star, the download button and the quick controls are drawn (stage coordinates;
    // the buttons' components are a little larger for easier clicking).
    juce::Rectangle<float> getFavoriteBounds() const noexcept { return currentFavoriteBounds; }
    juce::Rectangle<float> getDownloadBounds() const noexcept { return currentDownloadBounds; }
    juce::Rectangle<float> getQuickControlsBounds() const noexcept { return currentQuickControlsBounds; }
    juce::Rectangle<float> getTargetFavoriteBounds() const noexcept { return targetFavoriteBounds; }
    bool isFavoriteShownActive() const noexcept;
    juce::Colour getFavoriteFlashColour() const noexcept;
    juce::String getToastText() const { return toastText; }
    juce::Colour getToastColour() const noexcept { return toastColour; }
    // The toast's box and fade (0 … 1) at the current time; an empty box when none is drawn.
    juce::Rectangle<float> getToastBounds() const;
    float getToastFade() const;
    int getTimerRateHz() const noexcept { return timerRateHz; }

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;

private:
    class StageActionButton;
    class StageOverlayToggleButton;

    void construct (std::unique_ptr<center_stage_3d::Renderer> ownedRenderer);
    void timerCallback() override;
    double nowMs() const;
    double nowSeconds() const { return nowMs() / 1000.0; }
    bool stageShowing() const;
    std::optional<juce::Point<float>> pointerInStage() const;

    void refreshFloatingParts();
    void updateActionButtonTargets();
    void commitActionButtonBounds();
    void applyFloatingAlphas();
    void applyQuickControlsRule (bool allowFadeException = true);
    void triggerActionButtonSwitchFade();
    void beginActionButtonFadeIn();
    void stepActionButtonFade();
    void applyFavoritedState (bool favorited);
    void applyPendingFavorited();
    void updateTimerPolicy();
    void handleSlotClicked (int sampleIndex);

    std::unique_ptr<center_stage_3d::Renderer> renderer;
    std::unique_ptr<center_stage_3d::ControlPanel> controlPanel;
    std::unique_ptr<StageActionButton> favoriteButton, downloadButton;
    std::unique_ptr<StageOverlayToggleButton> panelsToggle;
    std::unique_ptr<QuickControlsOverlay> quickControls;
    std::unique_ptr<SaveFavoriteChoiceOverlay> saveFavoriteChoice;
    std::unique_ptr<ActionToast> downloadToast;

    juce::Rectangle<int> compositionArea;
    juce::Rectangle<float> stageBounds;
    juce::Rectangle<int> contentBounds;
    juce::String toastText;
    juce::Colour toastColour;
    double toastEndMs = 0.0;
    juce::Rectangle<float> currentFavoriteBounds, currentDownloadBounds, currentQuickControlsBounds;
    juce::Rectangle<float> targetFavoriteBounds, targetDownloadBounds, targetQuickControlsBounds;
    bool actionBoundsCommitted = false;
    bool actionTargetsValid = false;
    ActionButtonFade actionFade = ActionButtonFade::None;
    double actionFadeStartSeconds = 0.0;
    float actionButtonAlpha = 1.0f;
    bool pendingFavoritedValue = false, pendingFavoritedSet = false;
    bool panelsVisible = false;
    bool sculptViewEnabled = false;
    bool pointerWithinScene = false;
    int lastSelectedSlot = -1;
    juce::String lastTargetDir;
    int timerRateHz = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CenterStage)
};
} // namespace gui
