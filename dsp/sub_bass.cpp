#include "dsp/sub_bass.h"

#include <limits>

namespace SubBass
{
SubCoefficients SubCoefficients::make (float decayMs, double sampleRate)
{
    const double decay = (double) clampDecayMs (decayMs) / 1000.0;
    return { DspMath::coef (0.005, sampleRate), decay > 0.0 ? DspMath::coef (decay, sampleRate) : 1.0f,
             DspMath::coef (0.002, sampleRate) };
}

TransientCoefficients TransientCoefficients::make (double r)
{
    using DspMath::coef;
    return { coef (0.0002, r), coef (0.0003, r), coef (0.020, r), coef (0.015, r),
             coef (0.003, r),  coef (0.002, r),  coef (0.035, r) };
}

void applySub (juce::AudioBuffer<float>& buffer, float mix, float tuneHz, float decayMs, double sampleRate)
{
    const float m = clampMix (mix);
    if (! (m > 0.0001f) || ! (sampleRate > 0.0))
        return;
    const auto c = SubCoefficients::make (decayMs, sampleRate);
    const float increment = (float) ((double) clampTuneHz (tuneHz) / sampleRate);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        SubState s;
        float* d = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            d[i] = processSub (s, c, d[i], m, increment);
    }
}

void applyTransient (juce::AudioBuffer<float>& buffer, float amount, double sampleRate)
{
    const float t = clampTransient (amount);
    if (! (std::abs (t) > 0.0001f) || ! (sampleRate > 0.0))
        return;
    const auto c = TransientCoefficients::make (sampleRate);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        TransientState s;
        float* d = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            d[i] = processTransient (s, c, d[i], t);
    }
}
} // namespace SubBass

//==============================================================================
void SubBassStream::reset()
{
    sub = {};
    shaper = {};
    tuneStarted = { false, false };
    smoothedMix = smoothedTransient = 0.0f;
    holdOff = 0;
}

void SubBassStream::process (juce::AudioBuffer<float>& buffer, float mix, float tuneHz, float decayMs,
                             float transient, double sampleRate)
{
    const int n = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (n < 1 || channels < 1 || ! (sampleRate > 0.0))
        return;

    const float k = DspMath::coef (0.03, sampleRate);
    const float transientTarget = SubBass::clampTransient (transient);
    if (std::abs (transientTarget) > 0.0001f || std::abs (smoothedTransient) > 0.0001f)
    {
        const auto c = SubBass::TransientCoefficients::make (sampleRate);
        float* data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };
        for (int i = 0; i < n; ++i)
        {
            smoothedTransient += (transientTarget - smoothedTransient) * k;
            const bool shaping = (long long) i + holdOff >= 0;
            for (int ch = 0; ch < channels; ++ch)
            {
                // The followers always run; only the gain waits out the hold-off.
                const float shaped = SubBass::processTransient (shaper[(size_t) ch], c, data[ch][i], smoothedTransient);
                if (shaping)
                    data[ch][i] = shaped;
            }
        }
    }
    // Saturates instead of wrapping on a voice that rings for hours.
    holdOff = holdOff > std::numeric_limits<int>::max() - n ? std::numeric_limits<int>::max() : holdOff + n;

    const float mixTarget = SubBass::clampMix (mix);
    if (mixTarget > 0.0001f || smoothedMix > 0.0001f)
    {
        const auto c = SubBass::SubCoefficients::make (decayMs, sampleRate);
        const float tuneTarget = SubBass::clampTuneHz (tuneHz);
        for (int ch = 0; ch < channels; ++ch)
        {
            if (! tuneStarted[(size_t) ch])
            {
                smoothedTune = tuneTarget;
                tuneStarted[(size_t) ch] = true;
            }
        }
        float* data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };
        float incrementTune = std::numeric_limits<float>::quiet_NaN(), increment = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            smoothedMix += (mixTarget - smoothedMix) * k;
            smoothedTune += (tuneTarget - smoothedTune) * k;
            if (! (smoothedTune == incrementTune)) // a settled tune divides once per block
            {
                incrementTune = smoothedTune;
                increment = (float) ((double) smoothedTune / sampleRate);
            }
            for (int ch = 0; ch < channels; ++ch)
                data[ch][i] = SubBass::processSub (sub[(size_t) ch], c, data[ch][i], smoothedMix, increment);
        }
    }

    for (size_t ch = 0; ch < 2; ++ch)
    {
        if (! sub[ch].isFinite())
            sub[ch] = {};
        if (! shaper[ch].isFinite())
            shaper[ch] = {};
    }
    if (! std::isfinite (smoothedMix) || ! std::isfinite (smoothedTune) || ! std::isfinite (smoothedTransient))
        reset();
}
