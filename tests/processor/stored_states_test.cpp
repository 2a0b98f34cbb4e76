/*
 * Checks that a saved project state comes back intact. storedParameters reads the fixture blob's
 * PARAM entries into an id-to-value map. That map is loaded into a processor inside a fake host
 * and compared against the processor's parameter tree and the engine's DSP state. The state is
 * then saved again and compared once more. One helper reads both the fixture and the re-save, so
 * both comparisons share a single reading of the format.
 */
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
std::map<juce::String, double> storedParameters (const juce::MemoryBlock& blob)
{
    std::map<juce::String, double> values;
    // getXmlFromBinary gives null for a blob it cannot read, so an unreadable blob yields an empty
    // map rather than a crash.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
        for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    return values;
}
} // namespace

// A project saved by an earlier version, every sculpt setting away from its default.
TEST (StoredStates, AProjectWithEverySettingMovedReopensWithThem)
{
    juce::MemoryBlock blob;
    ASSERT_TRUE (fixtureFile ("states/every_setting_moved.bin").loadFileAsData (blob));
    const auto stored = storedParameters (blob);
    // 58 is the PARAM count this fixture holds; an empty map from an unreadable blob also stops
    // the test here.
    ASSERT_EQ (stored.size(), 58u);

    FakeHost host;
    auto& p = host.processor();
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    for (const auto& [id, value] : stored)
    {
        SCOPED_TRACE (id);
        auto* parameter = p.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr);
        // Tolerance is 1e-4 absolute below magnitude 1 and relative above it: a stored 250 allows
        // 0.025, a stored 0.3 allows 0.0001.
        EXPECT_NEAR (p.parameters.getRawParameterValue (id)->load(), value, 1.0e-4 * std::max (1.0, std::abs (value)));
        EXPECT_NE (parameter->getValue(), parameter->getDefaultValue()) << "the fixture moves every setting";
    }
    EXPECT_EQ ((int) p.parameters.state.getProperty ("selectedGenreIndex"), 3);

    // The engine hears them.
    const auto state = host.engine().getDspState();
    EXPECT_EQ (state.driveType, 4);
    EXPECT_EQ (state.compressorRatio, 3);
    EXPECT_FALSE (state.shapeEnabled);
    EXPECT_NEAR (state.eqBell2Q, 4.0f, 1.0e-4f);
    EXPECT_NEAR (state.pitchEnvelopePoints[2].y, 7.0f, 1.0e-4f);

    // Saving it again writes the same values under the same ids.
    juce::MemoryBlock again;
    p.getStateInformation (again);
    const auto resaved = storedParameters (again);
    for (const auto& [id, value] : stored)
    {
        ASSERT_EQ (resaved.count (id), 1u) << id;
        EXPECT_NEAR (resaved.at (id), value, 1.0e-4 * std::max (1.0, std::abs (value))) << id;
    }
}
