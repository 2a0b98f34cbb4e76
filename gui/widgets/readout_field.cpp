/*
 * A number readout that becomes a typed entry: the value sits in the upper half and its caption in
 * the lower, and while typing the entry's text with a bar cursor takes the value's place. Keys go
 * to the TypedValueEntry only while it is open, and a click or Return opens it. A commit whose
 * text holds a digit calls onBeforeCommit and then onValueCommitted, and the accessibility value
 * path calls the same pair.
 */
#include "gui/widgets/readout_field.h"

#include "gui/drawing_helpers.h"

namespace gui
{
ReadoutField::ReadoutField (const juce::String& labelText) : label (labelText)
{
    setName (labelText);
    setTitle (labelText);
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ReadoutField::setValueText (const juce::String& text)
{
    // Equal text returns before the repaint, so setting the same value again costs nothing.
    if (text == valueText)
        return;
    valueText = text;
    repaint();
}

void ReadoutField::setCompanionTypedText (const juce::String& text)
{
    if (text == companionText)
        return;
    companionText = text;
    repaint();
}

void ReadoutField::setScale (float s)
{
    // Clamped so the caption font never drops below half size; 0.3 becomes 0.5.
    scale = juce::jmax (0.5f, s);
    repaint();
}

void ReadoutField::setValueOffsetY (int offset)
{
    valueOffsetY = offset;
    repaint();
}

void ReadoutField::setCompanionSelected (bool selected)
{
    if (selected == companionSelected)
        return;
    companionSelected = selected;
    repaint();
}

void ReadoutField::setEditable (bool e)
{
    editable = e;
    // Turning editing off also drops an open entry and gives away the focus, so no typed text can
    // be committed later.
    if (! e)
    {
        cancelTypedValue();
        if (hasKeyboardFocus (true))
            giveAwayKeyboardFocus();
    }
    setWantsKeyboardFocus (e);
    // A read-only field takes no clicks for itself or its children, so presses reach what lies
    // behind it.
    setInterceptsMouseClicks (e, e);
    setMouseCursor (e ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void ReadoutField::cancelTypedValue()
{
    if (! entry.isActive())
        return;
    entry.stop();
    repaint();
}

void ReadoutField::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds();
    const int h = b.getHeight();
    // The value band is the top half pushed down by valueOffsetY; the caption band is the rest.
    // Example: height 41 gives a value band 20 high and a caption band 21 high starting at y 20.
    const juce::Rectangle<int> valueArea (b.getX(), b.getY() + valueOffsetY, b.getWidth(), h / 2);
    const juce::Rectangle<int> labelArea (b.getX(), b.getY() + h / 2, b.getWidth(), h - h / 2);
    g.setFont (drawing::makeFont (UI::Typography::Size::Caption, scale));
    // An open entry shows its text with a trailing bar; otherwise any companion text takes the
    // value's place.
    const auto typed = entry.isActive() ? entry.getText() + "|" : companionText;
    if (typed.isNotEmpty())
    {
        g.setColour (UI::kAccent);
        g.drawFittedText (typed, valueArea, juce::Justification::centred, 1, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.drawFittedText (label, labelArea, juce::Justification::centred, 1, 1.0f);
        return;
    }
    // Drawn as selected only while editable and either focused or marked by setCompanionSelected.
    drawing::drawSelectableReadout (g, valueArea, labelArea, valueText, label, hovered,
                                    editable && (hasKeyboardFocus (false) || companionSelected));
}

void ReadoutField::openTypedEntry()
{
    // Does nothing while read-only or already open, so a second click keeps what has been typed.
    if (! editable || entry.isActive())
        return;
    // A press outside the field cancels the entry without committing.
    entry.open (*this, [this] { cancelTypedValue(); });
    // Focus is grabbed only when the field is showing.
    if (! hasKeyboardFocus (false) && isShowing())
        grabKeyboardFocus();
    repaint();
}

bool ReadoutField::keyPressed (const juce::KeyPress& key)
{
    if (! entry.isActive())
    {
        if (editable && TypedValueEntry::isOpeningKey (key))
        {
            openTypedEntry();
            return true;
        }
        return false; // the keyboard table's keys and everything else go on to the view
    }
    // With the entry open, handled keys repaint, Escape cancels and Return commits.
    switch (entry.keyPressed (key))
    {
        case TypedValueEntry::handled: repaint(); return true;
        case TypedValueEntry::cancel: cancelTypedValue(); return true;
        case TypedValueEntry::commit:
        {
            // The text is read before stop() clears it; a commit holding no digit just closes the
            // entry without calling back.
            const auto text = entry.getText().trim();
            entry.stop();
            if (text.containsAnyOf ("0123456789"))
            {
                if (onBeforeCommit)
                    onBeforeCommit();
                if (onValueCommitted)
                    onValueCommitted (text);
            }
            repaint();
            return true;
        }
        default: break;
    }
    // Any key the entry refuses, such as a modifier shortcut, closes the entry unsaved and returns
    // false so the key goes on.
    cancelTypedValue();
    return false;
}

void ReadoutField::mouseDown (const juce::MouseEvent& e)
{
    // The readout is a number field: a click opens its entry, as a click into a text field would.
    if (e.mods.isPopupMenu())
        return;
    openTypedEntry();
}

void ReadoutField::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void ReadoutField::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void ReadoutField::focusGained (FocusChangeType)
{
    repaint();
    if (onFocusChanged)
        onFocusChanged();
}

void ReadoutField::focusLost (FocusChangeType)
{
    // Losing focus drops the entry without committing, as a click outside does.
    entry.stop();
    repaint();
    if (onFocusChanged)
        onFocusChanged();
}

std::unique_ptr<juce::AccessibilityHandler> ReadoutField::createAccessibilityHandler()
{
    struct Value : juce::AccessibilityTextValueInterface
    {
        explicit Value (ReadoutField& r) : field (r) {}
        bool isReadOnly() const override { return ! field.editable; }
        juce::String getCurrentValueAsString() const override { return field.valueText; }
        // A screen reader's value passes the same digit check and the same two callbacks as a
        // typed commit, without opening the entry.
        void setValueAsString (const juce::String& text) override
        {
            if (! field.editable || ! text.containsAnyOf ("0123456789"))
                return;
            if (field.onBeforeCommit) field.onBeforeCommit();
            if (field.onValueCommitted) field.onValueCommitted (text.trim());
        }
        ReadoutField& field;
    };
    // Exposed as editable text with no actions; the value interface is its only interface.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::editableText,
                                                         juce::AccessibilityActions{},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<Value> (*this) });
}
} // namespace gui
