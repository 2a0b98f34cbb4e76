#include "dsp/compressor.h"
#include "dsp/drive.h"
#include "dsp/inline_safety_limiter.h"
#include "dsp/sub_bass.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

TEST (Compressor, SteadyStateReductionOnDc)
{
    // Hard knee: above the threshold the level rises 1/ratio dB per dB, so the reduction is
    // (1 - 1/ratio) (level - threshold). Ratios by index: 2:1, 4:1, 8:1, 10:1, 20:1.
    struct Case
    {
        float level, threshold;
        int ratioIndex;
        float ratio;
    };
    const Case cases[] = { { 0.5f, -30.0f, 1, 4.0f }, { 0.5f, -20.0f, 0, 2.0f }, { 0.25f, -40.0f, 4, 20.0f },
                           { 0.8f, -10.0f, 2, 8.0f }, { 0.5f, -30.0f, 3, 10.0f } };
    for (const auto& c : cases)
    {
        auto dc = testsignals::constant (44100, c.level, 2);
        const float largest = Compressor::apply (dc, c.threshold, c.ratioIndex, 1.0f, 50.0f, 0.0f, 44100.0);
        const float levelDb = 20.0f * std::log10 (c.level);
        const float expected = (1.0f - 1.0f / c.ratio) * (levelDb - c.threshold);
        const float measured = levelDb - 20.0f * std::log10 (dc.getSample (1, 44099));
        EXPECT_NEAR (measured, expected, 0.01f) << c.level << " " << c.threshold << " " << c.ratio;
        EXPECT_NEAR (largest, expected, 0.01f);
    }
    // One worked case in plain numbers: 0.5 is -6.02 dB, 23.98 dB over -30; at 4:1, 17.99 dB off.
    auto half = testsignals::constant (44100, 0.5f);
    Compressor::apply (half, -30.0f, 1, 1.0f, 50.0f, 0.0f, 44100.0);
    EXPECT_NEAR (half.getSample (0, 44099), 0.0630f, 0.0005f);

    // Below the threshold nothing changes; make-up gain then applies on its own.
    auto quiet = testsignals::constant (4410, 0.5f);
    Compressor::apply (quiet, 0.0f, 1, 5.0f, 100.0f, 6.0f, 44100.0);
    EXPECT_NEAR (quiet.getSample (0, 4000), 0.5f * 1.99526f, 1.0e-4f);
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
        { 5, 0.0f, 0.0f },      { 5, 0.6f, 0.6f },        { 6, 0.0f, 0.0f },     { 6, 1.0f, 0.64453125f },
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

TEST (InlineSafetyLimiter, FullScaleDcSettlesAtTheKneeCurve)
{
    // The envelope reaches 1.0, so the gain is 0.98; 0.98 is 0.08 over the 0.9 knee and bends
    // to 0.9 + 0.1 tanh (0.8) = 0.96640.
    auto dc = testsignals::constant (4410, 1.0f, 2);
    InlineSafetyLimiter::apply (dc, 44100.0);
    EXPECT_NEAR (dc.getSample (0, 4000), 0.96640f, 2.0e-4f);
    EXPECT_NEAR (dc.getSample (1, 4000), 0.96640f, 2.0e-4f);
}

TEST (SubBass, AddsASineAtTheTunedPitchScaledByTheFollowedLevel)
{
    // Under a steady 0.3 the follower settles at 0.3, so at mix 1 the sine's amplitude is 0.3
    // and the sum swings 0 .. 0.6, well inside the soft clip and the level control.
    const double rate = 44100.0;
    for (const float tune : { 40.0f, 50.0f, 90.0f })
    {
        auto dc = testsignals::constant ((int) rate * 2, 0.3f);
        SubBass::applySub (dc, 1.0f, tune, 100.0f, rate);
        const int from = (int) rate; // one settled second
        float high = -1.0f, low = 1.0f;
        int rising = 0;
        for (int i = from; i < 2 * (int) rate; ++i)
        {
            const float v = dc.getSample (0, i) - 0.3f;
            high = std::max (high, v);
            low = std::min (low, v);
            rising += (dc.getSample (0, i - 1) - 0.3f < 0.0f && v >= 0.0f) ? 1 : 0;
        }
        EXPECT_NEAR (high, 0.3f, 0.005f) << tune;
        EXPECT_NEAR (low, -0.3f, 0.005f) << tune;
        EXPECT_NEAR (rising, tune, 1.0f) << tune;
    }
}

TEST (SubBass, TransientShaperEmphasisesOrSoftensTheOnsetOnly)
{
    // A step to 0.2: positive amounts lift the first milliseconds, negative ones dip them,
    // and once the followers agree the level is the input's again.
    const double rate = 44100.0;
    auto step = [&] (float amount) {
        auto b = testsignals::constant ((int) rate, 0.2f);
        for (int i = 0; i < 1000; ++i)
            b.setSample (0, i, 0.0f);
        SubBass::applyTransient (b, amount, rate);
        return b;
    };
    const auto lifted = step (0.5f);
    const auto softened = step (-0.5f);
    const int onset = 1000, tenMs = (int) (0.01 * rate);
    EXPECT_GT (lifted.getMagnitude (0, onset, tenMs), 0.3f);
    float lowest = 1.0f;
    for (int i = onset + 20; i < onset + tenMs; ++i)
        lowest = std::min (lowest, softened.getSample (0, i));
    EXPECT_LT (lowest, 0.19f);
    EXPECT_NEAR (lifted.getSample (0, (int) rate - 1), 0.2f, 0.002f);
    EXPECT_NEAR (softened.getSample (0, (int) rate - 1), 0.2f, 0.002f);
}

TEST (Drive, WetPathIsSeventyPercentInTheLinearRegion)
{
    // Hard clip at amount 0 leaves a 0.05 sine untouched (gain 8 * 0 + 1, far below 0.7); the
    // band limits at 20 Hz and 20 kHz barely touch 1 kHz; the wet path scales by 0.7, and
    // the final curve r (r^2 + 27) / (9 r^2 + 27) is linear for small r.
    auto tone = testsignals::sine (44100, 1000.0, 44100.0, 0.05f);
    const auto input = tone;
    Drive::apply (tone, 1, 0.0f, 1.0f, 0.02f, 20.0f, 44100.0);
    const float ratio = tone.getRMSLevel (0, 22050, 22050) / input.getRMSLevel (0, 22050, 22050);
    EXPECT_NEAR (ratio, 0.7f, 0.003f);

    // At half mix the dry half adds back: 0.5 x + 0.5 * 0.7 x (phase shifts are tiny at 1 kHz).
    auto half = input;
    Drive::apply (half, 1, 0.0f, 0.5f, 0.02f, 20.0f, 44100.0);
    EXPECT_NEAR (half.getRMSLevel (0, 22050, 22050) / input.getRMSLevel (0, 22050, 22050), 0.85f, 0.003f);
}
