#include "dsp/inline_safety_limiter.h"

namespace InlineSafetyLimiter
{
Coefficients Coefficients::make (double sampleRate)
{
    return { DspMath::coef (0.0005, sampleRate), DspMath::coef (0.05, sampleRate) };
}

namespace
{
    void run (juce::AudioBuffer<float>& buffer, double sampleRate, std::array<float, 2>& envelopes)
    {
        if (! (sampleRate > 0.0))
            return;
        const auto c = Coefficients::make (sampleRate);
        const int channels = std::min (buffer.getNumChannels(), 2);
        for (int ch = 0; ch < channels; ++ch)
        {
            float* d = buffer.getWritePointer (ch);
            float& env = envelopes[(size_t) ch];
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                d[i] = processSample (env, c, d[i]);
            if (! std::isfinite (env))
                env = 0.5f;
        }
    }
} // namespace

void apply (juce::AudioBuffer<float>& buffer, double sampleRate)
{
    std::array<float, 2> envelopes { 0.5f, 0.5f };
    run (buffer, sampleRate, envelopes);
}
} // namespace InlineSafetyLimiter

void InlineSafetyLimiterStream::process (juce::AudioBuffer<float>& buffer, double sampleRate)
{
    InlineSafetyLimiter::run (buffer, sampleRate, envelopes);
}
