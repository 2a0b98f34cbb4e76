/*
 * A vertical fader that maps its value in 0 .. 1 onto a padded track, with 0 at the track's bottom
 * and 1 at its top. Presses, drags, wheel steps and accessibility changes go through
 * storeAndNotify, which stores the value, calls onValueChange and repaints; setValue from the
 * owner only repaints. A drag, wheel step, typed commit or accessibility change is bracketed by
 * onDragStart and onDragEnd. Hover, drag, focus and typing changes go through displayStateChanged,
 * which repaints and then tells the owner. Typed entry is delegated to entry: it opens on a
 * double-click, the menu or an opening key, and ends on commit, cancel, any mouse press or focus
 * loss.
 */
#include "gui/widgets/vertical_slider.h"

#include "gui/style/colours.h"
#include "gui/widgets/value_menu.h"

#include <cmath>

namespace gui
{
VerticalSlider::VerticalSlider (const juce::String& accessibleTitle)
{
    setTitle (accessibleTitle);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    // Keyboard focus is needed so keyPressed can open the typed entry; a focused slider also draws
    // its lighter track.
    setWantsKeyboardFocus (true);
}

void VerticalSlider::setValue (float newValue)
{
    // A non-finite value such as NaN becomes 0 before clamping, so 1.4 gives 1 and -inf gives 0.
    // It never calls onValueChange, so an owner can push a parameter value back without an echo.
    const float n = juce::jlimit (0.0f, 1.0f, std::isfinite (newValue) ? newValue : 0.0f);
    if (std::abs (n - value) < 0.000001f)
        return;
    value = n;
    repaint();
}

void VerticalSlider::setTrackPadding (float top, float bottom)
{
    // The paddings are not checked here; getTrackTop and getTrackBottom keep the track ordered
    // when they overlap.
    padTop = top;
    padBottom = bottom;
    repaint();
}

void VerticalSlider::setVisualScale (float scale)
{
    // Scales below 0.5 are raised to 0.5, and changes under 0.001 cause no repaint.
    const float s = juce::jmax (0.5f, scale);
    if (std::abs (s - visualScale) < 0.001f)
        return;
    visualScale = s;
    repaint();
}

void VerticalSlider::setFilledTrackEnabled (bool enabled)
{
    filledTrack = enabled;
    repaint();
}

juce::String VerticalSlider::getTypedEntryText() const
{
    // While typing, this is the entry's text with a trailing "|"; otherwise it is empty.
    return entry.isActive() ? entry.getText() + "|" : juce::String();
}

float VerticalSlider::getTrackTop() const
{
    // With a height of 40 and the default paddings of 28 and 18, height minus padBottom is 22, so
    // the top is 22 and the bottom is 28. The track shrinks to 6 pixels instead of being inverted.
    return juce::jmin (padTop, (float) getHeight() - padBottom);
}

float VerticalSlider::getTrackBottom() const
{
    return juce::jmax (padTop, (float) getHeight() - padBottom);
}

float VerticalSlider::thumbY() const
{
    // With a height of 200 and the default paddings, the top is 28 and the bottom is 182. A value
    // of 0.5 puts the thumb at 182 + (28 - 182) * 0.5 = 105.
    return getTrackBottom() + (getTrackTop() - getTrackBottom()) * value;
}

void VerticalSlider::displayStateChanged()
{
    // Repaints first, then lets the owner react, for example by redrawing a readout.
    repaint();
    if (onDisplayStateChanged)
        onDisplayStateChanged();
}

void VerticalSlider::storeAndNotify (float n)
{
    // Repeating the current value fires nothing, so a drag that does not move the thumb sends no
    // changes.
    if (std::abs (n - value) < 0.000001f)
        return;
    value = n;
    if (onValueChange)
        onValueChange (n);
    repaint();
}

float VerticalSlider::valueFromY (float y) const
{
    const float top = getTrackTop(), bottom = getTrackBottom();
    // A track of zero length would divide by zero, so it reads as the top.
    if (! (bottom > top))
        return 1.0f;
    // With the track from 28 to 182, y = 59 gives 1 - 31 / 154, about 0.80. Points above the top
    // clamp to 1 and points below the bottom clamp to 0.
    return juce::jlimit (0.0f, 1.0f, 1.0f - (y - top) / (bottom - top));
}

void VerticalSlider::paint (juce::Graphics& g)
{
    const float t = juce::jmax (visualScale, 0.5f);
    const float cx = (float) getWidth() * 0.5f;
    const float top = getTrackTop(), bottom = getTrackBottom();
    // The track turns lighter while the slider is hovered, dragged or focused.
    g.setColour ((hovered || dragging || hasKeyboardFocus (false)) ? juce::Colours::white.withAlpha (0.65f) : UI::kSliderTrackColour);
    g.drawLine (cx, bottom, cx, top, t);
    const float y = thumbY();
    if (filledTrack)
    {
        g.setColour (UI::kAccent);
        g.drawLine (cx, bottom, cx, y, t);
    }
    // The thumb's diameter grows with the scale: 6.33 pixels at 1 and 12.66 at 2.
    const float d = 6.33f * t;
    g.setColour (UI::kAccent);
    g.fillEllipse (juce::Rectangle<float> (d, d).withCentre ({ cx, y }));
}

void VerticalSlider::mouseDown (const juce::MouseEvent& e)
{
    // Any press abandons an open typed entry without committing it.
    cancelTypedValue();
    if (e.mods.isPopupMenu())
    {
        ValueMenuActions actions;
        // The menu offers a reset only when the owner has set onDoubleClick. The lambda keeps a
        // copy of the event and checks the callback again when the item is chosen.
        if (onDoubleClick)
            actions.reset = [this, e] { if (onDoubleClick) onDoubleClick (e); };
        if (typedEntryEnabled && parseTypedValue)
            actions.typeValue = [this] { openTypedEntry(); };
        showValueMenu (*this, std::move (actions));
        return;
    }
    // Alt returns before dragging is set, so no drag gesture starts and mouseDrag and mouseUp stay
    // silent.
    if (e.mods.isAltDown())
    {
        if (onDoubleClick)
            onDoubleClick (e); // Alt-click resets, as on the knobs
        return;
    }
    // Hovered is set as well, so the track stays lit if the pointer leaves during the drag.
    dragging = hovered = true;
    displayStateChanged();
    if (onDragStart)
        onDragStart();
    // Shift gives fine control: the thumb follows a fifth of the pointer's travel.
    fine = e.mods.isShiftDown();
    fineStartValue = value;
    fineStartY = e.position.y;
    // A normal press jumps the thumb to the pointer. A fine press keeps the value and only records
    // where the drag began.
    if (! fine)
        storeAndNotify (valueFromY (e.position.y));
}

void VerticalSlider::mouseDrag (const juce::MouseEvent& e)
{
    // Drags that follow a menu press or an Alt press are ignored, because dragging was not set.
    if (! dragging)
        return;
    if (fine)
    {
        const float len = juce::jmax (1.0f, getTrackBottom() - getTrackTop());
        // On a 154-pixel track, dragging 77 pixels up adds 77 / 154 * 0.2 = 0.1 to the start
        // value. The jmax of 1 guards against an empty track.
        storeAndNotify (juce::jlimit (0.0f, 1.0f, fineStartValue - (e.position.y - fineStartY) / len * 0.2f));
        return;
    }
    storeAndNotify (valueFromY (e.position.y));
}

void VerticalSlider::mouseUp (const juce::MouseEvent& e)
{
    // After a menu or Alt press, wasDragging is false, so onDragEnd is only called for a drag that
    // onDragStart opened.
    const bool wasDragging = dragging;
    dragging = false;
    // Hover is worked out again from the release point, because mouseExit leaves it alone during a
    // drag.
    hovered = getLocalBounds().contains (e.getPosition());
    displayStateChanged();
    if (wasDragging && onDragEnd)
        onDragEnd();
}

void VerticalSlider::mouseMove (const juce::MouseEvent& e)
{
    // Owners hear only actual hover changes, not every move.
    const bool h = getLocalBounds().contains (e.getPosition());
    if (h != hovered)
    {
        hovered = h;
        displayStateChanged();
    }
}

void VerticalSlider::mouseEnter (const juce::MouseEvent& e)
{
    mouseMove (e);
}

void VerticalSlider::mouseExit (const juce::MouseEvent&)
{
    // While dragging, hover stays on until mouseUp decides it.
    if (! dragging && hovered)
    {
        hovered = false;
        displayStateChanged();
    }
}

void VerticalSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The wheel moves the slider under the pointer; Shift gives fine steps.
    const float fineFactor = e.mods.isShiftDown() ? 1.0f / 6.0f : 1.0f;
    // A wheel deltaY of 0.1 moves the value by 0.025. Shift makes that about 0.0042, and a smooth
    // wheel halves it. A reversed wheel flips the sign, so the wheel moves the same way either
    // way.
    const float delta = (wheel.isReversed ? -wheel.deltaY : wheel.deltaY) * 0.25f * (wheel.isSmooth ? 0.5f : 1.0f) * fineFactor;
    const float n = juce::jlimit (0.0f, 1.0f, value + delta);
    // At either end of the range, a further step starts no gesture.
    if (std::abs (n - value) < 0.000001f)
        return;
    // Each wheel step is its own bracketed gesture.
    if (onDragStart)
        onDragStart();
    storeAndNotify (n);
    if (onDragEnd)
        onDragEnd();
}

void VerticalSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Where a value can be typed, a double-click opens the entry; Alt-click resets instead.
    if (typedEntryEnabled && parseTypedValue)
    {
        // Here a double-click opens the entry rather than resetting.
        openTypedEntry();
        return;
    }
    if (onDoubleClick)
        onDoubleClick (e);
}

void VerticalSlider::openTypedEntry()
{
    // Calling this while the entry is already open does nothing.
    if (! typedEntryEnabled || ! parseTypedValue || entry.isActive())
        return;
    // The entry is handed a callback that cancels the typed value.
    entry.open (*this, [this] { cancelTypedValue(); });
    // Focus is taken so that keys reach keyPressed; a component that is not showing cannot take
    // it.
    if (! hasKeyboardFocus (false) && isShowing())
        grabKeyboardFocus();
    displayStateChanged();
}

void VerticalSlider::cancelTypedValue()
{
    if (! entry.isActive())
        return;
    entry.stop();
    displayStateChanged();
}

void VerticalSlider::commitTypedValue()
{
    const auto text = entry.getText().trim();
    // The entry stops before parsing, so isTyping is already false when the value callbacks run.
    entry.stop();
    // Text without a digit, such as an empty field or a lone "-", is dropped and the value stays.
    if (text.containsAnyOf ("0123456789") && parseTypedValue)
    {
        const auto n = parseTypedValue (text);
        if (n.has_value() && std::isfinite (*n))
        {
            if (onDragStart)
                onDragStart();
            // The value is written directly rather than through storeAndNotify, so onValueChange
            // fires even when the typed value equals the current one. A parsed 3.5 is clamped to
            // 1.
            value = juce::jlimit (0.0f, 1.0f, *n);
            if (onValueChange)
                onValueChange (value);
            if (onDragEnd)
                onDragEnd();
        }
    }
    // This repaint also shows the new value.
    displayStateChanged();
}

bool VerticalSlider::keyPressed (const juce::KeyPress& key)
{
    // While no entry is open, only its opening keys are taken here.
    if (! entry.isActive())
    {
        if (typedEntryEnabled && parseTypedValue && TypedValueEntry::isOpeningKey (key))
        {
            openTypedEntry();
            return true;
        }
        return false; // the keyboard table's keys and everything else go on to the view
    }
    switch (entry.keyPressed (key))
    {
        // The entry kept the key, so the display is redrawn with its text.
        case TypedValueEntry::handled: displayStateChanged(); return true;
        case TypedValueEntry::commit: commitTypedValue(); return true;
        case TypedValueEntry::cancel: cancelTypedValue(); return true;
        default: break;
    }
    // Any other key abandons the entry and is returned unhandled, so it reaches the parent.
    cancelTypedValue();
    return false;
}

void VerticalSlider::focusGained (FocusChangeType)
{
    displayStateChanged();
}

void VerticalSlider::focusLost (FocusChangeType)
{
    // Losing focus drops typed text without committing it.
    entry.stop();
    displayStateChanged();
}

std::unique_ptr<juce::AccessibilityHandler> VerticalSlider::createAccessibilityHandler()
{
    // Assistive tools see the plain 0 .. 1 value in steps of 0.01.
    struct Value : juce::AccessibilityRangedNumericValueInterface
    {
        explicit Value (VerticalSlider& s) : slider (s) {}
        bool isReadOnly() const override { return false; }
        double getCurrentValue() const override { return slider.getValue(); }
        // An assistive change is clamped and bracketed like a drag, so the owner sees it as one
        // gesture.
        void setValue (double v) override
        {
            if (slider.onDragStart) slider.onDragStart();
            slider.storeAndNotify (juce::jlimit (0.0f, 1.0f, (float) v));
            if (slider.onDragEnd) slider.onDragEnd();
        }
        AccessibleValueRange getRange() const override { return { { 0.0, 1.0 }, 0.01 }; }
        VerticalSlider& slider;
    };
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::slider,
                                                         juce::AccessibilityActions{},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<Value> (*this) });
}
} // namespace gui
