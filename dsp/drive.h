#pragma once

#include "dsp/dsp_math.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// Seven saturation curves between a high-pass and a low-pass, with level control.
namespace Drive
{
inline constexpr int kTypeDefault = 0;
inline constexpr float kHpFreqDefault = 0.02f;
inline constexpr float kLpFreqDefault = 20.0f;

inline float clampDrive (float amount) { return DspMath::clampFinite (amount, 0.0f, 4.0f, 0.4f); }
inline float clampMix (float mix) { return DspMath::clampFinite (mix, 0.0f, 1.0f, 0.0f); }
inline float clampHpFreq (float khz) { return DspMath::clampFinite (khz, 0.02f, 2.0f, kHpFreqDefault); }
inline float clampLpFreq (float khz) { return DspMath::clampFinite (khz, 0.2f, 20.0f, kLpFreqDefault); }
inline int sanitizeType (int type) { return DspMath::clampIndex (type, 0, 6); }

// The shaping curve of a drive type (already sanitised).
inline float shape (int type, float x)
{
    switch (type)
    {
        case 1: return std::clamp (x, -0.7f, 0.7f);
        case 2: return x >= 0.0f ? DspMath::fastTanh (2.2f * x) / 2.2f : DspMath::fastTanh (4.5f * x) / 4.5f;
        case 3: return (DspMath::fastTanh (1.4f * (x + 0.22f)) - 0.29861653f) / 1.4f;
        case 4:
            if (x > 1.0f)
                return 2.0f / 3.0f;
            if (x < -1.0f)
                return -2.0f / 3.0f;
            return x - x * x * x / 3.0f;
        case 5: return 0.6f * DspMath::fastSinTwoPi (x * (5.0f / 12.0f)); // sin (x * 5/3 * pi/2)
        case 6:
        {
            const float z = x / (1.0f + 0.6f * std::abs (x));
            return z + 0.05f * z * z;
        }
        default: return DspMath::fastTanh (x);
    }
}


void apply (juce::AudioBuffer<float>& buffer, int type, float amount, float mix, float hpKhz, float lpKhz,
            double sampleRate);

struct ChannelState
{
    float e1 = 0.0f, e2 = 0.0f, e3 = 0.0f;
    float previousShaped = 0.0f, dcBlocked = 0.0f, lowState = 0.0f, wet = 0.0f;
    DspMath::LevelFollower level;
    bool isFinite() const
    {
        return DspMath::allFinite ({ e1, e2, e3, previousShaped, dcBlocked, lowState, wet, level.u });
    }
};

struct Coefficients
{
    float attack, release, smooth, highPole, lowPole;
    static Coefficients make (float hpKhz, float lpKhz, double sampleRate);
};

// The longest run processRun takes at once.
inline constexpr int kRun = 256;

// The stage over n <= kRun samples of one or two channels, each with its own state. Per
// sample: the level followers, the curve at (8 amount + 1) x pushed by them, a DC blocker,
// the high- and low-pass, and the output level control mixed with the dry sample. The
// recursions go sample by sample (both channels side by side), the curve and the output
// four samples at a time. driveScale holds 8 amount + 1 and mix the wet share, per sample.
// Without followersNeeded the followers of a curve that ignores them are not advanced.
void processRun (ChannelState* const* states, float* const* data, int channels, int n, const Coefficients& c, int type,
                 const float* driveScale, const float* mix, bool followersNeeded);

} // namespace Drive

class DriveStream
{
public:
    void reset();
    // After a silence: a fresh stage whose mix starts at its target instead of fading in.
    void settle (float mix)
    {
        reset();
        smoothedMix = Drive::clampMix (mix);
    }
    void process (juce::AudioBuffer<float>& buffer, int type, float amount, float mix, float hpKhz, float lpKhz,
                  double sampleRate);

private:
    std::array<Drive::ChannelState, 2> channels {};
    float smoothedAmount = 0.0f, smoothedMix = 0.0f, smoothedHp = 0.02f, smoothedLp = 20.0f;
    bool started = false;
};
