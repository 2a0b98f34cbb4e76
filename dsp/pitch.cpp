/*
 * Converts between semitones, MIDI notes, hertz and display labels, and resamples audio offline
 * along a semitone curve. Stretcher::process moves a fractional read position through the input
 * and linearly interpolates each channel into the stretcher's own output vectors. apply then
 * copies that result back into the buffer, resized to the produced length. The output vectors
 * persist between calls, so their storage is reused.
 */
#include "dsp/pitch.h"

#include "dsp/dsp_config.h"

#include <cmath>
#include <limits>

namespace Pitch
{
float clampSemitones (float semitones)
{
    // A non-finite input becomes 0 semitones instead of being clamped.
    if (! std::isfinite (semitones))
        return 0.0f;
    return juce::jlimit (DspConfig::Pitch::kMinSemitones, DspConfig::Pitch::kMaxSemitones, semitones);
}

float midiToHz (float midiNote)
{
    // Equal temperament from A4: note 69 gives 440 Hz and note 81 gives 880 Hz.
    return 440.0f * std::exp2 ((midiNote - 69.0f) / 12.0f);
}

juce::String relativeSemitoneLabel (int semitones)
{
    if (semitones == 0)
        return "ROOT";
    return juce::String (semitones > 0 ? "+ " : "- ") + juce::String (std::abs (semitones));
}

juce::String relativeHzLabel (float hz)
{
    // At 1 kHz and above, two decimals are trimmed, so 1500 gives + 1.5 kHz and 2000 gives + 2
    // kHz. Anything that rounds to 0 Hz, small negatives included, is returned without a sign.
    const float a = std::abs (hz);
    juce::String text;
    if (a >= 1000.0f)
    {
        text = juce::String (a / 1000.0f, 2);
        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        text << " kHz";
    }
    else
    {
        text = juce::String ((int) std::nearbyint (a)) + " Hz";
    }
    if (text == "0 Hz")
        return text;
    return juce::String (hz > 0.0f ? "+ " : "- ") + text;
}

void Stretcher::apply (juce::AudioBuffer<float>& buffer, float semitones, double /*sampleRate*/,
                       const std::vector<float>& curve, bool quantize, bool curveIsFlat)
{
    const int numChannels = buffer.getNumChannels();
    const int produced = process (buffer.getArrayOfReadPointers(), numChannels, buffer.getNumSamples(), semitones,
                                  curve, quantize, curveIsFlat);
    if (produced < 0)
        return;
    // The resize comes only after process has read the input, because the buffer's own samples are
    // that input. The copy then overwrites whatever the resize left.
    buffer.setSize (numChannels, produced, false, false, true);
    for (int ch = 0; ch < numChannels; ++ch)
        buffer.copyFrom (ch, 0, outputs[(size_t) ch].data(), produced);
}

int Stretcher::process (const float* const* input, int numChannels, int n, float semitones,
                        const std::vector<float>& curve, bool quantize, bool curveIsFlat)
{
    bool flat = curveIsFlat || curve.empty();
    if (! flat)
    {
        flat = true;
        for (float v : curve)
            if (! (std::abs (v) < 0.001f))
            {
                flat = false;
                break;
            }
    }
    if (! std::isfinite (semitones))
        semitones = 0.0f;
    // Returning -1 leaves the caller's buffer untouched. That happens when there is no transpose
    // and no curve, or when there are too few samples to interpolate.
    if (std::abs (semitones) < 0.001f && flat)
        return -1;
    if (numChannels < 1 || n < 2)
        return -1;

    // A curve of one value gives the same semitones everywhere: no lookup per sample.
    const int curveLength = (int) curve.size();
    bool constant = true;
    float lowest = curveLength > 0 ? curve[0] : 0.0f;
    for (int i = 1; i < curveLength; ++i)
    {
        constant = constant && curve[(size_t) i] == curve[0];
        lowest = std::min (lowest, curve[(size_t) i]);
    }
    auto valueAt = [&] (int i) {
        return std::isfinite (curve[(size_t) i]) ? curve[(size_t) i] + semitones : semitones;
    };
    const float constantValue = curveLength > 0 ? valueAt (0) : semitones;

    if ((int) outputs.size() < numChannels)
        outputs.resize ((size_t) numChannels);
    // The slowest rate on the curve bounds the length: one reservation, no growth.
    const float slowest = std::isfinite (lowest) ? std::min (lowest + semitones, semitones) : semitones;
    // For example, 100 samples with a lowest value of -12 semitones reserve ceil(100 * 2) + 16 =
    // 216.
    const double expected = std::ceil ((double) n * std::exp2 (-std::floor ((double) slowest) / 12.0)) + 16.0;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        outputs[(size_t) ch].clear();
        outputs[(size_t) ch].reserve ((size_t) expected);
    }

    const double last = (double) (n - 1);
    double p = 0.0;
    float previous = std::numeric_limits<float>::quiet_NaN();
    double step = 1.0;
    // The rate at p sets the step to the next read position. At +12 the step is 2, so 9 samples
    // are read at positions 0, 2, 4 and 6, giving 4 output samples; the last input sample is never
    // a read position.
    while (p < last)
    {
        float v = constantValue;
        if (curveLength > 0 && ! constant)
            v = valueAt (juce::jlimit (0, curveLength - 1, (int) std::floor (p / last * (double) (curveLength - 1))));
        if (quantize)
            v = std::round (v); // halves away from zero

        const int i0 = (int) std::floor (p);
        const int i1 = juce::jmin (i0 + 1, n - 1);
        const float frac = (float) (p - (double) i0);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* in = input[ch];
            outputs[(size_t) ch].push_back (in[i0] + (in[i1] - in[i0]) * frac);
        }
        // exp2 runs only when the semitone value changes. previous starts as NaN, which equals
        // nothing, so the first pass always sets step.
        if (! (v == previous))
        {
            previous = v;
            step = std::exp2 ((double) v / 12.0);
        }
        p += step;
    }
    return (int) outputs[0].size();
}
} // namespace Pitch
