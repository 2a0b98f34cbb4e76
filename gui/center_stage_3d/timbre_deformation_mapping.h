#pragma once

#include "gui/center_stage_3d/timbre_features.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>

namespace gui::center_stage_3d
{
// What the renderer needs to shape one sphere.
struct ShapeParameters
{
    float vortexIntensity = 0.0f;
    float amplitude = 0.01f;
    float viscosity = 2.9f;
    float surfaceTension = 2.0f;
    float turbulence = 0.0f;
    float craterIntensity = 0.0f;
    float craterDensity = 3.0f;
    float spikesIntensity = 0.0f;
    float spikesDensity = 16.0f;
    float animationSpeed = 0.0f;
    float sphereScale = 1.0f;
    float twist = 0.5f;
};

namespace timbre_mapping
{
// A sample's timbre reduced to the eight numbers that shape its sphere.
struct TimbreBase
{
    bool valid = false;
    float loudnessRms = 0.0f;
    float envelopeCrest = 0.0f;
    float noisiness = 0.0f;
    float durationSeconds = 0.0f;
    float centroidHz = 0.0f;
    float bitcrush = 0.0f;
    float distortion = 0.0f;
    float compression = 0.0f;

    static constexpr int kNumFields = 8;
    float field (int i) const;
};

// Normalised values (0..1) of the parameters that push each field, and their defaults.
struct ModulationInputs
{
    std::array<float, TimbreBase::kNumFields> current {};
    std::array<float, TimbreBase::kNumFields> defaults {};
};

// The parameter driving each field, in field order (sub-bass tune drives two).
inline constexpr std::array<const char*, TimbreBase::kNumFields> kModulationParameterIds {
    "amplitudeSliderDb", "subBassTransient", "subBassTune", "subBassTune",
    "pitchSemitones",    "driveAmount",      "driveMix",    "compressorThreshold",
};

enum MappingKind
{
    LinearKind = 0,
    Log2Kind = 1,
    DecibelKind = 2
};

TimbreBase reduceToBase (const TimbreFeatures& features);
juce::String encodeTimbreBase (const TimbreBase& base);
std::optional<TimbreBase> decodeTimbreBase (const juce::String& text);
float modulationAmount (float current, float defaultValue);

// The base cached in a sample node's "sampleTimbreBase"; when it is missing or does not
// parse, it is measured from the audio and the cache is rewritten.
TimbreBase sampleTimbreBase (juce::ValueTree sampleNode, const juce::AudioBuffer<float>& audio, double sampleRate);
ShapeParameters mapShapeParameters (std::optional<TimbreBase> base, std::optional<ModulationInputs> inputs);
} // namespace timbre_mapping
} // namespace gui::center_stage_3d
