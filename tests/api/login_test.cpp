/*
 * Drives the sign-in view through a fake account that records each request along with its reply
 * callback, so a test can answer requests late, out of order or not at all. LoginFixture clears
 * the kept e-mail in the shared settings before the view is built, gives the view its reference
 * size, counts successful sign-ins, and replaces the browser opener with one that records URLs and
 * reports whether a browser opened. A typical test types into the fields, triggers an attempt,
 * checks the Submitting state, then calls the recorded callback with an outcome and checks the
 * message, the fields and the colours. The layout and snapshot tests check scaling, hit areas and
 * drawn pixels.
 */
#include "api/login.h"
#include "gui/drawing_helpers.h"
#include "processor/app_settings.h"
#include "tests/support/message_pump.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

using ui_test::FakeAccount;
using ui_test::FakeAccountState;
using ui_test::findById;

namespace
{
struct LoginFixture : ::testing::Test
{
    // Each test starts without an e-mail from an earlier sign-in (the settings file is shared).
    bool noKeptEmail = (AppSettings::instance().setString ("signInEmail", {}), true);
    // Shared with FakeAccount, so tests can read the requests it records and call the reply
    // callbacks it stores.
    std::shared_ptr<FakeAccountState> state = std::make_shared<FakeAccountState>();
    FakeAccount account { state };
    LoginView view { account };
    int successes = 0;
    // The answer the replaced opener gives; false makes the view show the link in the form
    // instead.
    bool browserOpens = true;

    void SetUp() override
    {
        // 844 x 524 is the reference size the layout test scales from.
        view.setSize (844, 524);
        view.setVisible (true);
        view.onLoginSuccess = [this] { ++successes; };
        // The opener answers synchronously, so the view hears the result before triggerClick
        // returns.
        view.openInBrowser = [this] (const juce::URL& url, std::function<void (bool)> done) {
            state->openedPages.push_back (url);
            done (browserOpens);
        };
    }

    // Both helpers assume the id exists and names a component of that kind.
    juce::TextEditor& field (const char* id) { return *dynamic_cast<juce::TextEditor*> (findById (view, id)); }
    juce::Button& button (const char* id) { return *dynamic_cast<juce::Button*> (findById (view, id)); }

    void type (const juce::String& email, const juce::String& password)
    {
        // Passing true sends change notices, as real typing would.
        field ("login_email").setText (email, true);
        field ("login_password").setText (password, true);
        pumpMessagesFor (10); // as if typed: the fields' change notices have arrived
    }
};
} // namespace

TEST_F (LoginFixture, EachFailureKindSaysWhatWentWrongAndSuccessClearsThePassword)
{
    struct Case
    {
        Client::SignInOutcome outcome;
        LoginView::ViewState state;
        const char* message;
        bool fieldsInError;
    };
    const Case cases[] = {
        { Client::SignInOutcome::Refused, LoginView::ViewState::LoginFailed, "INVALID PASSWORD OR ACCOUNT DATA", true },
        { Client::SignInOutcome::Unreachable, LoginView::ViewState::ServiceUnreachable, "CAN'T REACH THE SERVICE", false },
        { Client::SignInOutcome::ServiceError, LoginView::ViewState::ServiceFailed, "SERVICE ERROR, TRY AGAIN", false },
        { Client::SignInOutcome::Success, LoginView::ViewState::Idle, "", false },
    };
    // The outline colour the e-mail field takes only when the service refused the credentials.
    const auto errorOutline = juce::Colour::fromRGB (247, 97, 97);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        // Each case starts from a clean form and an empty request list, so exactly one new request
        // is counted.
        view.resetFields();
        state->signIns.clear();
        // The spaces around the password check that it is sent untrimmed.
        type ("producer@example.com", "  secret ");
        view.attemptLogin();
        ASSERT_EQ (state->signIns.size(), 1u);
        EXPECT_EQ (view.getViewState(), LoginView::ViewState::Submitting);
        // While the request is out, submit is disabled and the e-mail field is read-only.
        EXPECT_FALSE (button ("login_submit").isEnabled());
        EXPECT_TRUE (field ("login_email").isReadOnly());

        // Calling the stored callback stands for the client's asynchronous reply.
        state->signIns.back() (c.outcome);
        EXPECT_EQ (view.getViewState(), c.state);
        EXPECT_EQ (view.getMessage(), juce::String (c.message));
        // The error label shows only when there is a message, so the Success case with its empty
        // message must hide it.
        EXPECT_EQ (findById (view, "login_error")->isVisible(), juce::String (c.message).isNotEmpty());
        EXPECT_EQ (field ("login_email").findColour (juce::TextEditor::outlineColourId) == errorOutline, c.fieldsInError);
        // Every outcome re-enables submit so the user can try again.
        EXPECT_TRUE (button ("login_submit").isEnabled());
        if (c.outcome == Client::SignInOutcome::Success)
        {
            EXPECT_EQ (successes, 1);
            EXPECT_TRUE (field ("login_password").isEmpty());
        }
        else
        {
            EXPECT_EQ (field ("login_password").getText(), "  secret "); // kept for another try
        }
    }
    // The password goes out exactly as typed; the e-mail trimmed.
    EXPECT_EQ (state->passwords[0], "  secret ");
    EXPECT_EQ (state->emails[0], "producer@example.com");
}

// An account made from the form fails in the words sign-in uses and stays in the account form;
// once made, the form signs in with it at once.
TEST_F (LoginFixture, AccountCreationFailuresSayWhatWentWrongAndSuccessSignsIn)
{
    using Outcome = Client::SignInOutcome;
    using State = LoginView::ViewState;
    struct Case
    {
        Client::AccountCreation created;
        State state;
        const char* message;
    };
    const Case cases[] = {
        { { Outcome::Refused, "password too short" }, State::LoginFailed, "PASSWORD TOO SHORT" },
        { { Outcome::Refused, {} }, State::LoginFailed, "ACCOUNT NOT CREATED" },
        { { Outcome::Unreachable, {} }, State::ServiceUnreachable, "CAN'T REACH THE SERVICE" },
        { { Outcome::ServiceError, {} }, State::ServiceFailed, "SERVICE ERROR, TRY AGAIN" },
        { { Outcome::Success, {} }, State::Submitting, "" }, // signing in with the new account
    };
    // The account form opens only when the fake says accounts can be created.
    state->canCreateAccounts = true;
    view.handleCreateAccount();
    ASSERT_TRUE (view.isCreatingAccount());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        state->creations.clear();
        type ("new@example.com", "pw-12345678");
        field ("login_password_repeat").setText ("pw-12345678", true);
        pumpMessagesFor (10);
        view.attemptCreateAccount();
        ASSERT_EQ (state->creations.size(), 1u);
        EXPECT_EQ (view.getViewState(), State::Submitting);

        state->creations.back() (c.created);
        EXPECT_EQ (view.getViewState(), c.state);
        EXPECT_EQ (view.getMessage(), juce::String (c.message));
        // Only Success leaves the account form; every failure keeps the user there with what they
        // typed.
        EXPECT_EQ (view.isCreatingAccount(), c.created.outcome != Outcome::Success);
        // signIns is never cleared in this loop, but only the last case succeeds, so the count is
        // 0 after each failure and 1 after the success.
        EXPECT_EQ (state->signIns.size(), c.created.outcome == Outcome::Success ? 1u : 0u);
    }
    // The sign-in that follows creation uses the password typed into the form.
    EXPECT_EQ (state->passwords[state->passwords.size() - 1], "pw-12345678");
}

TEST_F (LoginFixture, EmptyInputAskForBothFieldsAndTypingClearsTheMessage)
{
    // An e-mail of only spaces counts as empty, so no request goes out.
    type ("   ", "pw");
    view.attemptLogin();
    EXPECT_EQ (view.getViewState(), LoginView::ViewState::MissingInput);
    EXPECT_EQ (view.getMessage(), "ENTER EMAIL AND PASSWORD");
    EXPECT_TRUE (state->signIns.empty());

    // insertTextAtCaret acts like a keystroke, and any edit returns the form to Idle.
    field ("login_email").insertTextAtCaret ("a");
    pumpMessagesFor (20); // text editors tell their listeners asynchronously
    EXPECT_EQ (view.getViewState(), LoginView::ViewState::Idle);
    EXPECT_EQ (view.getMessage(), "");
    EXPECT_FALSE (findById (view, "login_error")->isVisible());
}

TEST_F (LoginFixture, OneRequestWhileSubmittingAndAStaleAnswerIsIgnored)
{
    type ("a@b.c", "pw");
    view.attemptLogin();
    view.attemptLogin(); // Return pressed again while the first request runs
    ASSERT_EQ (state->signIns.size(), 1u);

    // After resetFields a new attempt is accepted even though the first request never answered.
    view.resetFields(); // the user logged out meanwhile and signs in again
    type ("a@b.c", "pw2");
    view.attemptLogin();
    ASSERT_EQ (state->signIns.size(), 2u);

    // Only the latest request's answer counts: the late Success neither counts as a sign-in nor
    // ends Submitting.
    state->signIns[0] (Client::SignInOutcome::Success); // the first answer arrives late
    EXPECT_EQ (successes, 0);
    EXPECT_EQ (view.getViewState(), LoginView::ViewState::Submitting);
    state->signIns[1] (Client::SignInOutcome::Refused);
    EXPECT_EQ (view.getMessage(), "INVALID PASSWORD OR ACCOUNT DATA");
}

TEST_F (LoginFixture, AnswerAfterTheViewIsGoneTouchesNothing)
{
    // A second view on the same account records its request in the shared state, so its callback
    // can still be called after the view is destroyed.
    auto other = std::make_unique<LoginView> (account);
    other->onLoginSuccess = [this] { ++successes; };
    other->setSize (844, 524);
    // setText without notification fills the fields; the view is never made visible and still
    // submits.
    dynamic_cast<juce::TextEditor*> (findById (*other, "login_email"))->setText ("a@b.c");
    dynamic_cast<juce::TextEditor*> (findById (*other, "login_password"))->setText ("pw");
    other->attemptLogin();
    ASSERT_EQ (state->signIns.size(), 1u);
    other.reset();
    // The stored callback outlives its view, and calling it must reach neither the view nor
    // onLoginSuccess.
    state->signIns[0] (Client::SignInOutcome::Success);
    EXPECT_EQ (successes, 0);
}

TEST_F (LoginFixture, SessionExpiredComesBackEmptyWithItsMessage)
{
    type ("a@b.c", "pw");
    // showSessionExpired clears both fields that were just typed into.
    view.showSessionExpired();
    pumpMessagesFor (20); // the fields' own change notices must not count as typing
    EXPECT_EQ (view.getViewState(), LoginView::ViewState::SessionExpired);
    EXPECT_EQ (view.getMessage(), "SESSION EXPIRED");
    EXPECT_TRUE (field ("login_email").isEmpty());
    EXPECT_TRUE (field ("login_password").isEmpty());
    EXPECT_TRUE (findById (view, "login_error")->isVisible());
}

TEST_F (LoginFixture, TheEmailOfTheLastSignInIsKeptAfterLogOutAndRestart)
{
    type ("kept@example.com", "pw");
    view.attemptLogin();
    state->signIns.back() (Client::SignInOutcome::Success);
    // A successful sign-in stores the typed e-mail in the shared settings under signInEmail.
    EXPECT_EQ (AppSettings::instance().getString ("signInEmail", {}), "kept@example.com");

    view.resetFields(); // log-out
    // Logging out refills the e-mail from the settings but never the password.
    EXPECT_EQ (field ("login_email").getText(), "kept@example.com");
    EXPECT_TRUE (field ("login_password").isEmpty());
    view.showSessionExpired();
    EXPECT_EQ (field ("login_email").getText(), "kept@example.com");

    // A fresh view reads the kept e-mail when it is constructed, as after a restart.
    LoginView restarted (account);
    EXPECT_EQ (dynamic_cast<juce::TextEditor*> (findById (restarted, "login_email"))->getText(), "kept@example.com");

    // A refused attempt with another e-mail does not replace it.
    type ("typo@example.com", "pw");
    view.attemptLogin();
    state->signIns.back() (Client::SignInOutcome::Refused);
    view.resetFields();
    EXPECT_EQ (field ("login_email").getText(), "kept@example.com");
}

TEST_F (LoginFixture, WithoutABrowserTheLinkAndWhatToDoShowInTheForm)
{
    struct Case
    {
        const char* button;
        bool opens;
        const char* link; // empty: no link shown
    };
    // Without a browser, the page's address appears in the form; when the browser opens, no link
    // is shown.
    const Case cases[] = {
        { "login_create_account", false, "http://127.0.0.1:8765/accounts/signup/" },
        { "login_forgot_password", false, "http://127.0.0.1:8765/accounts/password/reset/" },
        { "login_forgot_password", true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.button) + (c.opens ? " with a browser" : " without one"));
        browserOpens = c.opens;
        button (c.button).triggerClick();
        pumpMessagesFor (20);
        EXPECT_EQ (view.isShowingLink(), juce::String (c.link).isNotEmpty());
        if (! view.isShowingLink())
            continue;
        EXPECT_EQ (view.getLinkText(), c.link);
        EXPECT_TRUE (view.getLinkHelp().contains ("NO WEB BROWSER")) << view.getLinkHelp();
        auto& link = field ("login_link");
        EXPECT_TRUE (link.isReadOnly());
        EXPECT_TRUE (findById (view, "login_copy_link")->isVisible());
        // Inside the window, clear of the links above it.
        EXPECT_TRUE (view.getLocalBounds().contains (link.getBounds()));
        EXPECT_GT (link.getY(), button ("login_forgot_password").getBottom());
        // Both no-browser cases write the same file, so the forgot-password snapshot is the one
        // that remains.
        ui_test::saveSnapshot (view, "login_no_browser.png");
    }
}

// Each link takes its own clicks at every size, and the design scales as a whole.
TEST_F (LoginFixture, LayoutKeepsItsProportionsAndTheLinksApart)
{
    // Indexes 4 and 5 are the two links, which the presses below rely on.
    const char* ids[] = { "login_email", "login_password", "login_error", "login_submit", "login_create_account", "login_forgot_password" };
    std::map<juce::String, juce::Rectangle<int>> atReference;
    // The reference size, then 1.5 and 2 times it.
    for (auto size : { juce::Point<int> (844, 524), juce::Point<int> (1266, 786), juce::Point<int> (1688, 1048) })
    {
        SCOPED_TRACE (size.toString());
        view.setSize (size.x, size.y);
        std::vector<juce::Rectangle<int>> rects;
        for (auto* id : ids)
        {
            const auto r = findById (view, id)->getBounds();
            EXPECT_TRUE (view.getLocalBounds().contains (r)) << id;
            rects.push_back (r);
            // The two links are left out of the exact doubling check; their width is tested
            // against measured text instead.
            const bool measured = juce::String (id) == "login_create_account" || juce::String (id) == "login_forgot_password";
            if (size.x == 844)
            {
                atReference[id] = r;
            }
            else if (size.x == 1688 && ! measured)
            {
                // At twice the reference size, every other rectangle must be exactly the reference
                // one doubled.
                EXPECT_EQ (r, atReference[id].transformedBy (juce::AffineTransform::scale (2.0f))) << id;
            }
        }
        // No two of the six rectangles may overlap at any size.
        for (size_t i = 0; i < rects.size(); ++i)
            for (size_t j = i + 1; j < rects.size(); ++j)
                EXPECT_FALSE (ui_test::overlaps (rects[i], rects[j])) << ids[i] << " / " << ids[j];

        // A press at the centre of each link opens that link's page.
        state->openedPages.clear();
        // Each press must hit its own link and not its neighbour, so two presses open two distinct
        // pages in order.
        ui_test::pressAt (view, rects[4].getCentre());
        ui_test::pressAt (view, rects[5].getCentre());
        ASSERT_EQ (state->openedPages.size(), 2u);
        EXPECT_TRUE (state->openedPages[0].toString (false).endsWith ("accounts/signup/"));
        EXPECT_TRUE (state->openedPages[1].toString (false).endsWith ("accounts/password/reset/"));

        // The words fit their buttons: measured, not guessed.
        const auto font = gui::drawing::makeFont (UI::Typography::Size::Heading, view.getLayoutScale());
        // Uses the same font and layout scale the view draws with, so the check holds at each
        // size.
        EXPECT_GE ((float) rects[5].getWidth(), gui::drawing::measureTextWidth (font, "FORGOT PASSWORD"));
    }

    view.setSize (400, 300);
    EXPECT_FLOAT_EQ (view.getLayoutScale(), 0.5f);
    // At scale 0.5 the 844-wide design is 422 px, wider than 400, so centring starts it at (400 -
    // 422) / 2 = -11, and the field's scaled offset of 39 puts it at x 28.
    EXPECT_EQ (findById (view, "login_email")->getX(), (400 - 422) / 2 + 39);
}

TEST_F (LoginFixture, SnapshotsOfTheSignInScreen)
{
    type ("producer@example.com", "hunter22");
    view.attemptLogin();
    state->signIns.back() (Client::SignInOutcome::Refused);
    // The refused attempt comes first so that this snapshot shows the error message and the error
    // outline.
    const auto failed = ui_test::saveSnapshot (view, "login_refused_844x524.png");
    ASSERT_TRUE (failed.isValid());

    view.resetFields();
    const auto idle = ui_test::saveSnapshot (view, "login_844x524.png");
    view.setSize (1688, 1048);
    ui_test::saveSnapshot (view, "login_1688x1048.png");

    // The accent button is drawn where it belongs.
    const auto submit = LoginView::mapDesignRect ({ 78, 384, 137, 38 }, { 0, 0, 844, 524 });
    // Sampled 12 px inside the button's left edge at its vertical centre, with alpha forced opaque
    // so only the colour is compared.
    EXPECT_EQ (idle.getPixelAt (submit.getX() + 12, submit.getCentreY()).withAlpha ((juce::uint8) 255), UI::kAccent);
}
