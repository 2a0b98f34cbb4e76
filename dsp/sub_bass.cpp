#include "dsp/sub_bass.h"

#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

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

void shapeTransientRun (const float* x, const float* fast, const float* slow, const float* gate, const float* t,
                        float* y, int n)
{
    int i = 0;
#if defined(__SSE2__)
    // The scalar arithmetic of fastLog2, fastExp2 and the gain, lane by lane, in the same
    // order; a group with any value outside the plain range takes the scalar path.
    const __m128 one = _mm_set1_ps (1.0f), epsilon = _mm_set1_ps (0.00001f);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 ratio = _mm_div_ps (_mm_add_ps (_mm_loadu_ps (fast + i), epsilon),
                                         _mm_add_ps (_mm_loadu_ps (slow + i), epsilon));
        if (_mm_movemask_ps (DspMath::isPlainLog2Input (ratio)) != 0xf)
            break;
        const __m128 tv = _mm_loadu_ps (t + i);
        const __m128 positive = _mm_cmpge_ps (tv, _mm_setzero_ps());
        const __m128 g = _mm_or_ps (_mm_and_ps (positive, _mm_mul_ps (_mm_set1_ps (2.2f), tv)), _mm_andnot_ps (positive, tv));
        const __m128 e = _mm_mul_ps (g, DspMath::fastLog2Plain (ratio));
        if (_mm_movemask_ps (DspMath::isPlainExp2Input (e)) != 0xf)
            break;
        const __m128 q = _mm_min_ps (DspMath::fastExp2Plain (e), _mm_set1_ps (14.0f));

        const __m128 cut = _mm_and_ps (_mm_cmplt_ps (tv, _mm_setzero_ps()), _mm_cmplt_ps (q, _mm_set1_ps (0.1f)));
        const __m128 k = _mm_or_ps (_mm_and_ps (cut, _mm_set1_ps (-0.9f)), _mm_andnot_ps (cut, _mm_sub_ps (q, one)));
        const __m128 gc = _mm_min_ps (_mm_max_ps (_mm_loadu_ps (gate + i), _mm_setzero_ps()), one);
        _mm_storeu_ps (y + i, _mm_mul_ps (_mm_loadu_ps (x + i), _mm_add_ps (one, _mm_mul_ps (k, gc))));
        for (int j = i; j < i + 4; ++j)
            y[j] = DspMath::softClip (y[j], 0.85f);
    }
#endif
    for (; i < n; ++i)
        y[i] = shapeTransient (x[i], fast[i], slow[i], gate[i], t[i]);
}

void applyTransient (juce::AudioBuffer<float>& buffer, float amount, double sampleRate)
{
    const float t = clampTransient (amount);
    if (! (std::abs (t) > 0.0001f) || ! (sampleRate > 0.0))
        return;
    const auto c = TransientCoefficients::make (sampleRate);
    constexpr int kRun = 256;
    float amounts[kRun], fast[kRun], slow[kRun], gate[kRun], input[kRun];
    std::fill (amounts, amounts + kRun, t);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        TransientState s;
        float* d = buffer.getWritePointer (ch);
        for (int start = 0; start < buffer.getNumSamples(); start += kRun)
        {
            const int len = std::min (kRun, buffer.getNumSamples() - start);
            for (int i = 0; i < len; ++i)
            {
                input[i] = d[start + i];
                advanceTransient (s, c, input[i]);
                fast[i] = s.fast;
                slow[i] = s.slow;
                gate[i] = s.gate;
            }
            shapeTransientRun (input, fast, slow, gate, amounts, d + start, len);
        }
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

void SubBassStream::settle (float mix, float transient)
{
    shaper = {};
    tuneStarted = { false, false };
    smoothedMix = SubBass::clampMix (mix);
    smoothedTransient = SubBass::clampTransient (transient);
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
        constexpr int kRun = 256;
        float amounts[kRun], fast[2][kRun], slow[2][kRun], gate[2][kRun], input[2][kRun], shaped[kRun];
        for (int start = 0; start < n; start += kRun)
        {
            const int len = std::min (kRun, n - start);
            // The followers always run; only the gain waits out the hold-off.
            for (int i = 0; i < len; ++i)
            {
                smoothedTransient += (transientTarget - smoothedTransient) * k;
                amounts[i] = smoothedTransient;
                for (int ch = 0; ch < channels; ++ch)
                {
                    auto& s = shaper[(size_t) ch];
                    input[ch][i] = data[ch][start + i];
                    SubBass::advanceTransient (s, c, input[ch][i]);
                    fast[ch][i] = s.fast;
                    slow[ch][i] = s.slow;
                    gate[ch][i] = s.gate;
                }
            }
            const int firstShaped = (int) std::clamp (-((long long) start + holdOff), 0LL, (long long) len);
            for (int ch = 0; ch < channels; ++ch)
            {
                SubBass::shapeTransientRun (input[ch], fast[ch], slow[ch], gate[ch], amounts, shaped, len);
                std::copy (shaped + firstShaped, shaped + len, data[ch] + start + firstShaped);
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
#if defined(__SSE2__)
        if (channels == 2)
            loadSubLanes();
#endif
        for (int i = 0; i < n; ++i)
        {
            smoothedMix += (mixTarget - smoothedMix) * k;
            smoothedTune += (tuneTarget - smoothedTune) * k;
            if (! (smoothedTune == incrementTune)) // a settled tune divides once per block
            {
                incrementTune = smoothedTune;
                increment = (float) ((double) smoothedTune / sampleRate);
            }
#if defined(__SSE2__)
            if (channels == 2)
            {
                processSubStereo (data[0] + i, data[1] + i, c, increment);
                continue;
            }
#endif
            for (int ch = 0; ch < channels; ++ch)
                data[ch][i] = SubBass::processSub (sub[(size_t) ch], c, data[ch][i], smoothedMix, increment);
        }
#if defined(__SSE2__)
        if (channels == 2)
            storeSubLanes();
#endif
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

#if defined(__SSE2__)
// SubBass::processSub for left and right in two SSE lanes, every operation the scalar one
// in the same order; the soft clip (rarely reached) lane by lane.
namespace
{
inline __m128 selectLanes (__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}
} // namespace

void SubBassStream::loadSubLanes()
{
    auto pack = [this] (float SubBass::SubState::*field) { return _mm_setr_ps (sub[0].*field, sub[1].*field, 0.0f, 0.0f); };
    lanes.e1 = pack (&SubBass::SubState::e1);
    lanes.e2 = pack (&SubBass::SubState::e2);
    lanes.e3 = pack (&SubBass::SubState::e3);
    lanes.phase = pack (&SubBass::SubState::phase);
    lanes.u = _mm_setr_ps (sub[0].level.u, sub[1].level.u, 0.0f, 0.0f);
}

void SubBassStream::storeSubLanes()
{
    alignas (16) float s[5][4];
    _mm_store_ps (s[0], lanes.e1);
    _mm_store_ps (s[1], lanes.e2);
    _mm_store_ps (s[2], lanes.e3);
    _mm_store_ps (s[3], lanes.phase);
    _mm_store_ps (s[4], lanes.u);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        sub[ch].e1 = s[0][ch];
        sub[ch].e2 = s[1][ch];
        sub[ch].e3 = s[2][ch];
        sub[ch].phase = s[3][ch];
        sub[ch].level.u = s[4][ch];
    }
}

void SubBassStream::processSubStereo (float* left, float* right, const SubBass::SubCoefficients& c, float increment)
{
    const __m128 one = _mm_set1_ps (1.0f), zero = _mm_setzero_ps(), half = _mm_set1_ps (0.5f);
    const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 x = _mm_unpacklo_ps (_mm_load_ss (left), _mm_load_ss (right));
    const __m128 ax = _mm_and_ps (x, signMask);
    lanes.e1 = _mm_add_ps (lanes.e1, _mm_mul_ps (selectLanes (_mm_cmpgt_ps (ax, lanes.e1), _mm_set1_ps (c.attack),
                                                              _mm_set1_ps (c.release)),
                                                 _mm_sub_ps (ax, lanes.e1)));
    lanes.e2 = _mm_add_ps (lanes.e2, _mm_mul_ps (_mm_set1_ps (c.smooth), _mm_sub_ps (lanes.e1, lanes.e2)));
    lanes.e3 = _mm_add_ps (lanes.e3, _mm_mul_ps (_mm_set1_ps (c.smooth), _mm_sub_ps (lanes.e2, lanes.e3)));
    const __m128 room = _mm_max_ps (_mm_sub_ps (_mm_set1_ps (DspMath::kJustBelowOne), ax), zero);
    const __m128 amplitude = _mm_min_ps (room, _mm_mul_ps (_mm_set1_ps (smoothedMix), lanes.e3));

    // DspMath::fastSinTwoPi
    const __m128 truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (lanes.phase));
    const __m128 floored = _mm_sub_ps (truncated, _mm_and_ps (_mm_cmpgt_ps (truncated, lanes.phase), one));
    __m128 p = _mm_sub_ps (_mm_sub_ps (lanes.phase, floored), half);
    const __m128 above = _mm_cmpgt_ps (p, _mm_set1_ps (0.25f));
    const __m128 below = _mm_andnot_ps (above, _mm_cmplt_ps (p, _mm_set1_ps (-0.25f)));
    p = selectLanes (above, _mm_sub_ps (half, p), selectLanes (below, _mm_sub_ps (_mm_set1_ps (-0.5f), p), p));
    const __m128 y = _mm_mul_ps (p, _mm_set1_ps (6.28318531f));
    const __m128 y2 = _mm_mul_ps (y, y);
    __m128 poly = _mm_sub_ps (_mm_set1_ps (1.0f / 362880.0f), _mm_mul_ps (y2, _mm_set1_ps (1.0f / 39916800.0f)));
    poly = _mm_sub_ps (_mm_set1_ps (1.0f / 5040.0f), _mm_mul_ps (y2, poly));
    poly = _mm_sub_ps (_mm_set1_ps (1.0f / 120.0f), _mm_mul_ps (y2, poly));
    poly = _mm_sub_ps (_mm_set1_ps (1.0f / 6.0f), _mm_mul_ps (y2, poly));
    poly = _mm_sub_ps (one, _mm_mul_ps (y2, poly));
    const __m128 sine = _mm_xor_ps (_mm_mul_ps (y, poly), _mm_castsi128_ps (_mm_set1_epi32 ((int) 0x80000000u)));

    __m128 out = _mm_add_ps (x, _mm_mul_ps (amplitude, sine));
    lanes.phase = _mm_add_ps (lanes.phase, _mm_set1_ps (increment));
    lanes.phase = _mm_sub_ps (lanes.phase, _mm_and_ps (_mm_cmpge_ps (lanes.phase, one), one));

    // DspMath::LevelFollower::gainFor
    const __m128 d = _mm_sub_ps (_mm_and_ps (out, signMask), lanes.u);
    lanes.u = _mm_add_ps (lanes.u, selectLanes (_mm_cmpgt_ps (d, zero), _mm_mul_ps (d, _mm_set1_ps (0.05f)),
                                                _mm_mul_ps (d, _mm_set1_ps (0.00002f))));
    out = _mm_mul_ps (out, selectLanes (_mm_cmple_ps (lanes.u, one), one, _mm_div_ps (one, lanes.u)));

    alignas (16) float o[4];
    _mm_store_ps (o, out);
    *left = DspMath::softClip (o[0], 0.85f);
    *right = DspMath::softClip (o[1], 0.85f);
}
#endif
