/*
 * Tests how EnvelopeShaper turns three (x, value) points into per-sample gain or semitone curves,
 * and how FxChain applies the engine's DspState to a buffer. Gain curves run in decibels, with -60
 * dB read as silence. Two slope arguments bend the segments, and a level offset shifts every
 * point. The FxChain cases check which switches bypass which stages, that the length changes only
 * when a sub-bass tail is added, and that the pass-band gain controls have no effect.
 */
#include "dsp/envelope.h"
#include "dsp/fx_chain.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

namespace
{
// Silence at the start, a 0 dB peak at x = 0.02, and silence again at the end.
const EnvelopeShaper::Points kDefaultAmp { { { 0.0f, -60.0f }, { 0.02f, 0.0f }, { 1.0f, -60.0f } } };
}

TEST (EnvelopeShaper, DefaultAmplitudeEnvelopeRisesFastAndEndsSilent)
{
    const int n = 10000;
    // Sample i sits at x = i / (n - 1), so with n = 10000 the peak at x = 0.02 falls on sample 200
    // (200 / 9999 ≈ 0.02).
    const auto curve = EnvelopeShaper::buildGainCurve (n, kDefaultAmp, 2.0f, 2.0f, 0.0f);
    ASSERT_EQ ((int) curve.size(), n);
    EXPECT_EQ (curve.front(), 0.0f);
    EXPECT_EQ (curve.back(), 0.0f);
    EXPECT_NEAR (curve[200], 1.0f, 1.0e-3f); // x = 0.02: the peak
    // The attack must never fall on its way up to the peak.
    for (int i = 1; i < 200; ++i)
        ASSERT_GE (curve[(size_t) i], curve[(size_t) i - 1]) << i;
    // A positive decay slope holds the level high and drops late.
    EXPECT_GT (curve[5000], juce::Decibels::decibelsToGain (-30.0f));
}

TEST (EnvelopeShaper, LevelOffsetAndSmallBuffers)
{
    // A -60 dB offset pushes even the 0 dB peak down to the silence level, so every gain is
    // exactly 0.
    const auto silent = EnvelopeShaper::buildGainCurve (500, kDefaultAmp, 0.0f, 0.0f, -60.0f);
    for (float g : silent)
        ASSERT_EQ (g, 0.0f);

    const EnvelopeShaper::Points flat { { { 0.0f, -6.0f }, { 0.5f, -6.0f }, { 1.0f, -6.0f } } };
    // A one-sample curve still carries the envelope's value, and zero samples give an empty curve.
    const auto one = EnvelopeShaper::buildGainCurve (1, flat, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ (one.size(), 1u);
    EXPECT_NEAR (one[0], juce::Decibels::decibelsToGain (-6.0f), 1.0e-3f);
    EXPECT_TRUE (EnvelopeShaper::buildGainCurve (0, flat, 0.0f, 0.0f, 0.0f).empty());
}

TEST (EnvelopeShaper, SegmentShapesFollowTheSlopeSign)
{
    struct Case
    {
        float a, b, slope;
        bool bowsHigh; // midpoint above the straight line
    };
    // Each case rises or falls by 10 semitones over 0 .. 0.98. The sign of the slope alone decides
    // which side of the straight line the curve bows to, whichever way it runs.
    const Case cases[] = { { 0, 10, 1, true }, { 0, 10, -1, false }, { 10, 0, 1, true }, { 10, 0, -1, false } };
    for (const auto& c : cases)
    {
        const EnvelopeShaper::Points p { { { 0.0f, c.a }, { 0.98f, c.b }, { 1.0f, c.b } } };
        const auto curve = EnvelopeShaper::buildSemitoneCurve (1001, p, c.slope, 0.0f);
        // Sample 490 of 1001 is x = 0.49, halfway along the 0 .. 0.98 segment.
        const float mid = curve[490];
        const float line = c.a + (c.b - c.a) * 0.5f;
        EXPECT_EQ (mid > line, c.bowsHigh) << c.a << " -> " << c.b << " slope " << c.slope;
    }
}

TEST (EnvelopeShaper, FlatSemitoneCurveIsReported)
{
    std::vector<float> curve;
    const EnvelopeShaper::Points zero { { { 0.0f, 0.0f }, { 0.2f, 0.0f }, { 0.7f, 0.0f } } };
    // This overload fills the given vector and returns true when the curve is flat. All-zero
    // points count as flat whatever the last two arguments are.
    EXPECT_TRUE (EnvelopeShaper::buildSemitoneCurve (curve, 100, zero, 1.0f, -1.0f));
    const EnvelopeShaper::Points bent { { { 0.0f, 12.0f }, { 0.2f, 0.0f }, { 0.7f, 0.0f } } };
    // A start 12 semitones up that falls to 0 is not flat.
    EXPECT_FALSE (EnvelopeShaper::buildSemitoneCurve (curve, 100, bent, 0.0f, 0.0f));
}

TEST (FxChain, BypassLeavesTheSourceExactlyAsItIs)
{
    SampleEngine::DspState state;
    // With effects off and a 12-semitone pitch set, neither applyTo nor applyEnvelopeOnly may
    // change a sample or the length.
    state.effectsEnabled = false;
    state.pitchSemitones = 12.0f;
    auto buffer = testsignals::ramp (1000, 2);
    buffer.applyGain (0.9f); // within the output ceiling, which holds back even a bypassed chain
    const auto original = buffer;
    Pitch::Stretcher stretcher;
    std::vector<float> a, b;
    FxChain::applyTo (buffer, state, stretcher, a, b, true);
    FxChain::applyEnvelopeOnly (buffer, state, a);
    ASSERT_EQ (buffer.getNumSamples(), 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (buffer.getSample (1, i), original.getSample (1, i));
}

TEST (FxChain, ShapeOffSkipsEnvelopeAndPitch)
{
    SampleEngine::DspState state;
    state.shapeEnabled = false;
    state.pitchSemitones = 12.0f;
    // With shape off, the default envelope and the 12-semitone pitch are both ignored, so the
    // length and the first sample stay as they were.
    state.envelopePoints = kDefaultAmp;
    auto buffer = testsignals::constant (1000, 0.5f);
    Pitch::Stretcher stretcher;
    std::vector<float> a, b;
    FxChain::applyTo (buffer, state, stretcher, a, b, true);
    EXPECT_EQ (buffer.getNumSamples(), 1000);
    EXPECT_EQ (buffer.getSample (0, 0), 0.5f);
}

TEST (FxChain, SubBassTailGrowsThenIsTrimmedToWhatRingsOut)
{
    SampleEngine::DspState state;
    state.envelopeEnabled = false;
    state.subBassMix = 1.0f;
    state.subBassDecay = 45.0f;
    state.compressorEnabled = false;

    // This is a 0.1 s, 50 Hz sine with sub bass at full mix. The buffer must grow, but by less
    // than the 13713-sample tail that SubBass::tailLengthSamples gives for mix 1 and decay 45 at
    // 44.1 kHz. It must end just after the last sample above 0.001, and never be shorter than the
    // input.
    auto kick = testsignals::sine (4410, 50.0, 44100.0, 0.8f);
    Pitch::Stretcher stretcher;
    std::vector<float> a, b;
    FxChain::applyTo (kick, state, stretcher, a, b, false);
    EXPECT_GT (kick.getNumSamples(), 4410);
    EXPECT_LT (kick.getNumSamples(), 4410 + 13713);
    const int last = testsignals::lastAbove (kick, 0, 0.001f);
    EXPECT_EQ (kick.getNumSamples(), std::max (4410, last + 1));

    // With the sub bass off nothing is added, so the length stays 4410.
    state.subBassMix = 0.0f;
    auto dry = testsignals::sine (4410, 50.0, 44100.0, 0.8f);
    FxChain::applyTo (dry, state, stretcher, a, b, false);
    EXPECT_EQ (dry.getNumSamples(), 4410);
}

TEST (FxChain, PassBandGainControlsChangeNothing)
{
    SampleEngine::DspState state;
    state.eqHpCutoff = 0.2f;
    state.eqLpCutoff = 0.7f;
    auto reference = testsignals::sine (8000, 300.0, 44100.0, 0.5f);
    auto withGains = reference;
    Pitch::Stretcher stretcher;
    std::vector<float> a, b;
    FxChain::applyTo (reference, state, stretcher, a, b, true);
    // Only the pass-band gains differ from the reference run, and the output must match it bit for
    // bit.
    state.eqHpGain = 1.0f;
    state.eqLpGain = -1.0f;
    FxChain::applyTo (withGains, state, stretcher, a, b, true);
    for (int i = 0; i < reference.getNumSamples(); ++i)
        ASSERT_EQ (reference.getSample (0, i), withGains.getSample (0, i));
}

TEST (FxChain, ShapeOffStillRunsTheColourStages)
{
    SampleEngine::DspState state;
    state.shapeEnabled = false;
    // Shape off must still let the drive stage through, so at sample 2000 the 0.5 sine must have
    // changed by more than 1e-3.
    state.driveMix = 1.0f;
    state.driveAmount = 3.0f;
    auto buffer = testsignals::sine (4000, 100.0, 44100.0, 0.5f);
    const auto original = buffer;
    Pitch::Stretcher stretcher;
    std::vector<float> a, b;
    FxChain::applyTo (buffer, state, stretcher, a, b, true);
    EXPECT_EQ (buffer.getNumSamples(), 4000);
    EXPECT_GT (std::abs (buffer.getSample (0, 2000) - original.getSample (0, 2000)), 1.0e-3f);
}

TEST (EnvelopeShaper, SegmentsRunInDecibelsStraightOrBentByTheSlope)
{
    // 0 dB at the start, -30 dB at the middle, -60 dB at the end; sample i sits at x = i / 1000.
    const EnvelopeShaper::Points points { { { 0.0f, 0.0f }, { 0.5f, -30.0f }, { 1.0f, -60.0f } } };
    const auto straight = EnvelopeShaper::buildGainCurve (1001, points, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ (straight.size(), 1001u);
    const std::pair<int, float> straightCases[] = {
        { 0, 1.0f }, { 250, 0.177828f } /* -15 dB */, { 500, 0.0316228f } /* -30 dB */, { 750, 0.00562341f } /* -45 dB */,
    };
    for (const auto& [i, gain] : straightCases)
        EXPECT_NEAR (straight[(size_t) i], gain, gain * 2.0e-3f) << i;
    EXPECT_EQ (straight[1000], 0.0f); // -60 dB is silence

    // Slope 1 on the falling decay: exponent 2, so halfway through it has fallen a quarter of
    // the way: -30 - 30 * 0.25 = -37.5 dB. Slope -1 on the same segment: exponent 0.5,
    // -30 - 30 * 0.7071 = -51.21 dB. A level offset of -6 dB lowers every point.
    const auto held = EnvelopeShaper::buildGainCurve (1001, points, 0.0f, 1.0f, 0.0f);
    // Converted to gain, -37.5 dB is 10^(-37.5 / 20) = 0.0133352.
    EXPECT_NEAR (held[750], 0.0133352f, 0.0133352f * 2.0e-3f);
    const auto dropped = EnvelopeShaper::buildGainCurve (1001, points, 0.0f, -1.0f, 0.0f);
    // Converted to gain, -51.21 dB is 10^(-51.21 / 20) = 0.00275005.
    EXPECT_NEAR (dropped[750], 0.00275005f, 0.00275005f * 2.0e-3f);
    const auto lowered = EnvelopeShaper::buildGainCurve (1001, points, 0.0f, 0.0f, -6.0f);
    // The -6 dB offset moves sample 250 from -15 dB down to -21 dB, a gain of 0.0891.
    EXPECT_NEAR (lowered[250], 0.0891251f, 0.0891251f * 2.0e-3f); // -21 dB
}
