#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The last stage of every path out of the instrument (live voice, exports, drag-outs): no
// sample ever leaves above the ceiling. It acts only where the output would exceed it: a
// gain that drops at once to whatever holds the loudest channel at the ceiling and then
// recovers over 50 ms, so a signal that never reaches the ceiling passes bit for bit.
// No look-ahead, so the live voice gains no latency and both forms compute the same.
namespace OutputCeiling
{
// 0.98 (-0.18 dBFS): the level the inline safety limiters already hold each stage to. It
// keeps a 16-bit file off its largest codes and leaves room for the small overshoot that
// a kick's low-frequency waveform can make between samples.
inline constexpr float kCeiling = 0.98f;
inline constexpr double kReleaseSeconds = 0.05;

struct State
{
    float reduction = 0.0f; // 1 - gain, kept as such: near 1 a gain cannot move in small steps
};

// Returns the largest magnitude the buffer had before the ceiling (0 when empty).
float process (juce::AudioBuffer<float>& buffer, double sampleRate, State& state);

// The whole-buffer form used by offline renders.
inline float apply (juce::AudioBuffer<float>& buffer, double sampleRate)
{
    State state;
    return process (buffer, sampleRate, state);
}
} // namespace OutputCeiling

// The output level: a plain gain right before the ceiling, on every path the ceiling guards.
namespace OutputLevel
{
inline constexpr float kMinDb = -24.0f;
inline constexpr float kMaxDb = 12.0f;

inline float clampDb (float db)
{
    return juce::jlimit (kMinDb, kMaxDb, db);
}

// Exactly 1 at 0 dB, so the default leaves every sample as it was.
inline float gainFor (float db)
{
    return db == 0.0f ? 1.0f : juce::Decibels::decibelsToGain (clampDb (db), -1000.0f);
}

inline void apply (juce::AudioBuffer<float>& buffer, float db)
{
    if (const float gain = gainFor (db); gain != 1.0f)
        buffer.applyGain (gain);
}
} // namespace OutputLevel

class OutputCeilingStream
{
public:
    void reset() { state = {}; }
    // Returns the block's largest magnitude before the ceiling.
    float process (juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        return OutputCeiling::process (buffer, sampleRate, state);
    }
    bool isLimiting() const { return state.reduction > 0.0f; }

private:
    OutputCeiling::State state;
};
