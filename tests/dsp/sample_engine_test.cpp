#include "dsp/sample_engine.h"
#include "tests/support/fake_host.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
constexpr int kBlock = 256;
// The worker's rebuilds get slow on a loaded machine: waits end when the condition holds, and
// the deadline only guards against a hang.
constexpr int kGenerousWaitMs = 60000;

// An engine driven directly, with the chain bypassed so the voice plays the source as is.
struct EngineRig
{
    SampleEngine engine;

    EngineRig()
    {
        engine.prepareToPlay (44100.0, kBlock);
        engine.setEffectsEnabled (false);
    }

    void load (const juce::AudioBuffer<float>& sample, bool rebuildNow = false, double rate = 44100.0)
    {
        const auto before = engine.getCompletedRebuildCount();
        engine.loadSample (sample, rate, rebuildNow);
        if (! rebuildNow)
            waitUntil ([&] { return engine.getCompletedRebuildCount() > before && ! engine.isRebuildPending(); }, kGenerousWaitMs);
    }

    juce::AudioBuffer<float> render (int numSamples)
    {
        juce::AudioBuffer<float> out (2, numSamples);
        out.clear();
        for (int offset = 0; offset < numSamples; offset += kBlock)
        {
            const int n = juce::jmin (kBlock, numSamples - offset);
            juce::AudioBuffer<float> block (2, n);
            block.clear();
            engine.renderInto (block, 2);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, offset, block, ch, 0, n);
        }
        return out;
    }

    bool settle()
    {
        return waitUntil ([&] { return ! engine.isRebuildPending(); }, kGenerousWaitMs);
    }
};
} // namespace

TEST (SampleEngine, RetriggerOverlapsTheOldNoteFor128Samples)
{
    EngineRig rig;
    const int len = 8192;
    rig.load (testsignals::ramp (len));
    rig.engine.playSample (1.0f, 1.0f);
    rig.render (1024); // the old voice is now at position 1024

    rig.engine.playSample (1.0f, 1.0f);
    const auto out = rig.render (512);
    for (int i = 0; i < 128; ++i)
    {
        const float t = (float) (128 - i) / 128.0f;
        const float expected = ((float) i / len) * (1.0f - t) + ((float) (1024 + i) / len) * t;
        ASSERT_NEAR (out.getSample (0, i), expected, 1.0e-5f) << i;
    }
    for (int i = 128; i < 512; ++i)
        ASSERT_NEAR (out.getSample (0, i), (float) i / len, 1.0e-5f) << i;
}

TEST (SampleEngine, TheEndOfEveryPassIsRampedToZero)
{
    EngineRig rig;
    const int len = 1000;
    rig.load (testsignals::constant (len, 1.0f));
    rig.engine.playSample (1.0f, 1.0f);
    const auto out = rig.render (1200);
    EXPECT_FLOAT_EQ (out.getSample (0, len - 65), 1.0f);
    for (int k = 64; k >= 1; --k)
        ASSERT_NEAR (out.getSample (0, len - k), (float) k / 64.0f, 1.0e-6f) << k;
    EXPECT_EQ (testsignals::lastAbove (out, 0, 0.0f), len - 1);
    EXPECT_FALSE (rig.engine.isPlaying());
}

TEST (SampleEngine, LoadWhilePlayingFadesOutOver192Samples)
{
    EngineRig rig;
    rig.load (testsignals::constant (20000, 1.0f));
    rig.engine.playSample (1.0f, 1.0f);
    rig.render (512);

    rig.engine.loadSample (testsignals::constant (20000, 0.25f), 44100.0, false);
    const auto out = rig.render (kBlock);
    EXPECT_EQ (rig.engine.getOutputPeakDb(), 0.0f);
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 1.0f);
    for (int i = 0; i < 192; ++i)
        ASSERT_NEAR (out.getSample (0, i), (float) (191 - i) / 191.0f, 1.0e-6f) << i;
    EXPECT_EQ (testsignals::countAbove (out, 0, 0.0f), 191);
    EXPECT_FALSE (rig.engine.isPlaying());

    rig.render (kBlock);
    EXPECT_EQ (rig.engine.getOutputPeakDb(), -std::numeric_limits<float>::infinity());
}

TEST (SampleEngine, ImmediateLoadThenNoteLetsTheOldSampleRingOut)
{
    EngineRig rig;
    rig.load (testsignals::constant (20000, 1.0f));
    rig.engine.playSample (1.0f, 1.0f);
    rig.render (512);

    rig.engine.loadSample (testsignals::constant (20000, 0.25f), 44100.0, true);
    rig.engine.playSample (1.0f, 1.0f);
    const auto out = rig.render (512);
    for (int i = 0; i < 128; ++i)
    {
        const float t = (float) (128 - i) / 128.0f;
        ASSERT_NEAR (out.getSample (0, i), 0.25f * (1.0f - t) + 1.0f * t, 1.0e-5f) << i;
    }
    EXPECT_NEAR (out.getSample (0, 300), 0.25f, 1.0e-6f);
}

TEST (SampleEngine, RebuildCrossfadesToTheNewBufferWhilePlaying)
{
    EngineRig rig;
    rig.engine.setEffectsEnabled (true);
    rig.engine.setEnvelopeShape ({ { { 0.0f, 0.0f }, { 0.5f, 0.0f }, { 1.0f, 0.0f } } });
    rig.load (testsignals::constant (100000, 0.5f)); // below the limiter's knee
    rig.engine.playSample (1.0f, 1.0f);
    const float before = rig.render (kBlock).getSample (0, 10);
    EXPECT_NEAR (before, 0.5f, 1.0e-4f);

    rig.engine.setAmplitudeSliderDb (-20.0f);
    juce::AudioBuffer<float> out;
    ASSERT_TRUE (waitUntil ([&] {
        out = rig.render (kBlock);
        return out.getSample (0, kBlock - 1) < 0.25f;
    }, kGenerousWaitMs));
    // The switch block: a monotonic 128-sample fade from the old level to the new one.
    int start = 0;
    while (start < kBlock && out.getSample (0, start) > 0.4995f)
        ++start;
    ASSERT_LT (start + 128, kBlock + 1) << "the fade started too late in the block to inspect";
    for (int i = start; i < start + 127 && i + 1 < kBlock; ++i)
        EXPECT_LE (out.getSample (0, i + 1), out.getSample (0, i) + 1.0e-6f);
    if (start + 128 < kBlock)
    {
        EXPECT_NEAR (out.getSample (0, start + 128), 0.05f, 1.0e-3f);
    }
}

TEST (SampleEngine, NoRequestIsLostUnderABurstOfChanges)
{
    EngineRig rig;
    rig.engine.setEffectsEnabled (true);
    rig.engine.setEnvelopeShape ({ { { 0.0f, 0.0f }, { 0.5f, 0.0f }, { 1.0f, 0.0f } } });
    rig.load (testsignals::constant (30000, 0.5f));

    juce::Random random (7);
    float last = 0.0f;
    for (int i = 0; i < 300; ++i)
    {
        last = -random.nextFloat() * 40.0f;
        rig.engine.setAmplitudeSliderDb (last);
        if (i % 7 == 0)
            juce::Thread::sleep (1);
    }
    ASSERT_TRUE (rig.settle());
    const auto render = rig.engine.buildProcessedBuffer();
    EXPECT_NEAR (render.getSample (0, 15000), 0.5f * juce::Decibels::decibelsToGain (last), 1.0e-3f);
}

TEST (SampleEngine, VoiceNeverReadsABufferWhileTheWorkerRewritesIt)
{
    // Two levels the voice may play; a rebuild caught mid-copy would show the raw 1.0 source.
    EngineRig rig;
    rig.engine.setEffectsEnabled (true);
    rig.engine.setEnvelopeShape ({ { { 0.0f, 0.0f }, { 0.5f, 0.0f }, { 1.0f, 0.0f } } });
    rig.engine.setAmplitudeSliderDb (-20.0f);
    rig.load (testsignals::constant (400000, 1.0f));

    std::atomic<bool> stop { false };
    std::thread automation ([&] {
        bool low = false;
        while (! stop.load())
        {
            rig.engine.setAmplitudeSliderDb (low ? -26.0f : -20.0f);
            low = ! low;
            juce::Thread::sleep (3);
        }
    });

    const auto startRebuilds = rig.engine.getCompletedRebuildCount();
    float worst = 0.0f;
    for (int round = 0; round < 40; ++round)
    {
        rig.engine.playSample (1.0f, 1.0f);
        for (int b = 0; b < 20; ++b)
        {
            const auto out = rig.render (kBlock);
            worst = juce::jmax (worst, out.getMagnitude (0, 0, kBlock));
            juce::Thread::sleep (1);
        }
    }
    stop.store (true);
    automation.join();

    EXPECT_GT (rig.engine.getCompletedRebuildCount(), startRebuilds + 5);
    EXPECT_LT (worst, 0.11f);
}

TEST (SampleEngine, DurationAndEmptyStates)
{
    EngineRig rig;
    EXPECT_EQ (rig.engine.getSampleDurationMs(), 300.0);
    EXPECT_EQ (rig.engine.getStoredSampleRate(), 44100.0);
    EXPECT_EQ (rig.engine.buildProcessedBuffer().getNumSamples(), 0);

    rig.load (testsignals::constant (22050, 0.5f), false, 22050.0);
    EXPECT_DOUBLE_EQ (rig.engine.getSampleDurationMs(), 500.0); // rates below 44.1 kHz count as 44.1 kHz
    EXPECT_EQ (rig.engine.getStoredSampleRate(), 22050.0);

    std::vector<float> wave, spectrum;
    double rate = 0.0;
    std::uint64_t version = 0;
    ASSERT_TRUE (rig.engine.copyVisualizationPreview (wave, spectrum, &rate, &version));
    EXPECT_EQ (wave.size(), 2048u);
    EXPECT_EQ (spectrum.size(), 4097u);
    EXPECT_EQ (rate, 22050.0);
    EXPECT_GT (version, 0u);

    rig.load (juce::AudioBuffer<float>());
    EXPECT_FALSE (rig.engine.copyVisualizationPreview (wave, spectrum));
    EXPECT_EQ (rig.engine.buildProcessedBuffer().getNumSamples(), 0);
    rig.engine.playSample (1.0f, 1.0f);
    const auto out = rig.render (kBlock);
    EXPECT_EQ (out.getMagnitude (0, 0, kBlock), 0.0f);
}

TEST (SampleEngine, BadPitchRatiosAndVelocitiesAreSanitised)
{
    EngineRig rig;
    rig.load (testsignals::constant (1000, 0.5f));
    const std::pair<float, float> cases[] = {
        { 0.0f, 1.0f },
        { -2.0f, 1.0f },
        { std::numeric_limits<float>::quiet_NaN(), 1.0f },
        { std::numeric_limits<float>::infinity(), 1.0f },
        { 2.0f, 2.0f },
    };
    for (const auto& [ratio, effective] : cases)
    {
        rig.engine.playSample (3.0f, ratio); // velocity clamps to 1
        const auto out = rig.render (2048);
        EXPECT_NEAR (testsignals::countAbove (out, 0, 0.0f), 1000.0f / effective, 1.0f) << ratio;
        EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.5f);
    }
}

TEST (SampleEngine, NonFiniteSamplesAreSilencedOnLoad)
{
    EngineRig rig;
    auto sample = testsignals::constant (1000, 0.5f);
    sample.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    sample.setSample (0, 20, std::numeric_limits<float>::infinity());
    rig.load (sample);
    rig.engine.playSample (1.0f, 1.0f);
    const auto out = rig.render (kBlock);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_TRUE (std::isfinite (out.getSample (0, i))) << i;
    EXPECT_EQ (out.getSample (0, 10), 0.0f);
    EXPECT_EQ (out.getSample (0, 30), 0.5f);
}

TEST (SampleEngine, KeyFollowRatios)
{
    const std::pair<int, float> cases[] = { { 36, 1.0f }, { 48, 2.0f }, { 60, 4.0f }, { 12, 0.25f }, { 0, 0.25f }, { 90, 4.0f } };
    for (const auto& [note, ratio] : cases)
        EXPECT_FLOAT_EQ (SampleEngine::midiNoteToPitchRatio (note), ratio) << note;
}
