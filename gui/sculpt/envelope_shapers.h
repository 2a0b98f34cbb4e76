/*
 * Declares the envelope editors: helper functions for curved three-point envelopes, an abstract
 * editing component, and amplitude and pitch subclasses. Subclasses supply the vertical
 * value-to-pixel mapping, which handles may be grabbed and how a dragged point is limited, while
 * the base class handles hit-testing, dragging and drawing helpers. Callers feed points and slopes
 * in with setters and receive edits through callbacks. DecayQuickControlShaper is a compact
 * wrapper that forwards the same setters and callbacks to an inner AmplitudeShaper.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace gui
{
namespace envelope
{
// Y of a segment from ya to yb at time fraction t, bent by a slope in -2 .. 2: the exponent is
// 2^-slope for a rising (or flat) segment and 2^slope for a falling one.
float segmentValue (float ya, float yb, float t, float slope);

// The envelope's value at a time fraction u (0 .. 1) of three points and two slopes.
float evaluate (const std::array<juce::Point<float>, 3>& points, float attackSlope, float decaySlope, float u);

// Bounds [lo, hi] put in order first, so that neighbours closer than the minimum distance (from
// automation or a restored state) never give an inverted range.
float clampOrdered (float value, float lo, float hi);
} // namespace envelope

// The common editor of a three-point envelope: points are dragged, segments are bent by
// grabbing the curve. It reports through callbacks and never touches parameters.
class EnvelopeShaperBase : public juce::Component
{
public:
    // None marks both no hover and no drag.
    enum class DragKind
    {
        None = 0,
        Point = 1,
        Slope = 2
    };

    struct Hit
    {
        DragKind kind = DragKind::None;
        // Point index 0 .. 2 or segment index 0 .. 1; -1 when nothing was hit.
        int index = -1;
        // Distance from the queried pixel, in pixels.
        float distance = 0.0f;
    };

    EnvelopeShaperBase();

    // Virtual so that subclasses can enforce pinned coordinates on incoming points.
    virtual void setEnvelopePoints (const std::array<juce::Point<float>, 3>& points);
    void setSlopes (float attack, float decay);
    void setVisualScale (float scale);
    const std::array<juce::Point<float>, 3>& getPoints() const noexcept { return points; }
    // The index is clamped, so any value above 1 reads the decay slope.
    float getSlope (int index) const noexcept { return slopes[(size_t) juce::jlimit (0, 1, index)]; }

    void setPointDraggedCallback (std::function<void (int, juce::Point<float>)> cb) { pointDragged = std::move (cb); }
    void setSlopeDraggedCallback (std::function<void (int, float)> cb) { slopeDragged = std::move (cb); }
    void setDragStartCallback (std::function<void()> cb) { dragStarted = std::move (cb); }
    void setDragEndCallback (std::function<void()> cb) { dragEnded = std::move (cb); }
    void setResetCallback (std::function<void (const juce::MouseEvent&)> cb) { resetRequested = std::move (cb); }
    // Receives the pressed point's index, or -1 for every other press.
    std::function<void (int)> onHandlePressed;

    // Maps time 0 .. 1 to x inside a margin of one handle radius, and values to y through the
    // subclass's mapping.
    juce::Point<float> envToPixel (juce::Point<float> env) const;
    juce::Point<float> pixelToEnv (juce::Point<float> pixel) const;
    std::vector<juce::Point<float>> samplePolyline (int segment) const;
    juce::Point<float> slopeHandlePixel (int segment) const;
    Hit findHandleAt (juce::Point<float> pixel) const;
    DragKind getDragKind() const noexcept { return dragKind; }
    int getDragIndex() const noexcept { return dragIndex; }

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

protected:
    // Subclasses map their own value units; a negative configured mapping means use their default.
    virtual float valueToY (float value) const = 0;
    virtual float yToValue (float y) const = 0;
    virtual float handleRadius() const;
    virtual bool pointGrabbable (int index) const = 0;
    virtual bool segmentGrabbable (int segment) const { juce::ignoreUnused (segment); return true; }
    virtual bool slopeHandleGrabbable() const { return false; }
    virtual juce::Point<float> constrainDraggedPoint (int index, juce::Point<float> env) const = 0;

    // Scale with a 0.5 floor, used for all stroke widths, radii and hit distances.
    float sPrime() const noexcept { return juce::jmax (visualScale, 0.5f); }
    void paintCurves (juce::Graphics& g, float normalAlpha);
    void paintHandle (juce::Graphics& g, juce::Point<float> centre, float diameter, juce::Colour fill, float shadowAlpha);
    void paintTooltip (juce::Graphics& g, juce::Point<float> handle, const juce::String& text);
    bool isSegmentActive (int segment) const;
    bool isPointActive (int index) const;

    std::array<juce::Point<float>, 3> points;
    // Each slope stays within -2 .. 2; index 0 is the attack and 1 the decay.
    std::array<float, 2> slopes { 0.0f, 0.0f };
    float visualScale = 1.0f;
    DragKind hoverKind = DragKind::None, dragKind = DragKind::None;
    // -1 whenever the matching kind is None.
    int hoverIndex = -1, dragIndex = -1;
    // Captured at press so a slope drag is measured from where it started.
    float pressY = 0.0f, slopeAtPress = 0.0f;

    std::function<void (int, juce::Point<float>)> pointDragged;
    std::function<void (int, float)> slopeDragged;
    std::function<void()> dragStarted, dragEnded;
    std::function<void (const juce::MouseEvent&)> resetRequested;

private:
    void updateHover (juce::Point<float> pixel);
};

// Level in dB (-60 .. 0) over the sample's length. P1 is pinned at (0, -60) and P3 at -60 dB.
class AmplitudeShaper : public EnvelopeShaperBase
{
public:
    AmplitudeShaper();

    void setEnvelopePoints (const std::array<juce::Point<float>, 3>& points) override;
    void setVerticalMapping (float yOfZeroDb, float yOfMinus60Db);
    void setHandleDiameterScale (float scale);
    void setBaselineVisible (bool visible);
    void setDecayOnlyControls (bool decayOnly);
    float dbToY (float db) const { return valueToY (db); }
    float yToDb (float y) const { return yToValue (y); }

    void paint (juce::Graphics& g) override;

protected:
    float valueToY (float db) const override;
    float yToValue (float y) const override;
    float handleRadius() const override;
    bool pointGrabbable (int index) const override;
    bool segmentGrabbable (int segment) const override;
    bool slopeHandleGrabbable() const override { return decayOnly; }
    juce::Point<float> constrainDraggedPoint (int index, juce::Point<float> env) const override;

private:
    // -1 means use the 5% margin defaults.
    float yZero = -1.0f, yMin = -1.0f;
    float diameterScale = 1.0f;
    bool baselineVisible = true, decayOnly = false;
};

// Pitch offset in semitones (-24 .. 24) over the sample's length.
class PitchShaper : public EnvelopeShaperBase
{
public:
    PitchShaper();

    void setQuantize (bool quantize);
    void setRootNoteMidi (int note);
    void setSliderSemitones (float semitones);
    void setVerticalMapping (float centreY, float halfRange);
    float semitonesToY (float st) const { return valueToY (st); }
    float yToSemitones (float y) const { return yToValue (y); }
    // Exact comparison; it relies on the drag snap writing exactly 0.
    static bool isPointOnBaseline (juce::Point<float> p) { return p.y == 0.0f; }

    void paint (juce::Graphics& g) override;

protected:
    float valueToY (float st) const override;
    float yToValue (float y) const override;
    bool pointGrabbable (int) const override { return true; }
    juce::Point<float> constrainDraggedPoint (int index, juce::Point<float> env) const override;

private:
    bool quantize = false;
    // MIDI note used for tooltips; setRootNoteMidi clamps it to 0 .. 127.
    int rootNote = 36;
    float sliderSemitones = 0.0f;
    // -1 means use the defaults of half the height and 45% of the height.
    float centre = -1.0f, halfRange = -1.0f;
};

// The stage's small decay editor: an amplitude shaper in decay-only mode over the waveform.
class DecayQuickControlShaper : public juce::Component
{
public:
    DecayQuickControlShaper();

    void setEnvelopePoints (const std::array<juce::Point<float>, 3>& points) { shaper.setEnvelopePoints (points); }
    void setSlopes (float attack, float decay) { shaper.setSlopes (attack, decay); }
    void setPointDraggedCallback (std::function<void (int, juce::Point<float>)> cb) { shaper.setPointDraggedCallback (std::move (cb)); }
    void setSlopeDraggedCallback (std::function<void (int, float)> cb) { shaper.setSlopeDraggedCallback (std::move (cb)); }
    void setDragStartCallback (std::function<void()> cb) { shaper.setDragStartCallback (std::move (cb)); }
    void setDragEndCallback (std::function<void()> cb) { shaper.setDragEndCallback (std::move (cb)); }
    void setResetCallback (std::function<void (const juce::MouseEvent&)> cb) { shaper.setResetCallback (std::move (cb)); }
    void setVisualScale (float scale);
    void setWaveformSamples (const std::vector<float>& samples);
    AmplitudeShaper& getShaper() noexcept { return shaper; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void rebuildWaveform();

    AmplitudeShaper shaper;
    std::vector<float> waveform;
    juce::Path waveformPath;
    // Kept at 0.5 or more by setVisualScale.
    float scale = 1.0f;
};
} // namespace gui
