#include "dsp/compressor.h"

#include <vector>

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

template <typename Use>
float detectBlock (juce::AudioBuffer<float>& buffer, int start, const Compressor::Coefficients& c,
                   Compressor::Detector& detector, Use&& use)
{
    float largest = 0.0f;
    float* const* data = buffer.getArrayOfWritePointers();
    const int channels = buffer.getNumChannels();
    for (int i = start; i < buffer.getNumSamples(); ++i)
    {
        const float reduction = detector.process (c, peakAt (data, channels, i));
        largest = std::max (largest, reduction);
        use (i, Compressor::reductionToGain (reduction));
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
    const float largest = detectBlock (buffer, 0, c, detector, [&] (int i, float gain) { gainCurve[(size_t) i] = gain * makeup; });
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), gainCurve.data(), n);
    return largest;
}
} // namespace Compressor

//==============================================================================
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

    const float largest = detectBlock (buffer, start, c, detector, [&] (int i, float gain) {
        makeupGain += (makeupTarget - makeupGain) * k;
        for (int ch = 0; ch < channels; ++ch)
            buffer.getWritePointer (ch)[i] *= gain * makeupGain;
    });

    if (! detector.isFinite() || ! std::isfinite (makeupGain))
        reset();
    return largest;
}
