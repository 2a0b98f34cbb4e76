/*
 * Draws the filter tab: a type pill and the cutoff and resonance knobs at the right, and the
 * filter's magnitude response plotted to their left on a log-frequency grid spanning ±24 dB. Each
 * knob is bound to its parameter through a KnobAttachment. The cutoff knob shows and accepts Hz by
 * converting through the current type index and sample rate, so a type change repaints that knob
 * as well as the curve. paint samples responseDbAt across the plot width. Each sample rebuilds the
 * biquad coefficients from the stored parameter values and evaluates the transfer function at that
 * frequency.
 */
#include "gui/sculpt/filter_overlay.h"

#include "dsp/biquad_filter.h"
#include "gui/drawing_helpers.h"
#include "gui/widgets/typed_value.h"

#include <cmath>
#include <complex>

namespace gui
{
namespace card_text
{
// From 999.5 Hz up, the value is shown in kHz, with one decimal below 9999.5 Hz and none above,
// and a trailing ".0" is dropped: 1200 gives "1.2 kHz", 2000 gives "2 kHz", 12000 gives "12 kHz".
// Lower values round to whole Hz, so 86.4 gives "86 Hz".
juce::String filterHz (double hz)
{
    if (hz >= 999.5)
    {
        auto text = juce::String (hz / 1000.0, hz >= 9999.5 ? 0 : 1);
        if (text.endsWith (".0"))
            text = text.dropLastCharacters (2);
        return text + " kHz";
    }
    return juce::String (juce::roundToInt (hz)) + " Hz";
}
} // namespace card_text

namespace
{
// Half the plot height in dB: the curve spans -24 to +24 dB and is clamped at both ends.
constexpr float kRangeDb = 24.0f;

// The cutoff control for a typed frequency: the inverse of the control's logarithmic sweep.
std::optional<double> cutoffControlForHz (double hz, int typeIndex, double rate)
{
    const auto t = BiquadFilter::typeFromFilterIndex (typeIndex);
    const double lo = BiquadFilter::minFrequency (t), top = BiquadFilter::topFrequency (t, rate);
    // Rejects zero, negative and NaN input (the negated comparison is true for NaN) and a type
    // whose range is empty, so the typed text is refused.
    if (! (hz > 0.0) || ! (lo < top))
        return std::nullopt;
    // Maps the log of the clamped frequency linearly from [lo, top] onto [-1, 1]. With lo 20 and
    // top 20000, for example, 632 Hz is halfway in log terms and gives 0.
    const double c = 2.0 * (std::log (juce::jlimit (lo, top, hz)) - std::log (lo)) / (std::log (top) - std::log (lo)) - 1.0;
    return juce::jlimit (-1.0, 1.0, c);
}
} // namespace

FilterOverlay::FilterOverlay (juce::AudioProcessorValueTreeState& t, juce::UndoManager* undo, std::function<double()> rate)
    : tree (t), sampleRate (std::move (rate)),
      typeChoice (type, t, "filterType", undo, [this] {
          cutoff.repaint(); // its frequency depends on the type
          repaint();
      })
{
    setTitle ("Filter");
    addAndMakeVisible (type);
    // Both knobs accept typed values, and each value change repaints the curve.
    for (auto* k : { &cutoff, &resonance })
    {
        k->typedEntryEnabled = true;
        k->onValueChange = [this] { repaint(); };
        addAndMakeVisible (k);
    }
    // At its default (cutoff and resonance both centred) the filter is out of the signal path.
    cutoff.valueToText = [this] (double v) {
        // Resonance is read from the tree, so OPEN appears only when the stored pair is neutral.
        if (BiquadFilter::isNeutral ((float) v, sculpt::readParameter (tree, "filterResonance")))
            return juce::String ("OPEN");
        return card_text::filterHz (BiquadFilter::cutoffHzFromControl ((float) v, typeIndex(), sampleRate()));
    };
    cutoff.parseTypedValue = [this] (const juce::String& text) -> std::optional<double> {
        // Typed text is read as Hz and inverted to a control value. A frequency outside the type's
        // range is clamped to it, while text that is not a positive number gives no value.
        if (const auto hz = parseTypedNumber (text))
            return cutoffControlForHz (*hz, typeIndex(), sampleRate());
        return std::nullopt;
    };
    // Resonance shows as the control value times 100: 0.37 shows as "37%", and typing 37 gives
    // back 0.37.
    resonance.valueToText = [] (double v) { return juce::String (juce::roundToInt (v * 100.0)) + "%"; };
    resonance.parseTypedValue = [] (const juce::String& text) -> std::optional<double> {
        if (const auto v = parseTypedNumber (text))
            return *v / 100.0;
        return std::nullopt;
    };
    cutoffAttachment = std::make_unique<sculpt::KnobAttachment> (tree, "filterCutoff", cutoff, undo);
    resonanceAttachment = std::make_unique<sculpt::KnobAttachment> (tree, "filterResonance", resonance, undo);

    // Clicking the pill opens the type menu at the current scale.
    type.onClick = [this] { showTypeMenu(); };
}

FilterOverlay::~FilterOverlay() = default;

void FilterOverlay::setScale (float s)
{
    // An unchanged scale skips the relayout and repaint.
    if (s == scale)
        return;
    scale = s;
    resized();
    repaint();
}

void FilterOverlay::setActive (bool a)
{
    if (a == active)
        return;
    active = a;
    repaint();
}

void FilterOverlay::showTypeMenu()
{
    typeChoice.showMenu (scale, juce::roundToInt (80.0f * scale));
}

// The plot takes the full width minus 106 scaled units for the controls and a 6-unit gap; it
// starts 2 units down and is 6 units shorter, and both sizes floor at zero. At scale 1 in a
// 400×100 box it is 288×94 at (0, 2).
juce::Rectangle<float> FilterOverlay::responseArea() const
{
    const float s = scale;
    const auto b = getLocalBounds().toFloat();
    const float controls = 106.0f * s;
    return { b.getX(), b.getY() + 2.0f * s, juce::jmax (0.0f, b.getWidth() - controls - 6.0f * s),
             juce::jmax (0.0f, b.getHeight() - 6.0f * s) };
}

void FilterOverlay::resized()
{
    // Closes any open type menu so that no menu stays open across a relayout.
    typeChoice.closeMenu();
    const float s = scale;
    cutoff.setKnobScale (s);
    resonance.setKnobScale (s);
    type.setPillScale (s);
    // The type pill over the two knobs, at the right of the response.
    const auto b = getLocalBounds().toFloat();
    const float x = b.getRight() - 102.0f * s;
    const float knobsH = 60.0f * s, pillH = 16.0f * s;
    // Centres the 16-unit pill, a 4-unit gap and the 60-unit knobs vertically, and pins them to
    // the top when the box is shorter than 80 units.
    const float top = b.getY() + juce::jmax (0.0f, (b.getHeight() - knobsH - pillH - 4.0f * s) * 0.5f);
    const int pad = type.getTopPad();
    // The pill is raised and lengthened by its top pad, so its face still starts at top.
    type.setBounds (juce::Rectangle<float> (x + 4.0f * s, top - (float) pad, 94.0f * s, pillH + (float) pad).toNearestInt());
    const float ky = top + pillH + 4.0f * s;
    // Two 45-unit knobs 8 units apart span 98 units, inside the 102 reserved at the right.
    cutoff.setBounds (juce::Rectangle<float> (x, ky, 45.0f * s, knobsH).toNearestInt());
    resonance.setBounds (juce::Rectangle<float> (x + 53.0f * s, ky, 45.0f * s, knobsH).toNearestInt());
}

float FilterOverlay::responseDbAt (float hz) const
{
    const float c = BiquadFilter::sanitizeCutoffValue (sculpt::readParameter (tree, "filterCutoff"));
    const float r = BiquadFilter::sanitizeResonanceValue (sculpt::readParameter (tree, "filterResonance"));
    // A neutral pair takes the filter out of the path, so the response is a flat 0 dB.
    if (BiquadFilter::isNeutral (c, r))
        return 0.0f;
    // Flooring the rate at 8000 Hz keeps a zero or missing rate from producing an empty Nyquist
    // range.
    const double rate = juce::jmax (8000.0, sampleRate());
    const auto k = BiquadFilter::makeCoefficients (BiquadFilter::typeFromFilterIndex (typeIndex()),
                                                   BiquadFilter::cutoffHzFromControl (c, typeIndex(), rate),
                                                   BiquadFilter::resonanceQFromControl (r), 0.0f, rate);
    // Clamps the frequency to [1 Hz, Nyquist] and converts it to radians per sample: 1000 Hz at
    // 48000 gives w ≈ 0.131.
    const double w = juce::MathConstants<double>::twoPi * juce::jlimit (1.0, rate * 0.5, (double) hz) / rate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
    // Evaluates (b0 + b1 z⁻¹ + b2 z⁻²) / (1 + a1 z⁻¹ + a2 z⁻²) at z⁻¹ = e^(-jw), with a0 taken as
    // 1.
    const auto h = ((double) k.b0 + (double) k.b1 * z1 + (double) k.b2 * z2) / (1.0 + (double) k.a1 * z1 + (double) k.a2 * z2);
    // Converts the magnitude to dB, floored at -120 dB when the gain is zero.
    return (float) juce::Decibels::gainToDecibels (std::abs (h), -120.0);
}

void FilterOverlay::paint (juce::Graphics& g)
{
    const float s = scale;
    const auto area = responseArea();
    // Nothing is drawn when the plot is under 8 units in either direction.
    if (area.getWidth() < 8.0f || area.getHeight() < 8.0f)
        return;
    // Maps 20 Hz to 20 kHz logarithmically across the width: 20 Hz lands at the left edge, about
    // 632 Hz at the middle and 20 kHz at the right edge.
    auto xFor = [&] (float hz) { return area.getX() + area.getWidth() * std::log (hz / 20.0f) / std::log (1000.0f); };
    // +24 dB maps to the top, -24 dB to the bottom and 0 dB to the centre; values beyond that
    // range stick to the edges.
    auto yFor = [&] (float db) {
        return area.getCentreY() - juce::jlimit (-kRangeDb, kRangeDb, db) / kRangeDb * area.getHeight() * 0.5f;
    };

    // The grid: 0 dB, ±12 dB, and 100 Hz / 1 kHz / 10 kHz with their labels.
    const auto caption = drawing::makeFont (UI::Typography::Size::Caption, s);
    g.setFont (caption);
    for (const float db : { -12.0f, 0.0f, 12.0f })
    {
        // The 0 dB line is drawn stronger than the ±12 dB lines.
        g.setColour (UI::kStrokeSoft.withAlpha (db == 0.0f ? 0.5f : 0.25f));
        g.drawHorizontalLine (juce::roundToInt (yFor (db)), area.getX(), area.getRight());
    }
    const std::pair<float, const char*> marks[] = { { 100.0f, "100" }, { 1000.0f, "1k" }, { 10000.0f, "10k" } };
    for (const auto& [hz, text] : marks)
    {
        const float x = xFor (hz);
        g.setColour (UI::kStrokeSoft.withAlpha (0.25f));
        g.drawVerticalLine (juce::roundToInt (x), area.getY(), area.getBottom());
        g.setColour (UI::kTextMuted);
        g.drawText (text, juce::Rectangle<float> (x + 2.0f * s, area.getBottom() - caption.getHeight(), 30.0f * s, caption.getHeight()),
                    juce::Justification::centredLeft, false);
    }

    juce::Path curve;
    // One point per 2 scaled units, with at least 2 points; a 288-unit plot at scale 1 gets 144.
    // The scale is floored at 0.5 so that a tiny scale cannot inflate the count.
    const int points = juce::jmax (2, juce::roundToInt (area.getWidth() / (2.0f * juce::jmax (0.5f, s))));
    for (int i = 0; i < points; ++i)
    {
        const float frac = (float) i / (float) (points - 1);
        // Runs the xFor mapping backwards: frac 0 gives 20 Hz, 0.5 about 632 Hz, and 1 gives 20
        // kHz.
        const float hz = 20.0f * std::pow (1000.0f, frac);
        const juce::Point<float> p (area.getX() + area.getWidth() * frac, yFor (responseDbAt (hz)));
        if (i == 0)
            curve.startNewSubPath (p);
        else
            curve.lineTo (p);
    }
    // The curve uses the accent colour only while the overlay is active.
    g.setColour (active ? UI::kAccent : UI::kTextMuted.withAlpha (0.6f));
    g.strokePath (curve, juce::PathStrokeType (juce::jmax (1.0f, 1.5f * s)));
}
} // namespace gui
