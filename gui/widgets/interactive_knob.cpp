/*
 * Draws and drives a rotary knob on a 0..1 slider: a faint disc, a full-sweep track, an accent
 * value arc, an optional dot, the value text in the dial, and a label row below or above.
 * rebuildStaticPaths derives all geometry and fonts from the component size and knobScale, then
 * rebuilds the value arc. valueChanged keeps the arc and text in step with notified changes, and
 * paint catches silent ones. Hover, press, drag, focus and typed entry each change a flag and then
 * call displayStateChanged, which repaints and tells the owner. Typed values and resets are
 * wrapped in onDiscreteEditStart/End so each one counts as a single edit.
 */
#include "gui/widgets/interactive_knob.h"

#include "gui/drawing_helpers.h"
#include "gui/keyboard_actions.h"
#include "gui/widgets/value_menu.h"

#include <cmath>

namespace gui
{
namespace
{
// Pixels of vertical drag for the whole range. Holding Shift multiplies this by kFineFactor, and
// the same factor divides wheel deltas.
constexpr double kDragSensitivity = 250.0;
constexpr double kFineFactor = 6.0;
}

InteractiveKnob::InteractiveKnob (const juce::String& labelText, double defaultValue) : label (labelText)
{
    setName (labelText);
    setTitle (labelText);
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setRange (0.0, 1.0, 0.001);
    // An out-of-range default is clamped, and no notification is sent while the knob is being
    // built.
    setValue (juce::jlimit (0.0, 1.0, defaultValue), juce::dontSendNotification);
    setScrollWheelEnabled (true);
    // Alt-click returns the knob to 0.5, the same value resetToDefault sets.
    setDoubleClickReturnValue (true, 0.5, juce::ModifierKeys::altModifier);
    setRotaryParameters (kStartAngle, kStartAngle + kSweep, true);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    setWantsKeyboardFocus (true);
    setMouseDragSensitivity ((int) kDragSensitivity);
    // These fonts are at scale 1 until rebuildStaticPaths replaces them at knobScale.
    valueFont = drawing::makeFont (UI::Typography::Size::Body, 1.0f).withExtraKerningFactor (0.05f);
    labelFont = drawing::makeFont (labelFontSize, 1.0f);
}

void InteractiveKnob::setKnobScale (float scale)
{
    // Scales below 0.5 are raised to 0.5. Geometry and fonts both depend on the scale, so both are
    // rebuilt.
    knobScale = juce::jmax (0.5f, scale);
    rebuildStaticPaths();
    repaint();
}

void InteractiveKnob::setLabelGapScale (float scale)
{
    labelGapScale = scale;
    rebuildStaticPaths();
    repaint();
}

double InteractiveKnob::getNormalizedValue() const
{
    // An empty or inverted range has no proportion, so 0 is reported instead.
    if (! (getMaximum() > getMinimum()))
        return 0.0;
    // The const_cast is there because valueToProportionOfLength is not const. The value is clamped
    // before and after, so the result always stays within 0..1.
    return juce::jlimit (0.0, 1.0, const_cast<InteractiveKnob*> (this)->valueToProportionOfLength (juce::jlimit (getMinimum(), getMaximum(), getValue())));
}

juce::String InteractiveKnob::getTextFromValue (double value)
{
    // Without a formatter, one decimal place is shown: 0.456 shows as "0.5".
    return valueToText ? valueToText (value) : juce::String (value, 1);
}

juce::String InteractiveKnob::valueTextForDisplay() const
{
    // While typing, a "|" mark is appended to the typed text as a caret.
    return entry.isActive() ? entry.getText() + "|" : valueText;
}

void InteractiveKnob::displayStateChanged()
{
    repaint();
    if (onDisplayStateChanged)
        onDisplayStateChanged();
}

void InteractiveKnob::cancelTypedValue()
{
    if (! entry.isActive())
        return;
    entry.stop();
    displayStateChanged();
}

void InteractiveKnob::commitTypedValue()
{
    // The text is read before stop closes the entry.
    const auto text = entry.getText().trim();
    entry.stop();
    // Text with no digit is dropped: the value stays as it was, but the display still refreshes
    // below.
    if (text.containsAnyOf ("0123456789"))
    {
        std::optional<double> parsed = parseTypedValue ? parseTypedValue (text) : parseTypedNumber (text);
        if (parsed.has_value() && std::isfinite (*parsed))
        {
            // Example with interval 0.001 from 0: typing 0.12345 gives 0 + 0.001 × round(123.45) =
            // 0.123, then it is clamped to the range. Non-finite parses never reach this point.
            double snapped = snapValue (*parsed, juce::Slider::notDragging);
            const double interval = getInterval();
            if (interval > 0.0)
                snapped = getMinimum() + interval * std::round ((snapped - getMinimum()) / interval);
            snapped = juce::jlimit (getMinimum(), getMaximum(), snapped);
            // The start/end bracket lets the owner treat the typed value as one gesture and one
            // undo step.
            if (onDiscreteEditStart)
                onDiscreteEditStart();
            setValue (snapped, juce::sendNotificationSync);
            if (onDiscreteEditEnd)
                onDiscreteEditEnd();
        }
    }
    // This runs even when nothing was parsed, so the shown text returns to the formatted current
    // value.
    valueChanged();
    displayStateChanged();
}

void InteractiveKnob::resized()
{
    // Any size change moves every piece of geometry; valueChanged then refreshes the text and
    // repaints.
    rebuildStaticPaths();
    valueChanged();
}

void InteractiveKnob::rebuildStaticPaths()
{
    // Paths are cleared first, so a component that is empty or too small keeps no stale geometry;
    // paint then returns early on the empty arcCircle.
    trackPath.clear();
    valuePath.clear();
    arcCircle = {};
    valueFont = drawing::makeFont (UI::Typography::Size::Body, knobScale).withExtraKerningFactor (0.05f);
    labelFont = drawing::makeFont (labelFontSize, knobScale);

    const auto b = getLocalBounds().toFloat();
    if (b.isEmpty())
        return;
    const float s = knobScale, g = labelGapScale;
    // Height kept for the label row: 11 scaled pixels of text plus a gap of 4 scaled pixels times
    // labelGapScale.
    const float labelRoom = showLabel ? 11.0f * s + 4.0f * s * g : 0.0f;
    // The dial is the largest square that fits the width and the height left after the label.
    // Example: 100×120 at scales 1 and 1 gives labelRoom 15, so d = min(105, 100) = 100.
    const float d = juce::jmin (b.getHeight() - labelRoom, b.getWidth());
    if (d <= 0.0f)
        return;
    const float top = b.getY() + (showLabel && labelAbove ? labelRoom : 0.0f);
    const float left = b.getX() + (b.getWidth() - d) * 0.5f;
    // With d = 100, the centre is 54.4 below the top, the arc radius is 38.9 and the arc stroke is
    // 2.8.
    centre = { left + d * 0.5f, top + 0.5444444f * d };
    const float radius = 0.3888889f * d;
    arcCircle = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre);
    arcStroke = 0.02796f * d;
    trackStroke = 0.01111f * d;
    dotDiameter = 0.08889f * d;
    dialBottom = top + d;
    // The track is inset from the square's edge by at least 0.6 scaled pixels. With d = 100 the
    // inset is 1.39, so the track radius is 48.6, outside the 38.9 value arc.
    const float inset = juce::jmax (0.6f * s, 0.0138889f * d);
    trackPath.addCentredArc (centre.x, centre.y, d * 0.5f - inset, d * 0.5f - inset, 0.0f, kStartAngle,
                             kStartAngle + kSweep, true);
    rebuildValueArc();
}

void InteractiveKnob::rebuildValueArc()
{
    // Records which value the arc was built for, so paint can spot values that changed without
    // notification.
    arcValue = getValue();
    valuePath.clear();
    if (arcCircle.isEmpty())
        return;
    const float r = arcCircle.getWidth() * 0.5f;
    // At a normalised value of 0, start equals end and the arc is empty.
    const float end = kStartAngle + kSweep * (float) getNormalizedValue();
    valuePath.addCentredArc (centre.x, centre.y, r, r, 0.0f, kStartAngle, end, true);
}

void InteractiveKnob::valueChanged()
{
    valueText = getTextFromValue (getValue());
    rebuildValueArc();
    repaint();
}

void InteractiveKnob::paint (juce::Graphics& g)
{
    // Nothing is drawn until rebuildStaticPaths has produced geometry.
    if (getLocalBounds().isEmpty() || arcCircle.isEmpty())
        return;
    // Values set without notification (owners syncing the knob) never reach valueChanged.
    if (arcValue != getValue())
    {
        valueText = getTextFromValue (getValue());
        rebuildValueArc();
    }
    const bool focused = hasKeyboardFocus (false);
    const bool active = pressed || dragging;
    const bool lit = hovered || active;
    const float s = knobScale;

    // A radial fill that is transparent at the centre and faint white at the rim; the stop at 0.49
    // keeps the inner half clear.
    juce::ColourGradient disc (juce::Colours::transparentWhite, centre, juce::Colours::white.withAlpha (0.182f),
                               { arcCircle.getRight(), centre.y }, true);
    disc.addColour (0.49, juce::Colours::transparentWhite);
    g.setGradientFill (disc);
    g.fillEllipse (arcCircle);

    g.setColour (juce::Colours::white.withAlpha (focused ? 0.6f : lit ? 0.45f : 0.3f));
    g.strokePath (trackPath, juce::PathStrokeType (trackStroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const double n = getNormalizedValue();
    const float arcAlpha = (lit || focused) ? 1.0f : 0.97f;
    // Values near zero skip the stroke, so no rounded cap shows at the start angle.
    if (n > 0.0001)
    {
        if (arcGradientEndColour.has_value())
            g.setGradientFill (juce::ColourGradient (UI::kAccent.withAlpha (arcAlpha), { arcCircle.getX(), centre.y },
                                                     arcGradientEndColour->withAlpha (arcAlpha),
                                                     { arcCircle.getRight(), centre.y }, false));
        else
            g.setColour (UI::kAccent.withAlpha (arcAlpha));
        g.strokePath (valuePath, juce::PathStrokeType (arcStroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (showDot)
    {
        const float angle = kStartAngle + kSweep * (float) n;
        const float r = arcCircle.getWidth() * 0.5f;
        // The angle is measured clockwise from straight up, which is why x uses sin and y uses
        // minus cos; the dot sits on the arc radius.
        const juce::Point<float> p (centre.x + r * std::sin (angle), centre.y - r * std::cos (angle));
        const float dd = dotDiameter * (active ? 1.08f : (lit || focused) ? 1.04f : 1.0f);
        auto colour = UI::kAccent;
        if (arcGradientEndColour.has_value())
            colour = UI::kAccent.interpolatedWith (*arcGradientEndColour,
                                                  juce::jlimit (0.0f, 1.0f, (p.x - arcCircle.getX()) / arcCircle.getWidth()));
        g.setColour (colour);
        g.fillEllipse (juce::Rectangle<float> (dd, dd).withCentre (p));
    }

    const auto display = valueTextForDisplay();
    const auto stateAlpha = focused ? 0.85f : lit ? 0.65f : 0.5f;
    if (showValueInDial)
    {
        g.setFont (valueFont);
        g.setColour (entry.isActive() ? UI::kAccent : juce::Colours::white.withAlpha (focused ? 1.0f : lit ? 0.65f : 0.5f));
        // The text is fitted on one line inside the arc circle, with no horizontal squashing.
        g.drawFittedText (display, arcCircle.toNearestInt(), juce::Justification::centred, 1, 1.0f);
    }

    if (! showLabel)
        return;
    const auto b = getLocalBounds().toFloat();
    // Above the dial the row is 11 scaled pixels high. Below it, the row runs from the dial bottom
    // plus the gap to the component's bottom, with its height clamped at zero.
    juce::Rectangle<float> row = labelAbove ? juce::Rectangle<float> (b.getX(), b.getY(), b.getWidth(), juce::jmax (0.0f, 11.0f * s))
                                            : juce::Rectangle<float> (b.getX(), dialBottom + 4.0f * s * labelGapScale, b.getWidth(),
                                                                      juce::jmax (0.0f, b.getBottom() - dialBottom - 4.0f * s * labelGapScale));
    const auto rowColour = labelColour.value_or (juce::Colours::white.withAlpha (stateAlpha));
    g.setFont (labelFont);

    // Label and value side by side, narrowed a little when needed; when that would take them
    // past legible, the label shows and the value replaces it while the knob is in use.
    constexpr float kNarrowestLegible = 0.8f;
    // maxLabelWidth can only narrow the row; zero, or any value wider than the row, means the row
    // width is used.
    const float limit = (maxLabelWidth > 0.0f && maxLabelWidth < row.getWidth()) ? maxLabelWidth : row.getWidth();
    // shortLabel is chosen only when the full label is wider than the row less one pixel.
    const auto& word = (shortLabel.isNotEmpty() && drawing::measureTextWidth (labelFont, label) > row.getWidth() - 1.0f) ? shortLabel : label;
    // Two spaces separate the label from the value.
    const auto labelText = display.isNotEmpty() ? word + "  " : word;
    const float sideBySide = drawing::measureTextWidth (labelFont, labelText) + drawing::measureTextWidth (labelFont, display)
                             + drawing::measureTextWidth (labelFont, valueSuffix);
    // Example: a width of 120 against a limit of 100 gives 96 ≤ 100, so the two fit side by side;
    // the horizontal scale is then max(0.8, 100/120) = 0.833.
    const bool fitsSideBySide = sideBySide * kNarrowestLegible <= limit;
    if (labelWithValue && fitsSideBySide && (display.isNotEmpty() || valueSuffix.isNotEmpty()))
    {
        auto font = labelFont;
        float width = drawing::measureTextWidth (font, labelText) + drawing::measureTextWidth (font, display);
        if (width > limit && width > 0.0f)
        {
            // The scale is taken from the total that includes the suffix, and is never below 0.8.
            font.setHorizontalScale (juce::jmax (kNarrowestLegible, limit / sideBySide));
            width = drawing::measureTextWidth (font, labelText) + drawing::measureTextWidth (font, display);
        }
        g.setFont (font);
        // Only the label and value are centred; the suffix is drawn after them.
        float x = row.getCentreX() - width * 0.5f;
        const float w1 = drawing::measureTextWidth (font, labelText);
        g.setColour (rowColour);
        g.drawText (labelText, juce::Rectangle<float> (x, row.getY(), w1 + 1.0f, row.getHeight()), juce::Justification::centredLeft, false);
        x += w1;
        const float w2 = drawing::measureTextWidth (font, display);
        g.setColour (entry.isActive() ? UI::kAccent : valueColour.value_or (rowColour));
        g.drawText (display, juce::Rectangle<float> (x, row.getY(), w2 + 1.0f, row.getHeight()), juce::Justification::centredLeft, false);
        x += w2;
        const float w3 = drawing::measureTextWidth (font, valueSuffix);
        // The suffix keeps the value colour set two draws earlier.
        g.drawText (valueSuffix, juce::Rectangle<float> (x, row.getY(), w3 + 2.0f, row.getHeight()), juce::Justification::centredLeft, false);
        return;
    }

    // Otherwise a single text is shown. It is the value while typing with no value in the dial, or
    // during a press or drag, a hover without focus, or typing, when showValueOnInteraction or
    // labelWithValue is set. In every other case it is the label.
    juce::String text = word;
    juce::Colour colour = rowColour;
    if (entry.isActive() && ! showValueInDial)
    {
        text = display;
        colour = UI::kAccent;
    }
    else if ((showValueOnInteraction || labelWithValue) && (active || (hovered && ! focused) || entry.isActive()))
    {
        text = labelWithValue ? display + valueSuffix : display;
        if (entry.isActive())
            colour = UI::kAccent;
    }
    g.setColour (colour);
    // A value wider than the row narrows a little rather than losing its end.
    g.drawFittedText (text, row.toNearestInt(), juce::Justification::centred, 1, text == word ? 1.0f : kNarrowestLegible);
}

void InteractiveKnob::mouseDown (const juce::MouseEvent& e)
{
    // Any press closes an open typed entry without committing it.
    cancelTypedValue();
    if (e.mods.isPopupMenu())
    {
        // The menu offers reset only when a return value is enabled, and typing only when typed
        // entry is enabled.
        ValueMenuActions actions;
        if (isDoubleClickReturnEnabled())
            actions.reset = [this] { resetToDefault(); };
        if (typedEntryEnabled)
            actions.typeValue = [this] { openTypedEntry(); };
        showValueMenu (*this, std::move (actions));
        return;
    }
    // Shift at the press gives fine control for the whole drag, without a jump.
    setMouseDragSensitivity ((int) (e.mods.isShiftDown() ? kDragSensitivity * kFineFactor : kDragSensitivity));
    juce::Slider::mouseDown (e);
    pressed = true;
    displayStateChanged();
}

void InteractiveKnob::resetToDefault()
{
    cancelTypedValue();
    // With no return value enabled, there is no default to go back to.
    if (! isDoubleClickReturnEnabled())
        return;
    // One discrete edit: one host gesture and one undo step, like a typed value.
    if (onDiscreteEditStart)
        onDiscreteEditStart();
    setValue (getDoubleClickReturnValue(), juce::sendNotificationSync);
    if (onDiscreteEditEnd)
        onDiscreteEditEnd();
    // Called here as well, since cancelTypedValue returns early when nothing was being typed.
    displayStateChanged();
}

void InteractiveKnob::mouseUp (const juce::MouseEvent& e)
{
    juce::Slider::mouseUp (e);
    pressed = false;
    displayStateChanged();
}

void InteractiveKnob::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);
    hovered = true;
    displayStateChanged();
}

void InteractiveKnob::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e);
    hovered = false;
    displayStateChanged();
}

void InteractiveKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The wheel moves the knob under the pointer (a scrolling column scrolls only where no
    // control is); Shift gives fine steps. The slider brackets a step with its own drag start
    // and end: one gesture.
    auto step = wheel;
    // Dividing by kFineFactor makes each wheel notch move a sixth as far.
    if (e.mods.isShiftDown())
    {
        step.deltaX /= (float) kFineFactor;
        step.deltaY /= (float) kFineFactor;
    }
    juce::Slider::mouseWheelMove (e, step);
}

void InteractiveKnob::focusGained (FocusChangeType)
{
    displayStateChanged();
}

void InteractiveKnob::focusLost (FocusChangeType)
{
    // Losing focus drops the typed text without committing it.
    entry.stop();
    displayStateChanged();
}

void InteractiveKnob::openTypedEntry()
{
    if (! typedEntryEnabled || entry.isActive())
        return;
    // The callback passed to the entry cancels typing through cancelTypedValue.
    entry.open (*this, [this] { cancelTypedValue(); });
    // Keys go only to the focused component, so the knob takes focus while it is showing.
    if (! hasKeyboardFocus (false) && isShowing())
        grabKeyboardFocus();
    displayStateChanged();
}

void InteractiveKnob::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Where a value can be typed, a double-click opens the entry; Alt-click still resets.
    if (typedEntryEnabled)
    {
        openTypedEntry();
        return;
    }
    // Without typed entry, the slider's own double-click handling runs.
    juce::Slider::mouseDoubleClick (e);
}

bool InteractiveKnob::keyPressed (const juce::KeyPress& key)
{
    if (! entry.isActive())
    {
        if (typedEntryEnabled && TypedValueEntry::isOpeningKey (key))
        {
            openTypedEntry();
            return true;
        }
        // The keyboard table's keys belong to the view, never to the knob's value.
        if (findKeyAction (key).has_value())
            return false;
        return juce::Slider::keyPressed (key);
    }
    // While typing, the entry sorts the key: handled means the text was edited, and commit and
    // cancel end the entry.
    switch (entry.keyPressed (key))
    {
        case TypedValueEntry::handled:
            displayStateChanged();
            return true;
        case TypedValueEntry::commit:
            commitTypedValue();
            return true;
        case TypedValueEntry::cancel:
            cancelTypedValue();
            return true;
        default:
            break;
    }
    // Any other key closes the entry unchanged and goes on to the view.
    cancelTypedValue();
    return false;
}

void InteractiveKnob::startedDragging()
{
    // The dragging flag lights the knob and counts as active for the dot size and the label text.
    dragging = true;
    displayStateChanged();
}

void InteractiveKnob::stoppedDragging()
{
    dragging = false;
    displayStateChanged();
}
} // namespace gui
