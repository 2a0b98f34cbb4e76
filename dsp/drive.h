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
float shape (int type, float x);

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

float processSample (ChannelState& s, const Coefficients& c, int type, float amount, float mix, float x);
} // namespace Drive

class DriveStream
{
public:
    void reset();
    void process (juce::AudioBuffer<float>& buffer, int type, float amount, float mix, float hpKhz, float lpKhz,
                  double sampleRate);

private:
    std::array<Drive::ChannelState, 2> channels {};
    float smoothedAmount = 0.0f, smoothedMix = 0.0f, smoothedHp = 0.02f, smoothedLp = 20.0f;
    bool started = false;
};
