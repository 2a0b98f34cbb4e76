#pragma once

#include "api/client.h"
#include "api/login.h"
#include "gui/scene_component.h"
#include "gui/style/look_and_feel.h"
#include "processor/delayed_call.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class ThumpforgeProcessor;

// The plug-in window: the sign-in screen or the main view, held to a fixed aspect ratio
// between half of 844 x 524 and twice it. It opens at a designed size (844 x 524 at least)
// when the screen has room; smaller sizes, given by the window system or a small screen,
// scale the whole interface down. It owns its job group in the shared task pool; closing
// the window cancels only that group, so other windows' work goes on and nothing waits.
class ThumpforgeEditor : public juce::AudioProcessorEditor,
                         public juce::DragAndDropContainer,
                         private juce::Timer
{
public:
    static constexpr int kDefaultWidth = 844;
    static constexpr int kDefaultHeight = 524;
    static constexpr int kMinWidth = 422;
    static constexpr int kMinHeight = 262;
    static constexpr int kMaxWidth = 1688;
    static constexpr int kMaxHeight = 1048;
    static constexpr double kAspectRatio = 844.0 / 524.0;
    // The window opens at the largest designed size (scale 1, 1.5 or 2) that takes at most this
    // share of the screen in each direction, so that the smallest type is legible at once.
    static constexpr double kOpeningScreenShare = 0.8;
    // Height left on the screen for the frame and title bar a window system adds.
    static constexpr int kWindowFrameAllowance = 40;

    // The size the window opens at on a screen with this free area (empty: unknown, the
    // smallest designed size); on a screen too small for that, the largest size that fits.
    static juce::Rectangle<int> openingSizeFor (juce::Rectangle<int> screenArea);
    // The largest size the window may take there: never more than the screen, at the
    // interface's aspect ratio, and never less than the minimum size.
    static juce::Rectangle<int> maximumSizeFor (juce::Rectangle<int> screenArea);
    // A silent renewal that never answers gives way to the sign-in screen after this long.
    static constexpr int kRefreshTimeoutMs = 15000;
    // How long a local service that this window started has to answer.
    static constexpr int kServiceStartTimeoutMs = 15000;

    enum class ShellState
    {
        Waiting = 0,   // a silent token renewal is pending: neither view shows
        SignedOut = 1, // the sign-in screen
        Main = 2
    };

    struct Options
    {
        std::unique_ptr<AccountService> account; // empty: the window's own client
        int refreshTimeoutMs = kRefreshTimeoutMs;
        gui::SceneComponent::Options scene;
    };

    explicit ThumpforgeEditor (ThumpforgeProcessor& processor);
    ThumpforgeEditor (ThumpforgeProcessor& processor, Options options);
    ~ThumpforgeEditor() override;

    void showMainView();
    // The main view without an account: GENERATE off, everything else on.
    void continueWithoutAccount();
    bool isWithoutAccount() const noexcept { return withoutAccount; }
    void showLoginView();
    // Back to the sign-in screen with "SESSION EXPIRED" (the service no longer accepts us).
    void showSessionExpired();
    void logOut();

    ShellState getShellState() const noexcept { return shellState; }
    LoginView& getLoginView() noexcept { return loginView; }
    gui::SceneComponent& getScene() noexcept { return scene; }
    Client& getClient() noexcept { return client; }
    const AsyncTask::GroupPtr& getJobGroup() const noexcept { return jobGroup; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;

private:
    void timerCallback() override;
    // Gives the keys to the visible view once the window is on screen (the host shows the
    // window only after the editor was built).
    void focusCurrentView (int attemptsLeft);
    void applySizeLimits();
    // The free area of the screen the window is on (the primary one before it is shown).
    juce::Rectangle<int> screenArea() const;
    // Starts the installed local service when the address is local and nothing answers.
    void startLocalServiceIfNeeded();
    void showMainViewInternal();

    ThumpforgeProcessor& processorRef;
    gui::StyleLookAndFeel style;
    AsyncTask::GroupPtr jobGroup;
    Client client;
    std::unique_ptr<AccountService> account;
    int refreshTimeoutMs;
    LoginView loginView;
    gui::SceneComponent scene;
    juce::TooltipWindow tooltipWindow { this, 700 };
    // Retries focusCurrentView; it goes with the editor, so nothing is left pending when the
    // editor goes before the window ever shows (as in a host that only describes the plug-in).
    DelayedCall focusRetry;

    ShellState shellState = ShellState::Waiting;
    int refreshRequest = 0;
    bool withoutAccount = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThumpforgeEditor)
};
