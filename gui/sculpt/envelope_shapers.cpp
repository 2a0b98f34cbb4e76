/*
 * Implements the envelope editors: free functions that evaluate a three-point envelope with curved
 * segments, a base component that maps envelope space to pixels and turns mouse gestures into
 * point and slope drags, and two subclasses for amplitude in dB and pitch in semitones. The base
 * class owns hit-testing and the hover and drag state. It calls virtual hooks for the vertical
 * mapping, for which handles can be grabbed and for how a dragged point is limited. A drag runs
 * mouseDown (dragStarted), mouseDrag (pointDragged or slopeDragged on each move) and mouseUp
 * (dragEnded), and the component updates its own points and slopes as it goes.
 * DecayQuickControlShaper wraps a decay-only AmplitudeShaper over a waveform that lines up with
 * its time axis.
 */
#include "gui/sculpt/envelope_shapers.h"

#include "dsp/pitch.h"
#include "gui/drawing_helpers.h"
#include "gui/style/scaling.h"

#include <cmath>

namespace gui
{
namespace envelope
{
float segmentValue (float ya, float yb, float t, float slope)
{
    const float c = juce::jlimit (-2.0f, 2.0f, slope);
    // A positive slope always lifts the curve above the straight line. Rising 0 to 1 with slope 1
    // gives k = 0.5, and t = 0.25 gives 0.5. Falling 0 to -60 with slope 1 gives k = 2, and t =
    // 0.5 gives -60 * 0.25 = -15, against -30 for a straight line. Clamping t keeps pow away from
    // negative bases.
    const float k = ya <= yb ? std::exp2 (-c) : std::exp2 (c);
    return ya + (yb - ya) * std::pow (juce::jlimit (0.0f, 1.0f, t), k);
}

float evaluate (const std::array<juce::Point<float>, 3>& p, float attackSlope, float decaySlope, float u)
{
    auto segment = [u] (juce::Point<float> a, juce::Point<float> b, float slope) {
        // The max guards against two points that share an x, which would otherwise divide by zero.
        const float t = juce::jlimit (0.0f, 1.0f, (u - a.x) / juce::jmax (0.0001f, b.x - a.x));
        return segmentValue (a.y, b.y, t, slope);
    };
    // Before the first point the first value holds, and after the last point the last value holds.
    // A u exactly on p[1].x takes the attack segment at t = 1, so the two segments meet without a
    // jump.
    if (u <= p[0].x)
        return p[0].y;
    if (u <= p[1].x)
        return segment (p[0], p[1], attackSlope);
    if (u <= p[2].x)
        return segment (p[1], p[2], decaySlope);
    return p[2].y;
}

float clampOrdered (float value, float lo, float hi)
{
    // Example: lo 0.5 and hi 0.48 become the range 0.48 .. 0.5, so jlimit never sees an inverted
    // range.
    if (hi < lo)
        std::swap (lo, hi);
    return juce::jlimit (lo, hi, value);
}
} // namespace envelope

namespace
{
float distanceToPolyline (const std::vector<juce::Point<float>>& line, juce::Point<float> p)
{
    // With fewer than two points no segment is tested and max is returned, which is never within a
    // hit radius.
    float best = std::numeric_limits<float>::max();
    for (size_t i = 1; i < line.size(); ++i)
    {
        juce::Point<float> nearest;
        best = juce::jmin (best, juce::Line<float> (line[i - 1], line[i]).getDistanceFromPoint (p, nearest));
    }
    return best;
}
} // namespace

EnvelopeShaperBase::EnvelopeShaperBase()
{
    setWantsKeyboardFocus (true);
    // The component can take keyboard focus, but a click does not move focus to it.
    setMouseClickGrabsKeyboardFocus (false);
}

void EnvelopeShaperBase::setEnvelopePoints (const std::array<juce::Point<float>, 3>& p)
{
    points = p;
    repaint();
}

void EnvelopeShaperBase::setSlopes (float attack, float decay)
{
    slopes = { juce::jlimit (-2.0f, 2.0f, attack), juce::jlimit (-2.0f, 2.0f, decay) };
    repaint();
}

void EnvelopeShaperBase::setVisualScale (float scale)
{
    if (! UI::Scaling::updateStoredScale (visualScale, scale))
        return;
    repaint();
}

float EnvelopeShaperBase::handleRadius() const
{
    // Half of 8.33, the largest handle diameter drawn in paint. It insets the time axis so that a
    // handle at x 0 or 1 stays inside the component; at scale 1 the radius is about 4.17 px.
    return sPrime() * 8.33f / 2.0f;
}

juce::Point<float> EnvelopeShaperBase::envToPixel (juce::Point<float> env) const
{
    const float hr = handleRadius();
    // xR is never left of xL, so a component narrower than two radii maps every x to xL. Example:
    // width 200 at scale 1 puts x 0.5 at 4.17 + 191.67 * 0.5 = 100 px.
    const float xL = hr, xR = juce::jmax (xL, (float) getWidth() - hr);
    return { xL + (xR - xL) * juce::jlimit (0.0f, 1.0f, env.x), valueToY (env.y) };
}

juce::Point<float> EnvelopeShaperBase::pixelToEnv (juce::Point<float> px) const
{
    const float hr = handleRadius();
    const float xL = hr, xR = juce::jmax (xL, (float) getWidth() - hr);
    // A time axis with no width gives x 0 instead of dividing by zero.
    const float x = xR > xL ? juce::jlimit (0.0f, 1.0f, (px.x - xL) / (xR - xL)) : 0.0f;
    return { x, yToValue (px.y) };
}

std::vector<juce::Point<float>> EnvelopeShaperBase::samplePolyline (int segment) const
{
    // Segment 0 is the attack from point 0 to point 1; any other value picks the decay from point
    // 1 to point 2.
    const auto a = points[(size_t) (segment == 0 ? 0 : 1)];
    const auto b = points[(size_t) (segment == 0 ? 1 : 2)];
    const float slope = slopes[(size_t) (segment == 0 ? 0 : 1)];
    std::vector<juce::Point<float>> line;
    line.reserve (65);
    // 64 steps give 65 points, both ends included. x is linear in t, so the curve matches
    // evaluate() at the same time positions.
    for (int i = 0; i <= 64; ++i)
    {
        const float t = (float) i / 64.0f;
        line.push_back (envToPixel ({ a.x + t * (b.x - a.x), envelope::segmentValue (a.y, b.y, t, slope) }));
    }
    return line;
}

juce::Point<float> EnvelopeShaperBase::slopeHandlePixel (int segment) const
{
    const auto a = points[(size_t) (segment == 0 ? 0 : 1)];
    const auto b = points[(size_t) (segment == 0 ? 1 : 2)];
    // The handle sits at the segment's time midpoint and on the curve there (t = 0.5), not on the
    // straight line.
    return envToPixel ({ (a.x + b.x) * 0.5f, envelope::segmentValue (a.y, b.y, 0.5f, slopes[(size_t) (segment == 0 ? 0 : 1)]) });
}

EnvelopeShaperBase::Hit EnvelopeShaperBase::findHandleAt (juce::Point<float> p) const
{
    // With no size, every pixel mapping breaks down, so nothing can be hit.
    if (getWidth() <= 0 || getHeight() <= 0)
        return {};
    const float sp = sPrime();
    // Priority is points, then the slope handle, then the curves. The first match in that order
    // wins, not the nearest one, and among overlapping points the lower index wins.
    for (int i = 0; i < 3; ++i)
        if (pointGrabbable (i))
        {
            const float d = envToPixel (points[(size_t) i]).getDistanceFrom (p);
            if (d <= 7.0f * sp)
                return { DragKind::Point, i, d };
        }
    if (slopeHandleGrabbable())
    {
        // Only segment 1 has a standalone slope handle.
        const float d = slopeHandlePixel (1).getDistanceFrom (p);
        if (d <= 7.0f * sp)
            return { DragKind::Slope, 1, d };
    }
    for (int segment = 0; segment < 2; ++segment)
        if (segmentGrabbable (segment))
        {
            const float d = distanceToPolyline (samplePolyline (segment), p);
            // Curves take a slightly wider radius than handles: at scale 1, 8 px against 7 px.
            if (d <= 8.0f * sp)
                return { DragKind::Slope, segment, d };
        }
    return {};
}

void EnvelopeShaperBase::updateHover (juce::Point<float> p)
{
    const auto hit = findHandleAt (p);
    // The cursor is set on every move, but a repaint happens only when the hovered item changes.
    setMouseCursor (hit.kind != DragKind::None ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
    if (hit.kind != hoverKind || hit.index != hoverIndex)
    {
        hoverKind = hit.kind;
        hoverIndex = hit.index;
        repaint();
    }
}

void EnvelopeShaperBase::mouseMove (const juce::MouseEvent& e)
{
    updateHover (e.position);
}

void EnvelopeShaperBase::mouseExit (const juce::MouseEvent&)
{
    // During a drag the hover is kept, so the dragged item stays highlighted when the mouse leaves
    // the component.
    if (dragKind != DragKind::None)
        return;
    hoverKind = DragKind::None;
    hoverIndex = -1;
    repaint();
}

void EnvelopeShaperBase::mouseDown (const juce::MouseEvent& e)
{
    const auto hit = findHandleAt (e.position);
    // Runs on every press, misses included, with -1 for anything that is not a point.
    if (onHandlePressed)
        onHandlePressed (hit.kind == DragKind::Point ? hit.index : -1);
    if (hit.kind == DragKind::None)
        return;
    // Runs before the drag state is set, and only for a press that hit something, so each
    // dragStarted is paired with one dragEnded in mouseUp.
    if (dragStarted)
        dragStarted();
    dragKind = hoverKind = hit.kind;
    dragIndex = hoverIndex = hit.index;
    pressY = e.position.y;
    // Clamped because a point hit can carry index 2; the value is read only by slope drags.
    slopeAtPress = slopes[(size_t) juce::jlimit (0, 1, hit.index)];
    repaint();
}

void EnvelopeShaperBase::mouseDrag (const juce::MouseEvent& e)
{
    if (dragKind == DragKind::Slope)
    {
        // Moving up raises the slope, one unit per span. At height 200 the span is 36 px, so
        // dragging up 36 px adds 1. The slope is computed from the press position, not added move
        // by move, so it does not drift.
        const float span = juce::jmax (20.0f, 0.18f * (float) getHeight());
        const float slope = juce::jlimit (-2.0f, 2.0f, slopeAtPress - (e.position.y - pressY) / span);
        slopes[(size_t) dragIndex] = slope;
        if (slopeDragged)
            slopeDragged (dragIndex, slope);
        repaint();
    }
    else if (dragKind == DragKind::Point)
    {
        // The subclass limits the point before it is stored or reported, so callbacks only ever
        // see allowed positions.
        const auto env = constrainDraggedPoint (dragIndex, pixelToEnv (e.position));
        points[(size_t) dragIndex] = env;
        if (pointDragged)
            pointDragged (dragIndex, env);
        repaint();
    }
}

void EnvelopeShaperBase::mouseUp (const juce::MouseEvent& e)
{
    const bool wasDragging = dragKind != DragKind::None;
    // The drag state is cleared before updateHover, so hover highlighting takes over from the
    // release position.
    dragKind = DragKind::None;
    dragIndex = -1;
    updateHover (e.position);
    repaint();
    // Called last, after the state is reset, and only if a drag began.
    if (wasDragging && dragEnded)
        dragEnded();
}

void EnvelopeShaperBase::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (resetRequested)
        resetRequested (e);
}

bool EnvelopeShaperBase::isSegmentActive (int segment) const
{
    // A drag takes precedence; hover counts only when no drag is running, so passing over other
    // items mid-drag lights nothing else.
    return (dragKind == DragKind::Slope && dragIndex == segment)
           || (dragKind == DragKind::None && hoverKind == DragKind::Slope && hoverIndex == segment);
}

bool EnvelopeShaperBase::isPointActive (int index) const
{
    return (dragKind == DragKind::Point && dragIndex == index)
           || (dragKind == DragKind::None && hoverKind == DragKind::Point && hoverIndex == index);
}

void EnvelopeShaperBase::paintCurves (juce::Graphics& g, float normalAlpha)
{
    const float sp = sPrime();
    for (int segment = 0; segment < 2; ++segment)
    {
        const auto line = samplePolyline (segment);
        juce::Path path;
        path.startNewSubPath (line.front());
        for (size_t i = 1; i < line.size(); ++i)
            path.lineTo (line[i]);
        const bool active = isSegmentActive (segment);
        // Active curves draw at full alpha and 1.5 times the width.
        g.setColour (UI::kAccent.withAlpha (active ? 1.0f : normalAlpha));
        g.strokePath (path, juce::PathStrokeType (active ? 1.5f * sp : sp, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void EnvelopeShaperBase::paintHandle (juce::Graphics& g, juce::Point<float> c, float d, juce::Colour fill, float shadowAlpha)
{
    const float sp = sPrime();
    g.setColour (juce::Colours::black.withAlpha (shadowAlpha));
    // The shadow is the same ellipse moved down by one scaled pixel and drawn first.
    g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (c.translated (0.0f, sp)));
    g.setColour (fill);
    g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (c));
}

void EnvelopeShaperBase::paintTooltip (juce::Graphics& g, juce::Point<float> handle, const juce::String& text)
{
    const float sp = sPrime();
    const auto font = drawing::makeFont (UI::Typography::Size::Caption, visualScale);
    const float w = juce::jmax (48.0f, drawing::measureTextWidth (font, text) + 2.0f * juce::jmax (4.0f, 5.0f * sp));
    const float h = juce::jmax (14.0f, 1.2f * font.getHeight());
    const float gap = juce::jmax (6.0f, 6.0f * sp);
    // The box goes right of the handle and flips to the left when it would pass the right edge.
    // Example: width 200, handle x 180, box 60 wide, gap 6: 246 > 200, so x = 114.
    // constrainedWithin then keeps it inside vertically too.
    float x = handle.x + gap;
    if (x + w > (float) getWidth())
        x = handle.x - gap - w;
    juce::Rectangle<float> box (x, handle.y - h * 0.5f, w, h);
    box = box.constrainedWithin (getLocalBounds().toFloat());
    g.setColour (UI::kCardSurface.withAlpha (0.85f));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (UI::kTextPrimary);
    g.setFont (font);
    g.drawText (text, box, juce::Justification::centred, false);
}

AmplitudeShaper::AmplitudeShaper()
{
    setTitle ("Amplitude envelope");
    // Default: attack peak at time 0 and 0 dB, decay back to -60 dB at time 1.
    points = { { { 0.0f, -60.0f }, { 0.0f, 0.0f }, { 1.0f, -60.0f } } };
}

void AmplitudeShaper::setEnvelopePoints (const std::array<juce::Point<float>, 3>& p)
{
    // Ignores p[0] and p[2].y to keep the pins: an input p[2] of (0.8, -20) is stored as (0.8,
    // -60).
    points = { { { 0.0f, -60.0f }, p[1], { p[2].x, -60.0f } } };
    repaint();
}

void AmplitudeShaper::setVerticalMapping (float yOfZeroDb, float yOfMinus60Db)
{
    yZero = yOfZeroDb;
    yMin = yOfMinus60Db;
    repaint();
}

void AmplitudeShaper::setHandleDiameterScale (float scale)
{
    // The floor of 0.1 keeps handles from shrinking to nothing.
    diameterScale = juce::jmax (0.1f, scale);
    repaint();
}

void AmplitudeShaper::setBaselineVisible (bool visible)
{
    baselineVisible = visible;
    repaint();
}

void AmplitudeShaper::setDecayOnlyControls (bool only)
{
    decayOnly = only;
    repaint();
}

float AmplitudeShaper::handleRadius() const
{
    return sPrime() * 8.33f * diameterScale / 2.0f;
}

float AmplitudeShaper::valueToY (float db) const
{
    const float h = (float) getHeight();
    // A negative mapping falls back to 5% margins. Example: height 100 gives top 5 and bottom 95,
    // and -30 dB maps to 95 - 90 * 0.5 = 50.
    const float top = yZero >= 0.0f ? yZero : 0.05f * h;
    const float bottom = yMin >= 0.0f ? yMin : h - 0.05f * h;
    return bottom + (top - bottom) * (juce::jlimit (-60.0f, 0.0f, db) + 60.0f) / 60.0f;
}

float AmplitudeShaper::yToValue (float y) const
{
    const float h = (float) getHeight();
    const float top = yZero >= 0.0f ? yZero : 0.05f * h;
    const float bottom = yMin >= 0.0f ? yMin : h - 0.05f * h;
    // An inverted or empty mapping answers 0 dB. Otherwise y 50 in the example above gives -30 dB.
    if (top >= bottom)
        return 0.0f;
    return juce::jlimit (0.0f, 1.0f, (bottom - y) / (bottom - top)) * 60.0f - 60.0f;
}

bool AmplitudeShaper::pointGrabbable (int index) const
{
    // Point 0 is never grabbable. In decay-only mode just the decay end (index 2) is.
    return decayOnly ? index == 2 : index >= 1;
}

bool AmplitudeShaper::segmentGrabbable (int segment) const
{
    return ! decayOnly || segment == 1;
}

juce::Point<float> AmplitudeShaper::constrainDraggedPoint (int index, juce::Point<float> env) const
{
    // Keeps at least 0.02 of time between points 1 and 2 and pins point 2 at -60 dB.
    if (index == 1)
        return { envelope::clampOrdered (env.x, 0.0f, points[2].x - 0.02f), juce::jlimit (-60.0f, 0.0f, env.y) };
    return { envelope::clampOrdered (env.x, points[1].x + 0.02f, 1.0f), -60.0f };
}

void AmplitudeShaper::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    const float sp = sPrime();
    if (baselineVisible)
    {
        const float y = valueToY (0.0f);
        const float dashes[] = { 3.0f * sp, 4.0f * sp };
        g.setColour (UI::kStrokeSoft);
        g.drawDashedLine (juce::Line<float> (0.0f, y, (float) getWidth(), y), dashes, 2, sp);
    }
    paintCurves (g, 0.85f);

    for (int segment = 0; segment < 2; ++segment)
    {
        const bool active = isSegmentActive (segment);
        // In decay-only mode the decay always shows a handle, larger while active. Other segments
        // show one only while hovered or dragged.
        if (decayOnly && segment == 1)
        {
            const float d = (active ? 8.33f : 6.33f) * sp * diameterScale;
            paintHandle (g, slopeHandlePixel (1), d, UI::kAccent, 0.2f);
        }
        else if (active)
        {
            paintHandle (g, slopeHandlePixel (segment), 8.33f * sp * diameterScale, UI::kSlopeColour, 0.2f);
        }
    }
    for (int i = 1; i < 3; ++i)
        if (pointGrabbable (i))
            paintHandle (g, envToPixel (points[(size_t) i]), (isPointActive (i) ? 8.33f : 6.33f) * sp * diameterScale, UI::kAccent, 0.16f);

    // Only dragging the peak (point 1) shows a dB tooltip, with one decimal.
    if (dragKind == DragKind::Point && dragIndex == 1)
        paintTooltip (g, envToPixel (points[1]), juce::String (points[1].y, 1) + " dB");
}

PitchShaper::PitchShaper()
{
    setTitle ("Pitch envelope");
    // Default: flat at 0 semitones, with the middle point at 0.2 and the end at 0.7.
    points = { { { 0.0f, 0.0f }, { 0.2f, 0.0f }, { 0.7f, 0.0f } } };
}

void PitchShaper::setQuantize (bool q)
{
    quantize = q;
    repaint();
}

void PitchShaper::setRootNoteMidi (int note)
{
    rootNote = juce::jlimit (0, 127, note);
    repaint();
}

void PitchShaper::setSliderSemitones (float st)
{
    sliderSemitones = st;
    repaint();
}

void PitchShaper::setVerticalMapping (float c, float r)
{
    centre = c;
    halfRange = r;
    repaint();
}

float PitchShaper::valueToY (float st) const
{
    const float c = centre >= 0.0f ? centre : (float) getHeight() * 0.5f;
    const float r = halfRange >= 0.0f ? halfRange : 0.45f * (float) getHeight();
    // Negative mappings fall back to the centre and 45% of the height. Example: height 200 gives
    // centre 100 and range 90, so +12 semitones maps to 100 - 45 = 55.
    return c - juce::jlimit (-24.0f, 24.0f, st) / 24.0f * r;
}

float PitchShaper::yToValue (float y) const
{
    const float c = centre >= 0.0f ? centre : (float) getHeight() * 0.5f;
    const float r = halfRange >= 0.0f ? halfRange : 0.45f * (float) getHeight();
    // A zero or negative range answers 0 semitones instead of dividing by it.
    if (r <= 0.0f)
        return 0.0f;
    return juce::jlimit (-24.0f, 24.0f, (c - y) / r * 24.0f);
}

juce::Point<float> PitchShaper::constrainDraggedPoint (int index, juce::Point<float> env) const
{
    // Point 0 keeps x 0. The others stay at least 0.02 apart and away from the start.
    float x = 0.0f;
    if (index == 1)
        x = envelope::clampOrdered (env.x, 0.02f, points[2].x - 0.02f);
    else if (index == 2)
        x = envelope::clampOrdered (env.x, points[1].x + 0.02f, 1.0f);
    float st = env.y;
    if (quantize)
        st = std::round (st); // halves away from zero
    else if (std::abs (valueToY (st) - valueToY (0.0f)) <= 4.0f * sPrime())
        st = 0.0f;
    return { x, juce::jlimit (-24.0f, 24.0f, st) };
}

void PitchShaper::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    const float sp = sPrime();
    const float y0 = valueToY (0.0f);
    // The baseline brightens when the dragged point sits exactly on 0, which the snap above
    // produces.
    const bool strong = dragKind == DragKind::Point && isPointOnBaseline (points[(size_t) juce::jlimit (0, 2, dragIndex)]);
    const float dashes[] = { 3.0f * sp, 4.0f * sp };
    g.setColour (strong ? UI::kStrokeStrong : UI::kStrokeSoft);
    g.drawDashedLine (juce::Line<float> (0.0f, y0, (float) getWidth(), y0), dashes, 2, sp);
    paintCurves (g, 0.85f);
    for (int segment = 0; segment < 2; ++segment)
        if (isSegmentActive (segment))
            paintHandle (g, slopeHandlePixel (segment), 8.33f * sp, UI::kSlopeColour, 0.2f);
    // Unlike the amplitude editor, all three points are drawn and grabbable.
    for (int i = 0; i < 3; ++i)
        paintHandle (g, envToPixel (points[(size_t) i]), (isPointActive (i) ? 8.33f : 6.33f) * sp, UI::kAccent, 0.16f);

    // A dragged point takes precedence over a hovered one.
    const int shown = dragKind == DragKind::Point ? dragIndex : (hoverKind == DragKind::Point ? hoverIndex : -1);
    if (shown >= 0)
    {
        // The label includes the slider offset. Example: root 36, slider 2, point 3.4 gives note
        // 41.4; quantized, it rounds to 41 and shows 5 semitones relative to root.
        const float note = (float) rootNote + sliderSemitones + points[(size_t) shown].y;
        const auto text = quantize ? Pitch::relativeSemitoneLabel ((int) std::round (note) - rootNote)
                                   : Pitch::relativeHzLabel (Pitch::midiToHz (note) - Pitch::midiToHz ((float) rootNote));
        paintTooltip (g, envToPixel (points[(size_t) shown]), text);
    }
}

DecayQuickControlShaper::DecayQuickControlShaper()
{
    shaper.setHandleDiameterScale (0.7f);
    shaper.setBaselineVisible (false);
    shaper.setDecayOnlyControls (true);
    addAndMakeVisible (shaper);
}

void DecayQuickControlShaper::setVisualScale (float s)
{
    // The floor of 0.5 matches the shaper's own sPrime floor, so the handle radius computed in
    // resized equals the shaper's.
    scale = juce::jmax (0.5f, s);
    shaper.setVisualScale (scale);
    // The insets and vertical mapping depend on the scale, so the layout is rebuilt.
    resized();
    repaint();
}

void DecayQuickControlShaper::setWaveformSamples (const std::vector<float>& samples)
{
    waveform = samples;
    rebuildWaveform();
    repaint();
}

void DecayQuickControlShaper::resized()
{
    const float sp = juce::jmax (scale, 0.5f);
    // The shaper's scaled handle radius (diameter scale 0.7).
    const float hr = 8.33f * sp * 0.7f / 2.0f;
    const float w = (float) getWidth(), h = (float) getHeight();
    // Insets less the handle radius put the envelope's time 0 at 15 scaled px and time 1 at 12
    // scaled px from the right, the same span that rebuildWaveform draws across.
    const float a = juce::jmin (w, juce::jmax (0.0f, 15.0f * sp - hr));
    const float r = juce::jmin (w - a, juce::jmax (0.0f, 12.0f * sp - hr));
    shaper.setBounds (juce::Rectangle<float> (a, 0.0f, juce::jmax (0.0f, w - a - r), h).toNearestInt());
    // 0 dB sits one scaled pixel from the top and -60 dB two from the bottom; the shaper spans the
    // full height, so these are also its own y coordinates.
    shaper.setVerticalMapping (sp, h - 2.0f * sp);
    rebuildWaveform();
}

void DecayQuickControlShaper::rebuildWaveform()
{
    waveformPath.clear();
    // Fewer than two samples leave the path empty.
    if (waveform.size() < 2)
        return;
    const float sp = juce::jmax (scale, 0.5f);
    const float w = (float) getWidth(), h = (float) getHeight();
    const float left = juce::jmin (w, 15.0f * sp);
    const float d = w - left - juce::jmin (w - left, 12.0f * sp);
    if (d <= 0.0f)
        return;
    const int rd = juce::roundToInt (d);
    // About one vertex per pixel. Example: width 128 at scale 1 gives d = 101 and n = 100; with 5
    // samples, i = 50 lands on pos 2.0, sample 2.
    const int n = rd < 2 ? 0 : rd - 1;
    const auto count = waveform.size();
    for (int i = 0; i <= n; ++i)
    {
        const float pos = n > 0 ? (float) (count - 1) * (float) i / (float) n : 0.0f;
        const auto i0 = (size_t) pos;
        const auto i1 = juce::jmin (count - 1, i0 + 1);
        const float frac = pos - (float) i0;
        const float v = waveform[i0] + (waveform[i1] - waveform[i0]) * frac;
        // Sample value 0 lies at 23/36 of the height, and a value of 1 rises by a third of the
        // height.
        const juce::Point<float> p (left + (n > 0 ? d * (float) i / (float) n : 0.0f), (23.0f / 36.0f) * h - v * h / 3.0f);
        if (i == 0)
            waveformPath.startNewSubPath (p);
        else
            waveformPath.lineTo (p);
    }
}

void DecayQuickControlShaper::paint (juce::Graphics& g)
{
    const float sp = juce::jmax (scale, 0.5f);
    const float t = juce::jmax (1.0f, sp);
    const auto b = getLocalBounds().toFloat().reduced (t * 0.5f);
    g.setColour (juce::Colours::white.withAlpha (0.2f));
    // The radius equals half the height, which gives pill-shaped ends.
    g.drawRoundedRectangle (b, (b.getHeight() - t) * 0.5f + t * 0.5f, t);
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.strokePath (waveformPath, juce::PathStrokeType (sp));
}
} // namespace gui
