#pragma once

#include "gui/action_toast.h"
#include "gui/center_stage.h"
#include "gui/center_stage_3d/renderer.h"
#include "gui/keyboard_actions.h"
#include "gui/sculpt/output_card.h"
#include "gui/sculpt/quick_controls.h"
#include "gui/settings_overlay.h"
#include "gui/stage_shapes.h"
#include "gui/widgets/timer_pacer.h"
#include "library/prompt_dock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <set>

class ThumpforgeProcessor;
class Client;

namespace gui
{
class SculptDock;
class FavoritesDock;

// The main view: header (logo, mode buttons, settings cog), the stage, and one dock per mode
// (PROMPT, SCULPT, FAVORITES). It owns every component of the signed-in window and connects the
// docks, the stage and the settings card to each other and to the processor. Message thread.
class SceneComponent : public juce::Component, public juce::FileDragAndDropTarget, private juce::Timer
{
public:
    enum class ShellMode
    {
        Prompt = 0,
        Sculpt = 1,
        Favorites = 2
    };

    struct Options
    {
        center_stage_3d::Renderer::Options stage;
    };

    struct LayoutSpec
    {
        float scale = 1.0f;
        int horizontalMargin = 0, topInset = 0, columnGap = 0, verticalMargin = 0;
        int headerHeight = 0, headerGap = 0, stageSpacing = 0, dockWidth = 0;
        juce::Rectangle<int> inner, header, body, dock, stage, logo, settingsIcon;
        juce::Rectangle<int> outputCard; // SCULPT mode: at the stage's bottom right, beside the dock
        std::array<juce::Rectangle<int>, 3> modeButtons;
    };

    static LayoutSpec computeLayout (int width, int height, ShellMode mode);

    SceneComponent (ThumpforgeProcessor& processor, Client& client, Options options = {});
    ~SceneComponent() override;

    // Called by the editor after the view was shown; may start the first-open preload.
    void runInitialPreloadIfNeeded();
    int getInitialPreloadRequests() const noexcept { return initialPreloadRequests; }

    void setMode (ShellMode mode);
    ShellMode getMode() const noexcept { return mode; }

    // Tells the stage and the favourites whether the selected kick is a favourite, and which
    // kick is selected.
    void syncSelectedSampleVisualState();

    PromptDock& getPromptDock() noexcept { return *promptDock; }
    SculptDock& getSculptDock() noexcept { return *sculptDock; }
    OutputCard& getOutputCard() noexcept { return *outputCard; }
    FavoritesDock& getFavoritesDock() noexcept { return *favoritesDock; }
    CenterStage& getStage() noexcept { return *stage; }
    QuickControlsOverlay& getQuickControls() noexcept { return stage->getQuickControlsComponent(); }
    MidiPitchIndicator& getPitchIndicator() noexcept { return pitchIndicator; }
    SettingsOverlay& getSettingsOverlay() noexcept { return settings; }
    juce::Button& getModeButton (ShellMode m) { return *modeButtons[(size_t) m]; }
    juce::Button& getSettingsButton() { return *settingsButton; }
    const LayoutSpec& getLayout() const noexcept { return layout; }

    // Set by the editor.
    std::function<void()> onLogOut;
    // SIGN IN from the settings card while working without an account.
    std::function<void()> onSignInRequested;

    // Without an account: GENERATE is off (its tooltip says why), the first-open preload does
    // not run and the settings card offers SIGN IN; importing, sculpting, favourites of
    // imported kicks and exports work as ever. Signing in later keeps all of it.
    void setSignedIn (bool signedIn);
    bool isSignedIn() const noexcept { return signedIn; }

    // Audio files dropped anywhere on the view are imported as kicks (the first five).
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    ActionToast& getImportToast() noexcept { return importToast; }

    // The dock's published samples reshape the stage: a selection at once, a new or navigated
    // generation animated in.
    void applyVisibleState (const VisibleWaveformState& state, PromptDock::VisibleWaveformUpdateReason reason);
    // Orb thumbnails. Empty images at once while the stage has published nothing new, so a
    // stage that cannot render never holds up the message thread.
    std::vector<juce::Image> captureOrbThumbnails (int size, const std::vector<int>& slots);

    bool isLiveModulationEnabled() const noexcept { return liveModulationEnabled; }
    const std::array<center_stage_3d::ShapeParameters, 5>& getSphereShapes() const noexcept { return sphereShapes; }
    // Timbre measurements running on the pool (the spheres glide to their shapes when they end).
    int getPendingTimbreJobs() const noexcept { return (int) timbreJobsInFlight.size(); }

    bool performKeyAction (KeyAction action);
    bool keyPressed (const juce::KeyPress& key) override;
    // A key offered by a focused control of this view before the control itself sees it: the
    // table's shortcuts with a modifier (Ctrl+1, Ctrl+Return, ...) are the view's, whatever
    // has the focus, so a text field never types them and a button never clicks on them.
    // Plain keys go on to the control, and a value entry open in it closes unchanged. True
    // when the key was the view's.
    bool modifierShortcut (const juce::KeyPress& key, juce::Component* from = nullptr);
    // Whether a control of this view offers its keys to modifierShortcut first.
    bool hearsShortcutsFrom (const juce::Component& control) const;
    // After a dialog of this process (a file chooser, the audio settings) closed: the window is
    // redrawn and this view takes the keyboard back.
    void regainKeyboardAfterDialog();
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;
    class FocusWatch;
    // Says once, visibly, when a kick is played and no audio block follows (Standalone only).
    void checkAudioOutputSoon();
    void wireStage();
    void wirePromptDock();
    void wireFavoritesDock();
    void applyModeVisibility();
    void startCenterDrag();
    // The star: a running sculpt session of this favourite asks how to save; otherwise it toggles.
    void favoriteClicked();
    void toggleFavorite();
    // Builds the five shapes from what is already measured and sends the rest to the pool.
    std::array<center_stage_3d::ShapeParameters, 5> buildShapes (const VisibleWaveformState& state);
    void measureMissingTimbres (const std::vector<juce::ValueTree>& unmeasured);
    void timbreMeasured (const juce::String& path, std::optional<stage_shapes::TimbreBase> base, const juce::String& error);

    ThumpforgeProcessor& processor;
    Client& client;
    ShellMode mode = ShellMode::Prompt;
    LayoutSpec layout;

    std::unique_ptr<CenterStage> stage;
    std::unique_ptr<juce::Component> logo;
    std::unique_ptr<PromptDock> promptDock;
    std::unique_ptr<SculptDock> sculptDock;
    std::unique_ptr<OutputCard> outputCard;
    TimerPacer modulationPacer { 30, 5 };
    std::unique_ptr<FavoritesDock> favoritesDock;
    std::array<std::unique_ptr<juce::Button>, 3> modeButtons;
    std::unique_ptr<juce::Button> settingsButton;
    SettingsOverlay settings;
    MidiPitchIndicator pitchIndicator;

    std::array<center_stage_3d::ShapeParameters, 5> sphereShapes;
    VisibleWaveformState visibleState;
    std::optional<stage_shapes::TimbreBase> selectedTimbreBase;
    bool liveModulationEnabled = true;
    bool shapesWaitingForIdle = false;
    int initialPreloadRequests = 0;
    std::uint64_t publishCountAtFailedThumbnails = 0;
    bool thumbnailsFailed = false;
    std::set<juce::String> timbreJobsInFlight; // file paths being measured
    std::set<juce::String> unreadableTimbres;  // measured once and failed: not tried again
    std::unique_ptr<FocusWatch> focusWatch;
    bool noOutputReported = false;
    bool signedIn = true;
    ActionToast importToast;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SceneComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SceneComponent)
};
} // namespace gui
