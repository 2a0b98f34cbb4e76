/*
 * Builds the plug-in window and picks its view: the main scene when the account holds a valid
 * token; without a refresh token, the sign-in screen or work without an account; otherwise a blank
 * Waiting state while a silent renewal runs under a timer. The renewal callback, the timer and the
 * session-expired handler share shellState and refreshRequest, so an answer that arrives after the
 * state moved on is dropped. Every asynchronous callback holds a SafePointer and does nothing once
 * the editor is gone, and background work runs in the editor's own job group, cancelled on close.
 * Static helpers fit designed sizes to the screen at a fixed aspect ratio.
 */
#include "processor/editor.h"

#include "api/service_launcher.h"
#include "gui/style/colours.h"
#include "gui/style/scaling.h"
#include "processor/app_logger.h"
#include "processor/io_helpers.h"
#include "processor/processor.h"
#include "processor/task_pool.h"

#include <cmath>

namespace
{
// With no injected service, the account works through the editor's own client; the header declares
// client before account, and account before loginView, so each exists before the next is built
// from it.
std::unique_ptr<AccountService> accountOrDefault (std::unique_ptr<AccountService> given, Client& client)
{
    if (given != nullptr)
        return given;
    return std::make_unique<ClientAccountService> (client);
}

AsyncTask::GroupPtr makeGroup (ThumpforgeProcessor& processor)
{
    return std::make_shared<AsyncTask::JobGroup> ("editor " + processor.getInstanceId());
}
} // namespace

ThumpforgeEditor::ThumpforgeEditor (ThumpforgeProcessor& processor) : ThumpforgeEditor (processor, Options {}) {}

ThumpforgeEditor::ThumpforgeEditor (ThumpforgeProcessor& processor, Options options)
    : juce::AudioProcessorEditor (processor),
      processorRef (processor),
      jobGroup (makeGroup (processor)),
      account (accountOrDefault (std::move (options.account), client)),
      refreshTimeoutMs (options.refreshTimeoutMs),
      loginView (*account),
      scene (processor, client, std::move (options.scene))
{
    // Client requests join this window's group, so the destructor's cancel reaches them too.
    client.setJobGroup (jobGroup);
    setLookAndFeel (&style);
    AsyncTask::clearShutdown();
    IO::cleanupOldDragFiles();

    // The views go in first so that the resize corner stays above them.
    addChildComponent (loginView);
    addChildComponent (scene);

    setOpaque (true);
    setResizable (true, true);
    applySizeLimits();
    // The editor is not showing yet, so screenArea() reports the primary display here.
    const auto opening = openingSizeFor (screenArea());
    setSize (opening.getWidth(), opening.getHeight());

    loginView.onLoginSuccess = [this] {
        loginView.setVisible (false);
        showMainView();
    };
    loginView.onContinueWithoutAccount = [this] { continueWithoutAccount(); };
    scene.onLogOut = [this] { logOut(); };
    scene.onSignInRequested = [this] {
        loginView.resetFields();
        showLoginView();
    };

    juce::Component::SafePointer<ThumpforgeEditor> safe (this);
    account->setSessionExpiredHandler ([safe] {
        if (auto* self = safe.getComponent())
            self->showSessionExpired();
    });

    // Up to 40 retries 50 ms apart, about two seconds, for the host to put the window on screen.
    focusCurrentView (40);
    startLocalServiceIfNeeded();

    if (account->hasValidAccessToken())
    {
        showMainView();
        return;
    }
    if (! account->hasRefreshToken())
    {
        if (processor.workingWithoutAccount)
            continueWithoutAccount();
        else
            showLoginView();
        return;
    }

    // Only a refresh token: renew silently; the window stays blank until the answer, or
    // until the time-out gives the sign-in screen.
    shellState = ShellState::Waiting;
    // The number taken here lets the callback tell its own answer from one whose renewal was
    // abandoned by a time-out or an expired session.
    const int request = ++refreshRequest;
    startTimer (juce::jmax (1, refreshTimeoutMs));
    account->refreshAsync ([safe, request] (bool ok) {
        auto* self = safe.getComponent();
        // The answer is dropped when the editor is gone, a newer request or a time-out bumped
        // refreshRequest, or another path already left Waiting.
        if (self == nullptr || self->refreshRequest != request || self->shellState != ShellState::Waiting)
            return;
        self->stopTimer();
        if (ok)
            self->showMainView();
        else
            self->showLoginView();
    });
}

ThumpforgeEditor::~ThumpforgeEditor()
{
    // The timer and the account's handler are detached first, so neither calls into a
    // half-destroyed editor.
    stopTimer();
    account->setSessionExpiredHandler ({});
    // Queued work of this window completes as failures; running work finishes on its own.
    // Nothing waits here and no other window's jobs are touched.
    jobGroup->cancel();
    setLookAndFeel (nullptr);
}

void ThumpforgeEditor::startLocalServiceIfNeeded()
{
    // A host on a fresh install has nothing else that starts the local service.
    juce::Component::SafePointer<ThumpforgeEditor> safe (this);
    const auto baseUrl = client.getBaseUrl();
    // A port of 0 means the address is not treated as local, and nothing is started.
    if (ServiceLauncher::localPort (baseUrl) == 0)
        return;
    AsyncTask::runWithCallback (
        [safe, baseUrl] {
            // The notice callback is posted to the message thread before it touches loginView,
            // because ensureRunning runs on a pool thread.
            return ServiceLauncher::ensureRunning (baseUrl, kServiceStartTimeoutMs, [safe] {
                juce::MessageManager::callAsync ([safe] {
                    if (auto* self = safe.getComponent())
                        self->loginView.showServiceStarting (true);
                });
            });
        },
        [safe] (ServiceLauncher::Outcome outcome) {
            if (auto* self = safe.getComponent())
                self->loginView.showServiceStarting (false, outcome == ServiceLauncher::Outcome::Failed);
        },
        jobGroup);
}

void ThumpforgeEditor::timerCallback()
{
    stopTimer();
    if (shellState != ShellState::Waiting)
        return;
    AppLogger::log (LogLevel::WARN, "ThumpforgeEditor: silent sign-in timed out; showing the sign-in screen");
    ++refreshRequest; // a late answer no longer counts
    showLoginView();
}

// Later scales override earlier ones when they fit. Example for 1920 x 1080: 1.5 gives 1266 x 786,
// within 1536 x 864, so it is chosen; 2.0 gives 1688 x 1048, and 1048 > 864. The maximum there is
// 1675 x 1040, so 1266 x 786 stands. An empty screen fits neither scale and gives 844 x 524.
juce::Rectangle<int> ThumpforgeEditor::openingSizeFor (juce::Rectangle<int> screen)
{
    juce::Rectangle<int> chosen (kDefaultWidth, kDefaultHeight);
    for (const double scale : { 1.5, 2.0 })
    {
        const juce::Rectangle<int> size (juce::roundToInt (kDefaultWidth * scale), juce::roundToInt (kDefaultHeight * scale));
        if (size.getWidth() <= screen.getWidth() * kOpeningScreenShare && size.getHeight() <= screen.getHeight() * kOpeningScreenShare)
            chosen = size;
    }
    // Never larger than the screen: a small one gets the interface scaled down.
    const auto largest = maximumSizeFor (screen);
    return largest.getWidth() < chosen.getWidth() ? largest : chosen;
}

// The room factor is the smallest of the maximum scale, the screen width and the height less the
// frame allowance. Example for 800 x 600: min(2, 0.948, 1.069) = 0.948 gives 800 x 496. A factor
// of 0.5 or less answers the minimum size, even when that exceeds the screen.
juce::Rectangle<int> ThumpforgeEditor::maximumSizeFor (juce::Rectangle<int> screen)
{
    if (screen.isEmpty())
        return { kMaxWidth, kMaxHeight };
    // The window's own frame and title bar take some of the screen's height.
    const double room = juce::jmin ((double) kMaxWidth / kDefaultWidth, (double) screen.getWidth() / kDefaultWidth,
                                    (double) (screen.getHeight() - kWindowFrameAllowance) / kDefaultHeight);
    if (room * kDefaultWidth <= kMinWidth || room * kDefaultHeight <= kMinHeight)
        return { kMinWidth, kMinHeight };
    // The tiny addition stops a product such as 799.9999 from flooring to one pixel short of the
    // screen.
    return { (int) std::floor (kDefaultWidth * room + 1.0e-6), (int) std::floor (kDefaultHeight * room + 1.0e-6) };
}

juce::Rectangle<int> ThumpforgeEditor::screenArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
    if (isShowing())
        display = displays.getDisplayForRect (getScreenBounds());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    // With no display at all the rectangle is empty, which maximumSizeFor answers with the largest
    // size.
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

void ThumpforgeEditor::applySizeLimits()
{
    const auto largest = maximumSizeFor (screenArea());
    // Sizes under the designed ones are allowed, because window systems and hosts give them
    // anyway: the interface then scales down as a whole instead of being cut off.
    setResizeLimits (kMinWidth, kMinHeight, largest.getWidth(), largest.getHeight());
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (kAspectRatio);
}

void ThumpforgeEditor::continueWithoutAccount()
{
    AppLogger::log (LogLevel::INFO, "ThumpforgeEditor: working without an account");
    // Recorded on the processor, so a later window for it with no refresh token goes straight to
    // the main view.
    processorRef.workingWithoutAccount = true;
    withoutAccount = true;
    scene.setSignedIn (false);
    showMainViewInternal();
}

void ThumpforgeEditor::showMainView()
{
    // Signed in (now or before): everything made without an account stays as it is.
    processorRef.workingWithoutAccount = false;
    withoutAccount = false;
    scene.setSignedIn (true);
    showMainViewInternal();
}

void ThumpforgeEditor::showMainViewInternal()
{
    // The main view can be reached while Waiting by paths other than the timer, so a pending
    // time-out is cancelled here.
    stopTimer();
    applySizeLimits();

    shellState = ShellState::Main;
    loginView.setVisible (false);
    scene.setVisible (true);
    resized();
    if (scene.isShowing())
        scene.grabKeyboardFocus();

    juce::Component::SafePointer<ThumpforgeEditor> safe (this);
    // Posted, then checked again when it runs, so a log-out or a switch to working without an
    // account in between skips the preload.
    juce::MessageManager::callAsync ([safe] {
        if (auto* self = safe.getComponent())
            if (self->shellState == ShellState::Main && ! self->withoutAccount)
                self->scene.runInitialPreloadIfNeeded();
    });
}

void ThumpforgeEditor::showLoginView()
{
    stopTimer();
    shellState = ShellState::SignedOut;
    scene.setVisible (false);
    loginView.setVisible (true);
    resized();
}

void ThumpforgeEditor::showSessionExpired()
{
    if (shellState == ShellState::SignedOut)
        return; // already asking for credentials; the user's typing stays
    if (withoutAccount && shellState == ShellState::Main)
        return; // no session to lose: the work without an account goes on
    // Also makes any pending renewal answer count for nothing.
    ++refreshRequest;
    loginView.showSessionExpired();
    showLoginView();
}

void ThumpforgeEditor::logOut()
{
    account->logOut();
    scene.setVisible (false);
    loginView.resetFields();
    showLoginView();
}

void ThumpforgeEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();
    focusCurrentView (0);
}

void ThumpforgeEditor::focusCurrentView (int attemptsLeft)
{
    if (isShowing())
    {
        if (loginView.isVisible())
            loginView.visibilityChanged();
        else if (scene.isVisible())
            scene.grabKeyboardFocus();
        return;
    }
    if (attemptsLeft <= 0)
        return;
    // focusRetry is a member, so the pending call goes with the editor; a start of 0 from
    // parentHierarchyChanged means a single try.
    focusRetry.callAfter (50, [this, attemptsLeft] { focusCurrentView (attemptsLeft - 1); });
}

void ThumpforgeEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::kEditorBackground);
}

void ThumpforgeEditor::resized()
{
    // The scale follows the current size, so a window under 844 x 524 shrinks the whole interface
    // instead of cutting it off.
    UI::Scaling::setScale (*this, UI::Scaling::computeScale (getWidth(), getHeight()));
    loginView.setBounds (getLocalBounds());
    scene.setBounds (getLocalBounds());
}
