#pragma once

#include "dsp/dsp_math.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// A sine under the kick that follows its envelope, and a transient shaper.
namespace SubBass
{
inline constexpr float kDecayMsDefault = 45.0f;

inline float clampMix (float mix) { return DspMath::clampFinite (mix, 0.0f, 2.0f, 0.0f); }
inline float clampTuneHz (float hz) { return DspMath::clampFinite (hz, 20.0f, 100.0f, 45.0f); }
inline float clampDecayMs (float ms) { return DspMath::clampFinite (ms, 10.0f, 1000.0f, kDecayMsDefault); }
inline float clampTransient (float amount) { return DspMath::clampFinite (amount, -0.74f, 0.74f, 0.0f); }

// Samples the sub needs to fall by 60 dB after the sample ends (6.91 ~ ln 1000).
inline int tailLengthSamples (float mix, float decayMs, double sampleRate)
{
    if (! (sampleRate > 0.0) || ! (clampMix (mix) > 0.0001f))
        return 0;
    return (int) std::lround (sampleRate * ((double) clampDecayMs (decayMs) / 1000.0) * 6.91);
}

void applySub (juce::AudioBuffer<float>& buffer, float mix, float tuneHz, float decayMs, double sampleRate);
void applyTransient (juce::AudioBuffer<float>& buffer, float amount, double sampleRate);

// Per-channel state of the sub oscillator, shared by the offline and live forms.
struct SubState
{
    float e1 = 0.0f, e2 = 0.0f, e3 = 0.0f, phase = 0.0f;
    DspMath::LevelFollower level;
    bool isFinite() const { return DspMath::allFinite ({ e1, e2, e3, phase, level.u }); }
};

struct SubCoefficients
{
    float attack, release, smooth;
    static SubCoefficients make (float decayMs, double sampleRate);
};

inline float processSub (SubState& s, const SubCoefficients& c, float x, float mix, float phaseIncrement)
{
    const float ax = std::abs (x);
    s.e1 += (ax > s.e1 ? c.attack : c.release) * (ax - s.e1);
    s.e2 += c.smooth * (s.e1 - s.e2);
    s.e3 += c.smooth * (s.e2 - s.e3);
    // The sine never takes the sample past full scale.
    const float amplitude = std::min (std::max (DspMath::kJustBelowOne - ax, 0.0f), mix * s.e3);
    float y = x + amplitude * DspMath::fastSinTwoPi (s.phase);
    s.phase += phaseIncrement;
    if (s.phase >= 1.0f)
        s.phase -= 1.0f;
    y *= s.level.gainFor (y);
    return DspMath::softClip (y, 0.85f);
}

struct TransientState
{
    float e = 0.0f, gate = 0.0f, fast = 0.0f, slow = 0.0f;
    bool isFinite() const { return DspMath::allFinite ({ e, gate, fast, slow }); }
};

struct TransientCoefficients
{
    float pre, fastAttack, fastRelease, slowAttack, slowRelease, gateAttack, gateRelease;
    static TransientCoefficients make (double sampleRate);
};

// Moves the followers on one sample.
inline void advanceTransient (TransientState& s, const TransientCoefficients& c, float x)
{
    s.e += c.pre * (std::abs (x) - s.e);
    s.gate += (s.e > s.gate ? c.gateAttack : c.gateRelease) * (s.e - s.gate);
    s.fast += (s.fast < s.e ? c.fastAttack : c.fastRelease) * (s.e - s.fast);
    s.slow += (s.slow < s.e ? c.slowAttack : c.slowRelease) * (s.e - s.slow);
}

// The shaped sample for amount t, from the followers after that sample.
inline float shapeTransient (float x, float fast, float slow, float gate, float t)
{
    const float g = t >= 0.0f ? 2.2f * t : t;
    const float q = std::min (DspMath::fastExp2 (g * DspMath::fastLog2 ((fast + 0.00001f) / (slow + 0.00001f))), 14.0f);
    const float k = (t < 0.0f && q < 0.1f) ? -0.9f : q - 1.0f;
    return DspMath::softClip (x * (1.0f + k * std::clamp (gate, 0.0f, 1.0f)), 0.85f);
}

// Runs the followers on x and returns the shaped sample for amount t.
inline float processTransient (TransientState& s, const TransientCoefficients& c, float x, float t)
{
    advanceTransient (s, c, x);
    return shapeTransient (x, s.fast, s.slow, s.gate, t);
}

// The longest run the run functions below take at once.
inline constexpr int kRun = 256;

// processSub over n <= kRun samples of one or two channels, each with its own state, with
// the mix and the phase increment per sample: the followers and the phases sample by
// sample (both channels side by side), the sine and the level four samples at a time.
// Gives exactly processSub's values.
void processSubRun (SubState* const* states, float* const* data, int channels, int n, const SubCoefficients& c,
                    const float* mix, const float* increment);

// advanceTransient over n <= kRun samples of one or two channels, keeping the followers
// after each sample.
void advanceTransientRun (TransientState* const* states, const float* const* x, int channels, int n,
                          const TransientCoefficients& c, float* const* fast, float* const* slow, float* const* gate);

// shapeTransient over a run of samples whose followers are known: the followers are a
// serial recursion, but the shaping of each sample is independent of the others, so it
// runs several samples at a time. Gives exactly shapeTransient's values.
void shapeTransientRun (const float* x, const float* fast, const float* slow, const float* gate, const float* t,
                        float* y, int n);
} // namespace SubBass

class SubBassStream
{
public:
    void reset();
    // A retrigger while the voice plays: the next 128 samples keep their transient.
    void holdOffTransient (bool retrigger) { holdOff = retrigger ? -128 : 0; }
    // After a silence: mix, transient and tune start at these targets instead of gliding
    // there, and the transient followers forget the last note. The oscillator runs on.
    void settle (float mix, float transient);
    void process (juce::AudioBuffer<float>& buffer, float mix, float tuneHz, float decayMs, float transient,
                  double sampleRate);

private:
    std::array<SubBass::SubState, 2> sub {};
    std::array<SubBass::TransientState, 2> shaper {};
    std::array<bool, 2> tuneStarted { false, false };
    float smoothedMix = 0.0f, smoothedTune = 45.0f, smoothedTransient = 0.0f;
    int holdOff = 0;
};
