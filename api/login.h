#pragma once

#include "api/login_account.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The sign-in screen: e-mail and password, one line that says what went wrong, and links to
// the web pages for creating an account and resetting a password.
class LoginView : public juce::Component, private juce::TextEditor::Listener, private juce::FocusChangeListener
{
public:
    enum class ViewState
    {
        Idle = 0,
        Submitting = 1,
        MissingInput = 2,
        LoginFailed = 3,        // the service refused the credentials
        ServiceUnreachable = 4, // no answer
        ServiceFailed = 5,      // an answer that was not a usable one
        SessionExpired = 6,     // sent back here from the main view
        ServiceStarting = 7     // the local service is being started for this window
    };

    static constexpr const char* kMissingInputMessage = "ENTER EMAIL AND PASSWORD";
    static constexpr const char* kRefusedMessage = "INVALID PASSWORD OR ACCOUNT DATA";
    static constexpr const char* kUnreachableMessage = "CAN'T REACH THE SERVICE";
    static constexpr const char* kServiceErrorMessage = "SERVICE ERROR, TRY AGAIN";
    static constexpr const char* kSessionExpiredMessage = "SESSION EXPIRED";
    static constexpr const char* kServiceStartingMessage = "STARTING THE LOCAL SERVICE\u2026";
    static constexpr const char* kPasswordsDifferMessage = "THE TWO PASSWORDS DIFFER";
    static constexpr const char* kNotCreatedMessage = "ACCOUNT NOT CREATED";
    static constexpr const char* kSignUpPath = "accounts/signup/";
    static constexpr const char* kPasswordResetPath = "accounts/password/reset/";

    explicit LoginView (AccountService& account);
    ~LoginView() override;

    void attemptLogin();
    void setViewState (ViewState state, const juce::String& message);
    void resetFields();
    // Empty fields and the "SESSION EXPIRED" line.
    void showSessionExpired();
    // While the local service starts: says so; when it is up (or failed), the form is ready.
    void showServiceStarting (bool starting, bool failed = false);
    void updateVisualState();
    // CREATE ACCOUNT: against a service on this machine the form itself creates the account
    // (e-mail, password twice) and signs in; elsewhere the sign-up page opens in the browser.
    void handleCreateAccount();
    void setCreatingAccount (bool creating);
    bool isCreatingAccount() const noexcept { return creatingAccount; }
    void attemptCreateAccount();
    void handleForgotPassword();
    // When no browser opened an account page: the link, a way to copy it and what to do, in
    // the form itself (for a password reset against this machine's service, the command).
    void showLinkInstead (const juce::URL& page);
    void hideLink();
    bool isShowingLink() const noexcept { return linkField.isVisible(); }
    juce::String getLinkText() const { return linkField.getText(); }
    juce::Button& getGuestButton() noexcept { return guestButton; }
    juce::String getLinkHelp() const { return linkHelp.getText(); }

    ViewState getViewState() const noexcept { return viewState; }
    juce::String getMessage() const;
    float getLayoutScale() const noexcept { return layoutScale; }
    // The background (the embedded artwork unless replaced); without one a plain fill.
    void setBackgroundImage (juce::Image image);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    std::function<void()> onLoginSuccess;
    // "CONTINUE WITHOUT AN ACCOUNT": the main view without generating (set by the editor).
    std::function<void()> onContinueWithoutAccount;
    // Opens an account page and says whether a browser took it; the default hands it to the
    // desktop's handler. When none did, the view shows the link instead.
    std::function<void (const juce::URL&, std::function<void (bool opened)>)> openInBrowser;

    // Design rectangles of the 844 x 524 screen, mapped to the current size.
    static juce::Rectangle<int> mapDesignRect (juce::Rectangle<float> design, juce::Rectangle<int> bounds);
    static float scaleFor (juce::Rectangle<int> bounds);

    class LoginFieldLookAndFeel;
    class LoginPrimaryButtonLookAndFeel;
    class LoginSecondaryButtonLookAndFeel;

private:
    void openPage (const juce::URL& page);
    void showServiceFailure (AccountService::SignInOutcome outcome);
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
    void globalFocusChanged (juce::Component* focused) override;
    void textEditorTextChanged (juce::TextEditor& editor) override;
    bool showsMessage() const noexcept;

    AccountService& account;
    juce::Image backgroundImage;

    std::unique_ptr<LoginFieldLookAndFeel> fieldLook;
    std::unique_ptr<LoginPrimaryButtonLookAndFeel> primaryLook;
    std::unique_ptr<LoginSecondaryButtonLookAndFeel> secondaryLook;

    juce::GlowEffect linkHalo;
    juce::Label messageLabel;
    juce::TextEditor emailField;
    juce::TextEditor passwordField;
    juce::TextEditor repeatPasswordField;
    juce::TextButton submitButton { "LET'S GO!" };
    juce::TextButton createAccountButton { "CREATE ACCOUNT" };
    juce::TextButton forgotPasswordButton { "FORGOT PASSWORD" };
    juce::TextButton guestButton { "CONTINUE WITHOUT AN ACCOUNT" };
    juce::Label linkHelp;
    juce::TextEditor linkField;
    juce::TextButton copyLinkButton { "COPY LINK" };

    ViewState viewState = ViewState::Idle;
    bool creatingAccount = false;
    juce::String textAtMessage;
    int requestCounter = 0;
    float layoutScale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginView)
};
