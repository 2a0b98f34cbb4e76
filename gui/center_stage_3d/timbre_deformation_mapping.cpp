/*
 * Turns a sample's measured timbre into sphere shape parameters. reduceToBase keeps eight numbers,
 * sampleTimbreBase caches them as text on the sample's ValueTree, and mapShapeParameters sends
 * each number through one kFields row. Each row normalises its field to 0..1 (linearly, in octaves
 * or in decibels), adds the signed pull of the matching parameter's distance from its default,
 * clamps the result, and scales it into the row's output range.
 */
#include "gui/center_stage_3d/timbre_deformation_mapping.h"

#include <cmath>

namespace gui::center_stage_3d::timbre_mapping
{
namespace
{
    // Row i applies to TimbreBase::field(i): loudness to amplitude, envelope crest to surface
    // tension, noisiness to turbulence, duration to vortex, centroid to viscosity, then bitcrush,
    // distortion and compression to spike density, spike intensity and craters. The order must
    // stay in step with field and with the index into ModulationInputs.
    struct FieldMapping
    {
        float ShapeParameters::*target;
        MappingKind kind;
        float lo, hi, outMin, outMax, weight;
    };

    // For the amplitude row, an RMS of 0.1 is -20 dB, so t = (-20 + 30) / 24 ≈ 0.417, giving 0.006
    // + 0.051 × 0.417 ≈ 0.027. The crater row's weight of -1 makes its parameter push against the
    // measured value.
    const std::array<FieldMapping, TimbreBase::kNumFields> kFields { {
        { &ShapeParameters::amplitude, DecibelKind, -30.0f, -6.0f, 0.006f, 0.057f, 1.0f },
        { &ShapeParameters::surfaceTension, LinearKind, 3.0f, 20.0f, 0.0f, 2.0f, 1.0f },
        { &ShapeParameters::turbulence, LinearKind, 0.2f, 0.6f, 0.0f, 4.0f, 1.0f },
        { &ShapeParameters::vortexIntensity, Log2Kind, 0.1f, 2.0f, 0.0f, 3.0f, 1.0f },
        { &ShapeParameters::viscosity, Log2Kind, 40.0f, 4000.0f, 2.0f, 4.0f, 1.0f },
        { &ShapeParameters::spikesDensity, LinearKind, 0.0f, 1.0f, 5.0f, 60.0f, 1.0f },
        { &ShapeParameters::spikesIntensity, LinearKind, 0.0f, 1.0f, 0.0f, 1.5f, 1.0f },
        { &ShapeParameters::craterIntensity, LinearKind, 0.0f, 1.0f, 0.0f, 1.0f, -1.0f },
    } };

    float finiteOrZero (float v)
    {
        return std::isfinite (v) ? v : 0.0f;
    }
} // namespace

float TimbreBase::field (int i) const
{
    // Same order as the members declared after valid; any i outside 0..7 reads 0.
    const float values[kNumFields] = { loudnessRms, envelopeCrest, noisiness, durationSeconds, centroidHz, bitcrush, distortion, compression };
    return i >= 0 && i < kNumFields ? values[i] : 0.0f;
}

TimbreBase reduceToBase (const TimbreFeatures& f)
{
    TimbreBase b;
    b.valid = f.valid;
    b.loudnessRms = finiteOrZero (f.rms);
    b.envelopeCrest = finiteOrZero (f.envelopeCrest);
    b.noisiness = finiteOrZero (f.noisiness);
    b.durationSeconds = finiteOrZero (f.durationSeconds);
    b.centroidHz = finiteOrZero (f.centroidHz);
    b.bitcrush = finiteOrZero (f.bitcrushProbability);
    b.distortion = finiteOrZero (f.distortionProbability);
    b.compression = finiteOrZero (f.compressionProbability);
    return b;
}

juce::String encodeTimbreBase (const TimbreBase& base)
{
    juce::StringArray parts;
    parts.add (base.valid ? "1" : "0");
    for (int i = 0; i < TimbreBase::kNumFields; ++i)
        parts.add (juce::String (finiteOrZero (base.field (i)), 6));
    return parts.joinIntoString (",");
}

std::optional<TimbreBase> decodeTimbreBase (const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens (text, ",", "");
    // Any other part count is rejected, so sampleTimbreBase remeasures and rewrites the cache.
    // Non-numeric parts parse as 0.
    if (text.isEmpty() || parts.size() != 9)
        return std::nullopt;
    TimbreBase b;
    b.valid = parts[0].trim().getIntValue() != 0;
    float values[TimbreBase::kNumFields];
    for (int i = 0; i < TimbreBase::kNumFields; ++i)
        values[i] = finiteOrZero (parts[i + 1].getFloatValue());
    b.loudnessRms = values[0];
    b.envelopeCrest = values[1];
    b.noisiness = values[2];
    b.durationSeconds = values[3];
    b.centroidHz = values[4];
    b.bitcrush = values[5];
    b.distortion = values[6];
    b.compression = values[7];
    return b;
}

TimbreBase sampleTimbreBase (juce::ValueTree sampleNode, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    static const juce::Identifier property { "sampleTimbreBase" };
    // An invalid node skips both the cache read and the write, so its audio is analysed on every
    // call. The property is set with no undo manager.
    if (sampleNode.isValid())
        if (const auto cached = decodeTimbreBase (sampleNode.getProperty (property).toString()))
            return *cached;
    const auto base = reduceToBase (computeTimbreFeatures (audio, sampleRate));
    if (sampleNode.isValid())
        sampleNode.setProperty (property, encodeTimbreBase (base), nullptr);
    return base;
}

float modulationAmount (float current, float defaultValue)
{
    if (! std::isfinite (current) || ! std::isfinite (defaultValue))
        return 0.0f;
    const float v = juce::jlimit (0.0f, 1.0f, current);
    const float d = juce::jlimit (0.0f, 1.0f, defaultValue);
    // The span is the room on the side of the default that current lies on, so each side reaches
    // ±1 at its end. With default 0.5, current 0.75 gives +0.5 and 0.25 gives -0.5; with default
    // 1, current 1 gives 0 because the span is 0.
    const float span = v >= d ? 1.0f - d : d;
    return span > 0.0f ? (v - d) / span : 0.0f;
}

ShapeParameters mapShapeParameters (std::optional<TimbreBase> base, std::optional<ModulationInputs> inputs)
{
    ShapeParameters shape;
    // An absent or invalid base leaves the struct defaults, and modulation inputs are then
    // ignored.
    if (! base.has_value() || ! base->valid)
        return shape;

    for (int i = 0; i < TimbreBase::kNumFields; ++i)
    {
        const auto& row = kFields[(size_t) i];
        float x = base->field (i);
        float t = 0.0f;
        switch (row.kind)
        {
            case LinearKind:
                t = (x - row.lo) / (row.hi - row.lo);
                break;
            case Log2Kind:
                // Position in octaves between lo and hi; a non-positive x maps to t = 0. A
                // centroid of 400 Hz on the 40..4000 row gives log2(10) / log2(100) = 0.5.
                t = (x > 0.0f && std::isfinite (x)) ? (std::log2 (x) - std::log2 (row.lo)) / (std::log2 (row.hi) - std::log2 (row.lo)) : 0.0f;
                break;
            case DecibelKind:
                // Silence (x ≤ 0) leaves t at 0 and x unconverted.
                if (x > 0.0f && std::isfinite (x))
                {
                    x = 20.0f * std::log10 (x);
                    t = (x - row.lo) / (row.hi - row.lo);
                }
                break;
        }
        // Clamped before modulation and again after it, so a full +1 pull can lift a field from
        // its base to the top of its range but never past it.
        t = juce::jlimit (0.0f, 1.0f, finiteOrZero (t));
        if (inputs.has_value())
            t += modulationAmount (inputs->current[(size_t) i], inputs->defaults[(size_t) i]) * row.weight;
        shape.*(row.target) = row.outMin + (row.outMax - row.outMin) * juce::jlimit (0.0f, 1.0f, finiteOrZero (t));
    }
    return shape;
}
} // namespace gui::center_stage_3d::timbre_mapping
