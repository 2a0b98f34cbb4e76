/*
 * Exercises ThumpforgeEditor's shell, which shows a login view or the main scene and moves between
 * Waiting, SignedOut and Main. Most tests drive a FakeAccount whose shared FakeAccountState sets
 * the starting tokens and records every callback the editor hands over (renewals, sign-ins, the
 * session-expired handler), so a test answers them by hand, in any order, even after the editor is
 * gone. Asynchronous steps run under pumpMessagesUntil or pumpMessagesFor. Further tests cover
 * size limits and scaling, two editors sharing the job pool, and, when a service binary is
 * configured at build time, sign-in, generation and drag against a locally started service.
 */
#include "gui/prompt/generate_button.h"
#include "gui/style/scaling.h"
#include "library/external_file_drag.h"
#include "library/prompt_dock_view.h"
#include "processor/app_settings.h"
#include "processor/editor.h"
#include "processor/processor.h"
#include "processor/task_pool.h"
#include "tests/support/message_pump.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

using ui_test::FakeAccount;
using ui_test::FakeAccountState;
using State = ThumpforgeEditor::ShellState;

namespace
{
ThumpforgeEditor::Options makeOptions (const std::shared_ptr<FakeAccountState>& state, int refreshTimeoutMs = 60000)
{
    // Only the CPU device is offered to the stage and its worker is not started; the 60-second
    // renewal timeout default is long enough that only the test passing a shorter one sees it
    // fire.
    ThumpforgeEditor::Options options;
    options.account = std::make_unique<FakeAccount> (state);
    options.refreshTimeoutMs = refreshTimeoutMs;
    options.scene.stage.candidates = { { "CPU", gui::center_stage_3d::gfx::createCpuDevice } };
    options.scene.stage.startWorker = false;
    return options;
}

struct EditorHarness
{
    // Members are destroyed in reverse order, so the editor goes before the processor it was built
    // on and the state outlives both; open builds the editor only when called, after the test has
    // set the tokens.
    std::shared_ptr<FakeAccountState> state = std::make_shared<FakeAccountState>();
    ThumpforgeProcessor processor;
    std::unique_ptr<ThumpforgeEditor> editor;

    void open (int refreshTimeoutMs = 60000)
    {
        editor = std::make_unique<ThumpforgeEditor> (processor, makeOptions (state, refreshTimeoutMs));
    }

    // Each check demands one view visible and the other hidden, so a shell showing both or neither
    // fails both checks.
    bool loginShown() const { return editor->getLoginView().isVisible() && ! editor->getScene().isVisible(); }
    bool mainShown() const { return editor->getScene().isVisible() && ! editor->getLoginView().isVisible(); }
};
} // namespace

TEST (EditorShell, StartsOnTheViewTheTokensAllow)
{
    {
        SCOPED_TRACE ("valid access token: the main view at once, the preload only after the constructor");
        EditorHarness h;
        h.state->validAccessToken = true;
        h.open();
        EXPECT_EQ (h.editor->getShellState(), State::Main);
        EXPECT_TRUE (h.mainShown());
        // The preload is not requested inside the constructor: the count is 0 on return and
        // reaches 1 only once queued messages run.
        EXPECT_EQ (h.editor->getScene().getInitialPreloadRequests(), 0);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return h.editor->getScene().getInitialPreloadRequests() == 1; }));
    }
    {
        SCOPED_TRACE ("no token at all: the sign-in screen at once");
        EditorHarness h;
        h.open();
        EXPECT_EQ (h.editor->getShellState(), State::SignedOut);
        EXPECT_TRUE (h.loginShown());
        // Without any token no silent renewal is started.
        EXPECT_TRUE (h.state->refreshes.empty());
    }
}

TEST (EditorShell, SilentRenewalWaitsThenShowsTheViewItsAnswerAllows)
{
    for (const bool renewed : { true, false })
    {
        SCOPED_TRACE (renewed ? "renewed" : "refused");
        EditorHarness h;
        h.state->refreshToken = true;
        h.open();
        // With only a refresh token the editor starts one renewal and shows neither view while it
        // waits.
        EXPECT_EQ (h.editor->getShellState(), State::Waiting);
        EXPECT_FALSE (h.editor->getScene().isVisible());
        EXPECT_FALSE (h.editor->getLoginView().isVisible());
        ASSERT_EQ (h.state->refreshes.size(), 1u);

        // Answering the recorded renewal callback switches the view at once, with no message
        // pumping.
        h.state->refreshes[0] (renewed);
        EXPECT_EQ (h.editor->getShellState(), renewed ? State::Main : State::SignedOut);
        EXPECT_EQ (renewed ? h.mainShown() : h.loginShown(), true);
        EXPECT_EQ (h.editor->getLoginView().getMessage(), ""); // a failed renewal starts the screen empty
    }
}

TEST (EditorShell, ARenewalThatNeverAnswersFallsBackToSignInAndALateAnswerIsIgnored)
{
    EditorHarness h;
    h.state->refreshToken = true;
    // A 150 ms renewal timeout; pumping lets it fire and fall back to sign-in.
    h.open (150);
    EXPECT_EQ (h.editor->getShellState(), State::Waiting);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return h.editor->getShellState() != State::Waiting; }));
    EXPECT_EQ (h.editor->getShellState(), State::SignedOut);
    EXPECT_TRUE (h.loginShown());

    h.state->refreshes[0] (true); // the answer finally comes
    // The late answer neither changes the state nor requests the preload.
    EXPECT_EQ (h.editor->getShellState(), State::SignedOut);
    EXPECT_EQ (h.editor->getScene().getInitialPreloadRequests(), 0);
}

TEST (EditorShell, ClosingWhileTheRenewalIsPendingLeavesNothingBehind)
{
    EditorHarness h;
    h.state->refreshToken = true;
    h.open();
    ASSERT_EQ (h.state->refreshes.size(), 1u);
    // The editor is destroyed while its renewal is outstanding; the callback stays in the fake
    // state and is called afterwards.
    h.editor.reset();
    h.state->refreshes[0] (true); // finds no editor
    EXPECT_FALSE (h.state->sessionExpired); // the handler was withdrawn
    // Gives any message the late answer might have posted a chance to run after the editor is
    // gone.
    pumpMessagesFor (50);
}

TEST (EditorShell, SignInLogOutAndAnExpiredSessionMoveBetweenTheViews)
{
    EditorHarness h;
    h.open();
    auto& login = h.editor->getLoginView();
    // The text fields are found by component ID and filled directly before attemptLogin reads
    // them.
    dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_email"))->setText ("a@b.c");
    dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_password"))->setText ("pw");
    login.attemptLogin();
    ASSERT_EQ (h.state->signIns.size(), 1u);
    h.state->signIns[0] (Client::SignInOutcome::Success);
    EXPECT_EQ (h.editor->getShellState(), State::Main);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return h.editor->getScene().getInitialPreloadRequests() == 1; }));

    // The service no longer accepts the session: back to sign-in, with the reason.
    ASSERT_TRUE (h.state->sessionExpired);
    // The handler the editor registered is called directly, and the test lets 20 ms of messages
    // run before checking the switch.
    h.state->sessionExpired();
    pumpMessagesFor (20);
    EXPECT_EQ (h.editor->getShellState(), State::SignedOut);
    EXPECT_TRUE (h.loginShown());
    EXPECT_EQ (login.getMessage(), "SESSION EXPIRED");

    // Signing in again asks the main view about the preload again.
    dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_email"))->setText ("a@b.c");
    dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_password"))->setText ("pw");
    login.attemptLogin();
    // back() answers the newest sign-in request, the second one recorded.
    h.state->signIns.back() (Client::SignInOutcome::Success);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return h.editor->getScene().getInitialPreloadRequests() == 2; }));

    // LOG OUT confirmed in the settings: the sign-in screen with the e-mail kept, no password.
    h.editor->getScene().getSettingsOverlay().onLogOutConfirmed();
    // Confirming log-out calls the account's log-out once and switches views without any pumping.
    EXPECT_EQ (h.state->logOuts, 1);
    EXPECT_TRUE (h.loginShown());
    EXPECT_EQ (login.getMessage(), "");
    EXPECT_EQ (dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_email"))->getText(), "a@b.c");
    EXPECT_TRUE (dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_password"))->isEmpty());
}

TEST (EditorShell, SizeLimitsAndTheFixedRatio)
{
    EditorHarness h;
    h.state->validAccessToken = true;
    h.open();
    // The default size is 844 by 524; the limits below are half that width (422) and twice that
    // height (1048), with the ratio fixed at 844:524.
    EXPECT_EQ (h.editor->getWidth(), 844);
    EXPECT_EQ (h.editor->getHeight(), 524);
    auto* constrainer = h.editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 844.0 / 524.0);
    EXPECT_EQ (constrainer->getMinimumWidth(), 422);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1048);

    // A window system that makes the window smaller than the interface gets the interface
    // scaled down as a whole: GENERATE and the mode tabs stay inside the window.
    for (const auto size : { juce::Point<int> (600, 400), juce::Point<int> (600, 372), juce::Point<int> (422, 262) })
    {
        SCOPED_TRACE (size.toString());
        h.editor->setSize (size.x, size.y);
        h.editor->showMainView();
        EXPECT_EQ (h.editor->getWidth(), size.x);
        // Width is kept and height follows the ratio: 600 wide gives 600 × 524 / 844 ≈ 372.5, so
        // 400 and 372 both end near 372, and the scene's scale is 600 / 844 ≈ 0.711; at 422 by 262
        // it is 0.5.
        EXPECT_NEAR (h.editor->getHeight(), size.x * 524.0 / 844.0, 1.0);
        EXPECT_NEAR (UI::Scaling::getScale (&h.editor->getScene()), size.x / 844.0, 0.002);
        std::vector<juce::Component*> parts;
        for (const char* id : { "mode_prompt", "mode_sculpt", "mode_favorites", "settings_button" })
            parts.push_back (ui_test::findById (*h.editor, id));
        // The generate button is searched by type through the editor's whole tree; the count of 5
        // expects exactly one GenerateButton next to the four parts found by ID.
        std::function<void (juce::Component&)> findGenerate = [&] (juce::Component& c) {
            if (dynamic_cast<gui::GenerateButton*> (&c) != nullptr)
                parts.push_back (&c);
            for (auto* child : c.getChildren())
                findGenerate (*child);
        };
        findGenerate (*h.editor);
        ASSERT_EQ (parts.size(), 5u);
        for (auto* part : parts)
        {
            ASSERT_NE (part, nullptr);
            ASSERT_TRUE (part->isShowing() || part->isVisible());
            // Each part's bounds are converted into editor coordinates and must lie fully inside
            // the editor.
            const auto area = h.editor->getLocalArea (part, part->getLocalBounds());
            EXPECT_TRUE (h.editor->getLocalBounds().contains (area)) << part->getComponentID() << " " << area.toString();
        }
    }

    // Off-ratio or oversized bounds are corrected by the constrainer.
    juce::Rectangle<int> bounds (0, 0, 2000, 900);
    // Checks a 2000 by 900 request as if the bottom-right corner were dragged; the result must be
    // at most 1688 wide (twice 844) and back at the fixed ratio.
    constrainer->checkBounds (bounds, h.editor->getBounds(), {}, false, false, true, true);
    EXPECT_LE (bounds.getWidth(), 1688);
    EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 844.0 / 524.0, 0.01);
}

// Two plug-in windows share the pool: closing one neither drops nor blocks the other's work,
// and its own queued work answers as a failure that its safe pointers then ignore.
TEST (EditorShell, TwoEditorsOpenOneClosesTheOthersJobStillCompletes)
{
    // Each editor has its own fake state with no token, so both stay signed out throughout.
    EditorHarness a, b;
    a.open();
    b.open();

    // A manual-reset event, so one signal releases both held jobs; each hold also gives up after
    // 30 s.
    juce::WaitableEvent release { true };
    std::atomic<int> holding { 0 };
    auto hold = [&] {
        ++holding;
        release.wait (30000);
        return true;
    };

    bool aDone = false;
    juce::Component::SafePointer<ThumpforgeEditor> safeA (a.editor.get()), safeB (b.editor.get());
    std::atomic<int> bCallbacks { 0 };
    bool bResult = true;

    // Both pool threads are held, so the next jobs of each editor wait in the queue.
    AsyncTask::runWithCallback (hold, [] (bool) {}, a.editor->getJobGroup());
    AsyncTask::runWithCallback (hold, [] (bool) {}, b.editor->getJobGroup());
    // Waiting for holding to reach 2 makes sure both blocking jobs have started before more work
    // is queued.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return holding.load() == 2; }));
    // A's callback counts only a success that arrives while A's editor still exists; a SafePointer
    // turns null once its component is deleted.
    AsyncTask::runWithCallback ([] { return true; }, [&, safeA] (bool ok) { aDone = ok && safeA != nullptr; }, a.editor->getJobGroup());
    AsyncTask::runWithCallback ([] { return true; }, [&, safeB] (bool ok) {
        ++bCallbacks;
        // bResult ends false only if the job failed and B's editor was already gone when the
        // callback ran.
        bResult = ok || safeB != nullptr;
    }, b.editor->getJobGroup());

    b.editor.reset(); // returns although B's first job is still running
    // Resetting B did not wait for its running job: both holds are still blocked.
    EXPECT_EQ (holding.load(), 2);
    release.signal();

    // B's callback must arrive exactly once even though its editor was destroyed before the queued
    // job ran.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return aDone && bCallbacks.load() == 1; }));
    EXPECT_FALSE (bResult); // failure, and its editor is gone
    EXPECT_EQ (a.editor->getShellState(), State::SignedOut);
}

#ifdef THUMPFORGE_SERVICE_BINARY
namespace
{
// The local reference service on a free port, with one account.
struct LocalService
{
    // createTempFile names an unused path; the service gets it as its data directory and the
    // destructor deletes it with everything inside.
    juce::File data = juce::File::createTempFile ("shell-service");
    juce::ChildProcess process;
    juce::String base;

    bool start()
    {
        const juce::File binary (THUMPFORGE_SERVICE_BINARY);
        juce::ChildProcess add;
        // The password reaches --add-user through a pipe run by sh; both paths are wrapped in
        // single quotes for that shell.
        if (! add.start (juce::StringArray { "/bin/sh", "-c", "echo 'right password' | " + binary.getFullPathName().quoted ('\'') + " --data-dir "
                                                                  + data.getFullPathName().quoted ('\'') + " --add-user producer@example.com" }))
            return false;
        add.waitForProcessToFinish (30000);
        // Only an exit code of 0 from adding the account lets start go on.
        if (add.getExitCode() != 0)
            return false;
        // Port 0 lets the service pick a free port, which it reports in its first line of output.
        if (! process.start (juce::StringArray { binary.getFullPathName(), "--data-dir", data.getFullPathName(), "--port", "0", "--quiet" }))
            return false;
        juce::String banner;
        // Reads the banner one byte at a time until a newline, the end of output, or 4096 bytes.
        for (int i = 0; i < 4096 && ! banner.endsWithChar ('\n'); ++i)
        {
            char c = 0;
            if (process.readProcessOutput (&c, 1) != 1)
                break;
            banner += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
        }
        // Takes the text after "ready at " up to the line end; start succeeds only if that URL
        // ends in "/api/".
        base = banner.fromFirstOccurrenceOf ("ready at ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
        return base.endsWith ("/api/");
    }

    ~LocalService()
    {
        process.kill();
        data.deleteRecursively();
    }
};
} // namespace

// The window's own client against the real service: a wrong password is refused in words,
// the right one opens the main view, and logging out forgets the tokens.
TEST (EditorShell, SignsInAgainstTheLocalService)
{
    LocalService service;
    ASSERT_TRUE (service.start());
    // This editor gets no injected account, so its own client uses this base URL; the log-out
    // beforehand drops any stored tokens, and the editor must then start signed out.
    AppSettings::instance().setString ("serviceBaseUrl", service.base);
    Client (service.base).logOut();

    ThumpforgeProcessor processor;
    ThumpforgeEditor::Options options;
    options.scene.stage.candidates = { { "CPU", gui::center_stage_3d::gfx::createCpuDevice } };
    options.scene.stage.startWorker = false;
    ThumpforgeEditor editor (processor, std::move (options));
    ASSERT_EQ (editor.getShellState(), State::SignedOut);

    auto& login = editor.getLoginView();
    // Each attempt fills both fields, lets messages run for 10 ms, submits, and waits up to 30 s
    // for the view to leave Submitting, returning false on timeout.
    auto signIn = [&] (const char* password) {
        dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_email"))->setText ("producer@example.com");
        dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_password"))->setText (password);
        pumpMessagesFor (10);
        login.attemptLogin();
        return pumpMessagesUntil ([&] { return login.getViewState() != LoginView::ViewState::Submitting; }, 30000);
    };

    ASSERT_TRUE (signIn ("wrong password"));
    EXPECT_EQ (login.getMessage(), "INVALID PASSWORD OR ACCOUNT DATA");
    EXPECT_EQ (editor.getShellState(), State::SignedOut);

    ASSERT_TRUE (signIn ("right password"));
    EXPECT_EQ (editor.getShellState(), State::Main);
    EXPECT_TRUE (editor.getClient().isAccessTokenValid());
    EXPECT_TRUE (dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_password"))->isEmpty());

    // The first-open preload fills the stage by itself; GENERATE adds a generation and its
    // spheres; a drag from the stage carries the processed kick.
    auto& view = editor.getScene();
    auto* dock = &view.getPromptDock();
    auto* controls = dynamic_cast<gui::PromptDockView*> (&dock->getControls());
    ASSERT_NE (controls, nullptr);
    // Generations are counted as children of the GenerationHistory node in the processor's state;
    // settled means neither a generation nor a sample load is pending.
    auto generations = [&] { return processor.parameters.state.getChildWithName ("GenerationHistory").getNumChildren(); };
    auto settled = [&] { return ! dock->isGenerationInProgress() && ! dock->isSampleLoadPending(); };
    // The preload alone must produce the first generation, within 60 s.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return generations() == 1 && settled(); }, 60000));
    controls->getGenerateButton().onGenerate();
    EXPECT_TRUE (dock->isGenerationInProgress());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return generations() == 2 && settled(); }, 60000));
    // All five stage slots must hold a playable sample after the second generation.
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_TRUE (view.getStage().getRenderer()->slotHasPlayableSample (slot)) << slot;
    EXPECT_TRUE (controls->getGenerateButton().getPreviousButton().isEnabled());
    EXPECT_GT (processor.sampleEngine.getSampleDurationMs(), 0.0);
    ui_test::saveSnapshot (editor, "main_view_after_generate.png");

    juce::StringArray dragged;
    // Replaces the system drag with a hook that records the file list and reports success; it is
    // cleared right after the drag.
    gui::setExternalFileDragForTests ([&] (const juce::StringArray& files) {
        dragged = files;
        return true;
    });
    view.getStage().getRenderer()->onSlotDragStarted (0);
    gui::setExternalFileDragForTests ({});
    ASSERT_EQ (dragged.size(), 1);
    // More than 44 bytes means the file holds audio beyond a bare PCM WAV header.
    EXPECT_GT (juce::File (dragged[0]).getSize(), 44);
    // The dragged file's folder is removed with it.
    juce::File (dragged[0]).getParentDirectory().deleteRecursively();

    editor.getScene().getSettingsOverlay().onLogOutConfirmed();
    EXPECT_EQ (editor.getShellState(), State::SignedOut);
    EXPECT_FALSE (editor.getClient().isAccessTokenValid());
    // Restores the default service URL for later tests.
    AppSettings::instance().setString ("serviceBaseUrl", Client::kDefaultBaseUrl);
}
#endif
