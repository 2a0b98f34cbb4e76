#include "dsp/inline_safety_limiter.h"

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace InlineSafetyLimiter
{
Coefficients Coefficients::make (double sampleRate)
{
    return { DspMath::coef (0.0005, sampleRate), DspMath::coef (0.05, sampleRate) };
}

namespace
{
    // Samples a stretch is checked for quietness over: short enough that one loud attack
    // sends little of the block down the full path.
    constexpr int kStretch = 64;

    // A stretch is quiet when every |x| <= 0.9 and the envelope starts at or below 0.98: the
    // envelope then stays at or below 0.98, so the gain is 1 and the knee is never reached.
    // The samples stay as they are and only the envelope moves, by the same arithmetic.
    bool quiet (const float* d, int n, float env)
    {
        if (! (env <= 0.98f))
            return false;
        const auto range = juce::FloatVectorOperations::findMinAndMax (d, n);
        return range.getStart() >= -0.9f && range.getEnd() <= 0.9f;
    }

#if defined(__SSE2__)
    // processSample for left and right in two lanes, branch-free: the envelope is a serial
    // recursion, and two independent ones keep the pipeline busy. For a single channel
    // both lanes carry it and the left one is kept.
    void runLanes (float* l, float* r, int n, const Coefficients& c, float& el, float& er, bool onlyEnvelope)
    {
        const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 attack = _mm_set1_ps (c.attack), release = _mm_set1_ps (c.release), threshold = _mm_set1_ps (0.98f);
        __m128 env = _mm_setr_ps (el, er, 0.0f, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            const __m128 x = _mm_unpacklo_ps (_mm_load_ss (l + i), _mm_load_ss (r + i));
            const __m128 ax = _mm_and_ps (x, signMask);
            env = _mm_add_ps (env, _mm_mul_ps (DspMath::selectLanes (_mm_cmpgt_ps (ax, env), attack, release), _mm_sub_ps (ax, env)));
            if (onlyEnvelope)
                continue;
            const __m128 y = DspMath::selectLanes (_mm_cmpgt_ps (env, threshold), _mm_mul_ps (x, _mm_div_ps (threshold, env)), x);
            const __m128 out = DspMath::softClipWide (y, 0.9f);
            _mm_store_ss (r + i, _mm_shuffle_ps (out, out, 1));
            _mm_store_ss (l + i, out);
        }
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, env);
        el = lanes[0];
        er = lanes[1];
    }
#endif

    // Without keepEnvelope (a whole buffer, whose envelope is dropped afterwards) the
    // envelope of quiet stretches is caught up only when a loud stretch needs it: a quiet
    // stretch leaves it at or below 0.98, all that the next quietness test asks.
    void runPair (float* l, float* r, int n, const Coefficients& c, float& el, float& er, bool keepEnvelope)
    {
        int pending = -1; // start of the quiet stretches whose envelope is not caught up yet
        for (int start = 0; start < n; start += kStretch)
        {
            const int len = std::min (kStretch, n - start);
            const bool caughtUp = pending < 0;
            const bool stretchQuiet = quiet (l + start, len, caughtUp ? el : 0.98f)
                                      && (r == l || quiet (r + start, len, caughtUp ? er : 0.98f));
            if (stretchQuiet && ! keepEnvelope)
            {
                pending = pending >= 0 ? pending : start;
                continue;
            }
            const int from = pending >= 0 ? pending : start;
            pending = -1;
#if defined(__SSE2__)
            if (from < start)
                runLanes (l + from, r + from, start - from, c, el, er, true);
            runLanes (l + start, r + start, len, c, el, er, stretchQuiet);
#else
            juce::ignoreUnused (stretchQuiet);
            for (int i = from; i < start + len; ++i)
            {
                const bool wasQuiet = i < start;
                const float yl = processSample (el, c, l[i]);
                if (! wasQuiet)
                    l[i] = yl;
                if (r != l)
                {
                    const float yr = processSample (er, c, r[i]);
                    if (! wasQuiet)
                        r[i] = yr;
                }
            }
#endif
        }
    }

    void run (juce::AudioBuffer<float>& buffer, double sampleRate, std::array<float, 2>& envelopes, bool keepEnvelope)
    {
        if (! (sampleRate > 0.0))
            return;
        const auto c = Coefficients::make (sampleRate);
        const int channels = std::min (buffer.getNumChannels(), 2);
        const int n = buffer.getNumSamples();
        if (channels == 2)
        {
            float el = envelopes[0], er = envelopes[1];
            runPair (buffer.getWritePointer (0), buffer.getWritePointer (1), n, c, el, er, keepEnvelope);
            envelopes = { std::isfinite (el) ? el : 0.5f, std::isfinite (er) ? er : 0.5f };
            return;
        }
        if (channels == 1)
        {
            float env = envelopes[0], unused = envelopes[0];
            float* d = buffer.getWritePointer (0);
            runPair (d, d, n, c, env, unused, keepEnvelope);
            envelopes[0] = std::isfinite (env) ? env : 0.5f;
        }
    }
} // namespace

void apply (juce::AudioBuffer<float>& buffer, double sampleRate)
{
    std::array<float, 2> envelopes { 0.5f, 0.5f };
    run (buffer, sampleRate, envelopes, false);
}
} // namespace InlineSafetyLimiter

void InlineSafetyLimiterStream::process (juce::AudioBuffer<float>& buffer, double sampleRate)
{
    InlineSafetyLimiter::run (buffer, sampleRate, envelopes, true);
}
