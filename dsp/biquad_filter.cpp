/*
 * Designs second-order filters from user parameters and runs them over audio buffers. Coefficients
 * come from a double-precision design step, normalised by a0 after the frequency is clamped to a
 * per-type range, and are then rounded to float. runStages sends a cascade of one to four stages
 * to a template specialised on the count. That template picks a pipelined SSE path for mono, a
 * two-lane SSE path for stereo, or a scalar loop. apply and applyCascade keep no filter memory
 * between calls. BiquadFilterStream does keep memory across blocks, glides its parameters and wet
 * mix, and redesigns only when a smoothed parameter has moved. Its beginBlock must run before the
 * samples are processed, and endBlock runs after them.
 */
#include "dsp/biquad_filter.h"

#include "dsp/stereo_biquad.h"

#include <cmath>

namespace BiquadFilter
{
namespace
{
    // Non-finite rates and rates below 44100 Hz are treated as 44100 Hz: 48000 stays 48000, while
    // 22050 and NaN both become 44100.
    double effectiveRate (double sampleRate)
    {
        return std::isfinite (sampleRate) ? std::max (sampleRate, 44100.0) : 44100.0;
    }

    // Per-type ceiling on the cutoff; topFrequency also keeps it under 0.49 of the rate. The
    // trailing return covers a Type value outside the listed cases.
    float maxFrequency (Type type)
    {
        switch (type)
        {
            case Type::LowPass: return 18000.0f;
            case Type::HighPass: return 2500.0f;
            case Type::BandPass: return 12000.0f;
            case Type::Peak: return 18000.0f;
        }
        return 18000.0f;
    }

#if defined(__SSE2__)
    // One channel through two to four stages, stage k in lane k and k samples behind stage 0:
    // each step runs every stage once, so their recursions overlap instead of queueing one
    // after another. Each lane does exactly State::process's arithmetic, in its order: a
    // low biquad's rounding is audible at -80 dB, and any other order changes it.
    template <int Count>
    void runPipelined (float* data, int n, const Coefficients* c)
    {
        static_assert (Count >= 2 && Count <= 4, "one stage per lane");
        // Transposed so that each vector holds one coefficient for every stage. Unused lanes stay
        // zero, so they output zero, and their output is never read.
        alignas (16) float k[5][4] = {};
        for (int s = 0; s < Count; ++s)
        {
            k[0][s] = c[s].b0;
            k[1][s] = c[s].b1;
            k[2][s] = c[s].b2;
            k[3][s] = c[s].a1;
            k[4][s] = c[s].a2;
        }
        const __m128 b0 = _mm_load_ps (k[0]), b1 = _mm_load_ps (k[1]), b2 = _mm_load_ps (k[2]), a1 = _mm_load_ps (k[3]),
                     a2 = _mm_load_ps (k[4]);
        // A stage fed silence from a silent state stays exactly silent, so the lanes whose
        // first sample has not arrived yet change nothing.
        __m128 x1 = _mm_setzero_ps(), x2 = x1, y1 = x1, y2 = x1;
        // Count-1 extra steps feed zeros to flush the last sample through the deepest stage: with
        // n = 64 and Count = 3 the loop runs 66 times.
        for (int t = 0; t < n + Count - 1; ++t)
        {
            const __m128 in = _mm_set_ss (t < n ? data[t] : 0.0f);
            // Lane 0 takes the new sample, and lane k takes lane k-1's previous output from y1;
            // this is what keeps stage k one sample behind stage k-1.
            const __m128 x = _mm_move_ss (_mm_shuffle_ps (y1, y1, _MM_SHUFFLE (2, 1, 0, 0)), in);
            __m128 y = _mm_add_ps (_mm_mul_ps (b0, x), _mm_mul_ps (b1, x1));
            y = _mm_sub_ps (_mm_sub_ps (_mm_add_ps (y, _mm_mul_ps (b2, x2)), _mm_mul_ps (a1, y1)), _mm_mul_ps (a2, y2));
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            // At step t the last stage emits its output for input t-(Count-1). Writing it in place
            // touches only an index that was read Count-1 steps earlier.
            if (t >= Count - 1)
                data[t - (Count - 1)] = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (Count - 1, Count - 1, Count - 1, Count - 1)));
        }
    }
#endif

    // The cascade with its stage count known at compile time, so that every state stays in
    // a register instead of going through memory on each sample's recursion.
    template <int Count>
    void runStagesOf (juce::AudioBuffer<float>& buffer, const Coefficients* coefficients)
    {
        // Only the first two channels are filtered; any further channels pass through unchanged.
        const int channels = std::min (buffer.getNumChannels(), 2);
        const int n = buffer.getNumSamples();
#if defined(__SSE2__)
        // A single mono stage has nothing to overlap, so it takes the scalar loop below.
        if constexpr (Count >= 2)
        {
            if (channels == 1)
            {
                runPipelined<Count> (buffer.getWritePointer (0), n, coefficients);
                return;
            }
        }
        if (channels == 2)
        {
            // Left and right run as two lanes of one vector, passing through every stage in turn
            // on each sample.
            std::array<StereoBiquad::Lanes, Count> lanes;
            for (size_t s = 0; s < (size_t) Count; ++s)
                lanes[s] = StereoBiquad::Lanes::from (coefficients[s]);
            float* left = buffer.getWritePointer (0);
            float* right = buffer.getWritePointer (1);
            for (int i = 0; i < n; ++i)
            {
                __m128 v = StereoBiquad::load (left, right, i);
                for (auto& lane : lanes)
                    v = lane.process (v);
                StereoBiquad::store (left, right, i, v);
            }
            return;
        }
#endif
        for (int ch = 0; ch < channels; ++ch)
        {
            // Each channel starts from zeroed memory, so nothing carries over between calls or
            // between channels.
            std::array<State, Count> states {};
            std::array<Coefficients, Count> c;
            std::copy (coefficients, coefficients + Count, c.begin());
            float* data = buffer.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
            {
                float x = data[i];
                for (size_t s = 0; s < (size_t) Count; ++s)
                    x = states[s].process (c[s], x);
                data[i] = x;
            }
        }
    }

    // Any count outside 1 to 4 leaves the buffer untouched.
    void runStages (juce::AudioBuffer<float>& buffer, const Coefficients* coefficients, int count)
    {
        switch (count)
        {
            case 1: runStagesOf<1> (buffer, coefficients); break;
            case 2: runStagesOf<2> (buffer, coefficients); break;
            case 3: runStagesOf<3> (buffer, coefficients); break;
            case 4: runStagesOf<4> (buffer, coefficients); break;
            default: break;
        }
    }
} // namespace

// Low-pass and band-pass cutoffs stop at 120 Hz; high-pass and peak go down to 20 Hz.
float minFrequency (Type type)
{
    return (type == Type::LowPass || type == Type::BandPass) ? 120.0f : 20.0f;
}

// The lower of 0.49 × rate and the type's ceiling, but never below the type's minimum: a high-pass
// at 48000 Hz gives min(23520, 2500) = 2500 Hz.
float topFrequency (Type type, double sampleRate)
{
    const float top = std::min ((float) (0.49 * effectiveRate (sampleRate)), maxFrequency (type));
    return std::max (top, minFrequency (type));
}

float clampFrequency (Type type, float hz, double sampleRate)
{
    const float lo = minFrequency (type);
    return DspMath::clampFinite (hz, lo, topFrequency (type, sampleRate), lo);
}

namespace
{
    // Kept in double precision through normalisation; only makeCoefficients rounds the values to
    // float.
    struct Design
    {
        double b0, b1, b2, a1, a2;
    };

    Design design (Type type, float hz, float q, float gainDb, double sampleRate)
    {
        const double rate = effectiveRate (sampleRate);
        const double f = clampFrequency (type, hz, sampleRate);
        // Peak filters and non-finite Q go through the 0.1 to 18 clamp; for the other types a
        // finite Q is only floored at 0.01.
        const double qq = type == Type::Peak || ! std::isfinite (q) ? (double) DspMath::clampFinite (q, 0.1f, 18.0f, 0.707f)
                                                                    : std::max ((double) q, 0.01);
        const double w = 2.0 * juce::MathConstants<double>::pi * f / rate;
        const double cw = std::cos (w), sw = std::sin (w);
        // alpha sets the bandwidth: at Q 0.707 and 1 kHz on 44100 Hz, w ≈ 0.1425 and alpha ≈
        // 0.1004.
        const double alpha = sw / (2.0 * qq);

        double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
        switch (type)
        {
            case Type::LowPass:
                b0 = (1.0 - cw) / 2.0; b1 = 1.0 - cw; b2 = b0;
                a0 = 1.0 + alpha; a1 = -2.0 * cw; a2 = 1.0 - alpha;
                break;
            case Type::HighPass:
                b0 = (1.0 + cw) / 2.0; b1 = -(1.0 + cw); b2 = b0;
                a0 = 1.0 + alpha; a1 = -2.0 * cw; a2 = 1.0 - alpha;
                break;
            case Type::BandPass:
                b0 = sw / 2.0; b1 = 0.0; b2 = -sw / 2.0;
                a0 = 1.0 + alpha; a1 = -2.0 * cw; a2 = 1.0 - alpha;
                break;
            case Type::Peak:
            {
                // The amplitude is the gain in decibels over 40, the square root of the linear
                // gain: +6 dB gives about 1.413. A non-finite gain designs a flat 0 dB peak.
                const double a = std::pow (10.0, (double) (std::isfinite (gainDb) ? gainDb : 0.0f) / 40.0);
                b0 = 1.0 + alpha * a; b1 = -2.0 * cw; b2 = 1.0 - alpha * a;
                a0 = 1.0 + alpha / a; a1 = -2.0 * cw; a2 = 1.0 - alpha / a;
                break;
            }
        }
        // Normalised so that a0 is 1 and left out. The a terms are subtracted in the recursion, y
        // = b0·x + b1·x1 + b2·x2 - a1·y1 - a2·y2, as runPipelined does.
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }
} // namespace

Coefficients makeCoefficients (Type type, float hz, float q, float gainDb, double sampleRate)
{
    const auto d = design (type, hz, q, gainDb, sampleRate);
    return { (float) d.b0, (float) d.b1, (float) d.b2, (float) d.a1, (float) d.a2 };
}

// An index of 0 or below is low-pass, 1 is high-pass, and 2 or above is band-pass.
Type typeFromFilterIndex (int filterType)
{
    if (filterType >= 2)
        return Type::BandPass;
    return filterType == 1 ? Type::HighPass : Type::LowPass;
}

float cutoffHzFromControl (float control, int filterType, double sampleRate)
{
    const Type type = typeFromFilterIndex (filterType);
    const float c = sanitizeCutoffValue (control);
    const float lo = minFrequency (type);
    const float top = topFrequency (type, sampleRate);
    // top is never below lo, so this catches a collapsed range, or NaN, and returns the minimum.
    if (! (lo < top))
        return lo;
    // Exponential sweep: control -1 gives lo, +1 gives top, and 0 their geometric mean. For a
    // low-pass at 44100 Hz (120 to 18000 Hz), 0 lands near 1470 Hz.
    return std::exp (std::log (lo) + (std::log (top) - std::log (lo)) * (1.0f + c) * 0.5f);
}

float resonanceQFromControl (float control)
{
    const float r = sanitizeResonanceValue (control);
    // Two linear halves meeting at control 0, which gives Q 0.707: +1 gives Q 8.0 and -1 gives
    // 0.35.
    return r >= 0.0f ? 0.707f + 7.293f * r : 0.35f + 0.357f * (r + 1.0f);
}

void apply (juce::AudioBuffer<float>& buffer, int filterType, float cutoffControl, float resonanceControl,
            double sampleRate)
{
    const float c = sanitizeCutoffValue (cutoffControl);
    const float r = sanitizeResonanceValue (resonanceControl);
    // Neutral settings return before any design work, leaving the buffer exactly as it was.
    if (isNeutral (c, r))
        return;
    const Type type = typeFromFilterIndex (filterType);
    const auto coefficients = makeCoefficients (type, cutoffHzFromControl (c, filterType, sampleRate),
                                                resonanceQFromControl (r), 0.0f, sampleRate);
    runStages (buffer, &coefficients, 1);
}

void applyCascade (juce::AudioBuffer<float>& buffer, const StageConfig* stages, int count, double sampleRate)
{
    // At most four stages run; any further entries in stages are ignored.
    const int n = std::clamp (count, 0, 4);
    if (n == 0 || stages == nullptr)
        return;
    std::array<Coefficients, 4> coefficients {};
    // Q is clamped to 0.1 to 18 here, so design's lower 0.01 floor for the non-peak types is never
    // reached from this path.
    for (int s = 0; s < n; ++s)
        coefficients[(size_t) s] = makeCoefficients (stages[s].type, stages[s].frequency,
                                                     DspMath::clampFinite (stages[s].q, 0.1f, 18.0f, 0.707f),
                                                     stages[s].gainDb, sampleRate);
    runStages (buffer, coefficients.data(), n);
}

float magnitudeDbAt (Type type, float hz, float q, float gainDb, float evalHz, double sampleRate)
{
    const auto c = design (type, hz, DspMath::clampFinite (q, 0.1f, 18.0f, 0.707f), gainDb, sampleRate);
    // Evaluates the squared magnitude of the transfer function at evalHz from the normalised
    // coefficients, returned as 10·log10 of that power ratio and floored at -120 dB.
    const double theta = 2.0 * juce::MathConstants<double>::pi * (double) evalHz / effectiveRate (sampleRate);
    const double c1 = std::cos (theta), s1 = std::sin (theta), c2 = std::cos (2.0 * theta), s2 = std::sin (2.0 * theta);
    const double nr = c.b0 + c.b1 * c1 + c.b2 * c2, ni = -(c.b1 * s1 + c.b2 * s2);
    const double dr = 1.0 + c.a1 * c1 + c.a2 * c2, di = -(c.a1 * s1 + c.a2 * s2);
    const double den = dr * dr + di * di;
    // A vanishing denominator reports 0 dB instead of dividing by it.
    if (den <= 1.0e-30)
        return 0.0f;
    return (float) (10.0 * std::log10 (std::max ((nr * nr + ni * ni) / den, 1.0e-12)));
}
} // namespace BiquadFilter

// Forgets the memory, the smoothed parameters and the wet level, so the next beginBlock jumps
// straight to its targets and redesigns.
void BiquadFilterStream::reset()
{
    states = {};
    parametersSet = false;
    wetSet = false;
    wet = 0.0f;
    designed = false;
}

void BiquadFilterStream::beginBlock (int n, BiquadFilter::Type type, float hz, float q, float gainDb, double sampleRate,
                                     float wetTarget)
{
    // Rates under 44100 Hz design and smooth as if they were 44100 Hz.
    const double rate = std::max (sampleRate, 44100.0);
    const float targetHz = BiquadFilter::clampFrequency (type, hz, rate);
    const float targetQ = DspMath::clampFinite (q, 0.1f, 18.0f, quality);
    // A non-finite gain keeps the current smoothed gain instead of resetting it.
    const float targetGain = std::isfinite (gainDb) ? gainDb : gain;
    target = DspMath::clampFinite (wetTarget, 0.0f, 1.0f, 0.0f);
    // The first block starts at its wet target, so the filter does not fade in at startup.
    if (! wetSet)
    {
        wet = target;
        wetSet = true;
    }

    // Parameters jump instead of gliding on the first block, or whenever the wet level is at or
    // below 0.0001, where a jump cannot be heard.
    if (! parametersSet || wet <= 0.0001f)
    {
        frequency = targetHz;
        quality = targetQ;
        gain = targetGain;
        parametersSet = true;
    }
    else
    {
        // The glide factor depends only on the block length and the rate, so it is recomputed only
        // when one of them changes.
        if (n != smoothingBlock || rate != designedRate)
        {
            smoothingBlock = n;
            // A one-pole glide with a 30 ms time constant, applied once per block: a 512-sample
            // block at 48000 Hz gives k = 1 - exp(-512/1440) ≈ 0.299.
            blockSmoothing = 1.0f - (float) std::exp (-(double) n / (0.03 * rate));
        }
        const float k = blockSmoothing;
        frequency += (targetHz - frequency) * k;
        quality += (targetQ - quality) * k;
        gain += (targetGain - gain) * k;
    }
    // A design is a handful of transcendental functions: redone only when a parameter moved.
    if (! designed || type != designedType || frequency != designedHz || quality != designedQ || gain != designedGain
        || rate != designedRate)
    {
        // The per-sample wet glide uses the same 30 ms time and depends only on the rate.
        if (rate != designedRate)
            wetCoefficient = DspMath::coef (0.03, rate);
        coefficients = BiquadFilter::makeCoefficients (type, frequency, quality, gain, rate);
        designed = true;
        designedType = type;
        designedHz = frequency;
        designedQ = quality;
        designedGain = gain;
        designedRate = rate;
    }
}

void BiquadFilterStream::endBlock()
{
    // Non-finite memory would stay non-finite through the recursion, so it is zeroed and the next
    // block can recover.
    for (auto& st : states)
        if (! st.isFinite())
            st = {};
}

void BiquadFilterStream::process (juce::AudioBuffer<float>& buffer, BiquadFilter::Type type, float hz, float q,
                                  float gainDb, double sampleRate, float wetTarget)
{
    const int n = buffer.getNumSamples();
    if (n < 1 || buffer.getNumChannels() < 1)
        return;
    beginBlock (n, type, hz, q, gainDb, sampleRate, wetTarget);
    if (isDry())
    {
        // Fully dry: the output is the input, so the filter rests with cleared memory and
        // the wet fade brings it back in when it is needed again.
        states = {};
        return;
    }

    const bool stereo = buffer.getNumChannels() > 1;
    float* left = buffer.getWritePointer (0);
    float* right = stereo ? buffer.getWritePointer (1) : nullptr;
#if defined(__SSE2__)
    if (stereo)
    {
        auto& l = states[0];
        auto& r = states[1];
        // The states are loaded into vector lanes and stored back after the loop. endBlock must
        // come after that store so it checks this block's state.
        auto lanes = StereoBiquad::Lanes::from (coefficients, l, r);
        const bool settled = isSettled();
        for (int i = 0; i < n; ++i)
        {
            const __m128 v = StereoBiquad::load (left, right, i);
            const __m128 y = lanes.process (v);
            // settled here means fully wet: the output is the filter's
            StereoBiquad::store (left, right, i, settled ? y : _mm_add_ps (v, _mm_mul_ps (_mm_sub_ps (y, v), _mm_set1_ps (nextWet()))));
        }
        lanes.storeInto (l, r);
        endBlock();
        return;
    }
#endif
    if (isSettled())
    {
        // Both channels in one loop: two independent recursions keep the pipeline busy.
        const bool wetOut = target == 1.0f;
        for (int i = 0; i < n; ++i)
        {
            const float yl = processSample (0, left[i]);
            if (wetOut)
                left[i] = yl;
            if (stereo)
            {
                const float yr = processSample (1, right[i]);
                if (wetOut)
                    right[i] = yr;
            }
        }
    }
    else
    {
        // During a wet fade, each sample blends dry and filtered output with that sample's wet
        // value, and both channels use the same weight.
        for (int i = 0; i < n; ++i)
        {
            const float w = nextWet();
            left[i] += (processSample (0, left[i]) - left[i]) * w;
            if (stereo)
                right[i] += (processSample (1, right[i]) - right[i]) * w;
        }
    }
    endBlock();
}
