/*
 * Drives a vertical slider and an interactive knob with synthetic presses, drags and wheel moves,
 * then checks where each value lands and that each gesture fires onDragStart and onDragEnd once.
 * mouseAt builds a left-button event that remembers its press point. dragBy sends a press, eight
 * evenly spaced drag events and a release. wheel sends one wheel event at the component's centre.
 * Both tests walk the same kDrags table, and each case resets the value to 0.5 and zeroes the
 * counters before its gesture runs.
 */
#include "gui/widgets/interactive_knob.h"
#include "gui/widgets/vertical_slider.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Always adds the left-button flag to mods, so a Shift drag still reads as a left-button drag; the
// last argument marks the event as moved whenever pos differs from the press point.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::Point<float> down, juce::ModifierKeys mods)
{
    return { juce::Desktop::getInstance().getMainMouseSource(), pos, mods.withFlags (juce::ModifierKeys::leftButtonModifier), 1.0f,
             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), 1, pos != down };
}

// A press, a vertical drag by dy pixels in small steps (negative: up) and the release.
void dragBy (juce::Component& c, juce::Point<float> from, float dy, juce::ModifierKeys mods)
{
    c.mouseDown (mouseAt (c, from, from, mods));
    // The drag is cut into eight steps; for dy = -30 each step moves 3.75 px up and the eighth
    // reaches -30.
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i)
        c.mouseDrag (mouseAt (c, from.translated (0.0f, dy * (float) i / (float) steps), from, mods));
    const auto to = from.translated (0.0f, dy);
    // The release lands where the last drag ended, so releasing adds no movement of its own.
    c.mouseUp (mouseAt (c, to, from, mods));
}

void wheel (juce::Component& c, float deltaY, bool reversed, juce::ModifierKeys mods)
{
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    details.isReversed = reversed;
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    // No button held, and a time of its own: JUCE's slider drops a second wheel event at the same moment.
    static auto when = juce::Time::getCurrentTime();
    // Each call moves the shared static time on by 50 ms, so no two wheel events in either test
    // share a timestamp.
    when += juce::RelativeTime::milliseconds (50);
    // Click count 0 and no button flags in mods: a wheel move, not a drag.
    c.mouseWheelMove ({ juce::Desktop::getInstance().getMainMouseSource(), centre, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, when,
                        centre, when, 0, false },
                      details);
}

const juce::ModifierKeys kPlain {}, kShift { juce::ModifierKeys::shiftModifier };

struct DragCase
{
    const char* what;
    juce::ModifierKeys mods;
    float dy;
    float sign;  // which way the value goes
    bool fine;   // a fraction of the plain travel
};
// Every direction with and without Shift; a negative dy is upward and expects the value to rise
// (sign +1).
const DragCase kDrags[] = {
    { "plain up", kPlain, -30.0f, 1.0f, false },
    { "plain down", kPlain, 30.0f, -1.0f, false },
    { "Shift up", kShift, -30.0f, 1.0f, true },
    { "Shift down", kShift, 30.0f, -1.0f, true },
};
} // namespace

// A drag moves the value the pointer's way; Shift moves it the same way by a fifth as much,
// without a jump at the press. Every drag and wheel step is one gesture.
TEST (VerticalSliderGestures, DragsAndShiftFineDragsAndTheWheel)
{
    gui::VerticalSlider slider ("test");
    slider.setBounds (0, 0, 20, 200);
    int starts = 0, ends = 0;
    slider.onDragStart = [&] { ++starts; };
    slider.onDragEnd = [&] { ++ends; };
    // Track length in pixels; a 30 px drag moves a plain slider by 30 / travel in value units.
    const float travel = slider.getTrackBottom() - slider.getTrackTop();
    for (const auto& c : kDrags)
    {
        SCOPED_TRACE (c.what);
        slider.setValue (0.5f);
        starts = ends = 0;
        // Pressed a little beside the thumb: a plain press jumps there, a Shift press does not.
        const juce::Point<float> press (10.0f, slider.thumbY() + 4.0f);
        // Value a plain press jumps to, 4 px below the thumb centre; with a 180 px travel it would
        // be 0.5 - 4/180 ≈ 0.4778.
        const float pressed = 0.5f - 4.0f / travel;
        dragBy (slider, press, c.dy, c.mods);
        // A fine drag has no jump, so it starts from 0.5 and moves 0.2 × 30 / travel; a plain drag
        // starts from the jumped-to value and moves the full 30 / travel.
        const float expected = c.fine ? 0.5f + c.sign * 0.2f * 30.0f / travel : pressed + c.sign * 30.0f / travel;
        EXPECT_NEAR (slider.getValue(), expected, 1.0e-4f);
        EXPECT_EQ (starts, 1);
        EXPECT_EQ (ends, 1);
        // After the release the slider must not still think it is dragging.
        EXPECT_FALSE (slider.isDragging());
    }

    struct WheelCase
    {
        const char* what;
        float deltaY;
        bool reversed;
        juce::ModifierKeys mods;
        float change;
    };
    // A deltaY of ±0.1 is expected to move the value by ±0.025, a reversed wheel flips the sign
    // and Shift divides the step by six, not the fifth used for drags.
    const WheelCase wheels[] = {
        { "up", 0.1f, false, kPlain, 0.025f },
        { "down", -0.1f, false, kPlain, -0.025f },
        { "reversed up", 0.1f, true, kPlain, -0.025f },
        { "Shift up: a sixth of the step", 0.1f, false, kShift, 0.025f / 6.0f },
        { "Shift down", -0.1f, false, kShift, -0.025f / 6.0f },
    };
    for (const auto& w : wheels)
    {
        SCOPED_TRACE (w.what);
        slider.setValue (0.5f);
        starts = ends = 0;
        // -1 is a sentinel: it stays -1 only if onValueChange never fires.
        float notified = -1.0f;
        slider.onValueChange = [&] (float v) { notified = v; };
        wheel (slider, w.deltaY, w.reversed, w.mods);
        EXPECT_NEAR (slider.getValue(), 0.5f + w.change, 1.0e-5f);
        const bool moved = w.change != 0.0f;
        // The gesture counts depend on whether the case expects any change at all.
        EXPECT_EQ (starts, moved ? 1 : 0);
        EXPECT_EQ (ends, moved ? 1 : 0);
        EXPECT_NEAR (notified, moved ? 0.5f + w.change : -1.0f, 1.0e-5f);
        // Cleared because the lambda captures the loop-local notified by reference, which is gone
        // once the iteration ends.
        slider.onValueChange = nullptr;
    }
}

TEST (InteractiveKnobGestures, DragsAndShiftFineDragsAndTheWheel)
{
    gui::InteractiveKnob knob ("Drive", 0.5);
    knob.setBounds (0, 0, 80, 100);
    int starts = 0, ends = 0;
    knob.onDragStart = [&] { ++starts; };
    knob.onDragEnd = [&] { ++ends; };
    double plainTravel = 0.0;
    for (const auto& c : kDrags)
    {
        SCOPED_TRACE (c.what);
        knob.setValue (0.5, juce::dontSendNotification);
        starts = ends = 0;
        // Pressed on the arc centre, so the press itself lands on the knob.
        dragBy (knob, knob.getArcCircle().getCentre(), c.dy, c.mods);
        const double moved = knob.getValue() - 0.5;
        EXPECT_GT (moved * c.sign, 0.0) << "the value follows the pointer";
        if (! c.fine)
        {
            // The plain cases come before the Shift cases in kDrags, so plainTravel is already set
            // when a fine case compares against it.
            plainTravel = std::abs (moved);
            // 30 px is expected to move about 30 / 250 = 0.12 of the range, give or take 0.01.
            EXPECT_NEAR (plainTravel, 30.0 / 250.0, 0.01);
        }
        else
        {
            EXPECT_NEAR (std::abs (moved), plainTravel / 6.0, 0.004) << "Shift moves a sixth as far";
        }
        EXPECT_EQ (starts, 1);
        EXPECT_EQ (ends, 1);
    }

    struct WheelCase
    {
        const char* what;
        float deltaY;
        juce::ModifierKeys mods;
        int direction;
    };
    const WheelCase wheels[] = {
        { "up", 0.1f, kPlain, 1 },
        { "down", -0.1f, kPlain, -1 },
        { "Shift up", 0.1f, kShift, 1 },
        { "Shift down", -0.1f, kShift, -1 },
    };
    for (const auto& w : wheels)
    {
        SCOPED_TRACE (w.what);
        knob.setValue (0.5, juce::dontSendNotification);
        starts = ends = 0;
        wheel (knob, w.deltaY, false, w.mods);
        const double moved = knob.getValue() - 0.5;
        // Turns the move into -1, 0 or 1, with anything within 1e-6 of zero counted as no move.
        EXPECT_EQ (moved > 1.0e-6 ? 1 : moved < -1.0e-6 ? -1 : 0, w.direction);
        EXPECT_EQ (starts, w.direction != 0 ? 1 : 0);
        EXPECT_EQ (ends, w.direction != 0 ? 1 : 0);
    }
}
