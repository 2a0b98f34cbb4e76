/*
 * Limits each sample in place: an envelope follower tracks |x|, a gain holds that envelope at
 * 0.98, then a soft clip with its knee at 0.9. The stream form keeps both channel envelopes across
 * blocks, while apply starts both from 0.5 on every call.
 */
#pragma once

#include "dsp/dsp_math.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// Keeps every stage below full scale: fast envelope gain above 0.98, soft knee at 0.9.
namespace InlineSafetyLimiter
{
struct Coefficients
{
    float attack, release;
    // Built from 0.5 ms attack and 50 ms release times at the given rate.
    static Coefficients make (double sampleRate);
};

inline float processSample (float& env, const Coefficients& c, float x)
{
    const float ax = std::abs (x);
    // Attack applies while the signal rises above the envelope, release otherwise.
    env += (ax > env ? c.attack : c.release) * (ax - env);
    const float y = env > 0.98f ? x * (0.98f / env) : x;
    return DspMath::softClip (y, 0.9f);
}
void apply (juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace InlineSafetyLimiter

class InlineSafetyLimiterStream
{
public:
    void reset() { envelopes = { 0.5f, 0.5f }; }
    void process (juce::AudioBuffer<float>& buffer, double sampleRate);

private:
    std::array<float, 2> envelopes { 0.5f, 0.5f };
};
