/*
 * EqOverlay draws a four-band equaliser graph and lets the user edit it by dragging handles,
 * turning the Q knob or typing into the footer readouts. The owner pushes state in through
 * setBandParams, setSampleRate and setSpectrumMagnitudes, which never fire callbacks. User edits
 * change the local bands array and are reported through onBandChanged and onQChanged, wrapped in
 * onDragStart and onDragEnd so an owner can group them. The bands array and the selected index
 * drive the graph, the handles and the footer. The syncingKnob flag stops programmatic knob
 * updates from echoing back out as user edits.
 */
#include "gui/sculpt/eq_overlay.h"

#include "BinaryData.h"
#include "dsp/spectrum.h"
#include "gui/drawing_helpers.h"
#include "gui/sculpt/envelope_shapers.h"
#include "gui/widgets/typed_value.h"

#include <cmath>

namespace gui
{
namespace
{
// Bounds of the Q knob's range, also the ends of the bipolar Q mapping used for vertical drags on
// filter bands.
constexpr float kQLow = 0.1f, kQHigh = 18.0f;

// The range is logarithmic: a normalised n maps to lo * (hi/lo)^n, so n = 0.5 gives sqrt(0.1 *
// 18), about 1.34. The second lambda inverts it and the third clamps snapped values into the
// bounds.
juce::NormalisableRange<double> qRange()
{
    return { kQLow, kQHigh,
             [] (double lo, double hi, double n) { return lo * std::pow (hi / lo, n); },
             [] (double lo, double hi, double v) { return std::log (v / lo) / std::log (hi / lo); },
             [] (double lo, double hi, double v) { return juce::jlimit (lo, hi, v); } };
}

// Frequencies from 1 kHz up are shown in kHz with two decimals; lower ones are rounded to whole
// Hz, so 440.4 reads "440 Hz".
juce::String frequencyText (float hz)
{
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 2) + " kHz";
    return juce::String (juce::roundToInt (hz)) + " Hz";
}

// Exact float comparison is intended here: any change at all in a band must invalidate the cached
// response path.
bool differs (const EqOverlay::Band& a, const EqOverlay::Band& b)
{
    return a.type != b.type || a.cutoff != b.cutoff || a.gain != b.gain || a.q != b.q;
}
} // namespace

// Band 0 starts as a high-pass at the bottom of the cutoff range and bands 1 and 2 as flat bells.
// Band 3, and any other index, starts as a low-pass at the top of the range. Every band starts
// with Q 0.707 and zero gain.
EqOverlay::Band EqOverlay::initialBand (int band)
{
    switch (band)
    {
        case 0: return { Equalizer::HighPassBand, 0.0f, 0.0f, 0.707f };
        case 1: return { Equalizer::BellBand, 0.3597271f, 0.0f, 0.707f };
        case 2: return { Equalizer::BellBand, 0.5927171f, 0.0f, 0.707f };
        default: return { Equalizer::LowPassBand, 1.0f, 0.0f, 0.707f };
    }
}

EqOverlay::EqOverlay()
{
    setTitle ("Equaliser");
    // All four bands start at their defaults until the owner pushes real parameters.
    for (int i = 0; i < 4; ++i)
        bands[(size_t) i] = initialBand (i);

    lowCutIcon = drawing::createDrawable (BinaryData::eq_lowcut_icon_svg, BinaryData::eq_lowcut_icon_svgSize);
    bellIcon = drawing::createDrawable (BinaryData::eq_bell_icon_svg, BinaryData::eq_bell_icon_svgSize);
    highCutIcon = drawing::createDrawable (BinaryData::eq_highcut_icon_svg, BinaryData::eq_highcut_icon_svgSize);

    qKnob.setTitle ("Q");
    qKnob.setNormalisableRange (qRange());
    // Setting the value without notification keeps onQChanged from firing before any band has been
    // edited.
    qKnob.setValue (0.707, juce::dontSendNotification);
    // Alt plus double-click returns the knob to the default Q of 0.707.
    qKnob.setDoubleClickReturnValue (true, 0.707, juce::ModifierKeys::altModifier);
    qKnob.showValueInDial = false;
    qKnob.showLabel = false;
    qKnob.valueToText = [] (double v) { return juce::String (v, 2); };
    // Typed like every other knob (its readout shows the typed text while the entry is open).
    qKnob.typedEntryEnabled = true;
    // Typed Q text goes through sanitizeQ before it reaches the knob. Text that does not parse as
    // a number yields no value.
    qKnob.parseTypedValue = [] (const juce::String& t) -> std::optional<double> {
        if (auto q = parseTypedNumber (t))
            return (double) Equalizer::sanitizeQ ((float) *q);
        return std::nullopt;
    };
    // This handler ignores programmatic syncs and runs with no band selected. Otherwise it stores
    // the sanitised Q on the selected band, reports it, and updates the footer text and the curve.
    qKnob.onValueChange = [this] {
        if (syncingKnob || selected < 0)
            return;
        bands[(size_t) selected].q = Equalizer::sanitizeQ ((float) qKnob.getValue());
        if (onQChanged)
            onQChanged (selected, bands[(size_t) selected].q);
        refreshFooterFields();
        repaint();
    };
    // Knob drags and discrete edits are bracketed by the same start and end callbacks as handle
    // drags, so the owner treats them all alike.
    qKnob.onDragStart = [this] { if (selected >= 0 && onDragStart) onDragStart (selected); };
    qKnob.onDragEnd = [this] { if (selected >= 0 && onDragEnd) onDragEnd (selected); };
    qKnob.onDiscreteEditStart = [this] { if (selected >= 0 && onDragStart) onDragStart (selected); };
    qKnob.onDiscreteEditEnd = [this] { if (selected >= 0 && onDragEnd) onDragEnd (selected); };
    // Typing or focus changes on the knob must be mirrored in the Q readout.
    qKnob.onDisplayStateChanged = [this] { refreshFooterSelection(); };
    addAndMakeVisible (qKnob);

    for (auto* r : { &freqReadout, &gainReadout, &qReadout })
    {
        // Every readout commit opens with onDragStart. Each onValueCommitted handler below closes
        // it with onDragEnd, even when the text fails to parse, so the bracket always closes.
        r->onBeforeCommit = [this] { if (selected >= 0 && onDragStart) onDragStart (selected); };
        addAndMakeVisible (*r);
    }
    freqReadout.onValueCommitted = [this] (const juce::String& text) {
        // The typed Hz value is converted to cutoff control units; the band's gain is kept.
        if (const auto hz = parseTypedFrequencyHz (text); hz.has_value() && selected >= 0)
            applyTypedBandValue (Spectrum::frequencyToX ((float) *hz), bands[(size_t) selected].gain);
        if (selected >= 0 && onDragEnd) onDragEnd (selected);
    };
    gainReadout.onValueCommitted = [this] (const juce::String& text) {
        if (const auto db = parseTypedNumber (text); db.has_value() && selected >= 0)
            applyTypedBandValue (bands[(size_t) selected].cutoff, juce::jlimit (-15.0f, 15.0f, (float) *db) / 15.0f);
        if (selected >= 0 && onDragEnd) onDragEnd (selected);
    };
    qReadout.onValueCommitted = [this] (const juce::String& text) {
        if (const auto q = parseTypedNumber (text); q.has_value() && selected >= 0)
            qKnob.setValue (Equalizer::sanitizeQ ((float) *q), juce::sendNotificationSync);
        if (selected >= 0 && onDragEnd) onDragEnd (selected);
    };
    // The selection starts at band 1, so the footer is shown and filled from the first layout.
    refreshFooterFields();
}

void EqOverlay::setScale (float s)
{
    // Scales below 0.5 are raised to 0.5, and changes smaller than 0.001 are ignored to avoid
    // needless relayouts.
    s = juce::jmax (0.5f, s);
    if (std::abs (s - scale) < 0.001f)
        return;
    scale = s;
    resized();
    repaint();
}

float EqOverlay::maxCutoff() const
{
    // The cutoff ceiling depends on the sample rate. It bounds low-pass cutoffs and the right edge
    // of the graph.
    return Equalizer::maxCutoff01 (sampleRate);
}

void EqOverlay::setBandParams (int band, float cutoff, float gain, float q)
{
    if (band < 0 || band > 3)
        return;
    auto& b = bands[(size_t) band];
    b.cutoff = clampCutoffForBandType (band, std::isfinite (cutoff) ? cutoff : initialBand (band).cutoff);
    b.gain = b.type == Equalizer::BellBand ? juce::jlimit (-1.0f, 1.0f, std::isfinite (gain) ? gain : 0.0f) : 0.0f;
    b.q = Equalizer::sanitizeQ (q);
    // Only the selected band's Q is shown on the knob. The syncingKnob flag keeps this update from
    // being reported back as a user edit.
    if (band == selected)
    {
        syncingKnob = true;
        qKnob.setValue (b.q, juce::dontSendNotification);
        syncingKnob = false;
        refreshFooterFields();
    }
    repaint();
}

void EqOverlay::setSampleRate (double rate)
{
    // Non-positive, non-finite or unchanged rates are ignored, so repaints happen only on a real
    // change.
    if (rate > 0.0 && std::isfinite (rate) && rate != sampleRate)
    {
        sampleRate = rate;
        repaint();
    }
}

void EqOverlay::setSpectrumMagnitudes (std::vector<float> magnitudesDb, double rate)
{
    spectrum = std::move (magnitudesDb);
    // A non-positive rate, or NaN, falls back to 44100 Hz for the spectrum's bin spacing.
    spectrumRate = rate > 0.0 ? rate : 44100.0;
    repaint();
}

// The check uses the stored type of the band at that index, not anything passed in. Only low-pass
// bands are capped by the sample-rate ceiling.
float EqOverlay::clampCutoffForBandType (int band, float cutoff) const
{
    cutoff = juce::jlimit (0.0f, 1.0f, cutoff);
    if (bands[(size_t) band].type == Equalizer::LowPassBand)
        cutoff = juce::jmin (cutoff, maxCutoff());
    return cutoff;
}

// Each band is kept at least kMinGap away from its neighbours. For example, band 1 with neighbours
// at 0.0 and 0.5927 is held within 0.02 .. 0.5727. The outer bands are bounded by 0 and 1 on their
// open side.
float EqOverlay::clampCutoffWithNeighbours (int band, float cutoff) const
{
    // Bounds are ordered before clamping: automation may put neighbours closer than the gap.
    float lo = 0.0f, hi = 1.0f;
    if (band > 0)
        lo = bands[(size_t) band - 1].cutoff + kMinGap;
    if (band < 3)
        hi = bands[(size_t) band + 1].cutoff - kMinGap;
    return clampCutoffForBandType (band, envelope::clampOrdered (cutoff, lo, hi));
}

// Maps Q onto -1 .. 1 by its logarithmic position, so that a vertical drag can adjust it like a
// gain. 0.1 maps to -1, 18 to +1, and 0.707 to about -0.25.
float EqOverlay::qToBipolar (float q) const
{
    return 2.0f * (float) qRange().convertTo0to1 (Equalizer::sanitizeQ (q)) - 1.0f;
}

float EqOverlay::bipolarToQ (float v) const
{
    // The inverse of qToBipolar. Out-of-range inputs are clamped first.
    return (float) qRange().convertFrom0to1 (juce::jlimit (0.0, 1.0, ((double) v + 1.0) * 0.5));
}

// Padding p is 8.33 * scale / 2, about 4.2 px at scale 1, and 28 * scale px at the bottom is left
// for the footer. With a height of 200 at scale 1, the graph spans y 4.2 to 172.
juce::Rectangle<float> EqOverlay::graphArea() const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float p = juce::jmax (scale, 0.5f) * 8.33f / 2.0f;
    const float graphH = h - juce::jmin (h, 28.0f * scale);
    const float t = juce::jmin (p, graphH);
    return { 0.0f, t, w, juce::jmax (0.0f, graphH - t) };
}

juce::Rectangle<int> EqOverlay::footerArea() const
{
    // The footer is 24 * scale px tall and never taller than the component.
    const int f = juce::jmin (getHeight(), juce::roundToInt (24.0f * scale));
    return { 0, getHeight() - f, getWidth(), f };
}

// Maps cutoff 0 .. maxCutoff linearly onto the padded width. With width 400, scale 1 and a ceiling
// of 0.9, a cutoff of 0.45 lands at x = 200. Cutoffs above the ceiling are clamped to the right
// edge.
float EqOverlay::cutoffToX (float c) const
{
    const float p = juce::jmax (scale, 0.5f) * 8.33f / 2.0f;
    const float m = maxCutoff();
    if (m <= 0.0f)
        return p;
    return p + ((float) getWidth() - 2.0f * p) * juce::jlimit (0.0f, m, c) / m;
}

// Inverse of cutoffToX. It returns 0 when there is no usable width or ceiling.
float EqOverlay::xToCutoff (float x) const
{
    const float p = juce::jmax (scale, 0.5f) * 8.33f / 2.0f;
    const float w = (float) getWidth() - 2.0f * p;
    const float m = maxCutoff();
    if (w <= 0.0f || m <= 0.0f)
        return 0.0f;
    return m * juce::jlimit (0.0f, 1.0f, (x - p) / w);
}

// ±15 dB fills half the graph height either side of its centre; larger values are clamped to the
// edges. With r = 84, +7.5 dB sits 42 px above the centre.
float EqOverlay::dbToY (float db) const
{
    const auto area = graphArea();
    const float r = area.getHeight() * 0.5f;
    return area.getY() + r - juce::jlimit (-1.0f, 1.0f, db / 15.0f) * juce::jmax (r, 0.0f);
}

Equalizer::Band EqOverlay::toDspBand (const Band& b) const
{
    Equalizer::Band d;
    d.type = b.type;
    d.x = b.cutoff;
    // The control gain in -1 .. 1 is converted to dB here; the DSP code never sees control units.
    d.gainDb = Equalizer::bellGainDbFromControl (b.gain);
    d.q = Equalizer::sanitizeQ (b.q);
    return d;
}

// The bands' dB magnitudes are added, which equals cascading them in linear terms. A non-finite
// total is drawn as 0 dB.
float EqOverlay::responseDbAt (float hz) const
{
    float sum = 0.0f;
    for (const auto& b : bands)
        sum += Equalizer::bandMagnitudeDbAt (toDspBand (b), hz, sampleRate);
    return std::isfinite (sum) ? sum : 0.0f;
}

juce::Point<float> EqOverlay::bandHandlePos (int band) const
{
    const auto& b = bands[(size_t) band];
    // The handle's height comes from the combined response at its cutoff, not from its own gain,
    // so it always sits on the drawn curve.
    return { cutoffToX (b.cutoff), dbToY (responseDbAt (Equalizer::cutoffHzFromControl (b.cutoff))) };
}

// Returns the nearest handle within 10 * scale px, or -1. On an exact tie the lower index wins
// because the comparison is strict.
int EqOverlay::hitTestBand (juce::Point<float> p) const
{
    int best = -1;
    float bestDistance = 10.0f * scale;
    for (int i = 0; i < 4; ++i)
    {
        const float d = bandHandlePos (i).getDistanceFrom (p);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

EqOverlay::FooterLayout EqOverlay::computeFooterLayout() const
{
    FooterLayout l;
    const auto f = footerArea();
    const float s = scale;
    const int p = juce::roundToInt (juce::jmax (s, 0.5f) * 8.33f / 2.0f);
    const int w = getWidth();
    int x = p;
    // take hands out consecutive slots from left to right. Each slot is clipped to the width still
    // left, so a narrow footer shrinks the later slots to zero width instead of overflowing.
    auto take = [&] (int wanted) {
        const int width = juce::jlimit (0, juce::jmax (0, w - x), wanted);
        juce::Rectangle<int> r (x, f.getY(), width, f.getHeight());
        x += width;
        return r;
    };
    l.icon = take (juce::jmin (w - p, f.getHeight()));
    // The unnamed take calls reserve gaps between the fields.
    take (juce::roundToInt (4.0f * s));
    l.freq = take (juce::roundToInt (38.0f * s));
    take (juce::roundToInt (6.0f * s));
    l.gain = take (juce::roundToInt (38.0f * s));
    take (juce::roundToInt (6.0f * s));
    l.q = take (juce::roundToInt (38.0f * s));
    const auto captionFont = drawing::makeFont (UI::Typography::Size::Caption, s);
    // The knob is placed after the right edge of the widest Q text, "18.00" (the top of the
    // range), centred in the Q slot, plus a 20 * scale gap. Its position is not clipped by take.
    const float e = (float) l.q.getCentreX() + drawing::measureTextWidth (captionFont, "18.00") * 0.5f;
    l.knob = { juce::roundToInt (20.0f * s + e), f.getY(), f.getHeight(), f.getHeight() };
    return l;
}

// Places the footer children and scales them, then refreshes their text so it matches the new
// layout.
void EqOverlay::resized()
{
    const auto l = computeFooterLayout();
    freqReadout.setBounds (l.freq);
    gainReadout.setBounds (l.gain);
    qReadout.setBounds (l.q);
    qKnob.setBounds (l.knob);
    qKnob.setKnobScale (scale);
    for (auto* r : { &freqReadout, &gainReadout, &qReadout })
    {
        r->setScale (scale);
        r->setValueOffsetY (juce::roundToInt (2.0f * scale));
    }
    refreshFooterFields();
}

void EqOverlay::refreshFooterFields()
{
    // With no selection, all four footer controls are hidden and nothing else is updated.
    const bool any = selected >= 0;
    for (juce::Component* c : { (juce::Component*) &freqReadout, (juce::Component*) &gainReadout, (juce::Component*) &qReadout,
                                (juce::Component*) &qKnob })
        c->setVisible (any);
    if (! any)
        return;
    const auto& b = bands[(size_t) selected];
    freqReadout.setValueText (frequencyText (Equalizer::cutoffHzFromControl (b.cutoff)));
    gainReadout.setValueText (juce::String (Equalizer::bellGainDbFromControl (b.gain), 1) + " dB");
    // Only bells have a gain to type; for pass filters the gain readout is display only.
    gainReadout.setEditable (b.type == Equalizer::BellBand);
    qReadout.setValueText (juce::String (Equalizer::sanitizeQ (b.q), 2));
    refreshFooterSelection();
    // Only the footer is repainted; the band-type icon is drawn in paint.
    repaint (footerArea());
}

void EqOverlay::refreshFooterSelection()
{
    // While the knob is taking typed input, its text is shown in the Q readout, which highlights
    // when the knob has focus.
    qReadout.setCompanionTypedText (qKnob.isTyping() ? qKnob.valueTextForDisplay() : juce::String());
    qReadout.setCompanionSelected (qKnob.hasKeyboardFocus (false));
}

// The index is not bounds-checked; callers pass a valid band. The knob is synced silently so it
// does not re-report the band's Q.
void EqOverlay::selectBand (int band)
{
    selected = band;
    syncingKnob = true;
    qKnob.setValue (bands[(size_t) band].q, juce::dontSendNotification);
    syncingKnob = false;
    refreshFooterFields();
}

void EqOverlay::applyTypedBandValue (float cutoff, float gain)
{
    // Without an onBandChanged handler, typed values are dropped and the band is left untouched.
    if (selected < 0 || ! onBandChanged)
        return;
    auto& b = bands[(size_t) selected];
    b.cutoff = clampCutoffWithNeighbours (selected, cutoff);
    // Non-bell bands always keep zero gain.
    b.gain = b.type == Equalizer::BellBand ? juce::jlimit (-1.0f, 1.0f, gain) : 0.0f;
    onBandChanged (selected, b.cutoff, b.gain);
    refreshFooterFields();
    repaint();
}

void EqOverlay::mouseMove (const juce::MouseEvent& e)
{
    const int hit = hitTestBand (e.position);
    // Hover state changes trigger a repaint, because hovered handles are drawn larger.
    setMouseCursor (hit >= 0 ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
    if (hit != hovered)
    {
        hovered = hit;
        repaint();
    }
}

void EqOverlay::mouseExit (const juce::MouseEvent&)
{
    // A handle being dragged keeps its hover highlight when the pointer leaves the component.
    if (dragged < 0 && hovered >= 0)
    {
        hovered = -1;
        repaint();
    }
}

void EqOverlay::mouseDown (const juce::MouseEvent& e)
{
    const int hit = hitTestBand (e.position);
    if (hit < 0)
        return;
    dragged = hovered = hit;
    const auto& b = bands[(size_t) hit];
    // Vertical drags move gain on bells and Q on pass filters, so the starting value is taken in
    // whichever unit applies, both in -1 .. 1.
    dragStartValue = b.type == Equalizer::BellBand ? b.gain : qToBipolar (b.q);
    pressPosition = e.position;
    // The drag stays inactive until the pointer passes the dead zone in mouseDrag, so a plain
    // click cannot nudge the band.
    dragLive = false;
    selectBand (hit);
    if (onDragStart)
        onDragStart (hit);
    repaint();
}

void EqOverlay::mouseDrag (const juce::MouseEvent& e)
{
    if (dragged < 0)
        return;
    // The dead zone is 3 * scale px from the press point and applies only before the drag first
    // goes live.
    if (! dragLive && e.position.getDistanceFrom (pressPosition) <= 3.0f * scale)
        return;
    dragLive = true;
    auto& b = bands[(size_t) dragged];
    b.cutoff = clampCutoffWithNeighbours (dragged, xToCutoff (e.position.x));
    const float r = graphArea().getHeight() * 0.5f;
    // The vertical offset is measured from the press point: moving up by half the graph height
    // adds 1. With r = 84, dragging up 42 px from 0 gives 0.5.
    float v = dragStartValue;
    if (r > 0.0f)
        v = juce::jlimit (-1.0f, 1.0f, dragStartValue + (pressPosition.y - e.position.y) / r);
    if (b.type == Equalizer::BellBand)
    {
        // Gains within 0.05 dB of flat snap to exactly zero, so the user can return a bell to
        // flat.
        b.gain = std::abs (Equalizer::bellGainDbFromControl (v)) <= 0.05f ? 0.0f : v;
        if (onBandChanged)
            onBandChanged (dragged, b.cutoff, b.gain);
    }
    else
    {
        b.q = bipolarToQ (v);
        syncingKnob = true;
        qKnob.setValue (b.q, juce::dontSendNotification);
        syncingKnob = false;
        if (onBandChanged)
            onBandChanged (dragged, b.cutoff, 0.0f);
        if (onQChanged)
            onQChanged (dragged, b.q);
    }
    if (dragged == selected)
        refreshFooterFields();
    repaint();
}

void EqOverlay::mouseUp (const juce::MouseEvent& e)
{
    // Drag state is cleared before mouseMove so hover and cursor are recomputed as they would be
    // for a plain move. onDragEnd comes last.
    const int was = dragged;
    dragged = -1;
    dragLive = false;
    mouseMove (e);
    if (was >= 0 && onDragEnd)
        onDragEnd (was);
}

// The band type is kept. The cutoff is re-clamped, so a low-pass is capped by the current ceiling.
// Only onBandReset fires; onBandChanged and onQChanged do not.
void EqOverlay::resetBand (int band)
{
    auto& b = bands[(size_t) band];
    const auto initial = initialBand (band);
    b.cutoff = clampCutoffForBandType (band, initial.cutoff);
    b.gain = 0.0f;
    b.q = 0.707f;
    if (onBandReset)
        onBandReset (band);
}

void EqOverlay::mouseDoubleClick (const juce::MouseEvent& e)
{
    // On a handle only that band returns to its start; on empty graph space all of them do.
    const int hit = hitTestBand (e.position);
    if (onDragStart)
        onDragStart (hit >= 0 ? hit : selected);
    if (hit >= 0)
        resetBand (hit);
    else
        for (int i = 0; i < 4; ++i)
            resetBand (i);
    if (onDragEnd)
        onDragEnd (hit >= 0 ? hit : selected);
    // Re-syncs the knob and footer with the reset values.
    if (selected >= 0)
        selectBand (selected);
    repaint();
}

void EqOverlay::rebuildResponsePathIfNeeded()
{
    const auto area = graphArea();
    // The cache key is the sample rate, the graph area, the scale and every band value; a match
    // skips the rebuild.
    bool stale = pathRate != sampleRate || pathArea != area || pathScale != scale;
    for (size_t i = 0; i < 4 && ! stale; ++i)
        stale = differs (bands[i], pathBands[i]);
    if (! stale)
        return;
    pathBands = bands;
    pathRate = sampleRate;
    pathArea = area;
    pathScale = scale;
    responsePath.clear();
    // Four samples per pixel plus one endpoint, so a 400 px graph gives 1601 points spread evenly
    // over 0 .. maxCutoff.
    const int count = 4 * (int) std::floor (area.getWidth()) + 1;
    const float m = maxCutoff();
    for (int i = 0; i < count; ++i)
    {
        const float c = count > 1 ? m * (float) i / (float) (count - 1) : 0.0f;
        const juce::Point<float> p (cutoffToX (c), dbToY (responseDbAt (Equalizer::cutoffHzFromControl (c))));
        if (i == 0)
            responsePath.startNewSubPath (p);
        else
            responsePath.lineTo (p);
    }
}

void EqOverlay::paint (juce::Graphics& g)
{
    const auto area = graphArea();
    if (getWidth() <= 0 || area.getHeight() <= 0.0f)
        return;
    const float sp = juce::jmax (scale, 0.5f);
    const float m = maxCutoff();
    const float x0 = cutoffToX (0.0f), x1 = cutoffToX (m);
    {
        juce::Graphics::ScopedSaveState save (g);
        // The clip spans the plotted columns with 1.5 * sp of vertical slack, so strokes along the
        // top and bottom edges are not cut in half.
        g.reduceClipRegion (juce::Rectangle<float> (x0, area.getY() - 1.5f * sp, x1 - x0, area.getHeight() + 3.0f * sp).toNearestInt());

        g.setColour (juce::Colours::white.withAlpha (0.25f));
        // Lines at 1..9 times each decade, kept only between 20 Hz and 20 kHz and below the cutoff
        // ceiling.
        for (float decade = 10.0f; decade <= 10000.0f; decade *= 10.0f)
            for (int k = 1; k <= 9; ++k)
            {
                const float hz = decade * (float) k;
                if (hz < 20.0f || hz > 20000.0f || Spectrum::frequencyToX (hz) > m)
                    continue;
                const float x = cutoffToX (Spectrum::frequencyToX (hz));
                g.drawLine (x, area.getY() + 0.25f, x, area.getBottom() - 0.25f, 0.5f);
            }
        // The 0 dB line is left out here and drawn brighter after the spectrum.
        for (float db : { -10.0f, -5.0f, 5.0f, 10.0f })
            g.drawLine (x0, dbToY (db), x1, dbToY (db), 0.5f);
        // Top, left and right borders are drawn; there is no bottom border.
        g.drawLine (x0, area.getY(), x1, area.getY(), 0.5f);
        g.drawLine (x0, area.getY(), x0, area.getBottom(), 0.5f);
        g.drawLine (x1, area.getY(), x1, area.getBottom(), 0.5f);

        // The grid's scales: a few frequencies along the bottom, the gain lines at the left.
        const auto gridFont = drawing::makeFont (UI::Typography::Size::Caption, scale);
        const float th = gridFont.getHeight();
        g.setFont (gridFont);
        g.setColour (juce::Colours::white.withAlpha (0.5f));
        static const std::pair<float, const char*> frequencyMarks[] = { { 100.0f, "100 Hz" }, { 1000.0f, "1 kHz" }, { 10000.0f, "10 kHz" } };
        static const std::pair<float, const char*> gainMarks[] = { { 10.0f, "+10 dB" }, { -10.0f, "-10 dB" } };
        for (const auto& [hz, text] : frequencyMarks)
        {
            // Labels beyond the sample-rate ceiling would fall outside the plot, so they are
            // skipped.
            if (Spectrum::frequencyToX (hz) > m)
                continue;
            const float x = cutoffToX (Spectrum::frequencyToX (hz)) + 2.0f * sp;
            g.drawText (text, juce::Rectangle<float> (x, area.getBottom() - th - 1.0f * sp, 60.0f * sp, th), juce::Justification::centredLeft, false);
        }
        for (const auto& [db, text] : gainMarks)
            g.drawText (text, juce::Rectangle<float> (x0 + 2.0f * sp, dbToY (db) - th, 60.0f * sp, th), juce::Justification::centredLeft, false);

        // A spectrum needs two bins to interpolate between; fewer draws nothing.
        const int bins = (int) spectrum.size();
        const int columns = (int) std::floor (area.getWidth());
        if (bins >= 2 && columns > 1)
        {
            std::vector<float> ys ((size_t) columns + 1);
            // The bins are assumed to run evenly from DC to Nyquist. With 44100 Hz and 1025 bins,
            // each bin is about 21.5 Hz.
            const double binHz = spectrumRate / (2.0 * (bins - 1));
            for (int c = 0; c <= columns; ++c)
            {
                const float hz = Spectrum::xToFrequency (m * (float) c / (float) columns);
                const double idx = binHz > 0.0 ? (double) hz / (double) binHz : 0.0;
                // lo is capped at bins - 2 so that lo + 1 is always a valid index. Frequencies
                // past the last bin are clamped to it through frac.
                const int lo = juce::jlimit (0, bins - 2, (int) std::floor (idx));
                const float frac = (float) juce::jlimit (0.0, 1.0, idx - lo);
                float d = spectrum[(size_t) lo] + (spectrum[(size_t) lo + 1] - spectrum[(size_t) lo]) * frac;
                // Non-finite bins are drawn at the -96 dB floor.
                if (! std::isfinite (d))
                    d = -96.0f;
                // -96 dB maps to 95% of the way down the graph and 0 dB to 5% from its top; louder
                // values go above that.
                ys[(size_t) c] = area.getY() + 0.95f * area.getHeight() - (d + 96.0f) / 96.0f * 0.9f * area.getHeight();
            }
            // Three passes of a 1-4-6-4-1 binomial blur, with the ends clamped. Each pass reads a
            // copy of the previous result.
            for (int pass = 0; pass < 3; ++pass)
            {
                auto src = ys;
                const int last = columns;
                for (int c = 0; c <= last; ++c)
                {
                    auto at = [&] (int i) { return src[(size_t) juce::jlimit (0, last, i)]; };
                    ys[(size_t) c] = (at (c - 2) + 4.0f * at (c - 1) + 6.0f * at (c) + 4.0f * at (c + 1) + at (c + 2)) / 16.0f;
                }
            }
            juce::Path fill;
            auto xAt = [&] (int c) { return cutoffToX (m * (float) c / (float) columns); };
            fill.startNewSubPath (xAt (0), area.getBottom());
            fill.lineTo (xAt (0), ys[0]);
            for (int c = 1; c <= columns; ++c)
            {
                const float mx = (xAt (c - 1) + xAt (c)) * 0.5f, my = (ys[(size_t) c - 1] + ys[(size_t) c]) * 0.5f;
                // Each sample is used as a control point and each midpoint between samples as an
                // end point, which gives a smooth curve through the data.
                fill.quadraticTo (xAt (c - 1), ys[(size_t) c - 1], mx, my);
            }
            fill.lineTo (xAt (columns), ys[(size_t) columns]);
            fill.lineTo (xAt (columns), area.getBottom());
            fill.closeSubPath();
            g.setColour (UI::kStrokeSoft.withMultipliedAlpha (0.2f / UI::kStrokeSoft.getFloatAlpha()).withAlpha (0.2f));
            g.fillPath (fill);
        }

        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.drawLine (x0, dbToY (0.0f), x1, dbToY (0.0f), 0.5f);

        // The response path is rebuilt only when its cache key has changed.
        rebuildResponsePathIfNeeded();
        g.setColour (UI::kAccent.withAlpha (0.75f));
        g.strokePath (responsePath, juce::PathStrokeType (1.5f * sp, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    for (int i = 0; i < 4; ++i)
    {
        const auto c = bandHandlePos (i);
        // Handles that are dragged or hovered are drawn larger. Each one has a soft shadow offset
        // downwards by one scaled pixel.
        const float d = (i == dragged || i == hovered ? 8.33f : 6.33f) * sp;
        g.setColour (juce::Colours::black.withAlpha (0.16f));
        g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (c.translated (0.0f, sp)));
        if (i == selected)
        {
            g.setColour (UI::kAccent);
            g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (c));
        }
        else
        {
            g.setColour (UI::Sculpt::Eq::kHandleRingFill);
            g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (c));
            g.setColour (UI::kAccent);
            g.drawEllipse (juce::Rectangle<float> (d, d).withCentre (c).reduced (0.75f * scale), 1.5f * scale);
        }
    }

    if (selected >= 0)
    {
        const auto l = computeFooterLayout();
        const auto& b = bands[(size_t) selected];
        // A high-pass removes lows, so it shows the low-cut icon; a low-pass shows the high-cut
        // icon.
        const juce::Drawable* icon = b.type == Equalizer::HighPassBand ? lowCutIcon.get()
                                     : b.type == Equalizer::LowPassBand ? highCutIcon.get()
                                                                        : bellIcon.get();
        if (icon != nullptr && ! l.icon.isEmpty())
            drawing::drawIconCentred (g, *icon, l.icon.toFloat().reduced (3.0f * scale), 0.75f);
    }
}

// Draws a muted leader line from the end of the Q text to the knob. It is drawn over the children,
// so it stays above the readouts.
void EqOverlay::paintOverChildren (juce::Graphics& g)
{
    if (selected < 0 || qKnob.getWidth() <= 0)
        return;
    const auto l = computeFooterLayout();
    const auto captionFont = drawing::makeFont (UI::Typography::Size::Caption, scale);
    const auto qText = qReadout.getValueText();
    const bool bracketed = qReadout.isEditable() && (qReadout.hasKeyboardFocus (false) || qKnob.hasKeyboardFocus (false));
    // When the Q field is being edited its text is wider with brackets, so the line starts further
    // right.
    const float half = drawing::measureTextWidth (captionFont, bracketed ? "[ " + qText + " ]" : qText) * 0.5f;
    const float from = (float) l.q.getCentreX() + half + 2.0f * scale;
    const float to = (float) qKnob.getX() - 3.0f * scale;
    // Nothing is drawn when the knob leaves no room after the text.
    if (to - from <= 0.0f)
        return;
    // The line sits at a quarter of the slot height below the readout's value offset, in line with
    // the value text.
    const float y = (float) l.q.getY() + (float) juce::roundToInt (2.0f * scale) + (float) (l.q.getHeight() / 2) * 0.5f;
    g.setColour (UI::kTextMuted.withAlpha (0.5f));
    g.drawLine (from, y, to, y, 1.0f);
}
} // namespace gui
