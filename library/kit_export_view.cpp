/*
 * Draws and drives the kit export UI: a status strip for the favourites browser and a name prompt
 * shown as an overlay. KitExportBar keeps three counters (selected, done, total). The setters
 * clamp them to zero or above and call update, which shows the EXPORT or CANCEL pill depending on
 * whether an export runs, then lays out and repaints. KitNamePrompt runs every edit through
 * KitExport::sanitiseKitName to decide whether EXPORT is enabled and what the folder line says.
 * confirm passes the sanitised name to onExport only after closing. Escape and CANCEL both go
 * through onDismissRequested, which closes and then calls onCancel.
 */
#include "library/kit_export_view.h"

#include "gui/drawing_helpers.h"
#include "gui/style/scaling.h"
#include "library/kit_export.h"

namespace gui
{
using Size = UI::Typography::Size;

KitExportBar::KitExportBar()
{
    setComponentID ("kit_export_bar");
    exportButton.setComponentID ("export_kit");
    cancelButton.setComponentID ("cancel_kit_export");
    exportButton.setTooltip ("Writes the selected favorites, processed, as 24-bit WAVs with an SFZ file into a new folder in the download folder (Ctrl+E)");
    // Both pills only forward to the owner's callbacks, so a click does nothing while a callback
    // is unset.
    exportButton.onClick = [this] {
        if (onExportKit)
            onExportKit();
    };
    cancelButton.onClick = [this] {
        if (onCancel)
            onCancel();
    };
    addAndMakeVisible (exportButton);
    // The cancel pill starts hidden because update shows it only while total > 0.
    addChildComponent (cancelButton);
    // With selected and total both 0, this leaves the export pill visible but disabled until a
    // selection arrives.
    update();
}

void KitExportBar::setSelectedCount (int count)
{
    // The unchanged-count check skips a relayout and repaint on every selection event that does
    // not change the number.
    if (selected == count)
        return;
    selected = juce::jmax (0, count);
    update();
}

void KitExportBar::setProgress (int newDone, int newTotal)
{
    // Both values are clamped at zero, and setProgress (0, 0) returns the strip to the selection
    // text, because total 0 means no export is running.
    done = juce::jmax (0, newDone);
    total = juce::jmax (0, newTotal);
    update();
}

juce::String KitExportBar::getStatusText() const
{
    // done is capped at total, so a late 7 of 5 still reads "5 / 5".
    if (total > 0)
        return "EXPORTING KIT  " + juce::String (juce::jmin (done, total)) + " / " + juce::String (total);
    // A single selection shows how to add more instead of a bare count.
    if (selected == 1)
        return "1 SELECTED   SHIFT OR CTRL+CLICK ADDS, CTRL+A ALL";
    return juce::String (selected) + " SELECTED";
}

void KitExportBar::update()
{
    exportButton.setVisible (total == 0);
    // Export is enabled only for 1 to kMaxKicks selections (36 to 127 gives 92 keys), so a 93rd
    // selected favourite disables it rather than producing a kit that runs off the keyboard.
    exportButton.setEnabled (selected > 0 && selected <= KitExport::kMaxKicks);
    cancelButton.setVisible (total > 0);
    // Both pills are placed at the same right-hand spot, and only the visible one matters for the
    // text area that paint computes.
    resized();
    repaint();
}

int KitExportBar::getPreferredHeight() const
{
    // 32 points at scale 1, for example 48 pixels at scale 1.5.
    return juce::roundToInt (32.0f * UI::Scaling::getScale (this));
}

int KitExportBar::getPreferredWidth() const
{
    const float s = UI::Scaling::getScale (this);
    const auto font = drawing::makeFont (Size::Body, s);
    // Room for the longest status of its kind, so that the strip does not jump while counting.
    const float text = juce::jmax (drawing::measureTextWidth (font, getStatusText()),
                                   drawing::measureTextWidth (font, "EXPORTING KIT  92 / 92"));
    const int pill = juce::jmax (exportButton.getPreferredWidth(), cancelButton.getPreferredWidth());
    // Width is the left inset 14, the text, an 18 gap, the wider of the two pills and a 4 right
    // inset, all scaled except the measured parts.
    return juce::roundToInt (14.0f * s + text + 18.0f * s + (float) pill + 4.0f * s);
}

void KitExportBar::resized()
{
    const float s = UI::Scaling::getScale (this);
    // Each pill is right-aligned inside a 4*s inset; because they overlap, only the visible one is
    // ever seen.
    const auto inner = getLocalBounds().reduced (juce::roundToInt (4.0f * s));
    for (auto* pill : { &exportButton, &cancelButton })
        pill->setBounds (inner.withLeft (inner.getRight() - pill->getPreferredWidth()));
}

void KitExportBar::paint (juce::Graphics& g)
{
    const float s = UI::Scaling::getScale (this);
    // The box is inset by half a pixel so the 1-pixel outline lands on pixel centres; a corner
    // radius of half the height gives fully round ends.
    const auto box = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (UI::kMenuSurface);
    g.fillRoundedRectangle (box, box.getHeight() * 0.5f);
    g.setColour (UI::kStrokeSoft);
    g.drawRoundedRectangle (box, box.getHeight() * 0.5f, 1.0f);

    // The status text ends 10*s before whichever pill is showing, so long text is clipped instead
    // of running under the button.
    const auto pill = (total > 0 ? cancelButton : exportButton).getBounds().toFloat();
    auto text = box.withTrimmedLeft (14.0f * s).withRight (pill.getX() - 10.0f * s);
    g.setFont (drawing::makeFont (Size::Body, s));
    // The text is bright during an export or with several selected, and muted for 0 or 1 selected,
    // where it reads as a hint.
    g.setColour (total > 0 || selected > 1 ? UI::kTextPrimary : UI::kTextMuted);
    g.drawText (getStatusText(), text, juce::Justification::centredLeft, true);

    if (total > 0)
    {
        // A thin line under the status fills as the kicks are written.
        const auto track = juce::Rectangle<float> (text.getX(), box.getBottom() - 7.0f * s, text.getWidth(), juce::jmax (1.0f, 2.0f * s));
        g.setColour (UI::kStrokeStrong);
        g.fillRoundedRectangle (track, track.getHeight() * 0.5f);
        g.setColour (UI::kAccent);
        // The branch guarantees total > 0, so the division is defined; for example, 3 of 12 fills
        // a quarter of the track.
        g.fillRoundedRectangle (track.withWidth (track.getWidth() * (float) juce::jmin (done, total) / (float) total), track.getHeight() * 0.5f);
    }
}

//==============================================================================
KitNamePrompt::KitNamePrompt()
{
    setComponentID ("kit_name_prompt");
    editor.setComponentID ("kit_name");
    editor.setMultiLine (false);
    editor.setReturnKeyStartsNewLine (false);
    // Consuming Return and Escape keeps them from reaching parent components, which would
    // otherwise act on them as well.
    editor.setEscapeAndReturnKeysConsumed (true);
    editor.setJustification (juce::Justification::centredLeft);
    editor.setIndents (6, 0);
    // Twice the longest name: what is kept is shown below, the rest never reaches the disk.
    editor.setInputRestrictions (KitExport::kMaxNameLength * 2);
    editor.setColour (juce::TextEditor::backgroundColourId, UI::kCardSurface.withAlpha (0.95f));
    editor.setColour (juce::TextEditor::outlineColourId, UI::kStrokeSoft.withAlpha (0.6f));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, UI::kAccent.withAlpha (0.92f));
    editor.setColour (juce::TextEditor::textColourId, UI::kTextPrimary);
    editor.setColour (juce::TextEditor::highlightedTextColourId, UI::kTextPrimary);
    editor.setColour (juce::TextEditor::highlightColourId, UI::kAccent.withAlpha (0.35f));
    // Return behaves exactly like the EXPORT pill, including the empty-name warning.
    editor.onReturnKey = [this] { confirm(); };
    editor.onEscapeKey = [this] {
        if (onDismissRequested)
            onDismissRequested();
    };
    // Each edit clears the warning left by a failed confirm and re-checks the sanitised name, so
    // the EXPORT state always follows the text.
    editor.onTextChange = [this] {
        showEmptyError = false;
        exportButton.setEnabled (KitExport::sanitiseKitName (editor.getText()).isNotEmpty());
        repaint();
    };
    addAndMakeVisible (editor);

    exportButton.setComponentID ("kit_export_confirm");
    cancelButton.setComponentID ("kit_export_cancel");
    exportButton.onClick = [this] { confirm(); };
    cancelButton.onClick = [this] {
        if (onDismissRequested)
            onDismissRequested();
    };
    addAndMakeVisible (exportButton);
    addAndMakeVisible (cancelButton);

    // The default dismissal hides the prompt before telling the owner, so onCancel sees it already
    // closed.
    onDismissRequested = [this] {
        close();
        if (onCancel)
            onCancel();
    };
}

void KitNamePrompt::open (const juce::String& suggestedName, int kickCount, const juce::String& destinationFolderName)
{
    // Singular for one kick, otherwise the count, for example "3 favorites, processed, as 24-bit
    // WAVs ...".
    description = (kickCount == 1 ? juce::String ("1 favorite") : juce::String (kickCount) + " favorites")
                + ", processed, as 24-bit WAVs with an SFZ (keys from C1) into " + destinationFolderName;
    showEmptyError = false;
    // dontSendNotification keeps onTextChange from firing, so the error flag and EXPORT state are
    // set directly on the next lines.
    editor.setText (suggestedName, juce::dontSendNotification);
    exportButton.setEnabled (KitExport::sanitiseKitName (suggestedName).isNotEmpty());
    setVisible (true);
    toFront (false);
    resized();
    // Focus is requested only when the prompt is really on screen; setVisible alone does not make
    // it showing if a parent is hidden.
    if (isShowing())
        editor.grabKeyboardFocus();
    // The suggestion is selected so that the first keystroke replaces it.
    editor.selectAll();
}

void KitNamePrompt::close()
{
    setVisible (false);
}

juce::String KitNamePrompt::getFolderLine() const
{
    const auto name = KitExport::sanitiseKitName (editor.getText());
    // Before any confirm, an empty name gets a neutral hint; after a refused confirm, it gets the
    // instruction that paint shows in the warning colour.
    if (name.isEmpty())
        return showEmptyError ? "Type a name for the kit" : "The kit needs a name";
    return "Folder: " + name;
}

void KitNamePrompt::confirm()
{
    const auto name = KitExport::sanitiseKitName (editor.getText());
    // An empty sanitised name keeps the prompt open and only turns on the warning, so onExport
    // never receives an empty name.
    if (name.isEmpty())
    {
        showEmptyError = true;
        repaint();
        return;
    }
    // Copied first: the callback may hide or replace this prompt.
    auto call = onExport;
    // The prompt closes before the owner is called, so a callback that opens another prompt is not
    // hidden afterwards.
    close();
    if (call)
        call (name);
}

juce::Rectangle<int> KitNamePrompt::computePanel() const
{
    const float s = UI::Scaling::getScale (this);
    // The panel is at most 430*s wide and keeps a 24*s margin inside a narrower component.
    const int w = juce::jmin (getWidth() - juce::roundToInt (24.0f * s), juce::roundToInt (430.0f * s));
    const int h = juce::roundToInt (156.0f * s);
    // The jmax (1, w) keeps the panel non-empty when the component is very narrow; the panel is
    // centred horizontally and placed at 42% of the height, a little above the middle.
    return juce::Rectangle<int> (juce::jmax (1, w), h).withCentre ({ getWidth() / 2, juce::roundToInt ((float) getHeight() * 0.42f) });
}

void KitNamePrompt::resized()
{
    const float s = UI::Scaling::getScale (this);
    setScale (s);
    const auto panel = computePanel();
    setPanelBounds (panel);
    // From the top down: 40*s for title and description, 28*s for the editor, 22*s for the folder
    // line; the buttons take the bottom 26*s.
    auto area = panel.reduced (juce::roundToInt (18.0f * s), juce::roundToInt (16.0f * s));
    area.removeFromTop (juce::roundToInt (40.0f * s)); // title and description
    editor.setBounds (area.removeFromTop (juce::roundToInt (28.0f * s)));
    // applyFontToAllText restyles the text already typed, and setFont sets the font for text typed
    // later; both are needed after a scale change.
    editor.applyFontToAllText (drawing::makeFont (Size::Heading, s));
    editor.setFont (drawing::makeFont (Size::Heading, s));
    area.removeFromTop (juce::roundToInt (22.0f * s)); // the folder line
    auto buttons = area.removeFromBottom (juce::roundToInt (26.0f * s));
    // EXPORT is rightmost, with CANCEL 10*s to its left.
    exportButton.setBounds (buttons.removeFromRight (exportButton.getPreferredWidth()));
    buttons.removeFromRight (juce::roundToInt (10.0f * s));
    cancelButton.setBounds (buttons.removeFromRight (cancelButton.getPreferredWidth()));
}

void KitNamePrompt::paint (juce::Graphics& g)
{
    OverlayPanel::paint (g);
    const float s = UI::Scaling::getScale (this);
    auto area = getPanelBounds().reduced (juce::roundToInt (18.0f * s), juce::roundToInt (16.0f * s)).toFloat();
    g.setColour (UI::kTextPrimary);
    g.setFont (drawing::makeFont (Size::Heading, s));
    // The title takes 18*s and the description 20*s, which fits inside the 40*s that resized keeps
    // free above the editor.
    g.drawText ("EXPORT KIT", area.removeFromTop (18.0f * s), juce::Justification::centredLeft, true);
    g.setColour (UI::kTextMuted);
    g.setFont (drawing::makeFont (Size::Caption, s));
    // The description may wrap to two lines, but a minimum scale of 1.0 stops it from being shrunk
    // horizontally.
    g.drawFittedText (description, area.removeFromTop (20.0f * s).toNearestInt(), juce::Justification::centredLeft, 2, 1.0f);

    // The folder line sits 4*s below the editor and is 16*s tall, inside the 22*s band that
    // resized reserves.
    const auto line = editor.getBounds().toFloat().withY ((float) editor.getBottom() + 4.0f * s).withHeight (16.0f * s);
    const bool bad = KitExport::sanitiseKitName (editor.getText()).isEmpty();
    // Warning colour appears only after a refused confirm, dim for a still-empty name, and muted
    // when a folder name will be used.
    g.setColour (bad ? (showEmptyError ? UI::kWarning : UI::kTextDim) : UI::kTextMuted);
    g.drawText (getFolderLine(), line, juce::Justification::centredLeft, true);
}
} // namespace gui
