#include "dsp/drive.h"

#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
 #include <xmmintrin.h>
#endif

namespace Drive
{
Coefficients Coefficients::make (float hpKhz, float lpKhz, double sampleRate)
{
    const double twoPi = juce::MathConstants<double>::twoPi;
    return { DspMath::coef (0.005, sampleRate), DspMath::coef (0.045, sampleRate), DspMath::coef (0.002, sampleRate),
             (float) std::exp (-twoPi * 1000.0 * (double) clampHpFreq (hpKhz) / sampleRate),
             (float) std::exp (-twoPi * 1000.0 * (double) clampLpFreq (lpKhz) / sampleRate) };
}

void apply (juce::AudioBuffer<float>& buffer, int type, float amount, float mix, float hpKhz, float lpKhz,
            double sampleRate)
{
    const float w = clampMix (mix);
    if (! (w > 0.0001f) || ! (sampleRate > 0.0))
        return;
    const int t = sanitizeType (type);
    const float a = clampDrive (amount);
    const auto c = Coefficients::make (hpKhz, lpKhz, sampleRate);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        ChannelState s;
        float* d = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            d[i] = processSample (s, c, t, a, w, d[i]);
    }
}
} // namespace Drive

//==============================================================================
void DriveStream::reset()
{
    channels = {};
    smoothedMix = 0.0f;
    started = false;
}

void DriveStream::process (juce::AudioBuffer<float>& buffer, int type, float amount, float mix, float hpKhz,
                           float lpKhz, double sampleRate)
{
    const int n = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    if (n < 1 || numChannels < 1 || ! (sampleRate > 0.0))
        return;

    const float mixTarget = Drive::clampMix (mix);
    if (mixTarget <= 0.0001f && smoothedMix <= 0.0001f)
    {
        if (started)
            reset(); // fully dry: costs nothing until the mix comes back
        return;
    }

    const float hpTarget = Drive::clampHpFreq (hpKhz), lpTarget = Drive::clampLpFreq (lpKhz);
    const float amountTarget = Drive::clampDrive (amount);
    if (! started)
    {
        smoothedHp = hpTarget;
        smoothedLp = lpTarget;
        smoothedAmount = amountTarget;
        started = true;
    }
    else
    {
        const float kBlock = 1.0f - (float) std::exp (-(double) n / (0.03 * sampleRate));
        smoothedHp += (hpTarget - smoothedHp) * kBlock;
        smoothedLp += (lpTarget - smoothedLp) * kBlock;
    }

    const auto c = Drive::Coefficients::make (smoothedHp, smoothedLp, sampleRate);
    const int t = Drive::sanitizeType (type);
    const float k = DspMath::coef (0.03, sampleRate);
    float* data[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };
#if defined(__SSE2__)
    if (numChannels == 2)
    {
        processStereo (data[0], data[1], n, c, t, amountTarget, mixTarget, k);
    }
    else
#endif
    {
        for (int i = 0; i < n; ++i)
        {
            smoothedAmount += (amountTarget - smoothedAmount) * k;
            smoothedMix += (mixTarget - smoothedMix) * k;
            for (int ch = 0; ch < numChannels; ++ch)
                data[ch][i] = Drive::processSample (channels[(size_t) ch], c, t, smoothedAmount, smoothedMix, data[ch][i]);
        }
    }

    for (auto& s : channels)
        if (! s.isFinite())
            s = {};
    if (! std::isfinite (smoothedAmount) || ! std::isfinite (smoothedMix))
        reset();
}

#if defined(__SSE2__)
// Drive::processSample for left and right in two SSE lanes: every operation is the scalar
// one, in the same order, so each lane gives exactly its channel's result; only the curve
// itself is evaluated lane by lane.
void DriveStream::processStereo (float* left, float* right, int n, const Drive::Coefficients& c, int type,
                                 float amountTarget, float mixTarget, float k)
{
    auto& l = channels[0];
    auto& r = channels[1];
    auto pack = [] (float a, float b) { return _mm_setr_ps (a, b, 0.0f, 0.0f); };
    auto select = [] (__m128 mask, __m128 a, __m128 b) { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); };
    const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 one = _mm_set1_ps (1.0f), zero = _mm_setzero_ps();
    const __m128 attack = _mm_set1_ps (c.attack), release = _mm_set1_ps (c.release), smooth = _mm_set1_ps (c.smooth);
    const __m128 highGain = _mm_set1_ps (1.0f - c.highPole), lowGain = _mm_set1_ps (1.0f - c.lowPole);
    const bool dynamic = type == 2 || type == 3;

    __m128 e1 = pack (l.e1, r.e1), e2 = pack (l.e2, r.e2), e3 = pack (l.e3, r.e3);
    __m128 previous = pack (l.previousShaped, r.previousShaped), dc = pack (l.dcBlocked, r.dcBlocked);
    __m128 low = pack (l.lowState, r.lowState), wet = pack (l.wet, r.wet), u = pack (l.level.u, r.level.u);

    for (int i = 0; i < n; ++i)
    {
        smoothedAmount += (amountTarget - smoothedAmount) * k;
        smoothedMix += (mixTarget - smoothedMix) * k;
        const __m128 mix = _mm_set1_ps (smoothedMix);

        const __m128 x = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
        const __m128 ax = _mm_and_ps (x, signMask);
        e1 = _mm_add_ps (e1, _mm_mul_ps (select (_mm_cmpgt_ps (ax, e1), attack, release), _mm_sub_ps (ax, e1)));
        e2 = _mm_add_ps (e2, _mm_mul_ps (smooth, _mm_sub_ps (e1, e2)));
        e3 = _mm_add_ps (e3, _mm_mul_ps (smooth, _mm_sub_ps (e2, e3)));

        __m128 v = one;
        if (dynamic) // quiet passages of diode and tube get pushed harder
        {
            const __m128 pushed = _mm_add_ps (one, _mm_mul_ps (_mm_set1_ps (3.0f), _mm_sub_ps (one, _mm_min_ps (e3, one))));
            v = select (_mm_cmplt_ps (e3, zero), _mm_set1_ps (4.0f), pushed);
        }
        alignas (16) float in[4];
        _mm_store_ps (in, _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (8.0f * smoothedAmount + 1.0f), x), v));
        const __m128 shaped = pack (Drive::shape (type, in[0]), Drive::shape (type, in[1]));

        dc = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.995f), dc), _mm_sub_ps (shaped, previous));
        previous = shaped;
        low = _mm_add_ps (low, _mm_mul_ps (highGain, _mm_sub_ps (dc, low)));
        const __m128 high = _mm_sub_ps (dc, low);
        wet = _mm_add_ps (wet, _mm_mul_ps (lowGain, _mm_sub_ps (high, wet)));

        const __m128 dry = _mm_mul_ps (x, _mm_sub_ps (one, mix));
        // the level follower on mix * wet + dry
        const __m128 d = _mm_sub_ps (_mm_and_ps (_mm_add_ps (_mm_mul_ps (mix, wet), dry), signMask), u);
        u = _mm_add_ps (u, select (_mm_cmpgt_ps (d, zero), _mm_mul_ps (d, _mm_set1_ps (0.05f)), _mm_mul_ps (d, _mm_set1_ps (0.00002f))));
        const __m128 gain = select (_mm_cmple_ps (u, one), one, _mm_div_ps (one, u));
        const __m128 rr = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.7f), wet), gain);
        const __m128 rSquared = _mm_mul_ps (rr, rr);
        const __m128 numerator = _mm_mul_ps (_mm_mul_ps (mix, rr), _mm_add_ps (rSquared, _mm_set1_ps (27.0f)));
        const __m128 denominator = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (9.0f), rr), rr), _mm_set1_ps (27.0f));
        const __m128 out = _mm_add_ps (dry, _mm_div_ps (numerator, denominator));
        _mm_store_ss (left + i, out);
        _mm_store_ss (right + i, _mm_shuffle_ps (out, out, 1));
    }

    alignas (16) float s[9][4];
    _mm_store_ps (s[0], e1);
    _mm_store_ps (s[1], e2);
    _mm_store_ps (s[2], e3);
    _mm_store_ps (s[3], previous);
    _mm_store_ps (s[4], dc);
    _mm_store_ps (s[5], low);
    _mm_store_ps (s[6], wet);
    _mm_store_ps (s[7], u);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        auto& st = channels[ch];
        st.e1 = s[0][ch];
        st.e2 = s[1][ch];
        st.e3 = s[2][ch];
        st.previousShaped = s[3][ch];
        st.dcBlocked = s[4][ch];
        st.lowState = s[5][ch];
        st.wet = s[6][ch];
        st.level.u = s[7][ch];
    }
}
#endif
