/*
 * Tests the output ceiling in its offline form, OutputCeiling::apply, and in its block-by-block
 * form, OutputCeilingStream, using a decaying two-channel test tone. Material at or under kCeiling
 * must pass bit for bit. Anything over must come out at or under the ceiling, and both forms must
 * give identical results even when the stream is fed uneven block sizes. Further cases check that
 * both channels share one gain, that the gain recovers after an over, and that frames holding NaN
 * or infinity are zeroed.
 */
#include "dsp/output_ceiling.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
constexpr double kRate = 44100.0;

// A decaying 55 Hz kick-like tone on two channels (right slightly quieter), peaking at `peak`.
juce::AudioBuffer<float> kick (float peak, int numSamples = 22050)
{
    juce::AudioBuffer<float> b (2, numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / kRate;
        // The pitch sweeps from 255 Hz at t = 0 down towards 55 Hz as e^(-40 t), while the
        // amplitude decays as e^(-6 t).
        phase += 2.0 * M_PI * (55.0 + 200.0 * std::exp (-t * 40.0)) / kRate;
        const auto v = (float) (std::sin (phase) * std::exp (-t * 6.0));
        b.setSample (0, i, v);
        b.setSample (1, i, 0.9f * v);
    }
    // The gain is scaled so the left channel peaks at exactly peak; the right then peaks at 0.9
    // peak.
    b.applyGain (peak / b.getMagnitude (0, 0, numSamples));
    return b;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// The stream over uneven blocks, as hosts deliver them.
void stream (OutputCeilingStream& ceiling, juce::AudioBuffer<float>& buffer)
{
    // Block sizes cycle through 1, 64, 511, 7 and 2048 until the buffer runs out, and the last
    // block is cut to whatever remains.
    const int sizes[] = { 1, 64, 511, 7, 2048 };
    for (int offset = 0, k = 0; offset < buffer.getNumSamples(); ++k)
    {
        const int n = std::min (sizes[k % 5], buffer.getNumSamples() - offset);
        // The view points into the buffer's own channel data from offset onwards, so processing it
        // writes in place.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, n);
        ceiling.process (view, kRate);
        offset += n;
    }
}
} // namespace

TEST (OutputCeiling, SignalsBelowTheCeilingPassBitForBit)
{
    // The peaks are zero, a half, and exactly kCeiling; a peak equal to the ceiling still counts
    // as not over it.
    for (const float peak : { 0.0f, 0.5f, OutputCeiling::kCeiling })
    {
        const auto original = kick (peak);
        auto offline = original;
        // When nothing is limited, apply returns the input's peak. Here that is the left channel's
        // peak, since the right is 0.9 of it.
        EXPECT_EQ (OutputCeiling::apply (offline, kRate), original.getMagnitude (0, 0, original.getNumSamples()));
        EXPECT_TRUE (identical (offline, original)) << peak;

        OutputCeilingStream live;
        auto streamed = original;
        stream (live, streamed);
        EXPECT_TRUE (identical (streamed, original)) << peak;
    }
}

TEST (OutputCeiling, NothingLeavesAboveTheCeilingAndBothFormsAgree)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> input;
    };
    auto spike = kick (0.5f);
    spike.setSample (0, 3000, 1.5f); // one sample over: the meter's and the ceiling's hardest case
    Case cases[] = {
        { "just over", kick (1.001f) },
        { "+6 dB", kick (1.78f) },
        { "+24 dB", kick (14.1f) },
        { "huge", kick (1.0e6f) },
        { "one-sample spike", spike },
        { "full-scale DC", testsignals::constant (8000, -1.0f, 2) },
    };
    for (auto& c : cases)
    {
        auto offline = c.input;
        OutputCeiling::apply (offline, kRate);
        OutputCeilingStream live;
        auto streamed = c.input;
        stream (live, streamed);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_LE (offline.getMagnitude (ch, 0, offline.getNumSamples()), OutputCeiling::kCeiling) << c.name;
            EXPECT_LE (streamed.getMagnitude (ch, 0, streamed.getNumSamples()), OutputCeiling::kCeiling) << c.name;
        }
        // The offline and streamed results must match bit for bit despite the uneven blocks.
        EXPECT_TRUE (identical (offline, streamed)) << c.name;
    }

    // Linked channels keep the stereo image: right stays 0.9 x left through the limiting.
    auto loud = kick (4.0f);
    OutputCeiling::apply (loud, kRate);
    for (int i = 0; i < loud.getNumSamples(); i += 97)
        ASSERT_NEAR (loud.getSample (1, i), 0.9f * loud.getSample (0, i), 1.0e-6f) << i;
}

TEST (OutputCeiling, TheGainComesBackAfterAnOverAndBrokenSamplesAreDropped)
{
    // One over, then a quiet stretch: after the release the quiet samples are untouched again.
    auto signal = kick (0.5f, 44100);
    const auto original = signal;
    // A single 2.0 at sample 100 forces the gain down, and the samples after it stay reduced while
    // the gain recovers.
    signal.setSample (0, 100, 2.0f);
    OutputCeilingStream live;
    stream (live, signal);
    EXPECT_NEAR (signal.getSample (0, 100), OutputCeiling::kCeiling, 1.0e-6f);
    EXPECT_LT (std::abs (signal.getSample (0, 101)), std::abs (original.getSample (0, 101))); // still reduced
    // Every sample from here to the end must match the original exactly, and the stream must no
    // longer report that it is limiting.
    for (int i = 33075; i < 44100; ++i) // 0.75 s on: the gain is back at exactly 1
        ASSERT_EQ (signal.getSample (0, i), original.getSample (0, i)) << i;
    EXPECT_FALSE (live.isLimiting());

    auto broken = kick (0.5f, 1000);
    broken.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    broken.setSample (1, 20, std::numeric_limits<float>::infinity());
    OutputCeiling::apply (broken, kRate);
    // The NaN on the left at sample 10 and the infinity on the right at sample 20 each zero their
    // whole frame. Sample 30 shows that the rest of the buffer survives.
    EXPECT_EQ (broken.getSample (0, 10), 0.0f);
    EXPECT_EQ (broken.getSample (1, 20), 0.0f);
    EXPECT_EQ (broken.getSample (1, 10), 0.0f); // the whole frame goes, so the image does not jump
    EXPECT_NE (broken.getSample (0, 30), 0.0f);
}
