/*
 * Shows and drives the sign-in screen. It holds e-mail and password fields, plus a repeated
 * password while an account is being created, along with a submit button and links to create an
 * account, reset a password or continue without one. When no browser opens a page, a row below the
 * form shows the link with a copy button. All rectangles are given in an 844 x 524 design space
 * and mapped to the component with one uniform scale, centred. setViewState is where the state
 * changes, the field text is captured and the look is refreshed. Answers from AccountService
 * arrive later and are dropped unless they match the latest requestCounter value.
 */
#include "api/login.h"

#include "gui/drawing_helpers.h"
#include "processor/app_logger.h"
#include "processor/app_settings.h"
#include "processor/desktop_open.h"

#include "BinaryData.h"

namespace
{
const juce::Colour kFieldSurface = juce::Colour::fromRGBA (0, 0, 0, 145);
const juce::Colour kFieldStroke = juce::Colour::fromRGB (57, 57, 57);
const juce::Colour kFieldStrokeFocused = juce::Colour::fromRGB (84, 84, 84);
const juce::Colour kTextNormal = juce::Colour::fromRGBA (255, 255, 255, 140);
const juce::Colour kLoginTextPrimary = juce::Colours::white;
const juce::Colour kError = juce::Colour::fromRGB (247, 97, 97);
const juce::Colour kNoImageFill = juce::Colour::fromRGB (43, 43, 43);

constexpr float kDesignWidth = 844.0f;
constexpr float kDesignHeight = 524.0f;

// Design rectangles (x, y, w, h) of the 844 x 524 screen.
// The settings key of the e-mail of the last sign-in, offered again after a log-out.
constexpr const char* kSignInEmailKey = "signInEmail";

const juce::Rectangle<float> kEmailRect { 78, 268, 317, 32 };
const juce::Rectangle<float> kPasswordRect { 78, 313, 317, 32 };
const juce::Rectangle<float> kMessageRect { 78, 350, 317, 12 };
const juce::Rectangle<float> kSubmitRect { 78, 384, 137, 38 };
const juce::Rectangle<float> kLinkRowRect { 235, 384, 280, 38 }; // both links, measured within
const juce::Rectangle<float> kTitleRect { 78, 70, 360, 96 };
const juce::Rectangle<float> kSubtitleRect { 78, 192, 245, 42 };
// Below the links, when no browser opened a page: what to do, then the link and COPY LINK.
const juce::Rectangle<float> kLinkHelpRect { 78, 430, 520, 14 };
const juce::Rectangle<float> kLinkFieldRect { 78, 448, 400, 26 };
const juce::Rectangle<float> kCopyLinkRect { 486, 448, 96, 26 };
// The guest row is never moved down, since setCreatingAccount hides the guest link while an
// account is being created.
const juce::Rectangle<float> kGuestRect { 78, 482, 400, 24 };
// In design units, multiplied by the layout scale in resized.
constexpr float kLinkGap = 22.0f;
// Creating an account adds the repeated password below the password; what follows moves down.
constexpr float kFieldPitch = 45.0f;

// Multiplies the brightness and clamps it to 0..1, so brightening an already bright colour stops
// at full brightness.
juce::Colour withBrightness (juce::Colour c, float factor)
{
    return c.withBrightness (juce::jlimit (0.0f, 1.0f, c.getBrightness() * factor));
}
} // namespace

class LoginView::LoginFieldLookAndFeel : public juce::LookAndFeel_V4
{
public:
    float scale = 1.0f;

    void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&) override
    {
        g.setColour (kFieldSurface);
        g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 4.0f);
    }

    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override
    {
        // A read-only editor, such as the link field or any field while submitting, keeps the
        // plain outline even when it has focus.
        const auto colour = editor.hasKeyboardFocus (true) && ! editor.isReadOnly()
                                ? editor.findColour (juce::TextEditor::focusedOutlineColourId)
                                : editor.findColour (juce::TextEditor::outlineColourId);
        g.setColour (colour);
        // Inset by half a pixel, so the 1-pixel stroke falls on whole pixels inside the bounds.
        g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 4.0f, 1.0f);
    }

    juce::CaretComponent* createCaretComponent (juce::Component* keyFocusOwner) override
    {
        // Per JUCE's createCaretComponent contract, the editor takes ownership of the returned
        // caret.
        auto* caret = new juce::CaretComponent (keyFocusOwner);
        caret->setColour (juce::CaretComponent::caretColourId, UI::kAccent);
        return caret;
    }
};

class LoginView::LoginPrimaryButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Written by resized, so the button text follows the layout scale.
    float scale = 1.0f;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down) override
    {
        auto area = button.getLocalBounds().toFloat();
        // Disabled dims to 72%, pressed to 84%, and hover brightens by 8%. Disabled takes
        // precedence over pressed and hover.
        float factor = 1.0f;
        if (! button.isEnabled())
            factor = 0.72f;
        else if (down)
            factor = 0.84f;
        else if (highlighted)
            factor = 1.08f;
        g.setColour (withBrightness (UI::kAccent, factor));
        // A corner radius of half the height gives rounded ends.
        g.fillRoundedRectangle (area, area.getHeight() * 0.5f);
    }

    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool) override
    {
        g.setFont (gui::drawing::makeFont (UI::Typography::Size::Heading, scale));
        g.setColour (juce::Colours::black);
        g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1, 1.0f);
    }
};

class LoginView::LoginSecondaryButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    float scale = 1.0f;

    // No background is drawn, so these buttons read as text links over the artwork.
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}

    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool) override
    {
        g.setFont (gui::drawing::makeFont (UI::Typography::Size::Heading, scale));
        // Turns white only on hover while enabled. Disabled buttons keep the normal grey even
        // under the mouse.
        g.setColour (highlighted && button.isEnabled() ? juce::Colours::white : kTextNormal);
        g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centredLeft, 1, 1.0f);
    }
};

LoginView::LoginView (AccountService& accountService)
    : account (accountService),
      fieldLook (std::make_unique<LoginFieldLookAndFeel>()),
      primaryLook (std::make_unique<LoginPrimaryButtonLookAndFeel>()),
      secondaryLook (std::make_unique<LoginSecondaryButtonLookAndFeel>())
{
    // The default opener. Being a std::function, it can be replaced. Its completion reports
    // whether a browser opened, and openPage relies on that to show the link row.
    openInBrowser = [] (const juce::URL& url, std::function<void (bool)> done) { DesktopOpen::open (url.toString (true), std::move (done)); };

    linkHelp.setComponentID ("login_link_help");
    linkHelp.setColour (juce::Label::textColourId, kLoginTextPrimary);
    linkHelp.setBorderSize ({});
    linkHelp.setJustificationType (juce::Justification::centredLeft);
    linkHelp.setInterceptsMouseClicks (false, false);
    // addChildComponent leaves the link row hidden until showLinkInstead makes it visible.
    addChildComponent (linkHelp);
    linkField.setComponentID ("login_link");
    linkField.setLookAndFeel (fieldLook.get());
    linkField.setReadOnly (true); // selectable and copyable, not editable
    linkField.setCaretVisible (false);
    linkField.setScrollbarsShown (false);
    linkField.setJustification (juce::Justification::centredLeft);
    linkField.setColour (juce::TextEditor::textColourId, UI::kAccent);
    linkField.setColour (juce::TextEditor::highlightColourId, UI::kAccent.withAlpha (0.3f));
    linkField.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    linkField.setColour (juce::TextEditor::outlineColourId, kFieldStroke);
    linkField.setColour (juce::TextEditor::focusedOutlineColourId, kFieldStrokeFocused);
    addChildComponent (linkField);
    copyLinkButton.setComponentID ("login_copy_link");
    copyLinkButton.setLookAndFeel (secondaryLook.get());
    copyLinkButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    copyLinkButton.setComponentEffect (&linkHalo);
    // The text changes to COPIED. showLinkInstead sets it back to COPY or COPY LINK the next time
    // the row is shown.
    copyLinkButton.onClick = [this] {
        juce::SystemClipboard::copyTextToClipboard (linkField.getText());
        copyLinkButton.setButtonText ("COPIED");
    };
    addChildComponent (copyLinkButton);

    messageLabel.setComponentID ("login_error");
    messageLabel.setJustificationType (juce::Justification::centredLeft);
    messageLabel.setColour (juce::Label::textColourId, kError);
    messageLabel.setBorderSize ({});
    messageLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (messageLabel);

    // Shared setup for the three input fields. Each field registers this view as a listener, which
    // the destructor undoes.
    auto setUpField = [this] (juce::TextEditor& field, const char* id, const char* placeholder) {
        field.setComponentID (id);
        field.setLookAndFeel (fieldLook.get());
        field.setMultiLine (false);
        field.setReturnKeyStartsNewLine (false);
        field.setScrollbarsShown (false);
        field.setPopupMenuEnabled (true);
        field.setJustification (juce::Justification::centredLeft);
        field.setColour (juce::TextEditor::textColourId, kTextNormal);
        field.setColour (juce::TextEditor::highlightColourId, UI::kAccent.withAlpha (0.3f));
        field.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
        field.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        field.setTextToShowWhenEmpty (placeholder, kTextNormal.withMultipliedAlpha (0.6f));
        field.setTitle (placeholder);
        field.addListener (this);
        addAndMakeVisible (field);
    };
    setUpField (emailField, "login_email", "Login");
    // Prefills the e-mail of the last sign-in. Passing false sends no change notice, so nothing is
    // taken as typing.
    emailField.setText (AppSettings::instance().getString (kSignInEmailKey, {}), false);
    setUpField (passwordField, "login_password", "Password");
    passwordField.setPasswordCharacter ((juce::juce_wchar) 0x2022);
    setUpField (repeatPasswordField, "login_password_repeat", "Repeat password");
    repeatPasswordField.setPasswordCharacter ((juce::juce_wchar) 0x2022);
    // Stays hidden until setCreatingAccount turns account creation on.
    repeatPasswordField.setVisible (false);

    submitButton.setComponentID ("login_submit");
    submitButton.setLookAndFeel (primaryLook.get());
    submitButton.onClick = [this] { attemptLogin(); };
    addAndMakeVisible (submitButton);

    createAccountButton.setComponentID ("login_create_account");
    forgotPasswordButton.setComponentID ("login_forgot_password");
    for (auto* link : { &createAccountButton, &forgotPasswordButton })
    {
        link->setLookAndFeel (secondaryLook.get());
        link->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        link->setComponentEffect (&linkHalo); // keeps the words clear of the artwork behind them
        addAndMakeVisible (link);
    }
    createAccountButton.onClick = [this] { handleCreateAccount(); };
    forgotPasswordButton.onClick = [this] { handleForgotPassword(); };

    guestButton.setComponentID ("login_continue_without_account");
    guestButton.setTooltip ("Import, sculpt, favourite and export your own kicks; sign in later to generate");
    guestButton.setLookAndFeel (secondaryLook.get());
    guestButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    guestButton.setComponentEffect (&linkHalo);
    guestButton.onClick = [this] {
        // Ignored while a request is in flight, and when no handler is set.
        if (viewState != ViewState::Submitting && onContinueWithoutAccount)
            onContinueWithoutAccount();
    };
    addAndMakeVisible (guestButton);

    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::login_back_png, BinaryData::login_back_pngSize);

    setWantsKeyboardFocus (false);
    // Runs updateVisualState once, so buttons, fields and message start out in the idle look.
    setViewState (ViewState::Idle, {});
    // This listener hears every focus change in the application. The destructor removes it first,
    // so no callback reaches a view that is being destroyed.
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

LoginView::~LoginView()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    emailField.removeListener (this);
    passwordField.removeListener (this);
    repeatPasswordField.removeListener (this);
    // Each component given a custom look is reset here, so none keeps a pointer to a look object
    // that is about to be freed.
    for (juce::Component* c : { (juce::Component*) &emailField, (juce::Component*) &passwordField,
                                (juce::Component*) &repeatPasswordField, (juce::Component*) &submitButton,
                                (juce::Component*) &linkField, (juce::Component*) &copyLinkButton,
                                (juce::Component*) &createAccountButton, (juce::Component*) &forgotPasswordButton,
                                (juce::Component*) &guestButton })
        c->setLookAndFeel (nullptr);
}

void LoginView::attemptLogin()
{
    // A second submit while an answer is pending does nothing.
    if (viewState == ViewState::Submitting)
        return;
    if (creatingAccount)
    {
        attemptCreateAccount();
        return;
    }

    const auto email = emailField.getText().trim();
    const auto password = passwordField.getText();
    // The e-mail is trimmed before the check, so spaces alone count as empty. The password is
    // taken exactly as typed.
    if (email.isEmpty() || password.isEmpty())
    {
        setViewState (ViewState::MissingInput, kMissingInputMessage);
        return;
    }

    setViewState (ViewState::Submitting, {});
    // Each request gets a new number. The callback acts only while that number is still current,
    // so a reset or a newer submit turns a late answer into a no-op. The SafePointer covers a view
    // that has been destroyed.
    const int request = ++requestCounter;
    juce::Component::SafePointer<LoginView> safe (this);
    account.signInAsync (email, password, [safe, request] (AccountService::SignInOutcome outcome) {
        auto* self = safe.getComponent();
        if (self == nullptr || self->requestCounter != request)
            return;
        switch (outcome)
        {
            case AccountService::SignInOutcome::Success:
                // Read from the field at answer time. Fields are read-only while submitting, so
                // this is the address that was sent.
                AppSettings::instance().setString (kSignInEmailKey, self->emailField.getText().trim());
                self->passwordField.setText ({}, false);
                self->setViewState (ViewState::Idle, {});
                if (self->onLoginSuccess)
                    self->onLoginSuccess();
                return;
            case AccountService::SignInOutcome::Refused:
                self->setViewState (ViewState::LoginFailed, kRefusedMessage);
                return;
            case AccountService::SignInOutcome::Unreachable:
            case AccountService::SignInOutcome::ServiceError:
                self->showServiceFailure (outcome);
                return;
        }
    });
}

// No answer, or no usable one: sign-in and a new account say it in the same words.
void LoginView::showServiceFailure (AccountService::SignInOutcome outcome)
{
    if (outcome == AccountService::SignInOutcome::Unreachable)
        setViewState (ViewState::ServiceUnreachable, kUnreachableMessage);
    else
        setViewState (ViewState::ServiceFailed, kServiceErrorMessage);
}

void LoginView::setViewState (ViewState state, const juce::String& message)
{
    viewState = state;
    // Text editors report changes later, through the message queue: only text that differs
    // from what the fields held when the message appeared counts as typing.
    textAtMessage = emailField.getText() + juce::String::charToString (0) + passwordField.getText() + juce::String::charToString (0)
                    + repeatPasswordField.getText();
    messageLabel.setText (message, juce::dontSendNotification);
    updateVisualState();
}

void LoginView::resetFields()
{
    ++requestCounter; // an answer still on its way belongs to the previous session
    // The e-mail of the last sign-in stays; setText, as clear() would leave the old text in
    // the field's value, which can come back.
    emailField.setText (AppSettings::instance().getString (kSignInEmailKey, {}), false);
    passwordField.setText ({}, false);
    repeatPasswordField.setText ({}, false);
    // Also clears the repeated password and returns the form to the sign-in layout.
    setCreatingAccount (false);
    setViewState (ViewState::Idle, {});
}

void LoginView::showSessionExpired()
{
    resetFields();
    // resetFields leaves the state at Idle, and the expiry message then replaces it.
    setViewState (ViewState::SessionExpired, kSessionExpiredMessage);
}

void LoginView::showServiceStarting (bool starting, bool failed)
{
    if (starting)
    {
        // Only an idle form shows the starting notice. A message already on screen, or a request
        // in flight, is left as it is.
        if (viewState == ViewState::Idle)
            setViewState (ViewState::ServiceStarting, juce::CharPointer_UTF8 (kServiceStartingMessage));
        return;
    }
    // Ending clears only the starting notice. Failure turns it into the unreachable message, and
    // success returns to idle without a message.
    if (viewState == ViewState::ServiceStarting)
        setViewState (failed ? ViewState::ServiceUnreachable : ViewState::Idle, failed ? kUnreachableMessage : "");
}

juce::String LoginView::getMessage() const
{
    return messageLabel.getText();
}

bool LoginView::showsMessage() const noexcept
{
    // Every state other than Idle and Submitting carries a message.
    return viewState != ViewState::Idle && viewState != ViewState::Submitting;
}

void LoginView::updateVisualState()
{
    const bool submitting = viewState == ViewState::Submitting;
    for (auto* button : { &submitButton, &createAccountButton, &forgotPasswordButton, &guestButton })
    {
        // While submitting, every button is disabled and dimmed to 65%, and every field becomes
        // read-only without a caret.
        button->setEnabled (! submitting);
        button->setAlpha (submitting ? 0.65f : 1.0f);
    }
    for (auto* field : { &emailField, &passwordField, &repeatPasswordField })
    {
        field->setReadOnly (submitting);
        field->setCaretVisible (! submitting);
    }

    if (showsMessage())
    {
        // Word of progress reads as such, not as a fault.
        messageLabel.setColour (juce::Label::textColourId, viewState == ViewState::ServiceStarting ? kLoginTextPrimary : kError);
        messageLabel.setAlpha (1.0f);
        messageLabel.setVisible (true);
    }
    else
    {
        // Clearing the text here means a state without a message also drops whatever text was
        // passed with it.
        messageLabel.setText ({}, juce::dontSendNotification);
        messageLabel.setAlpha (0.0f);
        messageLabel.setVisible (false);
    }

    const bool refused = viewState == ViewState::LoginFailed;
    for (auto* field : { &emailField, &passwordField, &repeatPasswordField })
    {
        // Only LoginFailed tints the outlines red. That state covers both a refused sign-in and
        // passwords that differ.
        field->setColour (juce::TextEditor::outlineColourId, refused ? kError : kFieldStroke);
        field->setColour (juce::TextEditor::focusedOutlineColourId, refused ? kError.brighter (0.15f) : kFieldStrokeFocused);
        field->setColour (juce::TextEditor::textColourId, kTextNormal);
        // Recolours text already in the field, not only text typed from now on.
        field->applyColourToAllText (kTextNormal, true);
        field->repaint();
    }
    repaint();
}

void LoginView::handleCreateAccount()
{
    if (creatingAccount)
    {
        setCreatingAccount (false); // the link reads SIGN IN meanwhile: back to the plain form
        return;
    }
    // Accounts are made in the form when the service allows it. Otherwise the sign-up page opens
    // in a browser.
    if (account.canCreateAccounts())
    {
        setCreatingAccount (true);
        return;
    }
    openPage (account.accountPage (kSignUpPath));
}

void LoginView::openPage (const juce::URL& page)
{
    // Any earlier link row is hidden first, so it reappears only if this page fails to open.
    hideLink();
    if (! openInBrowser)
        return;
    juce::Component::SafePointer<LoginView> safe (this);
    // The page is captured by value, because the completion may run after openPage has returned.
    // The SafePointer catches a view that has gone in the meantime.
    openInBrowser (page, [safe, page] (bool opened) {
        if (opened)
            return;
        AppLogger::log (LogLevel::WARN, "LoginView: no browser opened " + page.toString (false) + "; showing the link");
        if (auto* self = safe.getComponent())
            self->showLinkInstead (page);
    });
}

void LoginView::showLinkInstead (const juce::URL& page)
{
    const auto address = page.toString (true);
    // A reset page is recognised by its path appearing in the full address.
    const bool reset = address.contains (kPasswordResetPath);
    juce::String help = "NO WEB BROWSER OPENED. OPEN THIS LINK IN ONE, ON ANY DEVICE:";
    // When the service can create accounts and the page is a reset, the row shows a command to run
    // instead of the address, with its own help line and button text.
    if (reset && account.canCreateAccounts())
        help = "THIS MACHINE'S SERVICE SENDS NO MAIL. IN A TERMINAL HERE, RUN:";
    linkHelp.setText (help, juce::dontSendNotification);
    linkField.setText (reset && account.canCreateAccounts() ? juce::String ("thumpforge-service --reset-password YOUR@EMAIL") : address,
                       false);
    linkField.setTooltip (linkField.getText());
    copyLinkButton.setButtonText (reset && account.canCreateAccounts() ? "COPY" : "COPY LINK");
    for (auto* c : { (juce::Component*) &linkHelp, (juce::Component*) &linkField, (juce::Component*) &copyLinkButton })
        c->setVisible (true);
    // resized lays out the link row, which moves down while an account is being created.
    resized();
    repaint();
}

void LoginView::hideLink()
{
    for (auto* c : { (juce::Component*) &linkHelp, (juce::Component*) &linkField, (juce::Component*) &copyLinkButton })
        c->setVisible (false);
}

void LoginView::setCreatingAccount (bool creating)
{
    // Ignored while a request is in flight, so the form cannot switch modes under a pending
    // answer.
    if (viewState == ViewState::Submitting)
        return;
    creatingAccount = creating;
    hideLink();
    repeatPasswordField.setText ({}, false);
    repeatPasswordField.setVisible (creating);
    forgotPasswordButton.setVisible (! creating);
    guestButton.setVisible (! creating);
    createAccountButton.setButtonText (creating ? "SIGN IN" : "CREATE ACCOUNT");
    submitButton.setButtonText (creating ? "CREATE" : "LET'S GO!");
    // A message on screen belongs to the previous mode, so it is cleared.
    if (showsMessage())
        setViewState (ViewState::Idle, {});
    // The link's text has changed, so resized measures the link widths again.
    resized();
    repaint();
}

void LoginView::attemptCreateAccount()
{
    const auto email = emailField.getText().trim();
    const auto password = passwordField.getText();
    if (email.isEmpty() || password.isEmpty())
    {
        setViewState (ViewState::MissingInput, kMissingInputMessage);
        return;
    }
    // Compared exactly, with no trimming on either side.
    if (password != repeatPasswordField.getText())
    {
        setViewState (ViewState::LoginFailed, kPasswordsDifferMessage);
        return;
    }

    setViewState (ViewState::Submitting, {});
    const int request = ++requestCounter;
    juce::Component::SafePointer<LoginView> safe (this);
    // The password is captured so the follow-up sign-in can put it back into the field.
    account.createAccountAsync (email, password, [safe, request, password] (Client::AccountCreation created) {
        auto* self = safe.getComponent();
        if (self == nullptr || self->requestCounter != request)
            return;
        switch (created.outcome)
        {
            case AccountService::SignInOutcome::Success:
                // The new account signs in at once, through the ordinary sign-in.
                self->setViewState (ViewState::Idle, {});
                self->setCreatingAccount (false);
                self->passwordField.setText (password, false);
                self->attemptLogin();
                return;
            case AccountService::SignInOutcome::Refused:
                self->setViewState (ViewState::LoginFailed,
                                    created.reason.isNotEmpty() ? created.reason.toUpperCase() : juce::String (kNotCreatedMessage));
                return;
            case AccountService::SignInOutcome::Unreachable:
            case AccountService::SignInOutcome::ServiceError:
                self->showServiceFailure (created.outcome);
                return;
        }
    });
}

void LoginView::handleForgotPassword()
{
    openPage (account.accountPage (kPasswordResetPath));
}

void LoginView::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    // Return moves from e-mail to password, then to the repeated password only while creating an
    // account, and submits from the last field.
    if (&editor == &emailField)
        passwordField.grabKeyboardFocus();
    else if (&editor == &passwordField && creatingAccount)
        repeatPasswordField.grabKeyboardFocus();
    else if (&editor == &passwordField || &editor == &repeatPasswordField)
        attemptLogin();
}

void LoginView::textEditorTextChanged (juce::TextEditor&)
{
    const auto now = emailField.getText() + juce::String::charToString (0) + passwordField.getText() + juce::String::charToString (0)
                     + repeatPasswordField.getText();
    // Only a real edit since the message appeared clears it. A late change notice for text set by
    // code matches the snapshot, so the message stays.
    if (showsMessage() && now != textAtMessage)
        setViewState (ViewState::Idle, {});
}

float LoginView::scaleFor (juce::Rectangle<int> bounds)
{
    // The smaller ratio keeps the whole design visible, with a floor of 0.5. For example, 1688 x
    // 524 gives min(2, 1) = 1.
    return juce::jmax (0.5f, juce::jmin ((float) bounds.getWidth() / kDesignWidth, (float) bounds.getHeight() / kDesignHeight));
}

juce::Rectangle<int> LoginView::mapDesignRect (juce::Rectangle<float> design, juce::Rectangle<int> bounds)
{
    const float s = scaleFor (bounds);
    // Splits the leftover space evenly, which centres the scaled design. For example, 1000 x 524
    // at scale 1 gives an offsetX of (1000 - 844) / 2 = 78.
    const int offsetX = (bounds.getWidth() - juce::roundToInt (kDesignWidth * s)) / 2;
    const int offsetY = (bounds.getHeight() - juce::roundToInt (kDesignHeight * s)) / 2;
    return { bounds.getX() + offsetX + juce::roundToInt (design.getX() * s), bounds.getY() + offsetY + juce::roundToInt (design.getY() * s),
             juce::roundToInt (design.getWidth() * s), juce::roundToInt (design.getHeight() * s) };
}

void LoginView::resized()
{
    const auto bounds = getLocalBounds();
    layoutScale = scaleFor (bounds);
    const float s = layoutScale;
    fieldLook->scale = primaryLook->scale = secondaryLook->scale = s;
    // The glow behind the links grows with the scale.
    linkHalo.setGlowProperties (6.0f * s, juce::Colours::black.withAlpha (0.9f));

    const float below = creatingAccount ? kFieldPitch : 0.0f;
    emailField.setBounds (mapDesignRect (kEmailRect, bounds));
    passwordField.setBounds (mapDesignRect (kPasswordRect, bounds));
    // Always placed one pitch below the password, whether visible or not.
    repeatPasswordField.setBounds (mapDesignRect (kPasswordRect.translated (0.0f, kFieldPitch), bounds));
    messageLabel.setBounds (mapDesignRect (kMessageRect.translated (0.0f, below), bounds));
    submitButton.setBounds (mapDesignRect (kSubmitRect.translated (0.0f, below), bounds));

    const auto fieldFont = gui::drawing::makeFont (UI::Typography::Size::Heading, s);
    for (auto* field : { &emailField, &passwordField, &repeatPasswordField })
    {
        field->setFont (fieldFont);
        field->applyFontToAllText (fieldFont, true);
        field->setIndents (juce::roundToInt (10.0f * s), 0);
        field->setBorder ({});
    }
    messageLabel.setFont (gui::drawing::makeFont (UI::Typography::Size::Body, s));

    // The two links take the width their words need, side by side with a gap, so that each
    // takes its own clicks at every size.
    const auto linkFont = gui::drawing::makeFont (UI::Typography::Size::Heading, s);
    const auto row = mapDesignRect (kLinkRowRect.translated (0.0f, below), bounds);
    const int gap = juce::roundToInt (kLinkGap * s);
    // The measured width is rounded up with 2 pixels to spare, so the words are not clipped.
    const int createWidth = (int) std::ceil (gui::drawing::measureTextWidth (linkFont, createAccountButton.getButtonText())) + 2;
    const int forgotWidth = (int) std::ceil (gui::drawing::measureTextWidth (linkFont, forgotPasswordButton.getButtonText())) + 2;
    createAccountButton.setBounds (row.getX(), row.getY(), createWidth, row.getHeight());
    // The second link starts one scaled gap after the first link's right edge. Neither width is
    // limited to the design row.
    forgotPasswordButton.setBounds (createAccountButton.getRight() + gap, row.getY(), forgotWidth, row.getHeight());

    linkHelp.setFont (gui::drawing::makeFont (UI::Typography::Size::Body, s));
    linkHelp.setBounds (mapDesignRect (kLinkHelpRect.translated (0.0f, below), bounds));
    linkField.setBounds (mapDesignRect (kLinkFieldRect.translated (0.0f, below), bounds));
    linkField.setFont (gui::drawing::makeFont (UI::Typography::Size::Body, s));
    linkField.applyFontToAllText (gui::drawing::makeFont (UI::Typography::Size::Body, s), true);
    linkField.setIndents (juce::roundToInt (8.0f * s), 0);
    linkField.setBorder ({});
    copyLinkButton.setBounds (mapDesignRect (kCopyLinkRect.translated (0.0f, below), bounds));
    const auto guestRow = mapDesignRect (kGuestRect, bounds);
    const int guestWidth = (int) std::ceil (gui::drawing::measureTextWidth (linkFont, guestButton.getButtonText())) + 2;
    // No wider than its words, and capped at its design row.
    guestButton.setBounds (guestRow.withWidth (juce::jmin (guestRow.getWidth(), guestWidth)));
}

void LoginView::visibilityChanged()
{
    // Ready to type: the e-mail field takes the keys when the screen appears, or the password
    // when the e-mail of the last sign-in is already there.
    if (isShowing() && viewState != ViewState::Submitting)
        (emailField.isEmpty() ? emailField : passwordField).grabKeyboardFocus();
}

void LoginView::globalFocusChanged (juce::Component* focused)
{
    // A window that gains the keyboard after the form asked for it gives it to itself (JUCE
    // does so when nothing inside it had focus before), and typed text went nowhere. On the
    // sign-in screen the keys belong in the form: the e-mail field, or the password once the
    // e-mail is there.
    if (focused == nullptr || ! focused->isParentOf (this) || ! isShowing() || viewState == ViewState::Submitting)
        return;
    // Picks the password field only when an e-mail is present and the password is still empty.
    // Otherwise the e-mail field takes the keys.
    auto& field = emailField.isEmpty() || ! passwordField.isEmpty() ? emailField : passwordField;
    field.grabKeyboardFocus();
}

void LoginView::setBackgroundImage (juce::Image image)
{
    backgroundImage = std::move (image);
    repaint();
}

void LoginView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    if (backgroundImage.isValid())
    {
        // fillDestination scales the image to cover the whole view and crops what overflows.
        g.drawImage (backgroundImage, bounds.toFloat(), juce::RectanglePlacement::fillDestination);
        // Calm the artwork behind the form so that its words read cleanly.
        const float w = (float) bounds.getWidth();
        // Dark at the left edge, fading to clear at two thirds of the width, behind the form.
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.55f), 0.0f, 0.0f, juce::Colours::black.withAlpha (0.0f),
                                                 w * 0.66f, 0.0f, false));
        g.fillRect (0.0f, 0.0f, w * 0.66f, (float) bounds.getHeight());
    }
    else
    {
        g.fillAll (kNoImageFill);
    }

    const float s = layoutScale;
    g.setColour (kLoginTextPrimary);
    // The title and subtitle follow layoutScale, which resized sets. Before the first layout they
    // use its initial value.
    g.setFont (gui::drawing::makeFontWithHeight (38.0f * s));
    g.drawFittedText ("Welcome to\nThumpforge!", mapDesignRect (kTitleRect, bounds), juce::Justification::topLeft, 2, 1.0f);
    g.setFont (gui::drawing::makeFontWithHeight (24.0f * s));
    g.drawFittedText ("Login or create an account to continue.", mapDesignRect (kSubtitleRect, bounds), juce::Justification::topLeft, 2,
                      1.0f);
}
