#pragma once

#include "dsp/dsp_math.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// The resonant filter and the shared second-order stage (Audio EQ Cookbook designs).
namespace BiquadFilter
{
enum class Type
{
    LowPass = 0,
    HighPass = 1,
    BandPass = 2,
    Peak = 3
};

struct StageConfig
{
    Type type = Type::LowPass;
    float frequency = 1000.0f;
    float q = 0.707f;
    float gainDb = 0.0f;
};

// Normalised by a0, for y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
struct Coefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

struct State
{
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    float process (const Coefficients& c, float x)
    {
        const float y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    bool isFinite() const { return DspMath::allFinite ({ x1, x2, y1, y2 }); }
};

inline int sanitizeFilterType (int type) { return DspMath::clampIndex (type, 0, 2); }
inline float sanitizeCutoffValue (float value) { return DspMath::clampFinite (value, -1.0f, 1.0f, 0.0f); }
inline float sanitizeResonanceValue (float value) { return DspMath::clampFinite (value, -1.0f, 1.0f, 0.0f); }
inline bool isNeutral (float cutoff, float resonance)
{
    return std::abs (cutoff) <= 0.0001f && std::abs (resonance) <= 0.0001f;
}

// The stage type's frequency range at a rate (rates below 44.1 kHz count as 44.1 kHz).
float minFrequency (Type type);
float topFrequency (Type type, double sampleRate);
float clampFrequency (Type type, float hz, double sampleRate);
Coefficients makeCoefficients (Type type, float hz, float q, float gainDb, double sampleRate);

Type typeFromFilterIndex (int filterType);
float cutoffHzFromControl (float control, int filterType, double sampleRate);
float resonanceQFromControl (float control);

void apply (juce::AudioBuffer<float>& buffer, int filterType, float cutoffControl, float resonanceControl,
            double sampleRate);
void applyCascade (juce::AudioBuffer<float>& buffer, const StageConfig* stages, int count, double sampleRate);
float magnitudeDbAt (Type type, float hz, float q, float gainDb, float evalHz, double sampleRate);
} // namespace BiquadFilter

// One stage run live: coefficients follow their targets once per block, the wet mix per
// sample. A stage whose wet mix has settled at dry costs nothing: its memory is cleared
// and the wet fade (30 ms) brings it back in from rest.
class BiquadFilterStream
{
public:
    void reset();
    void process (juce::AudioBuffer<float>& buffer, BiquadFilter::Type type, float hz, float q, float gainDb,
                  double sampleRate, float wetTarget);
    float getWet() const { return wet; }

    // The same work split up, so that several stages can share one pass over a block:
    // beginBlock once, then per sample nextWet() and processSample() for channels 0 and 1.
    void beginBlock (int numSamples, BiquadFilter::Type type, float hz, float q, float gainDb, double sampleRate,
                     float wetTarget);
    bool isSettled() const { return wet == target && (target == 0.0f || target == 1.0f); }
    bool isDry() const { return wet == 0.0f && target == 0.0f; }
    void clearMemory() { states = {}; }
    float nextWet()
    {
        wet += (target - wet) * wetCoefficient;
        if (std::abs (target - wet) < 1.0e-6f)
            wet = target;
        return wet;
    }
    float processSample (int channel, float x) { return states[(size_t) channel].process (coefficients, x); }
    void endBlock();

    // For loops that run both channels side by side with the same arithmetic.
    BiquadFilter::State& state (int channel) { return states[(size_t) channel]; }
    const BiquadFilter::Coefficients& currentCoefficients() const { return coefficients; }

private:
    std::array<BiquadFilter::State, 2> states {};
    BiquadFilter::Coefficients coefficients {};
    float frequency = 1000.0f, quality = 0.707f, gain = 0.0f, wet = 0.0f, target = 0.0f, wetCoefficient = 0.0f;
    bool parametersSet = false, wetSet = false;
    // What the coefficients were designed for, and the per-block smoothing step.
    BiquadFilter::Type designedType = BiquadFilter::Type::LowPass;
    float designedHz = 0.0f, designedQ = 0.0f, designedGain = 0.0f, blockSmoothing = 0.0f;
    double designedRate = 0.0;
    int smoothingBlock = -1;
    bool designed = false;
};
