/*
 * Tests mapShapeParameters, the function that turns a sample's timbre base and its modulation
 * inputs into sphere shape values. The tests cover the fixed values used when no valid timbre is
 * present, reference values for a typical sample, and how loudness, parameter moves, zero and NaN
 * inputs change the result. They also check modulationAmount, the caching of the encoded base on a
 * Sample node by sampleTimbreBase, and how encodeTimbreBase and decodeTimbreBase treat good and
 * damaged text.
 */
#include "gui/center_stage_3d/timbre_deformation_mapping.h"

#include <gtest/gtest.h>

using namespace gui::center_stage_3d;
using namespace gui::center_stage_3d::timbre_mapping;

namespace
{
// An RMS of 0.1 is -20 dB, and the centroid of 400 Hz sits midway on the log scale the viscosity
// check uses.
TimbreBase typicalBase()
{
    TimbreBase b;
    b.valid = true;
    b.loudnessRms = 0.1f;
    b.envelopeCrest = 11.5f;
    b.noisiness = 0.4f;
    b.durationSeconds = 0.5f;
    b.centroidHz = 400.0f;
    b.bitcrush = 0.5f;
    b.distortion = 0.5f;
    b.compression = 0.5f;
    return b;
}

// Current equals default everywhere, so no parameter moves the shape away from its timbre-only
// value.
ModulationInputs atDefaults()
{
    ModulationInputs in;
    in.current.fill (0.5f);
    in.defaults.fill (0.5f);
    return in;
}
} // namespace

TEST (TimbreMapping, DefaultsWithoutATimbre)
{
    const ShapeParameters defaults;
    // An empty optional and a default-constructed base must give the same fixed resting values.
    for (const auto& base : { std::optional<TimbreBase> {}, std::optional<TimbreBase> { TimbreBase {} } })
    {
        const auto s = mapShapeParameters (base, atDefaults());
        EXPECT_EQ (s.amplitude, 0.01f);
        EXPECT_EQ (s.viscosity, 2.9f);
        EXPECT_EQ (s.surfaceTension, 2.0f);
        EXPECT_EQ (s.craterDensity, 3.0f);
        EXPECT_EQ (s.spikesDensity, 16.0f);
        EXPECT_EQ (s.sphereScale, 1.0f);
        EXPECT_EQ (s.twist, 0.5f);
    }
    // Text with a leading 0 flag decodes to a base not marked valid. With empty inputs, its
    // amplitude equals that of a default ShapeParameters.
    EXPECT_EQ (mapShapeParameters (decodeTimbreBase ("0,0.1,11,0.4,0.5,400,0.5,0.5,0.5"), {}).amplitude, defaults.amplitude);
}

TEST (TimbreMapping, ReferenceValuesAndModulation)
{
    auto s = mapShapeParameters (typicalBase(), atDefaults());
    // The expected value puts -20 dB at 10/24 of the way from 0.006 to 0.057, which is 0.02725.
    EXPECT_NEAR (s.amplitude, 0.006f + 0.051f * (10.0f / 24.0f), 1.0e-5f); // -20 dB RMS
    EXPECT_NEAR (s.surfaceTension, 1.0f, 1.0e-5f);
    EXPECT_NEAR (s.turbulence, 2.0f, 1.0e-5f);
    EXPECT_NEAR (s.viscosity, 3.0f, 1.0e-5f);                                // 400 Hz is halfway on log2 40..4000
    EXPECT_NEAR (s.spikesDensity, 32.5f, 1.0e-4f);
    EXPECT_NEAR (s.spikesIntensity, 0.75f, 1.0e-5f);
    EXPECT_NEAR (s.craterIntensity, 0.5f, 1.0e-5f);

    auto loud = atDefaults();
    loud.current[0] = 1.0f; // amplitude at the top of its range
    EXPECT_NEAR (mapShapeParameters (typicalBase(), loud).amplitude, 0.057f, 1.0e-6f);

    auto threshold = atDefaults();
    // Moving the threshold to 0.25 raises craterIntensity from 0.5 to 1.0. Moving it to the top of
    // its range drives it to 0.
    threshold.current[7] = 0.25f; // compressor threshold below its default: more crater
    EXPECT_NEAR (mapShapeParameters (typicalBase(), threshold).craterIntensity, 1.0f, 1.0e-5f);
    threshold.current[7] = 1.0f;
    EXPECT_NEAR (mapShapeParameters (typicalBase(), threshold).craterIntensity, 0.0f, 1.0e-5f);

    auto twiceAsLoud = typicalBase();
    // 2 * 10^(-6/20) is about 1.002, close to 0 dB RMS. That reaches the same top amplitude of
    // 0.057 as the raised parameter above.
    twiceAsLoud.loudnessRms = 2.0f * std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_NEAR (mapShapeParameters (twiceAsLoud, atDefaults()).amplitude, 0.057f, 1.0e-6f);

    auto zero = typicalBase();
    // A zero centroid and zero loudness must land on the bottom values (viscosity 2, amplitude
    // 0.006) rather than on a log of zero.
    zero.centroidHz = 0.0f;
    zero.loudnessRms = 0.0f;
    const auto low = mapShapeParameters (zero, atDefaults());
    EXPECT_EQ (low.viscosity, 2.0f);
    EXPECT_EQ (low.amplitude, 0.006f);

    auto poisoned = typicalBase();
    poisoned.noisiness = std::numeric_limits<float>::quiet_NaN();
    // A NaN noisiness gives 0 turbulence, not a NaN that would reach the shape.
    EXPECT_EQ (mapShapeParameters (poisoned, atDefaults()).turbulence, 0.0f);
    // The pairs show the scale: 0.75 against a default of 0.5 gives 0.5, 0 gives -1, 0.5 against
    // 1.0 gives -0.5, and an infinite value gives 0.
    EXPECT_EQ (modulationAmount (0.75f, 0.5f), 0.5f);
    EXPECT_EQ (modulationAmount (0.0f, 0.5f), -1.0f);
    EXPECT_EQ (modulationAmount (std::numeric_limits<float>::infinity(), 0.5f), 0.0f);
    EXPECT_EQ (modulationAmount (0.5f, 1.0f), -0.5f);
}

TEST (TimbreMapping, SampleNodesCacheTheirBaseAndDistrustDamagedText)
{
    juce::AudioBuffer<float> tone (1, 8000);
    for (int i = 0; i < 8000; ++i)
        tone.setSample (0, i, 0.5f * std::sin (0.05f * (float) i));

    juce::ValueTree sample ("Sample");
    // Measuring also writes the encoded base onto the node, so the next call can read it back.
    const auto measured = sampleTimbreBase (sample, tone, 44100.0);
    EXPECT_TRUE (measured.valid);
    EXPECT_EQ (sample.getProperty ("sampleTimbreBase").toString(), encodeTimbreBase (measured));

    sample.setProperty ("sampleTimbreBase", "1,0.9,0,0,0,0,0,0,0", nullptr); // a cached value is trusted
    EXPECT_FLOAT_EQ (sampleTimbreBase (sample, tone, 44100.0).loudnessRms, 0.9f);

    // Text that does not decode is measured again and overwritten with the fresh encoding.
    sample.setProperty ("sampleTimbreBase", "garbage", nullptr);
    EXPECT_FLOAT_EQ (sampleTimbreBase (sample, tone, 44100.0).loudnessRms, measured.loudnessRms);
    EXPECT_EQ (sample.getProperty ("sampleTimbreBase").toString(), encodeTimbreBase (measured));
}

TEST (TimbreMapping, CachedTextRoundTrips)
{
    const auto text = encodeTimbreBase (typicalBase());
    // The valid flag comes first as 1 or 0, followed by the eight values with six decimals each.
    EXPECT_EQ (text, "1,0.100000,11.500000,0.400000,0.500000,400.000000,0.500000,0.500000,0.500000");
    const auto back = decodeTimbreBase (text);
    ASSERT_TRUE (back.has_value());
    EXPECT_TRUE (back->valid);
    EXPECT_FLOAT_EQ (back->centroidHz, 400.0f);

    // Only exactly nine fields decode. Empty text, eight fields and ten fields all give nullopt.
    for (const char* bad : { "", "1,2,3,4,5,6,7,8", "1,2,3,4,5,6,7,8,9,10" })
        EXPECT_FALSE (decodeTimbreBase (bad).has_value()) << bad;
    // Fields that do not parse, including an empty field and nan, read as 0 instead of rejecting
    // the whole text.
    const auto lenient = decodeTimbreBase ("1,abc,,3,nan,5,6,7,8");
    ASSERT_TRUE (lenient.has_value());
    EXPECT_EQ (lenient->loudnessRms, 0.0f);
    EXPECT_EQ (lenient->noisiness, 3.0f);
    EXPECT_EQ (lenient->durationSeconds, 0.0f);

    auto inf = typicalBase();
    inf.centroidHz = std::numeric_limits<float>::infinity();
    // A non-finite value is written as 0.000000.
    EXPECT_TRUE (encodeTimbreBase (inf).contains (",0.000000,"));
}
