#pragma once

#include "gui/center_stage_3d/renderer.h"
#include "gui/keyboard_actions.h"
#include "gui/settings_overlay.h"
#include "gui/stage_shapes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class ThumpforgeProcessor;
class Client;

namespace gui
{
// The main view for now: the header (logo, mode buttons), the stage, the prompt dock's place,
// the settings cog and the settings card. The full scene takes its place later; the
// prompt-dock wiring lives in one function (wirePromptDock) so that it moves over unchanged.
class MainView : public juce::Component, private juce::Timer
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
        std::array<juce::Rectangle<int>, 3> modeButtons;
    };

    static LayoutSpec computeLayout (int width, int height, ShellMode mode);

    MainView (ThumpforgeProcessor& processor, Client& client, Options options = {});
    ~MainView() override;

    // Called after the view was shown; starts the first-open preload through the dock.
    void runInitialPreloadIfNeeded();

    void setMode (ShellMode mode);
    ShellMode getMode() const noexcept { return mode; }

    // The prompt dock's place: until a dock is installed a placeholder holds it.
    void setPromptDock (std::unique_ptr<juce::Component> dock);
    juce::Component& getPromptDock() { return *promptDock; }

    center_stage_3d::Renderer& getStage() { return *stage; }
    SettingsOverlay& getSettingsOverlay() { return settings; }
    juce::Button& getModeButton (ShellMode m) { return *modeButtons[(size_t) m]; }
    juce::Button& getSettingsButton() { return *settingsButton; }
    const LayoutSpec& getLayout() const noexcept { return layout; }

    // Set by the editor.
    std::function<void()> onLogOut;

    // Set by the prompt dock's wiring: the first-open preload, and the dock's keys
    // (GENERATE, stepping samples). Return true when handled.
    std::function<void()> onInitialPreload;
    std::function<bool (KeyAction)> onDockKeyAction;

    // The stage's half of the prompt-dock wiring: the dock's callbacks land here.
    enum class VisibleStateChange
    {
        SelectionChanged,
        NavigatedBack,
        NavigatedForward,
        NewGeneration
    };
    // A selection reshapes at once; a new or navigated generation animates in.
    void applyVisibleState (const VisibleWaveformState& state, VisibleStateChange change);
    void generationStarted();
    void generationFailed();
    // Orb thumbnails. Empty images at once while the stage has published nothing new, so a
    // stage that cannot render never holds up the message thread.
    std::vector<juce::Image> captureOrbThumbnails (int size, const std::vector<int>& slots);

    // Stage events for the dock (set by the wiring).
    std::function<void (int)> onSlotSelected;
    std::function<void()> onGenerationTransitionIdle;
    std::function<void()> onSphereGeometrySettled;

    bool isLiveModulationEnabled() const noexcept { return liveModulationEnabled; }
    const std::array<center_stage_3d::ShapeParameters, 5>& getSphereShapes() const noexcept { return sphereShapes; }

    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;
    void wirePromptDock();
    void applyModeVisibility();
    bool performKeyAction (KeyAction action);

    ThumpforgeProcessor& processor;
    Client& client;
    ShellMode mode = ShellMode::Prompt;
    LayoutSpec layout;

    std::unique_ptr<center_stage_3d::Renderer> stage;
    std::unique_ptr<juce::Component> logo;
    std::unique_ptr<juce::Component> promptDock;
    std::unique_ptr<juce::Component> sculptDock;
    std::unique_ptr<juce::Component> favoritesDock;
    std::array<std::unique_ptr<juce::Button>, 3> modeButtons;
    std::unique_ptr<juce::Button> settingsButton;
    SettingsOverlay settings;

    std::array<center_stage_3d::ShapeParameters, 5> sphereShapes;
    VisibleWaveformState visibleState;
    std::optional<stage_shapes::TimbreBase> selectedTimbreBase;
    bool liveModulationEnabled = true;
    std::uint64_t publishCountAtFailedThumbnails = 0;
    bool thumbnailsFailed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainView)
};
} // namespace gui
