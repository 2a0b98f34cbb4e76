#include "processor/dsp_snapshot.h"
#include "tests/support/fake_host.h"

#include <gtest/gtest.h>

namespace
{
float plain (FakeHost& host, const char* id)
{
    return host.processor().parameters.getRawParameterValue (id)->load();
}
} // namespace

TEST (DspSnapshot, NodeRoundTripStoresNormalisedValues)
{
    FakeHost host;
    auto& params = host.processor().parameters;
    juce::ValueTree sample ("Sample");
    DspSnapshot::captureInto (sample, params);
    const auto snap = sample.getChildWithName ("DspSnapshot");
    ASSERT_TRUE (snap.isValid());
    EXPECT_EQ (snap.getNumProperties(), 58);
    EXPECT_NEAR ((double) snap.getProperty ("eqHpQ"), 0.377, 0.001);

    host.setParameter ("eqHpQ", 5.0f);
    host.setParameter ("driveType", 3.0f);
    ASSERT_TRUE (DspSnapshot::applyFrom (sample, params));
    EXPECT_NEAR (plain (host, "eqHpQ"), 0.707f, 1.0e-4f);
    EXPECT_EQ (plain (host, "driveType"), 0.0f);

    EXPECT_FALSE (DspSnapshot::applyFrom (juce::ValueTree ("Sample"), params));
    EXPECT_FALSE (DspSnapshot::applyFrom ({}, params));
}

TEST (DspSnapshot, VarValuesAreClampedAndMissingOnesKept)
{
    FakeHost host;
    auto& params = host.processor().parameters;
    host.setParameter ("driveType", 4.0f);
    auto* object = new juce::DynamicObject();
    object->setProperty ("driveAmount", 1.7);
    object->setProperty ("subBassMix", juce::var (std::numeric_limits<double>::quiet_NaN()));
    object->setProperty ("compressorMakeup", "loud"); // not a number: ignored
    ASSERT_TRUE (DspSnapshot::applyFromVar (juce::var (object), params));
    EXPECT_EQ (plain (host, "driveAmount"), 4.0f);
    EXPECT_EQ (plain (host, "driveType"), 4.0f);
    EXPECT_EQ (plain (host, "subBassMix"), 0.0f);
    EXPECT_EQ (plain (host, "compressorMakeup"), 0.0f);
    EXPECT_FALSE (DspSnapshot::applyFromVar (juce::var ("text"), params));
}

TEST (DspSnapshot, StoreVarKeepsTheSamplesRootNote)
{
    FakeHost host;
    juce::ValueTree sample ("Sample");
    juce::ValueTree snap ("DspSnapshot");
    snap.setProperty ("sampleRootNoteMidi", 0.25, nullptr);
    sample.appendChild (snap, nullptr);

    auto var = DspSnapshot::captureToVar (host.processor().parameters);
    var.getDynamicObject()->setProperty ("sampleRootNoteMidi", 0.9);
    var.getDynamicObject()->setProperty ("eqBell1Gain", 3.0);
    DspSnapshot::storeVarInto (sample, var);
    EXPECT_EQ ((double) snap.getProperty ("sampleRootNoteMidi"), 0.25);
    EXPECT_EQ ((double) snap.getProperty ("eqBell1Gain"), 1.0);
}

TEST (DspSnapshot, PopulateFillsDefaultsForMissingValues)
{
    FakeHost host;
    auto* object = new juce::DynamicObject();
    object->setProperty ("compressorRatio", 1.0);
    object->setProperty ("amplitudeEnvPoint2X", 0.5);
    SampleEngine::DspState state;
    state.driveType = 5;
    state.sampleRate = 22050.0;
    DspSnapshot::populateDspStateOrDefaults (juce::var (object), host.processor().parameters, state);
    EXPECT_EQ (state.compressorRatio, 4);
    EXPECT_EQ (state.driveType, 0);
    EXPECT_NEAR (state.envelopePoints[1].x, 0.5f, 1.0e-6f);
    EXPECT_EQ (state.envelopePoints[0].y, -60.0f);
    EXPECT_EQ (state.sampleRate, 22050.0);

    SampleEngine::DspState fromVoid;
    DspSnapshot::populateDspStateOrDefaults ({}, host.processor().parameters, fromVoid);
    EXPECT_EQ (fromVoid.envelopeAttackSlope, 2.0f);
}
