#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

// Three-point envelopes (X: position 0..1 in the sample; Y: dB or semitones) rendered
// to one value per sample. The envelope editors draw the same shapes.
namespace EnvelopeShaper
{
using Points = std::array<juce::Point<float>, 3>;

inline constexpr int kShapeTableSize = 256;
inline constexpr int kLevelTableSize = 1024;

// Exponent of a segment from a to b with the given slope (clamped to -2..2).
float segmentExponent (float a, float b, float slope);

// Gain of a level in dB through the shared -60..0 dB table; 0 at or below -60 dB.
float levelToGain (float levelDb);

void buildGainCurve (std::vector<float>& curve, int numSamples, const Points& points,
                     float attackSlope, float decaySlope, float levelOffsetDb);
std::vector<float> buildGainCurve (int numSamples, const Points& points,
                                   float attackSlope, float decaySlope, float levelOffsetDb);

// True when every value is below 0.001 semitones in magnitude.
bool buildSemitoneCurve (std::vector<float>& curve, int numSamples, const Points& points,
                         float attackSlope, float decaySlope);
std::vector<float> buildSemitoneCurve (int numSamples, const Points& points, float attackSlope, float decaySlope);

void apply (juce::AudioBuffer<float>& buffer, const std::vector<float>& curve);
} // namespace EnvelopeShaper
