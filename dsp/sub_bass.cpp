/*
 * Adds a sine under the signal whose amplitude follows the input's envelope, and shapes transients
 * by the ratio of a fast to a slow envelope follower. Work runs in blocks of at most kRun samples
 * over one or two channels: with SSE2, the serial recursions (followers, phase, level) run sample
 * by sample with the two channels in two vector lanes, while the per-sample math runs four samples
 * at a time; without SSE2, the scalar processSub and advanceTransient run instead. applySub and
 * applyTransient process a whole buffer from fresh state. SubBassStream keeps the state across
 * blocks, smooths mix, tune and transient amount per sample, and holds the shaper off after a
 * retrigger.
 */
#include "dsp/sub_bass.h"

#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace SubBass
{
namespace
{
#if defined(__SSE2__)
    // Left and right of sample i in the two lowest lanes.
    inline __m128 pairAt (const float* left, const float* right, int i)
    {
        // _mm_load_ss zeroes the upper lanes, so this gives [left, right, 0, 0]; when both
        // pointers name the same channel, both lanes carry the same sample.
        return _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
    }

    // Lane 0 goes to left and lane 1 to right; the upper two lanes are dropped.
    inline void storePair (float* left, float* right, int i, __m128 v)
    {
        // right first: for a single channel both point to the same place and left wins
        _mm_store_ss (right + i, _mm_shuffle_ps (v, v, 1));
        _mm_store_ss (left + i, v);
    }
#endif

    // The scratch of one channel over a run, padded to whole groups of four.
    struct SubScratch
    {
        // Each array holds n rounded up to a multiple of four, so the wide loops can load and
        // store whole groups past n.
        alignas (16) float x[kRun + 4];
        alignas (16) float e3[kRun + 4];
        alignas (16) float phase[kRun + 4];
        alignas (16) float y[kRun + 4];
        alignas (16) float u[kRun + 4];
    };
} // namespace

// Attack uses a 5 ms time, release uses the clamped decay (10 to 1000 ms), and the two follower
// smoothing stages use 2 ms.
SubCoefficients SubCoefficients::make (float decayMs, double sampleRate)
{
    const double decay = (double) clampDecayMs (decayMs) / 1000.0;
    return { DspMath::coef (0.005, sampleRate), decay > 0.0 ? DspMath::coef (decay, sampleRate) : 1.0f,
             DspMath::coef (0.002, sampleRate) };
}

// The order matches the fields: pre 0.2 ms, fast attack 0.3 ms and release 20 ms, slow attack 15
// ms and release 3 ms, gate attack 2 ms and release 35 ms.
TransientCoefficients TransientCoefficients::make (double r)
{
    using DspMath::coef;
    return { coef (0.0002, r), coef (0.0003, r), coef (0.020, r), coef (0.015, r),
             coef (0.003, r),  coef (0.002, r),  coef (0.035, r) };
}

void processSubRun (SubState* const* states, float* const* data, int channels, int n, const SubCoefficients& c,
                    const float* mix, const float* increment)
{
    jassert (channels >= 1 && channels <= 2 && n >= 0 && n <= kRun);
    // Rounds n up to a multiple of four: n = 5 gives 8, n = 0 gives 0, n = 256 stays 256.
    const int padded = (n + 3) & ~3;
    SubScratch scratch[2];
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& r = scratch[ch];
        std::copy (data[ch], data[ch] + n, r.x);
        // The zero padding, together with zero mixes below, gives a padded sample an amplitude of
        // zero and a y of zero, so the wide loops never compute from uninitialised values.
        std::fill (r.x + n, r.x + padded, 0.0f);
        std::fill (r.e3 + n, r.e3 + padded, 0.0f);
        std::fill (r.phase + n, r.phase + padded, 0.0f);
    }
    alignas (16) float mixes[kRun + 4];
    std::copy (mix, mix + n, mixes);
    std::fill (mixes + n, mixes + padded, 0.0f);
    // Both channels start from one phase unless something reset one of them: then one
    // sine serves both.
    const bool onePhase = channels == 1 || states[0]->phase == states[1]->phase;
    // With one channel this is the left scratch itself, so lane 1 repeats lane 0 and storePair
    // lets lane 0 win.
    auto& last = scratch[channels - 1];

#if defined(__SSE2__)
    // The followers and the phase, sample by sample, both channels in two lanes.
    {
        const auto& l = *states[0];
        const auto& r = *states[channels - 1];
        __m128 e1 = _mm_setr_ps (l.e1, r.e1, 0.0f, 0.0f), e2 = _mm_setr_ps (l.e2, r.e2, 0.0f, 0.0f),
               e3 = _mm_setr_ps (l.e3, r.e3, 0.0f, 0.0f), phase = _mm_setr_ps (l.phase, r.phase, 0.0f, 0.0f);
        const __m128 one = _mm_set1_ps (1.0f), signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 attack = _mm_set1_ps (c.attack), release = _mm_set1_ps (c.release), smooth = _mm_set1_ps (c.smooth);
        for (int i = 0; i < n; ++i)
        {
            const __m128 ax = _mm_and_ps (pairAt (scratch[0].x, last.x, i), signMask);
            // Moves toward |x| at the attack rate while the level rises, and at the release rate
            // (the decay) while it falls.
            e1 = _mm_add_ps (e1, _mm_mul_ps (DspMath::selectLanes (_mm_cmpgt_ps (ax, e1), attack, release), _mm_sub_ps (ax, e1)));
            e2 = _mm_add_ps (e2, _mm_mul_ps (smooth, _mm_sub_ps (e1, e2)));
            e3 = _mm_add_ps (e3, _mm_mul_ps (smooth, _mm_sub_ps (e2, e3)));
            storePair (scratch[0].e3, last.e3, i, e3);
            // The phase is stored before it advances, so sample i uses the phase processSub would
            // use for it.
            storePair (scratch[0].phase, last.phase, i, phase);
            phase = _mm_add_ps (phase, _mm_set1_ps (increment[i]));
            // Subtracts 1 only once per sample, which is enough while the increment is below 1.
            // For example, 45 Hz at 48 kHz steps 0.0009375 per sample, about 1067 samples per
            // cycle.
            phase = _mm_sub_ps (phase, _mm_and_ps (_mm_cmpge_ps (phase, one), one));
        }
        alignas (16) float lanes[4][4];
        _mm_store_ps (lanes[0], e1);
        _mm_store_ps (lanes[1], e2);
        _mm_store_ps (lanes[2], e3);
        _mm_store_ps (lanes[3], phase);
        // Only the active channels are written back, so a lone channel takes lane 0.
        for (int ch = 0; ch < channels; ++ch)
        {
            states[ch]->e1 = lanes[0][ch];
            states[ch]->e2 = lanes[1][ch];
            states[ch]->e3 = lanes[2][ch];
            states[ch]->phase = lanes[3][ch];
        }
    }

    // The sine under the sample, four at a time.
    alignas (16) float sines[2][kRun + 4];
    // When both channels share one phase, one sine array serves both.
    for (int ch = 0; ch < (onePhase ? 1 : channels); ++ch)
        for (int i = 0; i < padded; i += 4)
            _mm_store_ps (sines[ch] + i, DspMath::fastSinTwoPiWide (_mm_load_ps (scratch[ch].phase + i)));
    const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& r = scratch[ch];
        const float* sine = sines[onePhase ? 0 : ch];
        // A right channel with the same bits as the left, in input and envelope, would compute the
        // same y, so the left's result is copied.
        if (ch == 1 && onePhase && DspMath::sameBits (r.x, scratch[0].x, padded) && DspMath::sameBits (r.e3, scratch[0].e3, padded))
        {
            std::copy (scratch[0].y, scratch[0].y + padded, r.y);
            continue;
        }
        for (int i = 0; i < padded; i += 4)
        {
            // The sine never takes the sample past full scale.
            const __m128 x = _mm_load_ps (r.x + i);
            // Room to full scale: with |x| = 0.9 the sine's amplitude is at most about 0.1, and
            // never negative.
            const __m128 room = _mm_max_ps (_mm_sub_ps (_mm_set1_ps (DspMath::kJustBelowOne), _mm_and_ps (x, signMask)), _mm_setzero_ps());
            const __m128 amplitude = _mm_min_ps (room, _mm_mul_ps (_mm_load_ps (mixes + i), _mm_load_ps (r.e3 + i)));
            _mm_store_ps (r.y + i, _mm_add_ps (x, _mm_mul_ps (amplitude, _mm_load_ps (sine + i))));
        }
    }

    // The level follower, sample by sample.
    {
        // The level follower rises 5% of the gap per sample and falls 0.002%, so it grabs peaks
        // and lets go very slowly.
        __m128 u = _mm_setr_ps (states[0]->level.u, states[channels - 1]->level.u, 0.0f, 0.0f);
        const __m128 zero = _mm_setzero_ps();
        for (int i = 0; i < n; ++i)
        {
            const __m128 d = _mm_sub_ps (_mm_and_ps (pairAt (scratch[0].y, last.y, i), signMask), u);
            u = _mm_add_ps (u, DspMath::selectLanes (_mm_cmpgt_ps (d, zero), _mm_mul_ps (d, _mm_set1_ps (0.05f)),
                                            _mm_mul_ps (d, _mm_set1_ps (0.00002f))));
            storePair (scratch[0].u, last.u, i, u);
        }
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, u);
        for (int ch = 0; ch < channels; ++ch)
            states[ch]->level.u = lanes[ch];
    }

    // The level's gain and the soft clip, four at a time.
    // (Asked before the left channel's values are overwritten below.)
    const bool rightAsLeft = channels == 2 && DspMath::sameBits (scratch[1].y, scratch[0].y, n)
                             && DspMath::sameBits (scratch[1].u, scratch[0].u, n);
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& r = scratch[ch];
        if (ch == 1 && rightAsLeft)
        {
            // data[0] already holds the left channel's final output at this point.
            std::copy (data[0], data[0] + n, data[1]);
            continue;
        }
        // Padded lanes of u were never written; setting them to 1 gives those lanes a gain of 1.
        std::fill (r.u + n, r.u + padded, 1.0f);
        const __m128 one = _mm_set1_ps (1.0f);
        for (int i = 0; i < padded; i += 4)
        {
            const __m128 u = _mm_load_ps (r.u + i);
            // The gain is 1 while the level stays at or below 1, and 1/u above it. For example, u
            // = 1.25 gives a gain of 0.8.
            const __m128 y = _mm_mul_ps (_mm_load_ps (r.y + i), DspMath::selectLanes (_mm_cmple_ps (u, one), one, _mm_div_ps (one, u)));
            _mm_store_ps (r.y + i, DspMath::softClipWide (y, 0.85f));
        }
        std::copy (r.y, r.y + n, data[ch]);
    }
#else
    // The scalar path runs processSub per sample; it needs only the copied input.
    juce::ignoreUnused (onePhase, last, mixes);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            data[ch][i] = processSub (*states[ch], c, scratch[ch].x[i], mix[i], increment[i]);
#endif
}

// Runs the transient followers of both channels side by side. It writes fast, slow and gate for
// every sample, and leaves the final follower values in the states.
void advanceTransientRun (TransientState* const* states, const float* const* x, int channels, int n,
                          const TransientCoefficients& c, float* const* fast, float* const* slow, float* const* gate)
{
    jassert (channels >= 1 && channels <= 2 && n >= 0 && n <= kRun);
#if defined(__SSE2__)
    // Both channels in two lanes, branch-free, each lane with its channel's scalar arithmetic.
    const int lastChannel = channels - 1;
    const auto& l = *states[0];
    const auto& r = *states[lastChannel];
    __m128 e = _mm_setr_ps (l.e, r.e, 0.0f, 0.0f), g = _mm_setr_ps (l.gate, r.gate, 0.0f, 0.0f),
           f = _mm_setr_ps (l.fast, r.fast, 0.0f, 0.0f), s = _mm_setr_ps (l.slow, r.slow, 0.0f, 0.0f);
    const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 pre = _mm_set1_ps (c.pre), gateAttack = _mm_set1_ps (c.gateAttack), gateRelease = _mm_set1_ps (c.gateRelease),
                 fastAttack = _mm_set1_ps (c.fastAttack), fastRelease = _mm_set1_ps (c.fastRelease),
                 slowAttack = _mm_set1_ps (c.slowAttack), slowRelease = _mm_set1_ps (c.slowRelease);
    for (int i = 0; i < n; ++i)
    {
        // With one channel both lanes read x[0], and storePair writes lane 0 last.
        const __m128 ax = _mm_and_ps (pairAt (x[0], x[lastChannel], i), signMask);
        e = _mm_add_ps (e, _mm_mul_ps (pre, _mm_sub_ps (ax, e)));
        g = _mm_add_ps (g, _mm_mul_ps (DspMath::selectLanes (_mm_cmpgt_ps (e, g), gateAttack, gateRelease), _mm_sub_ps (e, g)));
        f = _mm_add_ps (f, _mm_mul_ps (DspMath::selectLanes (_mm_cmplt_ps (f, e), fastAttack, fastRelease), _mm_sub_ps (e, f)));
        s = _mm_add_ps (s, _mm_mul_ps (DspMath::selectLanes (_mm_cmplt_ps (s, e), slowAttack, slowRelease), _mm_sub_ps (e, s)));
        storePair (fast[0], fast[lastChannel], i, f);
        storePair (slow[0], slow[lastChannel], i, s);
        storePair (gate[0], gate[lastChannel], i, g);
    }
    alignas (16) float lanes[4][4];
    _mm_store_ps (lanes[0], e);
    _mm_store_ps (lanes[1], g);
    _mm_store_ps (lanes[2], f);
    _mm_store_ps (lanes[3], s);
    for (int ch = 0; ch < channels; ++ch)
        *states[ch] = { lanes[0][ch], lanes[1][ch], lanes[2][ch], lanes[3][ch] };
#else
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& st = *states[ch];
        for (int i = 0; i < n; ++i)
        {
            advanceTransient (st, c, x[ch][i]);
            fast[ch][i] = st.fast;
            slow[ch][i] = st.slow;
            gate[ch][i] = st.gate;
        }
    }
#endif
}

// Each channel pair starts from zeroed state, with one mix and one phase increment for every
// sample.
void applySub (juce::AudioBuffer<float>& buffer, float mix, float tuneHz, float decayMs, double sampleRate)
{
    const float m = clampMix (mix);
    // The negated comparisons also return on a NaN sample rate.
    if (! (m > 0.0001f) || ! (sampleRate > 0.0))
        return;
    const auto c = SubCoefficients::make (decayMs, sampleRate);
    float mixes[kRun], increments[kRun];
    std::fill (mixes, mixes + kRun, m);
    // For example, a tune of 45 Hz at 44100 Hz gives an increment of about 0.00102 cycles per
    // sample.
    std::fill (increments, increments + kRun, (float) ((double) clampTuneHz (tuneHz) / sampleRate));
    // Channels in pairs, each pair's recursions side by side.
    for (int first = 0; first < buffer.getNumChannels(); first += 2)
    {
        const int channels = std::min (2, buffer.getNumChannels() - first);
        SubState pair[2];
        SubState* states[2] = { &pair[0], &pair[1] };
        // The states carry over from one run to the next, so splitting into kRun runs does not
        // change the result.
        for (int start = 0; start < buffer.getNumSamples(); start += kRun)
        {
            float* data[2] = { buffer.getWritePointer (first) + start,
                               channels > 1 ? buffer.getWritePointer (first + 1) + start : nullptr };
            processSubRun (states, data, channels, std::min (kRun, buffer.getNumSamples() - start), c, mixes, increments);
        }
    }
}

// Works in groups of four while every value stays in the fast approximations' plain range; the
// remaining samples go to the scalar shapeTransient.
void shapeTransientRun (const float* x, const float* fast, const float* slow, const float* gate, const float* t,
                        float* y, int n)
{
    int i = 0;
#if defined(__SSE2__)
    // The scalar arithmetic of fastLog2, fastExp2, the gain and the soft clip, lane by lane,
    // in the same order; a group with any value outside the plain range takes the scalar path.
    const __m128 one = _mm_set1_ps (1.0f), epsilon = _mm_set1_ps (0.00001f);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 ratio = _mm_div_ps (_mm_add_ps (_mm_loadu_ps (fast + i), epsilon),
                                         _mm_add_ps (_mm_loadu_ps (slow + i), epsilon));
        // The first group with a value out of range ends the wide loop at that group's start, and
        // every sample from there on takes the scalar path.
        if (_mm_movemask_ps (DspMath::isPlainLog2Input (ratio)) != 0xf)
            break;
        const __m128 tv = _mm_loadu_ps (t + i);
        const __m128 positive = _mm_cmpge_ps (tv, _mm_setzero_ps());
        // Boosts (t >= 0) are scaled by 2.2; cuts use t as it is.
        const __m128 g = _mm_or_ps (_mm_and_ps (positive, _mm_mul_ps (_mm_set1_ps (2.2f), tv)), _mm_andnot_ps (positive, tv));
        const __m128 e = _mm_mul_ps (g, DspMath::fastLog2Plain (ratio));
        if (_mm_movemask_ps (DspMath::isPlainExp2Input (e)) != 0xf)
            break;
        // The cap of 14 limits k to at most 13.
        const __m128 q = _mm_min_ps (DspMath::fastExp2Plain (e), _mm_set1_ps (14.0f));

        // A cut whose ratio falls below 0.1 is fixed at k = -0.9, so a fully open gate leaves a
        // gain of 0.1.
        const __m128 cut = _mm_and_ps (_mm_cmplt_ps (tv, _mm_setzero_ps()), _mm_cmplt_ps (q, _mm_set1_ps (0.1f)));
        const __m128 k = _mm_or_ps (_mm_and_ps (cut, _mm_set1_ps (-0.9f)), _mm_andnot_ps (cut, _mm_sub_ps (q, one)));
        const __m128 gc = _mm_min_ps (_mm_max_ps (_mm_loadu_ps (gate + i), _mm_setzero_ps()), one);
        // Worked example: t = 0.5, fast/slow about 2, gives g = 1.1, q about 2.14 and k about
        // 1.14; a gate of 0.5 then gives a gain of about 1.57 before the soft clip.
        const __m128 shaped = _mm_mul_ps (_mm_loadu_ps (x + i), _mm_add_ps (one, _mm_mul_ps (k, gc)));
        _mm_storeu_ps (y + i, DspMath::softClipWide (shaped, 0.85f));
    }
#endif
    for (; i < n; ++i)
        y[i] = shapeTransient (x[i], fast[i], slow[i], gate[i], t[i]);
}

// Offline shaping of the whole buffer at a fixed amount, with each channel pair's followers
// starting from zero.
void applyTransient (juce::AudioBuffer<float>& buffer, float amount, double sampleRate)
{
    const float t = clampTransient (amount);
    // Amounts within 0.0001 of zero change nothing, so the buffer stays as it is.
    if (! (std::abs (t) > 0.0001f) || ! (sampleRate > 0.0))
        return;
    const auto c = TransientCoefficients::make (sampleRate);
    float amounts[kRun], fast[2][kRun], slow[2][kRun], gate[2][kRun], input[2][kRun];
    std::fill (amounts, amounts + kRun, t);
    float* fastOut[2] = { fast[0], fast[1] };
    float* slowOut[2] = { slow[0], slow[1] };
    float* gateOut[2] = { gate[0], gate[1] };
    const float* inputs[2] = { input[0], input[1] };
    // Channels in pairs, each pair's followers side by side.
    for (int first = 0; first < buffer.getNumChannels(); first += 2)
    {
        const int channels = std::min (2, buffer.getNumChannels() - first);
        TransientState pair[2];
        TransientState* states[2] = { &pair[0], &pair[1] };
        for (int start = 0; start < buffer.getNumSamples(); start += kRun)
        {
            const int len = std::min (kRun, buffer.getNumSamples() - start);
            // The followers and the shaper read the unshaped input from these contiguous copies.
            for (int ch = 0; ch < channels; ++ch)
                std::copy (buffer.getReadPointer (first + ch) + start, buffer.getReadPointer (first + ch) + start + len, input[ch]);
            advanceTransientRun (states, inputs, channels, len, c, fastOut, slowOut, gateOut);
            for (int ch = 0; ch < channels; ++ch)
                shapeTransientRun (input[ch], fast[ch], slow[ch], gate[ch], amounts, buffer.getWritePointer (first + ch) + start, len);
        }
    }
}
} // namespace SubBass

// Clears everything, including the oscillator state and the hold-off.
void SubBassStream::reset()
{
    sub = {};
    shaper = {};
    tuneStarted = { false, false };
    smoothedMix = smoothedTransient = 0.0f;
    holdOff = 0;
}

// The oscillator states stay as they are; clearing tuneStarted makes the next process snap the
// tune to its target.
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
    // Only the first two channels are processed; any further channels pass through untouched.
    const int n = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (n < 1 || channels < 1 || ! (sampleRate > 0.0))
        return;

    using SubBass::kRun;
    // One 30 ms smoothing coefficient serves mix, tune and transient.
    const float k = DspMath::coef (0.03, sampleRate);
    float* data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };
    const float transientTarget = SubBass::clampTransient (transient);
    // Keeps running while the smoothed amount is still non-zero, so turning the transient off
    // glides to zero instead of stopping at once.
    if (std::abs (transientTarget) > 0.0001f || std::abs (smoothedTransient) > 0.0001f)
    {
        const auto c = SubBass::TransientCoefficients::make (sampleRate);
        float amounts[kRun], fast[2][kRun], slow[2][kRun], gate[2][kRun], input[2][kRun], shaped[kRun];
        float* fastOut[2] = { fast[0], fast[1] };
        float* slowOut[2] = { slow[0], slow[1] };
        float* gateOut[2] = { gate[0], gate[1] };
        const float* inputs[2] = { input[0], input[1] };
        SubBass::TransientState* states[2] = { &shaper[0], &shaper[1] };
        for (int start = 0; start < n; start += kRun)
        {
            const int len = std::min (kRun, n - start);
            for (int i = 0; i < len; ++i)
            {
                smoothedTransient += (transientTarget - smoothedTransient) * k;
                amounts[i] = smoothedTransient;
            }
            // The followers always run; only the gain waits out the hold-off.
            for (int ch = 0; ch < channels; ++ch)
                std::copy (data[ch] + start, data[ch] + start + len, input[ch]);
            SubBass::advanceTransientRun (states, inputs, channels, len, c, fastOut, slowOut, gateOut);
            // Samples before the hold-off ends keep their input. For example, after a retrigger
            // (holdOff = -128) with 100-sample blocks, the first block keeps all 100 samples;
            // holdOff is then -28, and the next block shapes from sample 28 on.
            const int firstShaped = (int) std::clamp (-((long long) start + holdOff), 0LL, (long long) len);
            for (int ch = 0; ch < channels; ++ch)
            {
                // A right channel that repeats the left, followers and all, is shaped alike.
                const bool asLeft = ch == 1 && DspMath::sameBits (input[1], input[0], len) && DspMath::sameBits (fast[1], fast[0], len)
                                    && DspMath::sameBits (slow[1], slow[0], len) && DspMath::sameBits (gate[1], gate[0], len);
                // shaped still holds the left channel's result here, so a right channel like the
                // left reuses it.
                if (! asLeft)
                    SubBass::shapeTransientRun (input[ch], fast[ch], slow[ch], gate[ch], amounts, shaped, len);
                std::copy (shaped + firstShaped, shaped + len, data[ch] + start + firstShaped);
            }
        }
    }
    // Saturates instead of wrapping on a voice that rings for hours.
    holdOff = holdOff > std::numeric_limits<int>::max() - n ? std::numeric_limits<int>::max() : holdOff + n;

    const float mixTarget = SubBass::clampMix (mix);
    // As with the transient, the stage keeps running until the smoothed mix has died away.
    if (mixTarget > 0.0001f || smoothedMix > 0.0001f)
    {
        const auto c = SubBass::SubCoefficients::make (decayMs, sampleRate);
        const float tuneTarget = SubBass::clampTuneHz (tuneHz);
        for (int ch = 0; ch < channels; ++ch)
        {
            // smoothedTune is shared, so if either channel has not started, the glide is skipped
            // and the tune jumps to its target.
            if (! tuneStarted[(size_t) ch])
            {
                smoothedTune = tuneTarget;
                tuneStarted[(size_t) ch] = true;
            }
        }
        // Starting at NaN makes the first comparison fail, so the first sample always computes its
        // increment.
        float incrementTune = std::numeric_limits<float>::quiet_NaN(), increment = 0.0f;
        float mixes[kRun], increments[kRun];
        SubBass::SubState* states[2] = { &sub[0], &sub[1] };
        for (int start = 0; start < n; start += kRun)
        {
            const int len = std::min (kRun, n - start);
            for (int i = 0; i < len; ++i)
            {
                smoothedMix += (mixTarget - smoothedMix) * k;
                smoothedTune += (tuneTarget - smoothedTune) * k;
                if (! (smoothedTune == incrementTune)) // a settled tune divides once per block
                {
                    incrementTune = smoothedTune;
                    increment = (float) ((double) smoothedTune / sampleRate);
                }
                mixes[i] = smoothedMix;
                increments[i] = increment;
            }
            float* run[2] = { data[0] + start, channels > 1 ? data[1] + start : nullptr };
            SubBass::processSubRun (states, run, channels, len, c, mixes, increments);
        }
    }

    // A state that went non-finite is cleared on its own; a non-finite smoother resets the whole
    // stream.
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
