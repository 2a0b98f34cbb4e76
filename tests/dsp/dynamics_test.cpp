#include "dsp/compressor.h"
#include "dsp/drive.h"
#include "dsp/inline_safety_limiter.h"
#include "dsp/sub_bass.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

TEST (Compressor, SteadyStateReductionOnDc)
{
    struct Case
    {
        float level, threshold;
        int ratio;
    };
    const Case cases[] = { { 0.5f, -30.0f, 1 }, { 0.5f, -20.0f, 0 }, { 0.25f, -40.0f, 4 }, { 0.8f, -10.0f, 2 } };
    for (const auto& c : cases)
    {
        auto dc = testsignals::constant (44100, c.level, 2);
        const float largest = Compressor::apply (dc, c.threshold, c.ratio, 1.0f, 50.0f, 0.0f, 44100.0);
        const float levelDb = juce::Decibels::gainToDecibels (c.level);
        const float expected = (1.0f - 1.0f / Compressor::ratioValue (c.ratio)) * (levelDb - c.threshold);
        const float measured = levelDb - juce::Decibels::gainToDecibels (dc.getSample (1, 44099));
        EXPECT_NEAR (measured, expected, 0.01f) << c.level << " " << c.threshold << " " << c.ratio;
        EXPECT_NEAR (largest, expected, 0.01f);
    }

    // Below the threshold nothing changes; make-up gain then applies on its own.
    auto quiet = testsignals::constant (4410, 0.5f);
    Compressor::apply (quiet, 0.0f, 1, 5.0f, 100.0f, 6.0f, 44100.0);
    EXPECT_NEAR (quiet.getSample (0, 4000), 0.5f * juce::Decibels::decibelsToGain (6.0f), 1.0e-5f);
}

TEST (InlineSafetyLimiter, CeilingAndTransparency)
{
    auto loud = testsignals::sine (44100, 100.0, 44100.0, 4.0f);
    loud.setSize (3, 44100, true, true);
    loud.copyFrom (2, 0, loud, 0, 0, 44100);
    InlineSafetyLimiter::apply (loud, 44100.0);
    EXPECT_LE (loud.getMagnitude (0, 0, 44100), 0.99999994f);
    EXPECT_NEAR (loud.getMagnitude (2, 0, 44100), 4.0f, 1.0e-3f); // a third channel is left alone

    auto quiet = testsignals::sine (44100, 100.0, 44100.0, 0.85f);
    const auto original = quiet;
    InlineSafetyLimiter::apply (quiet, 44100.0);
    for (int i = 0; i < 44100; ++i)
        ASSERT_EQ (quiet.getSample (0, i), original.getSample (0, i));
}

TEST (Drive, CurvesPassThroughTheirFixedPoints)
{
    struct Case
    {
        int type;
        float x, y;
    };
    const Case cases[] = {
        { 0, 0.0f, 0.0f },      { 0, 100.0f, 1.0f },      { 1, 0.5f, 0.5f },     { 1, 3.0f, 0.7f },
        { 1, -3.0f, -0.7f },    { 2, 0.0f, 0.0f },        { 2, 100.0f, 1.0f / 2.2f }, { 2, -100.0f, -1.0f / 4.5f },
        { 3, 0.0f, 0.0f },      { 4, 1.0f, 2.0f / 3.0f }, { 4, 5.0f, 2.0f / 3.0f }, { 4, -5.0f, -2.0f / 3.0f },
        { 5, 0.0f, 0.0f },      { 5, 0.6f, 0.6f },        { 6, 0.0f, 0.0f },     { 6, 1.0f, 0.625f + 0.05f * 0.625f * 0.625f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (Drive::shape (c.type, c.x), c.y, 1.0e-6f) << c.type << " at " << c.x;
    EXPECT_EQ (Drive::sanitizeType (9), 6);
    EXPECT_EQ (Drive::sanitizeType (-2), 0);
}

TEST (Dynamics, ZeroAmountsLeaveTheBufferBitIdentical)
{
    const auto original = testsignals::sine (3000, 60.0, 44100.0, 0.9f);
    auto a = original, b = original, c = original;
    SubBass::applySub (a, 0.0f, 45.0f, 100.0f, 44100.0);
    Drive::apply (b, 3, 4.0f, 0.0f, 0.02f, 20.0f, 44100.0);
    SubBass::applyTransient (c, 0.0f, 44100.0);
    for (int i = 0; i < 3000; ++i)
    {
        ASSERT_EQ (a.getSample (0, i), original.getSample (0, i));
        ASSERT_EQ (b.getSample (0, i), original.getSample (0, i));
        ASSERT_EQ (c.getSample (0, i), original.getSample (0, i));
    }
}

TEST (SubBass, NeverPastFullScaleAndTailLengths)
{
    auto full = testsignals::constant (20000, 1.0f);
    for (int i = 0; i < 20000; i += 2)
        full.setSample (0, i, -1.0f);
    SubBass::applySub (full, 2.0f, 40.0f, 300.0f, 44100.0);
    EXPECT_LE (full.getMagnitude (0, 0, 20000), 0.99999994f);

    const std::tuple<float, float, double, int> tails[] = {
        { 0.5f, 100.0f, 44100.0, 30473 }, { 1.0f, 1000.0f, 48000.0, 331680 }, { 1.0f, 45.0f, 44100.0, 13713 },
        { 0.0f, 100.0f, 44100.0, 0 },     { 1.0f, 100.0f, 0.0, 0 },
    };
    for (const auto& [mix, decay, rate, samples] : tails)
        EXPECT_EQ (SubBass::tailLengthSamples (mix, decay, rate), samples) << mix << " " << decay << " " << rate;
}
