#pragma once

#include "dsp/dsp_config.h"
#include "dsp/dsp_math.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Feed-forward, hard-knee compressor with a smoothed RMS-like detector.
namespace Compressor
{
inline constexpr float kAttackDefault = 5.0f;
inline constexpr float kReleaseDefault = 100.0f;

inline float clampThreshold (float db) { return DspMath::clampFinite (db, -60.0f, 0.0f, 0.0f); }
inline float clampAttack (float ms) { return DspMath::clampFinite (ms, 0.01f, 100.0f, kAttackDefault); }
inline float clampRelease (float ms) { return DspMath::clampFinite (ms, 1.0f, 1000.0f, kReleaseDefault); }
inline float clampMakeup (float db) { return DspMath::clampFinite (db, 0.0f, 24.0f, 0.0f); }
inline int sanitizeRatio (int index) { return DspMath::clampIndex (index, 0, 4); }
inline float ratioValue (int index) { return DspConfig::Compressor::kRatioValues[(size_t) sanitizeRatio (index)]; }

struct Coefficients
{
    float detector, attack, release, slope, threshold;
    double thresholdPower; // power at the threshold: below it no log is needed
    static Coefficients make (float thresholdDb, int ratioIndex, float attackMs, float releaseMs, double sampleRate);
};

// Detector and gain computer: reduction in dB (positive) for one peak sample.
struct Detector
{
    double power = 0.0;
    float reduction = 0.0f;
    float process (const Coefficients& c, float peak);
    bool isFinite() const { return std::isfinite (power) && std::isfinite (reduction); }
};

inline float reductionToGain (float reductionDb)
{
    if (reductionDb <= 0.0f)
        return 1.0f;
    return reductionDb >= 100.0f ? 0.0f : DspMath::fastExp2 (reductionDb * -0.166096405f); // 10^(-r/20)
}

// Returns the largest gain reduction in dB.
float apply (juce::AudioBuffer<float>& buffer, float thresholdDb, int ratioIndex, float attackMs, float releaseMs,
             float makeupDb, double sampleRate);
} // namespace Compressor

class CompressorStream
{
public:
    void reset();
    // Returns the block's largest gain reduction in dB.
    float process (juce::AudioBuffer<float>& buffer, float thresholdDb, int ratioIndex, float attackMs, float releaseMs,
                   float makeupDb, double sampleRate);

private:
    Compressor::Detector detector;
    float makeupGain = 1.0f;
    bool started = false;
};
