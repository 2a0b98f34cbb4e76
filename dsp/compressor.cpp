#include "dsp/compressor.h"

#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
// One detector for all channels: runs it over the block and hands each sample's gain
// (before make-up) to use. Returns the largest reduction in dB.
float peakAt (float* const* data, int channels, int i)
{
    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        peak = std::max (peak, std::abs (data[ch][i]));
    return peak;
}

// The gain computer's target for each sample whose detected power is above the threshold
// (power 0: below it, target 0).
void computeTargets (const Compressor::Coefficients& c, const float* power, float* target, int n, bool anyAbove)
{
    if (! anyAbove)
    {
        std::fill (target, target + n, 0.0f);
        return;
    }
    auto one = [&c] (float p) {
        if (! (p > 0.0f))
            return 0.0f;
        const float level = 3.01029996f * DspMath::fastLog2 (p); // 10 log10 (power)
        return level > c.threshold ? c.slope * (level - c.threshold) : 0.0f;
    };
    int i = 0;
#if defined(__SSE2__)
    const __m128 threshold = _mm_set1_ps (c.threshold), slope = _mm_set1_ps (c.slope);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 p = _mm_loadu_ps (power + i);
        const __m128 above = _mm_cmpgt_ps (p, _mm_setzero_ps());
        const __m128 plain = DspMath::isPlainLog2Input (p);
        if (_mm_movemask_ps (_mm_xor_ps (above, plain)) != 0)
        {
            for (int j = i; j < i + 4; ++j)
                target[j] = one (power[j]);
            continue;
        }
        // lanes below the threshold hold 0: their log is computed on 1 and thrown away
        const __m128 level = _mm_mul_ps (_mm_set1_ps (3.01029996f),
                                         DspMath::fastLog2Plain (_mm_or_ps (_mm_and_ps (above, p), _mm_andnot_ps (above, _mm_set1_ps (1.0f)))));
        const __m128 over = _mm_and_ps (above, _mm_cmpgt_ps (level, threshold));
        _mm_storeu_ps (target + i, _mm_and_ps (over, _mm_mul_ps (slope, _mm_sub_ps (level, threshold))));
    }
#endif
    for (; i < n; ++i)
        target[i] = one (power[i]);
}

// reductionToGain for each value, in place.
void computeGains (float* values, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps (1.0f);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 r = _mm_loadu_ps (values + i);
        if (_mm_movemask_ps (_mm_cmpunord_ps (r, r)) != 0)
        {
            for (int j = i; j < i + 4; ++j)
                values[j] = Compressor::reductionToGain (values[j]);
            continue;
        }
        const __m128 reducing = _mm_cmpgt_ps (r, _mm_setzero_ps());
        if (_mm_movemask_ps (reducing) == 0)
        {
            _mm_storeu_ps (values + i, one);
            continue;
        }
        const __m128 full = _mm_cmpge_ps (r, _mm_set1_ps (100.0f));
        const __m128 e = _mm_mul_ps (r, _mm_set1_ps (-0.166096405f));
        const __m128 g = DspMath::fastExp2Plain (_mm_and_ps (reducing, e)); // lanes not reducing: exp2 (0), replaced below
        const __m128 value = _mm_andnot_ps (full, g); // 0 at 100 dB and more
        _mm_storeu_ps (values + i, _mm_or_ps (_mm_and_ps (reducing, value), _mm_andnot_ps (reducing, one)));
    }
#endif
    for (; i < n; ++i)
        values[i] = Compressor::reductionToGain (values[i]);
}
// The detector over samples [from, to) in runs: its two recursions sample by sample, the
// level and the gain of each sample four at a time, with the arithmetic of
// Detector::process and reductionToGain. Writes the gains (before make-up) to
// gains[0 .. to - from) and returns the largest reduction in dB.
float detectRange (float* const* data, int channels, int from, int to, const Compressor::Coefficients& c,
                   Compressor::Detector& detector, float* gains)
{
    float largest = 0.0f;
    constexpr int kRun = 256;
    float power[kRun], target[kRun];
    for (int run = from; run < to; run += kRun)
    {
        const int len = std::min (kRun, to - run);
        bool anyAbove = false;
        for (int i = 0; i < len; ++i)
        {
            const double peak = (double) peakAt (data, channels, run + i);
            detector.power += (double) c.detector * (peak * peak - detector.power);
            const bool above = detector.power > c.thresholdPower;
            power[i] = above ? (float) detector.power : 0.0f; // 0 marks "no level needed"
            anyAbove = anyAbove || above;
        }
        computeTargets (c, power, target, len, anyAbove);
        float* g = gains + (run - from);
#if defined(__SSE2__)
        // Branch-free: whether the target is above the reduction changes too often to guess.
        {
            const __m128 attack = _mm_set_ss (c.attack), release = _mm_set_ss (c.release);
            __m128 r = _mm_set_ss (detector.reduction), most = _mm_set_ss (largest);
            for (int i = 0; i < len; ++i)
            {
                const __m128 t = _mm_load_ss (target + i);
                const __m128 rising = _mm_cmpgt_ss (t, r);
                const __m128 step = _mm_or_ps (_mm_and_ps (rising, attack), _mm_andnot_ps (rising, release));
                r = _mm_add_ss (r, _mm_mul_ss (step, _mm_sub_ss (t, r)));
                most = _mm_max_ss (r, most);
                _mm_store_ss (g + i, r);
            }
            detector.reduction = _mm_cvtss_f32 (r);
            largest = _mm_cvtss_f32 (most);
        }
#else
        for (int i = 0; i < len; ++i)
        {
            auto& r = detector.reduction;
            r += (target[i] > r ? c.attack : c.release) * (target[i] - r);
            largest = std::max (largest, r);
            g[i] = r;
        }
#endif
        computeGains (g, len);
    }
    return largest;
}
} // namespace

namespace Compressor
{
Coefficients Coefficients::make (float thresholdDb, int ratioIndex, float attackMs, float releaseMs, double sampleRate)
{
    const double rate = std::max (sampleRate, 1.0);
    const double attack = (double) clampAttack (attackMs) / 1000.0;
    const double release = (double) clampRelease (releaseMs) / 1000.0;
    const float threshold = clampThreshold (thresholdDb);
    return { DspMath::coef (0.005, rate), attack > 0.0 ? DspMath::coef (attack, rate) : 1.0f,
             release > 0.0 ? DspMath::coef (release, rate) : 1.0f, 1.0f - 1.0f / ratioValue (ratioIndex), threshold,
             std::pow (10.0, (double) threshold / 10.0) };
}

float Detector::process (const Coefficients& c, float peak)
{
    power += (double) c.detector * ((double) peak * (double) peak - power);
    float target = 0.0f;
    if (power > c.thresholdPower)
    {
        const float level = 3.01029996f * DspMath::fastLog2 ((float) power); // 10 log10 (power)
        target = level > c.threshold ? c.slope * (level - c.threshold) : 0.0f;
    }
    reduction += (target > reduction ? c.attack : c.release) * (target - reduction);
    return reduction;
}

float apply (juce::AudioBuffer<float>& buffer, float thresholdDb, int ratioIndex, float attackMs, float releaseMs,
             float makeupDb, double sampleRate)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n < 1 || channels < 1)
        return 0.0f;

    const auto c = Coefficients::make (thresholdDb, ratioIndex, attackMs, releaseMs, sampleRate);
    const float makeup = std::pow (10.0f, clampMakeup (makeupDb) / 20.0f);

    // One gain curve for all channels, kept per thread so renders do not reallocate.
    thread_local std::vector<float> gainCurve;
    gainCurve.resize ((size_t) n);
    Detector detector;
    const float largest = detectRange (buffer.getArrayOfWritePointers(), channels, 0, n, c, detector, gainCurve.data());
    juce::FloatVectorOperations::multiply (gainCurve.data(), makeup, n);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), gainCurve.data(), n);
    return largest;
}
} // namespace Compressor

void CompressorStream::reset()
{
    detector = {};
    started = false;
}

float CompressorStream::process (juce::AudioBuffer<float>& buffer, float thresholdDb, int ratioIndex, float attackMs,
                                 float releaseMs, float makeupDb, double sampleRate)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n < 1 || channels < 1)
        return 0.0f;

    const auto c = Compressor::Coefficients::make (thresholdDb, ratioIndex, attackMs, releaseMs, sampleRate);
    const float makeupTarget = std::pow (10.0f, Compressor::clampMakeup (makeupDb) / 20.0f);
    if (! started)
    {
        makeupGain = makeupTarget;
        started = true;
    }
    const float k = DspMath::coef (0.03, std::max (sampleRate, 1.0));

    // Below the threshold with no reduction left and the make-up settled, every gain is
    // exactly 1 and the output is the input times the make-up: only the detector needs
    // to run, until the first sample that could start a reduction.
    int start = 0;
    if (detector.reduction == 0.0f && makeupGain == makeupTarget)
    {
        float* const* data = buffer.getArrayOfWritePointers();
        for (; start < n; ++start)
        {
            const double peak = (double) peakAt (data, channels, start);
            const double power = detector.power + (double) c.detector * (peak * peak - detector.power);
            if (power > c.thresholdPower)
                break; // this sample takes the full path, from the unchanged detector
            detector.power = power;
        }
        if (makeupGain != 1.0f)
            for (int ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::multiply (data[ch], makeupGain, start);
    }

    float largest = 0.0f;
    float* const* data = buffer.getArrayOfWritePointers();
    constexpr int kRun = 256;
    float gain[kRun];
    for (int run = start; run < n; run += kRun)
    {
        const int len = std::min (kRun, n - run);
        largest = std::max (largest, detectRange (data, channels, run, run + len, c, detector, gain));
        if (makeupGain == makeupTarget)
        {
            // A settled make-up stays put (each step adds exactly 0): one gain per sample.
            juce::FloatVectorOperations::multiply (gain, makeupGain, len);
        }
        else
        {
            for (int i = 0; i < len; ++i)
            {
                makeupGain += (makeupTarget - makeupGain) * k;
                gain[i] *= makeupGain;
            }
        }
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::multiply (data[ch] + run, gain, len);
    }

    if (! detector.isFinite() || ! std::isfinite (makeupGain))
        reset();
    return largest;
}
