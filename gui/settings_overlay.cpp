/*
 * Builds the settings card, which holds a key-follow MIDI toggle, a read-only download-folder
 * field with a CHANGE link, an editable file-name prefix and a button that logs out or signs in. A
 * yes/no log-out confirmation sits on top of it. SettingsOverlay owns the close button, the
 * PluginSettingsPanel and the confirmation. The panel's requests travel up through callbacks:
 * log-out opens the confirmation, and sign-in closes the overlay before forwarding. Settings are
 * written to AppSettings as soon as they change, and a folder is accepted only after a write
 * probe. Every size derives from the interface scale, with the card anchored to the bottom-left
 * corner.
 */
#include "gui/settings_overlay.h"

#include "dsp/dsp_config.h"
#include "gui/drawing_helpers.h"
#include "gui/widgets/toggle_switch.h"
#include "processor/app_logger.h"
#include "processor/app_paths.h"
#include "processor/app_settings.h"

#include "BinaryData.h"

namespace gui
{
// Tests by creating a fresh temporary file in the folder and deleting it again; a non-directory or
// a failed create returns false. getNonexistentChildFile picks a name that does not exist yet, so
// no existing file is touched.
bool isWritableFolder (const juce::File& folder)
{
    if (! folder.isDirectory())
        return false;
    const auto probe = folder.getNonexistentChildFile (".thumpforge-write-check", ".tmp", false);
    if (! probe.create().wasOk() || ! probe.existsAsFile())
        return false;
    probe.deleteFile();
    return true;
}

namespace
{
const juce::Colour kWarning = juce::Colour::fromRGB (247, 97, 97);

// A floating surface on its drop shadow.
void paintCard (juce::Graphics& g, juce::Rectangle<float> card, float cornerRadius, float scale, float shadowAlpha, float shadowRadius,
                float shadowOffset)
{
    // Shadow radius and offset are scaled while alpha is not, and the radius stays at least 1 px:
    // shadowRadius 18 at scale 1.5 gives 27.
    juce::Path shape;
    shape.addRoundedRectangle (card, cornerRadius);
    juce::DropShadow (juce::Colours::black.withAlpha (shadowAlpha), juce::jmax (1, juce::roundToInt (shadowRadius * scale)),
                      { 0, juce::roundToInt (shadowOffset * scale) })
        .drawForPath (g, shape);
    g.setColour (UI::kMenuSurface);
    g.fillPath (shape);
}

// A pill-shaped button: the corner radius is half the height. The white fill goes from 0.17 alpha
// to 0.22 on hover and 0.28 while pressed.
class SettingsActionButton : public juce::Button
{
public:
    SettingsActionButton (const juce::String& text, juce::Colour colour) : juce::Button (text), textColour (colour)
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override
    {
        const auto area = getLocalBounds().toFloat();
        g.setColour (juce::Colours::white.withAlpha (down ? 0.28f : (highlighted ? 0.22f : 0.17f)));
        g.fillRoundedRectangle (area, area.getHeight() * 0.5f);
        g.setColour (textColour);
        g.setFont (drawing::makeFont (UI::Typography::Size::Body, *this));
        g.drawFittedText (getButtonText(), getLocalBounds(), juce::Justification::centred, 1, 1.0f);
    }

private:
    juce::Colour textColour;
};

// Text-only link in the accent colour, fully opaque on hover and at 0.85 alpha otherwise.
class ChangeLinkButton : public juce::Button
{
public:
    ChangeLinkButton() : juce::Button ("CHANGE") { setMouseCursor (juce::MouseCursor::PointingHandCursor); }

    void paintButton (juce::Graphics& g, bool highlighted, bool) override
    {
        g.setColour (UI::kAccent.withAlpha (highlighted ? 1.0f : 0.85f));
        g.setFont (drawing::makeFont (UI::Typography::Size::Body, *this));
        g.drawFittedText (getButtonText(), getLocalBounds(), juce::Justification::centred, 1, 1.0f);
    }
};

class SettingsCloseButton : public juce::Button
{
public:
    SettingsCloseButton() : juce::Button ("Close settings")
    {
        setTooltip ("Close settings");
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    void paintButton (juce::Graphics& g, bool highlighted, bool) override
    {
        // Static, so the icon is parsed once and shared by every close button; if parsing yields
        // null, nothing is drawn.
        static const auto icon = drawing::createDrawable (BinaryData::cancel_x_icon_svg, (size_t) BinaryData::cancel_x_icon_svgSize);
        if (icon != nullptr)
            drawing::drawIconCentred (g, *icon, getLocalBounds().toFloat(), highlighted ? 1.0f : 0.7f);
    }
};

// Clears every background, outline and shadow colour so the panel's own rounded boxes show
// through; read-only fields also hide the caret.
void styleField (juce::TextEditor& editor, bool readOnly)
{
    editor.setMultiLine (false);
    editor.setReturnKeyStartsNewLine (false);
    editor.setJustification (juce::Justification::centredLeft);
    editor.setBorder ({});
    editor.setIndents (8, 0);
    editor.setReadOnly (readOnly);
    editor.setCaretVisible (! readOnly);
    editor.setScrollbarsShown (false);
    for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId, juce::TextEditor::focusedOutlineColourId,
                     juce::TextEditor::shadowColourId })
        editor.setColour (id, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::textColourId, UI::kTextPrimary);
    editor.setColour (juce::TextEditor::highlightedTextColourId, UI::kTextPrimary);
    editor.setColour (juce::TextEditor::highlightColourId, juce::Colours::white.withAlpha (0.2f));
    editor.setColour (juce::CaretComponent::caretColourId, UI::kAccent);
}
} // namespace

class SettingsOverlay::PluginSettingsPanel : public juce::Component
{
public:
    std::function<void()> onLogOutRequested, onSignInRequested;
    // Defaults to a JUCE file chooser set in the constructor, and
    // SettingsOverlay::setFolderChooser can replace it. When it is empty, the CHANGE button does
    // nothing.
    FolderChooser chooseFolder;

    // One button serves both states, so its text, component ID and tooltip switch together.
    void setSignedIn (bool isSignedIn)
    {
        signedIn = isSignedIn;
        logOutButton.setButtonText (signedIn ? "LOG OUT" : "SIGN IN");
        logOutButton.setComponentID (signedIn ? "settings_log_out" : "settings_sign_in");
        logOutButton.setTooltip (signedIn ? juce::String() : juce::String ("Sign in to generate kicks; your kicks and favourites stay"));
        logOutButton.repaint();
    }

    PluginSettingsPanel()
    {
        keyFollow.setComponentID ("settings_key_follow");
        // The toggle starts from the live DSP flag. Each click writes both that flag and the
        // persisted "keyFollow" setting as "1" or "0".
        keyFollow.setToggleState (DspConfig::MidiPitch::kEnabled.load(), juce::dontSendNotification);
        keyFollow.onClick = [this] {
            DspConfig::MidiPitch::kEnabled.store (keyFollow.getToggleState());
            AppSettings::instance().setString ("keyFollow", keyFollow.getToggleState() ? "1" : "0");
        };
        keyFollow.setTooltip ("Play the kick at the pitch of incoming MIDI notes");
        addAndMakeVisible (keyFollow);

        folderField.setComponentID ("settings_folder");
        styleField (folderField, true);
        folderField.setColour (juce::TextEditor::textColourId, UI::kTextMuted);
        folderField.setTooltip (AppSettings::instance().getDownloadDirectory().getFullPathName());
        showFolder (AppSettings::instance().getDownloadDirectory());
        addAndMakeVisible (folderField);

        changeButton.setComponentID ("settings_folder_change");
        changeButton.setTooltip ("Choose the folder downloads go to");
        changeButton.onClick = [this] { chooseDownloadFolder(); };
        addAndMakeVisible (changeButton);

        prefixField.setComponentID ("settings_prefix");
        styleField (prefixField, false);
        // Its black ground is painted by the panel, rounded like its outline.
        prefixField.setTextToShowWhenEmpty ("MY KICK...", UI::kTextDim);
        prefixField.setText (AppSettings::instance().getFileNamePrefix(), false);
        // Saved on every edit, not on commit.
        prefixField.onTextChange = [this] { AppSettings::instance().setFileNamePrefix (prefixField.getText()); };
        addAndMakeVisible (prefixField);

        logOutButton.setComponentID ("settings_log_out");
        // Which callback runs depends on signedIn at click time; an unset callback makes the click
        // do nothing.
        logOutButton.onClick = [this] {
            if (! signedIn)
            {
                if (onSignInRequested)
                    onSignInRequested();
            }
            else if (onLogOutRequested)
                onLogOutRequested();
        };
        addAndMakeVisible (logOutButton);

        // The chooser is held in fileChooser because an async JUCE FileChooser must stay alive
        // until its callback runs.
        chooseFolder = [this] (const juce::File& start, std::function<void (const juce::File&)> done) {
            fileChooser = std::make_unique<juce::FileChooser> ("Select Download Folder", start);
            fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                      [done = std::move (done)] (const juce::FileChooser& chooser) { done (chooser.getResult()); });
        };
    }

    // Empty unless the last chosen folder failed the write check.
    juce::String getFolderMessage() const { return folderMessage; }

    void chooseDownloadFolder()
    {
        if (! chooseFolder)
            return;
        // The dialog is asynchronous, so the panel may be deleted before it returns; the
        // SafePointer is then null and the result is dropped.
        juce::Component::SafePointer<PluginSettingsPanel> safe (this);
        chooseFolder (AppSettings::instance().getDownloadDirectory(), [safe] (const juce::File& result) {
            auto* self = safe.getComponent();
            if (self == nullptr)
                return;
            // The dialog's window is gone: without a window manager nothing redraws the area it
            // covered nor hands the keyboard back, so the window asks for both.
            if (auto* top = self->getTopLevelComponent(); top != nullptr && self->isShowing())
            {
                top->toFront (true);
                top->repaint();
                self->grabKeyboardFocus();
            }
            self->applyChosenFolder (result);
        });
    }

    void applyChosenFolder (const juce::File& result)
    {
        // A cancelled dialog gives an empty File. An unwritable folder leaves the stored setting
        // unchanged and shows a warning instead. A writable one clears the warning, is persisted
        // and is shown.
        if (result == juce::File() || ! result.isDirectory())
            return; // cancelled, or not a folder: nothing changes
        if (! isWritableFolder (result))
        {
            AppLogger::log (LogLevel::WARN, "SettingsOverlay: download folder not writable: " + result.getFullPathName());
            folderMessage = kFolderNotWritableMessage;
            repaint();
            return;
        }
        folderMessage.clear();
        AppSettings::instance().setDownloadDirectory (result);
        showFolder (result);
        repaint();
    }

    void showFolder (const juce::File& folder)
    {
        folderField.setText (folder.getFullPathName(), false);
        // Caret at 0 keeps the start of a long path in view.
        folderField.setCaretPosition (0);
        folderField.setTooltip (folder.getFullPathName()); // the field shows its start only
    }

    void resized() override
    {
        const float s = UI::Scaling::getScale (this);
        const float w = (float) getWidth();
        float y = 0.0f;
        float left = (float) getHeight();
        // take hands out rows from top to bottom, each cut to the height that remains, so rows
        // past the bottom get zero height. The full stack at scale 1 is 220, the height
        // SettingsOverlay gives the panel. With only 100, the folder field gets 11 and the prefix
        // and button rows get 0.
        auto take = [&] (float h) {
            const float cut = juce::jmin (h, juce::jmax (0.0f, left));
            const float top = y;
            y += cut;
            left -= cut;
            return std::pair<float, float> (top, cut);
        };

        take (36.0f * s);
        auto [rowY, rowH] = take (22.0f * s);
        keyFollowLabel = { 0.0f, rowY, juce::jmax (0.0f, w - (10.0f * s + 92.0f * s)), rowH };
        // The 24-unit toggle is centred on the 22-unit row, overhanging it by one unit above and
        // below.
        keyFollow.setBounds (juce::Rectangle<float> (w - 92.0f * s, rowY + (rowH - 24.0f * s) * 0.5f, 92.0f * s, 24.0f * s).toNearestInt());

        take (14.0f * s);
        auto [folderLabelY, folderLabelH] = take (11.0f * s);
        folderLabel = { 0.0f, folderLabelY, w, folderLabelH };
        take (6.0f * s);
        auto [folderY, folderH] = take (24.0f * s);
        const float fieldWidth = juce::jmax (0.0f, w - (3.0f * s + 50.0f * s));
        folderBox = { 0.0f, folderY, fieldWidth, folderH };
        folderField.setBounds (folderBox.toNearestInt());
        changeButton.setBounds (juce::Rectangle<float> (w - 50.0f * s, folderY, 50.0f * s, folderH).toNearestInt());

        take (14.0f * s);
        auto [prefixLabelY, prefixLabelH] = take (11.0f * s);
        prefixLabel = { 0.0f, prefixLabelY, w, prefixLabelH };
        take (6.0f * s);
        auto [prefixY, prefixH] = take (24.0f * s);
        prefixBox = { 0.0f, prefixY, w, prefixH };
        prefixField.setBounds (prefixBox.toNearestInt());

        take (28.0f * s);
        auto [logOutY, logOutH] = take (24.0f * s);
        const float logOutWidth = juce::jmin (w, 195.69f * s);
        logOutButton.setBounds (juce::Rectangle<float> ((w - logOutWidth) * 0.5f, logOutY, logOutWidth, logOutH).toNearestInt());

        // applyFontToAllText is needed because setFont alone only affects text entered afterwards.
        const auto font = drawing::makeFont (UI::Typography::Size::Body, s);
        for (auto* field : { &folderField, &prefixField })
        {
            field->setFont (font);
            field->applyFontToAllText (font, true);
            field->setIndents (juce::roundToInt (8.0f * s), 0);
        }
    }

    void paint (juce::Graphics& g) override
    {
        const float s = UI::Scaling::getScale (this);
        g.setFont (drawing::makeFont (UI::Typography::Size::Body, s));
        g.setColour (UI::kTextMuted);
        g.drawText ("KEY FOLLOW MIDI NOTE", keyFollowLabel, juce::Justification::centredLeft, true);
        g.drawText ("DOWNLOAD FOLDER", folderLabel, juce::Justification::centredLeft, true);
        g.drawText ("DOWNLOAD FILE NAME PREFIX", prefixLabel, juce::Justification::centredLeft, true);
        // The warning shares the folder label's row, right-aligned opposite the label text.
        if (folderMessage.isNotEmpty())
        {
            g.setColour (kWarning);
            g.drawText (folderMessage, folderLabel, juce::Justification::centredRight, true);
        }

        // Zero-height boxes from a short panel are skipped.
        if (! prefixBox.isEmpty())
        {
            g.setColour (juce::Colours::black);
            g.fillRoundedRectangle (prefixBox.reduced (0.5f), 6.0f);
        }
        g.setColour (UI::kStrokeSoft);
        for (auto box : { folderBox, prefixBox })
            if (! box.isEmpty())
                g.drawRoundedRectangle (box.reduced (0.5f), 6.0f, 1.0f);
    }

private:
    ToggleSwitch keyFollow { "KEY FOLLOW MIDI NOTE" };
    juce::TextEditor folderField;
    ChangeLinkButton changeButton;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::TextEditor prefixField;
    SettingsActionButton logOutButton { "LOG OUT", UI::kAccent };
    bool signedIn = true;

    // Computed in resized and read by paint.
    juce::Rectangle<float> keyFollowLabel, folderLabel, prefixLabel, folderBox, prefixBox;
    juce::String folderMessage;
};

// A dimmed full-size layer with a centred question card. YES hides it and then calls onConfirmed;
// NO and dismissal only hide it.
class SettingsOverlay::LogOutConfirmationOverlay : public OverlayPanel
{
public:
    std::function<void()> onConfirmed;

    LogOutConfirmationOverlay()
    {
        onDismissRequested = [this] { setVisible (false); };
        yes.setComponentID ("logout_yes");
        no.setComponentID ("logout_no");
        yes.onClick = [this] {
            setVisible (false);
            if (onConfirmed)
                onConfirmed();
        };
        no.onClick = [this] { setVisible (false); };
        addAndMakeVisible (yes);
        addAndMakeVisible (no);
    }

    void show()
    {
        setVisible (true);
        toFront (true);
        // Focus is requested only once the layer is actually on screen.
        if (isShowing())
            grabKeyboardFocus();
    }

    float currentScale() const { return UI::Scaling::getScale (this); }

    juce::Rectangle<float> getCardBounds() const
    {
        const float s = currentScale();
        // 266 by 144 units, centred in the layer.
        return juce::Rectangle<float> (266.0f * s, 144.0f * s).withCentre (getLocalBounds().toFloat().getCentre());
    }

    juce::Rectangle<float> textArea() const
    {
        const float s = currentScale();
        const auto box = getCardBounds();
        // 33-unit margins inside the card, and at most 30 units tall.
        return { box.getX() + 33.0f * s, box.getY() + 33.0f * s, juce::jmax (0.0f, box.getWidth() - 66.0f * s),
                 juce::jmin (juce::jmax (0.0f, box.getHeight() - 66.0f * s), 30.0f * s) };
    }

    void resized() override
    {
        const float s = currentScale();
        setScale (s);
        setPanelBounds (getCardBounds().toNearestInt());
        const auto box = getCardBounds();
        const auto text = textArea();
        const float inner = box.getWidth() - 66.0f * s;
        // Two 55-unit buttons with a 10-unit gap, centred in the inner width, sit 12 units below
        // the text unless the card has less room. At scale 1 the text ends 63 below the card top
        // and spaceLeft is 24, so the buttons start at 75 and end at 99, inside the 111 margin
        // line.
        const float pairWidth = 55.0f * s * 2.0f + 10.0f * s;
        const float x = box.getX() + 33.0f * s + (inner - pairWidth) * 0.5f;
        const float spaceLeft = box.getBottom() - 33.0f * s - text.getBottom() - 24.0f * s;
        const float y = text.getBottom() + juce::jmin (12.0f * s, juce::jmax (0.0f, spaceLeft));
        yes.setBounds (juce::Rectangle<float> (x, y, 55.0f * s, 24.0f * s).toNearestInt());
        no.setBounds (juce::Rectangle<float> (x + 65.0f * s, y, 55.0f * s, 24.0f * s).toNearestInt());
    }

    void paint (juce::Graphics& g) override
    {
        const float s = currentScale();
        g.fillAll (juce::Colours::black.withAlpha (0.35f)); // the question stands out from the card behind it
        paintCard (g, getCardBounds(), 8.0f * s, s, 0.56f, 21.0f, 17.6f);
        g.setColour (UI::kTextMuted);
        g.setFont (drawing::makeFont (UI::Typography::Size::Heading, s));
        g.drawFittedText ("Are you sure you want to log out?", textArea().toNearestInt(), juce::Justification::centred, 2, 1.0f);
    }

private:
    SettingsActionButton yes { "YES", UI::kTextMuted };
    SettingsActionButton no { "NO", UI::kAccent };
};

SettingsOverlay::SettingsOverlay()
    : closeButton (std::make_unique<SettingsCloseButton>()),
      panel (std::make_unique<PluginSettingsPanel>()),
      confirmation (std::make_unique<LogOutConfirmationOverlay>())
{
    onDismissRequested = [this] { dismiss(); };
    closeButton->setComponentID ("settings_close");
    closeButton->onClick = [this] { dismiss(); };
    addAndMakeVisible (*closeButton);
    addAndMakeVisible (*panel);
    // Hidden until log-out is requested.
    addChildComponent (*confirmation);

    panel->onLogOutRequested = [this] { confirmation->show(); };
    panel->onSignInRequested = [this] {
        // Dismissed before forwarding, so the settings card is already closed when sign-in starts.
        dismiss();
        if (onSignInRequested)
            onSignInRequested();
    };
    confirmation->onConfirmed = [this] {
        if (onLogOutConfirmed)
            onLogOutConfirmed();
    };
}

SettingsOverlay::~SettingsOverlay() = default;

void SettingsOverlay::show()
{
    setVisible (true);
    toFront (true);
    if (isShowing())
        grabKeyboardFocus();
}

void SettingsOverlay::dismiss()
{
    // Hiding the confirmation too means reopening after a dismiss does not show the old question.
    confirmation->setVisible (false);
    setVisible (false);
}

void SettingsOverlay::visibilityChanged()
{
    // Reports both opening and closing.
    if (onVisibilityChanged)
        onVisibilityChanged (isVisible());
}

void SettingsOverlay::setSignedIn (bool signedIn)
{
    panel->setSignedIn (signedIn);
}

void SettingsOverlay::setFolderChooser (FolderChooser chooser)
{
    // The chooser receives the current download folder and must call back with the result; an
    // empty File counts as cancel.
    panel->chooseFolder = std::move (chooser);
}

juce::String SettingsOverlay::getFolderMessage() const
{
    return panel->getFolderMessage();
}

juce::Component& SettingsOverlay::getLogOutConfirmation()
{
    return *confirmation;
}

juce::Rectangle<float> SettingsOverlay::getCardBounds() const
{
    const float s = UI::Scaling::getScale (this);
    const auto b = getLocalBounds().toFloat();
    // Anchored bottom-left with 40-unit margins: at scale 1 in a 600-tall overlay, the 266 by 340
    // card starts at x 40, y 220.
    return { b.getX() + 40.0f * s, b.getY() + b.getHeight() - 40.0f * s - 340.0f * s, 266.0f * s, 340.0f * s };
}

void SettingsOverlay::resized()
{
    const float s = UI::Scaling::getScale (this);
    setScale (s);
    setPanelBounds (getCardBounds().toNearestInt());
    const auto card = getCardBounds();
    const float L = card.getX(), T = card.getY();
    // The 10-unit close icon sits 16 units in from the card's top-right corner.
    closeButton->setBounds (juce::roundToInt (L + 266.0f * s - 16.0f * s - 10.0f * s), juce::roundToInt (T + 16.0f * s),
                            juce::roundToInt (10.0f * s), juce::roundToInt (10.0f * s));
    // The panel starts 81 units below the card top (33 margin, 18 heading, 30 gap). It is 200
    // wide, the card width less two 33 margins, and its 220 height fits the panel's full row
    // stack.
    panel->setBounds (juce::roundToInt (L + 33.0f * s), juce::roundToInt (T + 33.0f * s + 18.0f * s + 30.0f * s), juce::roundToInt (200.0f * s),
                      juce::roundToInt (220.0f * s));
    // The confirmation covers the whole overlay and is kept above the panel without taking focus.
    confirmation->setBounds (getLocalBounds());
    confirmation->toFront (false);
}

void SettingsOverlay::paint (juce::Graphics& g)
{
    const float s = UI::Scaling::getScale (this);
    const auto card = getCardBounds();
    paintCard (g, card, 12.0f * s, s, 0.5f, 18.0f, 10.0f);
    g.setColour (UI::kStrokeSoft);
    g.drawRoundedRectangle (card.reduced (0.5f), 12.0f * s, 1.0f);
    g.setColour (UI::kTextPrimary);
    g.setFont (drawing::makeFont (UI::Typography::Size::Heading, s));
    // The heading fills the 18-unit band above the panel, inside the 33-unit margins.
    g.drawText ("SETTINGS", juce::Rectangle<float> (card.getX() + 33.0f * s, card.getY() + 33.0f * s, juce::jmax (0.0f, 266.0f * s - 66.0f * s), 18.0f * s),
                juce::Justification::centredLeft, true);
}
} // namespace gui
