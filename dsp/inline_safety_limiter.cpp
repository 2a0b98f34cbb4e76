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
        const int n = buffer.getNumSamples();
        if (channels == 2)
        {
            // Both channels in one loop: the envelope is a serial recursion, and two
            // independent ones keep the pipeline busy. The arithmetic is unchanged.
            float* l = buffer.getWritePointer (0);
            float* r = buffer.getWritePointer (1);
            float el = envelopes[0], er = envelopes[1];
            // A quiet block (every |x| <= 0.9, envelopes not above 0.98) keeps the envelopes at
            // or below 0.98, so the gain is 1 and the knee is never reached: the samples stay
            // as they are and only the envelopes move, by the same arithmetic.
            const auto rangeL = juce::FloatVectorOperations::findMinAndMax (l, n);
            const auto rangeR = juce::FloatVectorOperations::findMinAndMax (r, n);
            const bool quiet = el <= 0.98f && er <= 0.98f && rangeL.getStart() >= -0.9f && rangeL.getEnd() <= 0.9f
                               && rangeR.getStart() >= -0.9f && rangeR.getEnd() <= 0.9f;
            if (quiet)
            {
                for (int i = 0; i < n; ++i)
                {
                    const float al = std::abs (l[i]), ar = std::abs (r[i]);
                    el += (al > el ? c.attack : c.release) * (al - el);
                    er += (ar > er ? c.attack : c.release) * (ar - er);
                }
            }
            else
            {
                for (int i = 0; i < n; ++i)
                {
                    l[i] = processSample (el, c, l[i]);
                    r[i] = processSample (er, c, r[i]);
                }
            }
            envelopes = { std::isfinite (el) ? el : 0.5f, std::isfinite (er) ? er : 0.5f };
            return;
        }
        for (int ch = 0; ch < channels; ++ch)
        {
            float* d = buffer.getWritePointer (ch);
            float& env = envelopes[(size_t) ch];
            for (int i = 0; i < n; ++i)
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
