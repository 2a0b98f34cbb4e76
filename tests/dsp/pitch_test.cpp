/*
 * Tests the offline Pitch::Stretcher, the realtime pitch modulator, and the pitch label and
 * conversion helpers. The stretcher resamples like a turntable: a shift of s semitones divides the
 * length by 2^(s/12), and a zero shift with a flat curve leaves the buffer untouched. Quantize
 * rounds curve values to whole semitones. The modulator is stepped until its ratio settles on the
 * target, and its floor, its bypass and its note-start seed are then checked.
 */
#include "dsp/pitch.h"
#include "dsp/realtime_pitch_modulator.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

TEST (PitchStretcher, TranspositionScalesTheLength)
{
    // The expected length is 8000 / 2^(s/12). At 12 semitones that halves it to 4000, and at 7
    // semitones it gives 8000 / 1.4983 ≈ 5340; -12 is expected to give 15999.
    const std::pair<float, int> cases[] = { { 12.0f, 4000 }, { -12.0f, 15999 }, { 24.0f, 2000 }, { 7.0f, 5340 } };
    Pitch::Stretcher stretcher;
    for (const auto& [semitones, expected] : cases)
    {
        auto buffer = testsignals::ramp (8000, 2);
        stretcher.apply (buffer, semitones, 44100.0, {}, false, true);
        EXPECT_NEAR (buffer.getNumSamples(), expected, 1) << semitones;
        EXPECT_EQ (buffer.getNumChannels(), 2);
        // Turntable model: output sample j reads the input at j * 2^(s/12); on a ramp
        // (x[i] = i / 8000) linear interpolation gives that position back exactly.
        const double speed = std::exp2 ((double) semitones / 12.0);
        for (const int j : { 1, 100, 1234, expected - 2 })
            EXPECT_NEAR (buffer.getSample (1, j), j * speed / 8000.0, 1.0e-5) << semitones << " at " << j;
    }
}

TEST (PitchStretcher, ZeroTranspositionWithFlatCurveIsBitIdentical)
{
    auto buffer = testsignals::sine (5000, 440.0, 44100.0);
    const auto original = buffer;
    Pitch::Stretcher stretcher;
    stretcher.apply (buffer, 0.0f, 44100.0, std::vector<float> (5000, 0.0f), false, false);
    ASSERT_EQ (buffer.getNumSamples(), 5000);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ (buffer.getSample (0, i), original.getSample (0, i));
}

TEST (PitchStretcher, QuantizeRoundsHalvesAwayFromZero)
{
    Pitch::Stretcher stretcher;
    auto up = testsignals::ramp (12000);
    // A constant 2.5-semitone curve with quantize on rounds to 3, and -2.5 rounds to -3, so the
    // lengths are 12000 / 2^(±3/12).
    stretcher.apply (up, 0.0f, 44100.0, std::vector<float> (12000, 2.5f), true, false);
    EXPECT_NEAR (up.getNumSamples(), 12000.0 / std::exp2 (3.0 / 12.0), 1.0);
    auto down = testsignals::ramp (12000);
    stretcher.apply (down, 0.0f, 44100.0, std::vector<float> (12000, -2.5f), true, false);
    EXPECT_NEAR (down.getNumSamples(), 12000.0 / std::exp2 (-3.0 / 12.0), 1.0);
}

TEST (RealtimePitchModulator, RateFollowsTheTargetAndNeverDropsBelowFloor)
{
    RealtimePitchModulator mod;
    mod.setSampleRate (44100.0f);
    mod.setSemitones (12.0f);
    auto snap = mod.snapshot();
    float state = 0.0f;
    float rate = 0.0f;
    int steps = 0;
    // Steps until the ratio reaches exactly 2.0, which is 12 semitones, giving up after 10000
    // calls.
    while (rate != 2.0f && steps < 10000)
    {
        rate = mod.computePitchRatio (100.0, 1000, state, snap);
        ++steps;
    }
    EXPECT_EQ (rate, 2.0f);    // exact once within 0.001 semitones
    // 44 * 20 is 880 samples, about 20 ms at 44.1 kHz.
    EXPECT_LT (steps, 44 * 20); // a 2 ms smoother settles within a few milliseconds

    snap.semitones = -24.0f;
    snap.points[0].y = snap.points[1].y = snap.points[2].y = -24.0f;
    // Even a state far below the target must still yield a ratio of at least 0.001.
    state = -1000.0f;
    EXPECT_GE (mod.computePitchRatio (0.0, 1000, state, snap), 0.001f);

    snap.pitchEnabled = false;
    state = 5.0f;
    // With pitch disabled the ratio is exactly 1 and the state is reset to 0.
    EXPECT_EQ (mod.computePitchRatio (10.0, 1000, state, snap), 1.0f);
    EXPECT_EQ (state, 0.0f);
}

TEST (RealtimePitchModulator, SeedStartsAtTheFirstEnvelopeValue)
{
    RealtimePitchModulator mod;
    mod.setSemitones (3.0f);
    mod.setEnvelopePoints ({ { { 0.0f, 2.4f }, { 0.2f, 0.0f }, { 0.7f, 0.0f } } });
    // The seed is 3 semitones plus the first point's 2.4. Quantized, 5.4 rounds to 5, and with
    // effects off the seed is 0.
    EXPECT_FLOAT_EQ (mod.seedSemitonesForNoteStart(), 5.4f);
    mod.setQuantize (true);
    EXPECT_FLOAT_EQ (mod.seedSemitonesForNoteStart(), 5.0f);
    mod.setEffectsEnabled (false);
    EXPECT_EQ (mod.seedSemitonesForNoteStart(), 0.0f);
}

TEST (PitchLabels, SemitonesAndHertz)
{
    EXPECT_EQ (Pitch::relativeSemitoneLabel (0), "ROOT");
    EXPECT_EQ (Pitch::relativeSemitoneLabel (7), "+ 7");
    EXPECT_EQ (Pitch::relativeSemitoneLabel (-12), "- 12");

    const std::pair<float, const char*> hz[] = {
        { 1500.0f, "+ 1.5 kHz" }, { -2000.0f, "- 2 kHz" }, { 0.3f, "0 Hz" },  { -55.4f, "- 55 Hz" },
        { 999.7f, "+ 1000 Hz" },  { 1000.0f, "+ 1 kHz" },  { 1234.0f, "+ 1.23 kHz" },
    };
    for (const auto& [value, text] : hz)
        EXPECT_EQ (Pitch::relativeHzLabel (value), text) << value;
    EXPECT_FLOAT_EQ (Pitch::midiToHz (69.0f), 440.0f);
    // 30 semitones clamps to 24.
    EXPECT_EQ (Pitch::clampSemitones (30.0f), 24.0f);
}
