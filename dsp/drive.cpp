/*
 * Implements the drive stage, which shapes one or two channels through a saturation curve and then
 * filters them. Coefficients::make turns the filter corners and fixed time constants into one-pole
 * values. processRun takes a run of at most kRun samples through these steps in order: the
 * envelope followers, the curve, a DC blocker, the high- and low-pass, a slow level follower, and
 * a soft output curve blended with the dry signal. Drive::apply uses fresh state and fixed
 * settings on each call. DriveStream keeps ChannelState between blocks, smooths its parameters,
 * and resets when fully dry or when the state stops being finite. The SSE2 and scalar branches do
 * the same arithmetic, so both give the same samples.
 */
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
    // The followers use time constants of 5 ms (attack), 45 ms (release) and 2 ms (smooth). Each
    // pole is exp(-2 pi f / fs) with f given in kHz. For example, 0.02 kHz at 48000 Hz gives a
    // pole of about 0.99739, so the filter gain 1 - pole is about 0.0026.
    return { DspMath::coef (0.005, sampleRate), DspMath::coef (0.045, sampleRate), DspMath::coef (0.002, sampleRate),
             (float) std::exp (-twoPi * 1000.0 * (double) clampHpFreq (hpKhz) / sampleRate),
             (float) std::exp (-twoPi * 1000.0 * (double) clampLpFreq (lpKhz) / sampleRate) };
}

namespace
{
#if defined(__SSE2__)
    // Drive::shape four lanes at a time, with the scalar arithmetic in the same order.
    inline __m128 shapeWide (int type, __m128 x)
    {
        // Each case matches the same case of Drive::shape, so the vector and scalar paths agree
        // lane by lane.
        switch (type)
        {
            case 1: return _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-0.7f)), _mm_set1_ps (0.7f));
            case 2:
            {
                const __m128 positive = _mm_cmpge_ps (x, _mm_setzero_ps());
                const __m128 scale = DspMath::selectLanes (positive, _mm_set1_ps (2.2f), _mm_set1_ps (4.5f));
                // Positive and negative inputs use different scales. Dividing by the same scale
                // keeps the slope near zero at 1 for both signs.
                return _mm_div_ps (DspMath::fastTanhWide (_mm_mul_ps (scale, x)), scale);
            }
            case 3:
            {
                const __m128 t = DspMath::fastTanhWide (_mm_mul_ps (_mm_set1_ps (1.4f), _mm_add_ps (x, _mm_set1_ps (0.22f))));
                return _mm_div_ps (_mm_sub_ps (t, _mm_set1_ps (0.29861653f)), _mm_set1_ps (1.4f));
            }
            case 4:
            {
                const __m128 cubic = _mm_sub_ps (x, _mm_div_ps (_mm_mul_ps (_mm_mul_ps (x, x), x), _mm_set1_ps (3.0f)));
                const __m128 twoThirds = _mm_set1_ps (2.0f / 3.0f);
                // The cubic x - x^3/3 reaches exactly 2/3 at x = 1. Clamping to plus or minus 2/3
                // beyond plus or minus 1 therefore leaves no jump.
                return DspMath::selectLanes (_mm_cmpgt_ps (x, _mm_set1_ps (1.0f)), twoThirds,
                               DspMath::selectLanes (_mm_cmplt_ps (x, _mm_set1_ps (-1.0f)), _mm_sub_ps (_mm_setzero_ps(), twoThirds), cubic));
            }
            case 5: return _mm_mul_ps (_mm_set1_ps (0.6f), DspMath::fastSinTwoPiWide (_mm_mul_ps (x, _mm_set1_ps (5.0f / 12.0f))));
            case 6:
            {
                // Clearing the sign bit gives |x| without a branch.
                const __m128 magnitude = _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
                const __m128 z = _mm_div_ps (x, _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (_mm_set1_ps (0.6f), magnitude)));
                return _mm_add_ps (z, _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.05f), z), z));
            }
            default: return DspMath::fastTanhWide (x);
        }
    }
#endif

    // The scratch of one channel over a run, padded to whole groups of four.
    struct RunScratch
    {
        alignas (16) float x[kRun + 4];
        alignas (16) float e3[kRun + 4];
        alignas (16) float shaped[kRun + 4];
        alignas (16) float wet[kRun + 4];
        alignas (16) float u[kRun + 4];
    };
} // namespace

void processRun (ChannelState* const* states, float* const* data, int channels, int n, const Coefficients& c, int type,
                 const float* driveScale, const float* mix, bool followersNeeded)
{
    // Only two channels are allowed because the scratch array below has exactly two slots.
    jassert (channels >= 1 && channels <= 2 && n >= 0 && n <= kRun);
    const bool dynamic = type == 2 || type == 3; // quiet passages of diode and tube get pushed harder
    // This rounds n up to a whole group of four. For example, n = 5 gives 8 and n = 256 stays 256.
    const int padded = (n + 3) & ~3;
    RunScratch scratch[2];

    // The followers, sample by sample.
    for (int ch = 0; ch < channels; ++ch)
    {
        std::copy (data[ch], data[ch] + n, scratch[ch].x);
        // The padding lanes are zeroed so the four-wide loops read defined values past n.
        std::fill (scratch[ch].x + n, scratch[ch].x + padded, 0.0f);
        std::fill (scratch[ch].e3 + n, scratch[ch].e3 + padded, 0.0f);
    }
    // When followersNeeded is false and the type is not dynamic, the envelopes are neither
    // advanced nor stored. Their e3 scratch is then never read, because the curve and the sameBits
    // check read it only when dynamic.
    if (followersNeeded || dynamic)
    {
#if defined(__SSE2__)
        // Both channels in two lanes, branch-free: each lane does its channel's scalar arithmetic.
        const float* right = channels > 1 ? scratch[1].x : scratch[0].x;
        const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 attack = _mm_set1_ps (c.attack), release = _mm_set1_ps (c.release), smooth = _mm_set1_ps (c.smooth);
        const auto& l = *states[0];
        // With one channel, r aliases l, so both lanes carry the same state and input, and only
        // lane 0 is written back.
        const auto& r = *states[channels - 1];
        __m128 e1 = _mm_setr_ps (l.e1, r.e1, 0.0f, 0.0f), e2 = _mm_setr_ps (l.e2, r.e2, 0.0f, 0.0f),
               e3 = _mm_setr_ps (l.e3, r.e3, 0.0f, 0.0f);
        float* e3Right = scratch[channels - 1].e3;
        for (int i = 0; i < n; ++i)
        {
            const __m128 ax = _mm_and_ps (_mm_unpacklo_ps (_mm_load_ss (scratch[0].x + i), _mm_load_ss (right + i)), signMask);
            // e1 moves toward |x| with the attack coefficient when rising and the release
            // coefficient when falling. e2 and e3 then smooth it twice.
            e1 = _mm_add_ps (e1, _mm_mul_ps (DspMath::selectLanes (_mm_cmpgt_ps (ax, e1), attack, release), _mm_sub_ps (ax, e1)));
            e2 = _mm_add_ps (e2, _mm_mul_ps (smooth, _mm_sub_ps (e1, e2)));
            e3 = _mm_add_ps (e3, _mm_mul_ps (smooth, _mm_sub_ps (e2, e3)));
            // In mono, e3Right is channel 0's array. Storing lane 1 first lets the lane 0 store on
            // the next line be the one that stays.
            _mm_store_ss (e3Right + i, _mm_shuffle_ps (e3, e3, 1));
            _mm_store_ss (scratch[0].e3 + i, e3);
        }
        alignas (16) float lanes[3][4];
        _mm_store_ps (lanes[0], e1);
        _mm_store_ps (lanes[1], e2);
        _mm_store_ps (lanes[2], e3);
        for (int ch = 0; ch < channels; ++ch)
        {
            states[ch]->e1 = lanes[0][ch];
            states[ch]->e2 = lanes[1][ch];
            states[ch]->e3 = lanes[2][ch];
        }
#else
        for (int ch = 0; ch < channels; ++ch)
        {
            auto s = *states[ch];
            for (int i = 0; i < n; ++i)
            {
                const float ax = std::abs (scratch[ch].x[i]);
                s.e1 += (ax > s.e1 ? c.attack : c.release) * (ax - s.e1);
                s.e2 += c.smooth * (s.e1 - s.e2);
                s.e3 += c.smooth * (s.e2 - s.e3);
                scratch[ch].e3[i] = s.e3;
            }
            *states[ch] = s;
        }
#endif
    }

    // The curve, four samples at a time.
    alignas (16) float scale[kRun + 4];
    alignas (16) float wetShare[kRun + 4];
    std::copy (driveScale, driveScale + n, scale);
    // A scale of 1 and a wet share of 0 make the padded lanes give dry * 1 + 0 on zero input, so
    // they stay zero.
    std::fill (scale + n, scale + padded, 1.0f);
    std::copy (mix, mix + n, wetShare);
    std::fill (wetShare + n, wetShare + padded, 0.0f);
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& r = scratch[ch];
        // If the second channel repeats the first bit for bit, including its envelope when the
        // curve reads it, it gives the same shaped samples. They are copied instead of computed
        // again.
        if (ch == 1 && DspMath::sameBits (r.x, scratch[0].x, padded) && (! dynamic || DspMath::sameBits (r.e3, scratch[0].e3, padded)))
        {
            std::copy (scratch[0].shaped, scratch[0].shaped + padded, r.shaped);
            continue;
        }
#if defined(__SSE2__)
        const __m128 one = _mm_set1_ps (1.0f);
        for (int i = 0; i < padded; i += 4)
        {
            __m128 v = one;
            if (dynamic)
            {
                const __m128 e3 = _mm_load_ps (r.e3 + i);
                // This is the push on quiet passages, v = 1 + 3 (1 - min(e3, 1)). For example, e3
                // = 0 gives 4, e3 = 0.5 gives 2.5, and e3 of 1 or more gives 1. A negative e3 is
                // set to 4.
                const __m128 pushed = _mm_add_ps (one, _mm_mul_ps (_mm_set1_ps (3.0f), _mm_sub_ps (one, _mm_min_ps (e3, one))));
                v = DspMath::selectLanes (_mm_cmplt_ps (e3, _mm_setzero_ps()), _mm_set1_ps (4.0f), pushed);
            }
            // The curve input is scale * x * v. For example, amount 0.4, v = 1 and x = 0.1 gives
            // 0.42.
            const __m128 argument = _mm_mul_ps (_mm_mul_ps (_mm_load_ps (scale + i), _mm_load_ps (r.x + i)), v);
            _mm_store_ps (r.shaped + i, shapeWide (type, argument));
        }
#else
        for (int i = 0; i < padded; ++i)
        {
            float v = 1.0f;
            if (dynamic)
                v = r.e3[i] < 0.0f ? 4.0f : 1.0f + 3.0f * (1.0f - std::min (r.e3[i], 1.0f));
            r.shaped[i] = shape (type, scale[i] * r.x[i] * v);
        }
#endif
    }

    // The DC blocker, the two filters and the level follower, sample by sample.
    const float highGain = 1.0f - c.highPole, lowGain = 1.0f - c.lowPole;
#if defined(__SSE2__)
    {
        const float* xRight = scratch[channels - 1].x;
        const float* shapedRight = scratch[channels - 1].shaped;
        float* wetRight = scratch[channels - 1].wet;
        float* uRight = scratch[channels - 1].u;
        auto pair = [] (const float* a, const float* b, int i) { return _mm_unpacklo_ps (_mm_load_ss (a + i), _mm_load_ss (b + i)); };
        const auto& l = *states[0];
        const auto& r = *states[channels - 1];
        auto pack = [&l, &r] (float ChannelState::*field) { return _mm_setr_ps (l.*field, r.*field, 0.0f, 0.0f); };
        __m128 dc = pack (&ChannelState::dcBlocked), previous = pack (&ChannelState::previousShaped),
               low = pack (&ChannelState::lowState), wet = pack (&ChannelState::wet),
               u = _mm_setr_ps (l.level.u, r.level.u, 0.0f, 0.0f);
        const __m128 one = _mm_set1_ps (1.0f), zero = _mm_setzero_ps();
        const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 highG = _mm_set1_ps (highGain), lowG = _mm_set1_ps (lowGain);
        for (int i = 0; i < n; ++i)
        {
            const __m128 m = _mm_set1_ps (wetShare[i]);
            const __m128 shaped = pair (scratch[0].shaped, shapedRight, i);
            // The DC blocker is y = 0.995 y + (x - previous x), run on the shaped signal.
            dc = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.995f), dc), _mm_sub_ps (shaped, previous));
            previous = shaped;
            // low follows dc with gain 1 - highPole, so dc - low is the high-passed signal. That
            // signal then feeds the low-pass state wet, which uses gain 1 - lowPole.
            low = _mm_add_ps (low, _mm_mul_ps (highG, _mm_sub_ps (dc, low)));
            wet = _mm_add_ps (wet, _mm_mul_ps (lowG, _mm_sub_ps (_mm_sub_ps (dc, low), wet)));
            const __m128 dry = _mm_mul_ps (pair (scratch[0].x, xRight, i), _mm_sub_ps (one, m));
            // the level follower on mix * wet + dry
            const __m128 d = _mm_sub_ps (_mm_and_ps (_mm_add_ps (_mm_mul_ps (m, wet), dry), signMask), u);
            // The level follower uses the same rule as LevelFollower::gainFor. It rises quickly at
            // 0.05 per sample and falls slowly at 0.00002 per sample, a time constant of about
            // 50000 samples (about 1 s at 48 kHz).
            u = _mm_add_ps (u, DspMath::selectLanes (_mm_cmpgt_ps (d, zero), _mm_mul_ps (d, _mm_set1_ps (0.05f)), _mm_mul_ps (d, _mm_set1_ps (0.00002f))));
            _mm_store_ss (wetRight + i, _mm_shuffle_ps (wet, wet, 1));
            _mm_store_ss (uRight + i, _mm_shuffle_ps (u, u, 1));
            _mm_store_ss (scratch[0].wet + i, wet);
            _mm_store_ss (scratch[0].u + i, u);
        }
        // The lanes are spilled to memory so each channel's final values can go back into its
        // state.
        alignas (16) float lanes[5][4];
        _mm_store_ps (lanes[0], dc);
        _mm_store_ps (lanes[1], previous);
        _mm_store_ps (lanes[2], low);
        _mm_store_ps (lanes[3], wet);
        _mm_store_ps (lanes[4], u);
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& st = *states[ch];
            st.dcBlocked = lanes[0][ch];
            st.previousShaped = lanes[1][ch];
            st.lowState = lanes[2][ch];
            st.wet = lanes[3][ch];
            st.level.u = lanes[4][ch];
        }
    }
#else
    for (int ch = 0; ch < channels; ++ch)
    {
        auto s = *states[ch];
        auto& r = scratch[ch];
        for (int i = 0; i < n; ++i)
        {
            const float m = wetShare[i];
            s.dcBlocked = 0.995f * s.dcBlocked + (r.shaped[i] - s.previousShaped);
            s.previousShaped = r.shaped[i];
            s.lowState += highGain * (s.dcBlocked - s.lowState);
            const float high = s.dcBlocked - s.lowState;
            s.wet += lowGain * (high - s.wet);
            const float dry = r.x[i] * (1.0f - m);
            const float d = std::abs (m * s.wet + dry) - s.level.u;
            s.level.u += d > 0.0f ? d * 0.05f : d * 0.00002f;
            r.wet[i] = s.wet;
            r.u[i] = s.level.u;
        }
        *states[ch] = s;
    }
#endif

    // The output: the level control's gain, the soft curve and the dry share, four at a time.
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& r = scratch[ch];
        std::fill (r.wet + n, r.wet + padded, 0.0f);
        // With u = 1 in the padding, the gain is 1, and with wet = 0 the padded outputs are 0.
        std::fill (r.u + n, r.u + padded, 1.0f);
        // The comparison covers only n samples, because those are all that get written out.
        // data[0] already holds channel 0's result from the previous pass.
        if (ch == 1 && DspMath::sameBits (r.x, scratch[0].x, n) && DspMath::sameBits (r.wet, scratch[0].wet, n)
            && DspMath::sameBits (r.u, scratch[0].u, n))
        {
            std::copy (data[0], data[0] + n, data[1]);
            continue;
        }
#if defined(__SSE2__)
        const __m128 one = _mm_set1_ps (1.0f);
        for (int i = 0; i < padded; i += 4)
        {
            const __m128 m = _mm_load_ps (wetShare + i);
            const __m128 dry = _mm_mul_ps (_mm_load_ps (r.x + i), _mm_sub_ps (one, m));
            const __m128 u = _mm_load_ps (r.u + i);
            // The gain is 1 while u <= 1 and 1/u above that. For example, u = 2 halves the level.
            const __m128 gain = DspMath::selectLanes (_mm_cmple_ps (u, one), one, _mm_div_ps (one, u));
            const __m128 level = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.7f), _mm_load_ps (r.wet + i)), gain);
            // The soft curve is level (level^2 + 27) / (9 level^2 + 27), scaled by the mix. It is
            // close to level for small values, gives 28/36 (about 0.78) at level 1, and gives
            // exactly 1 at level 3.
            const __m128 numerator = _mm_mul_ps (_mm_mul_ps (m, level), _mm_add_ps (_mm_mul_ps (level, level), _mm_set1_ps (27.0f)));
            const __m128 denominator = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (9.0f), level), level), _mm_set1_ps (27.0f));
            _mm_store_ps (r.shaped + i, _mm_add_ps (dry, _mm_div_ps (numerator, denominator)));
        }
#else
        for (int i = 0; i < padded; ++i)
        {
            const float dry = r.x[i] * (1.0f - wetShare[i]);
            const float level = 0.7f * r.wet[i] * (r.u[i] <= 1.0f ? 1.0f : 1.0f / r.u[i]);
            r.shaped[i] = dry + wetShare[i] * level * (level * level + 27.0f) / (9.0f * level * level + 27.0f);
        }
#endif
        // Only the n real samples go back to the buffer; the padding is discarded.
        std::copy (r.shaped, r.shaped + n, data[ch]);
    }
}

void apply (juce::AudioBuffer<float>& buffer, int type, float amount, float mix, float hpKhz, float lpKhz,
            double sampleRate)
{
    const float w = clampMix (mix);
    // clampMix turns NaN into 0, so a mix of 0 or NaN, or a sample rate that is not positive,
    // leaves the buffer untouched.
    if (! (w > 0.0001f) || ! (sampleRate > 0.0))
        return;
    const int t = sanitizeType (type);
    const auto c = Coefficients::make (hpKhz, lpKhz, sampleRate);
    float scale[kRun], wet[kRun];
    // The drive is clamped to 0..4, so the scale runs from 1 to 33. The default of 0.4 gives 4.2.
    std::fill (scale, scale + kRun, 8.0f * clampDrive (amount) + 1.0f);
    std::fill (wet, wet + kRun, w);
    // Channels in pairs, each pair's recursions side by side.
    for (int first = 0; first < buffer.getNumChannels(); first += 2)
    {
        const int channels = std::min (2, buffer.getNumChannels() - first);
        // Each pair starts from default state on every call, so nothing carries over between calls
        // to apply.
        ChannelState pair[2];
        ChannelState* states[2] = { &pair[0], &pair[1] };
        for (int start = 0; start < buffer.getNumSamples(); start += kRun)
        {
            // With an odd channel count, the last pair is mono and its second pointer is null.
            // processRun never reaches data[1] when channels is 1.
            float* data[2] = { buffer.getWritePointer (first) + start,
                               channels > 1 ? buffer.getWritePointer (first + 1) + start : nullptr };
            // followersNeeded is false here, so the envelopes run only for the diode and tube
            // types.
            processRun (states, data, channels, std::min (kRun, buffer.getNumSamples() - start), c, t, scale, wet, false);
        }
    }
}
} // namespace Drive

void DriveStream::reset()
{
    // This clears every follower, filter and level state back to its default.
    channels = {};
    smoothedMix = 0.0f;
    started = false;
}

void DriveStream::process (juce::AudioBuffer<float>& buffer, int type, float amount, float mix, float hpKhz,
                           float lpKhz, double sampleRate)
{
    const int n = buffer.getNumSamples();
    // Only the first two channels are processed; any others pass through unchanged.
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    if (n < 1 || numChannels < 1 || ! (sampleRate > 0.0))
        return;

    const float mixTarget = Drive::clampMix (mix);
    // When both the target and the faded mix are near zero, the buffer stays dry. The state is
    // reset once, so a later return to a non-zero mix starts from fresh state.
    if (mixTarget <= 0.0001f && smoothedMix <= 0.0001f)
    {
        if (started)
            reset(); // fully dry: costs nothing until the mix comes back
        return;
    }

    const float hpTarget = Drive::clampHpFreq (hpKhz), lpTarget = Drive::clampLpFreq (lpKhz);
    const float amountTarget = Drive::clampDrive (amount);
    // On the first block the filters and amount jump straight to their targets. smoothedMix is not
    // set here, so it fades in from 0, or from the value settle gave.
    if (! started)
    {
        smoothedHp = hpTarget;
        smoothedLp = lpTarget;
        smoothedAmount = amountTarget;
        started = true;
    }
    else
    {
        // The corners are smoothed once per block with a 30 ms time constant. For example, n = 480
        // at 48 kHz gives 1 - exp(-1/3), about 0.283.
        const float kBlock = 1.0f - (float) std::exp (-(double) n / (0.03 * sampleRate));
        smoothedHp += (hpTarget - smoothedHp) * kBlock;
        smoothedLp += (lpTarget - smoothedLp) * kBlock;
    }

    const auto c = Drive::Coefficients::make (smoothedHp, smoothedLp, sampleRate);
    const int t = Drive::sanitizeType (type);
    const float k = DspMath::coef (0.03, sampleRate);
    Drive::ChannelState* states[2] = { &channels[0], &channels[1] };
    float scale[Drive::kRun], wet[Drive::kRun];
    for (int start = 0; start < n; start += Drive::kRun)
    {
        const int len = std::min (Drive::kRun, n - start);
        for (int i = 0; i < len; ++i)
        {
            // Amount and mix are smoothed per sample with a 30 ms one-pole, so changing either one
            // ramps instead of stepping.
            smoothedAmount += (amountTarget - smoothedAmount) * k;
            smoothedMix += (mixTarget - smoothedMix) * k;
            scale[i] = 8.0f * smoothedAmount + 1.0f;
            wet[i] = smoothedMix;
        }
        float* data[2] = { buffer.getWritePointer (0) + start, numChannels > 1 ? buffer.getWritePointer (1) + start : nullptr };
        // followersNeeded is true here, so the envelopes keep tracking even for types that ignore
        // them. A later switch to a dynamic type then starts from a current envelope.
        Drive::processRun (states, data, numChannels, len, c, t, scale, wet, true);
    }

    // A channel whose state has gone non-finite is zeroed on its own; non-finite smoothing values
    // reset the whole stage.
    for (auto& s : channels)
        if (! s.isFinite())
            s = {};
    if (! std::isfinite (smoothedAmount) || ! std::isfinite (smoothedMix))
        reset();
}
