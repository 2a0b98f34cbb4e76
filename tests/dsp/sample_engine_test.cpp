/*
 * Exercises SampleEngine through EngineRig, which prepares 44.1 kHz playback in 256-sample blocks
 * with the chain bypassed, waits for the background worker to finish rebuilding after each load,
 * and renders by calling renderInto block by block. The tests check the crossfades at retrigger,
 * load and rebuild, the end ramp, clamping and non-finite handling in the setters, the output
 * level against the ceiling, the level-matched A/B, and offline renders that do not vary between
 * runs. Waits poll until their condition holds and fail only after a long deadline.
 */
#include "dsp/sample_engine.h"
#include "dsp/output_ceiling.h"
#include "dsp/fx_chain.h"
#include "tests/support/wait_until.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // The engine under test; each test builds its own rig, so engines never share state.
    SampleEngine engine;

    EngineRig()
    {
        // Effects off by default here, so the voice output is the loaded source, scaled only by
        // velocity and the fades under test.
        engine.prepareToPlay (44100.0, kBlock);
        engine.setEffectsEnabled (false);
    }

    // The completed-rebuild count is read before loading, so a rebuild that finishes before the
    // wait begins still counts. With rebuildNow the method returns at once.
    void load (const juce::AudioBuffer<float>& sample, bool rebuildNow = false, double rate = 44100.0)
    {
        const auto before = engine.getCompletedRebuildCount();
        engine.loadSample (sample, rate, rebuildNow);
        if (! rebuildNow)
            waitUntil ([&] { return engine.getCompletedRebuildCount() > before && ! engine.isRebuildPending(); }, kGenerousWaitMs);
    }

    // Renders in kBlock pieces into a fresh cleared block and copies each into the result; the
    // last piece may be shorter.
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

    // True once the engine reports no rebuild pending, false if the deadline passes.
    bool settle()
    {
        return waitUntil ([&] { return ! engine.isRebuildPending(); }, kGenerousWaitMs);
    }
};
} // namespace

// A retrigger crossfades the old voice out over 128 samples while the new one starts from the
// beginning.
TEST (SampleEngine, RetriggerOverlapsTheOldNoteFor128Samples)
{
    EngineRig rig;
    const int len = 8192;
    // On a ramp the value is the position over the length, so the output shows which positions
    // each voice reads.
    rig.load (testsignals::ramp (len));
    rig.engine.playSample (1.0f, 1.0f);
    // The old voice reads from position 1024 from here on.
    rig.render (1024); // the old voice is now at position 1024

    rig.engine.playSample (1.0f, 1.0f);
    const auto out = rig.render (512);
    for (int i = 0; i < 128; ++i)
    {
        // The old voice's weight t falls from 1 at i = 0 to 1/128 at i = 127. At i = 64 the two
        // voices are equally weighted.
        const float t = (float) (128 - i) / 128.0f;
        const float expected = ((float) i / len) * (1.0f - t) + ((float) (1024 + i) / len) * t;
        ASSERT_NEAR (out.getSample (0, i), expected, 1.0e-5f) << i;
    }
    // Only the new voice remains from sample 128.
    for (int i = 128; i < 512; ++i)
        ASSERT_NEAR (out.getSample (0, i), (float) i / len, 1.0e-5f) << i;
}

TEST (SampleEngine, TheEndOfEveryPassIsRampedToZero)
{
    EngineRig rig;
    const int len = 1000;
    const float level = 0.5f; // below the output ceiling, which would hold back a full-scale voice
    rig.load (testsignals::constant (len, level));
    rig.engine.playSample (1.0f, 1.0f);
    const auto out = rig.render (1200);
    // The sample 65 before the end is still at full level.
    EXPECT_FLOAT_EQ (out.getSample (0, len - 65), level);
    // The last 64 samples ramp linearly: len − 1 plays level/64, len − 64 plays the full level.
    for (int k = 64; k >= 1; --k)
        ASSERT_NEAR (out.getSample (0, len - k), level * (float) k / 64.0f, 1.0e-6f) << k;
    // Nothing is heard after the last source sample, and the voice has stopped.
    EXPECT_EQ (testsignals::lastAbove (out, 0, 0.0f), len - 1);
    EXPECT_FALSE (rig.engine.isPlaying());
}

// A deferred load while a note plays fades the old voice out over 192 samples. The note is not
// restarted with the new sample.
TEST (SampleEngine, LoadWhilePlayingFadesOutOver192Samples)
{
    EngineRig rig;
    rig.load (testsignals::constant (20000, 0.5f));
    rig.engine.playSample (1.0f, 1.0f);
    rig.render (512);

    // rebuildNow is false and nothing waits, so the fade happens while the new sample is still
    // pending.
    rig.engine.loadSample (testsignals::constant (20000, 0.25f), 44100.0, false);
    const auto out = rig.render (kBlock);
    // The meter reports the 0.5 of the fade's first sample, about −6.02 dB.
    EXPECT_FLOAT_EQ (rig.engine.getOutputPeakDb(), 20.0f * std::log10 (0.5f));
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.5f);
    // Weight (191 − i)/191: full at i = 0 and zero at i = 191, so only samples 0 to 190 are
    // non-zero.
    for (int i = 0; i < 192; ++i)
        ASSERT_NEAR (out.getSample (0, i), 0.5f * (float) (191 - i) / 191.0f, 1.0e-6f) << i;
    EXPECT_EQ (testsignals::countAbove (out, 0, 0.0f), 191);
    EXPECT_FALSE (rig.engine.isPlaying());

    rig.render (kBlock);
    // A silent block drops the peak reading to minus infinity.
    EXPECT_EQ (rig.engine.getOutputPeakDb(), -std::numeric_limits<float>::infinity());
}

// An immediate load followed by a note overlaps the old voice into the new one over 128 samples,
// as a retrigger does.
TEST (SampleEngine, ImmediateLoadThenNoteLetsTheOldSampleRingOut)
{
    EngineRig rig;
    rig.load (testsignals::constant (20000, 0.5f));
    rig.engine.playSample (1.0f, 1.0f);
    rig.render (512);

    rig.engine.loadSample (testsignals::constant (20000, 0.25f), 44100.0, true);
    rig.engine.playSample (1.0f, 1.0f);
    const auto out = rig.render (512);
    for (int i = 0; i < 128; ++i)
    {
        const float t = (float) (128 - i) / 128.0f;
        // New 0.25 weighted 1 − t, old 0.5 weighted t; at i = 64 that gives 0.375.
        ASSERT_NEAR (out.getSample (0, i), 0.25f * (1.0f - t) + 0.5f * t, 1.0e-5f) << i;
    }
    // By sample 300 only the new sample is heard.
    EXPECT_NEAR (out.getSample (0, 300), 0.25f, 1.0e-6f);
}

// A setting change while a note plays rebuilds the buffer in the background, and the voice
// crossfades to the new buffer.
TEST (SampleEngine, RebuildCrossfadesToTheNewBufferWhilePlaying)
{
    EngineRig rig;
    rig.engine.setEffectsEnabled (true);
    // A flat envelope, so the chain's output level follows the source and the slider alone.
    rig.engine.setEnvelopeShape ({ { { 0.0f, 0.0f }, { 0.5f, 0.0f }, { 1.0f, 0.0f } } });
    rig.load (testsignals::constant (100000, 0.5f)); // below the limiter's knee
    rig.engine.playSample (1.0f, 1.0f);
    const float before = rig.render (kBlock).getSample (0, 10);
    EXPECT_NEAR (before, 0.5f, 1.0e-4f);

    // −20 dB turns the 0.5 source into 0.05 in the rebuilt buffer.
    rig.engine.setAmplitudeSliderDb (-20.0f);
    juce::AudioBuffer<float> out;
    // Renders block after block until one ends below 0.25, which happens only after the switch.
    ASSERT_TRUE (waitUntil ([&] {
        out = rig.render (kBlock);
        return out.getSample (0, kBlock - 1) < 0.25f;
    }, kGenerousWaitMs));
    // The switch block: a monotonic 128-sample fade from the old level to the new one.
    int start = 0;
    // The fade begins at the first sample that has left the old level.
    while (start < kBlock && out.getSample (0, start) > 0.4995f)
        ++start;
    // The whole 128-sample fade must lie in this block to be checked.
    ASSERT_LT (start + 128, kBlock + 1) << "the fade started too late in the block to inspect";
    // The fade may only fall, with a small tolerance for rounding.
    for (int i = start; i < start + 127 && i + 1 < kBlock; ++i)
        EXPECT_LE (out.getSample (0, i + 1), out.getSample (0, i) + 1.0e-6f);
    if (start + 128 < kBlock)
    {
        // 0.5 × 0.1 = 0.05 once the fade is over.
        EXPECT_NEAR (out.getSample (0, start + 128), 0.05f, 1.0e-3f);
    }
}

// Hundreds of changes in quick succession may merge, but the last value must end up in the render.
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
        // A random level between −40 and 0 dB; only the last one is checked.
        last = -random.nextFloat() * 40.0f;
        rig.engine.setAmplitudeSliderDb (last);
        // A pause on every seventh change lets the worker start rebuilds mid-burst.
        if (i % 7 == 0)
            juce::Thread::sleep (1);
    }
    ASSERT_TRUE (rig.settle());
    const auto render = rig.engine.buildProcessedBuffer();
    // Sample 15000 lies in the flat part of the envelope. At −20 dB the expected value would be
    // 0.05.
    EXPECT_NEAR (render.getSample (0, 15000), 0.5f * juce::Decibels::decibelsToGain (last), 1.0e-3f);
}

// Background rebuilds, driven by a thread that keeps switching the level, must never let the voice
// play a half-written buffer.
TEST (SampleEngine, VoiceNeverReadsABufferWhileTheWorkerRewritesIt)
{
    // Two levels the voice may play; a rebuild caught mid-copy would show the raw 1.0 source.
    EngineRig rig;
    rig.engine.setEffectsEnabled (true);
    rig.engine.setEnvelopeShape ({ { { 0.0f, 0.0f }, { 0.5f, 0.0f }, { 1.0f, 0.0f } } });
    rig.engine.setAmplitudeSliderDb (-20.0f);
    // A full-scale source, so a half-written buffer that still holds the raw source would show as
    // a peak near 1.0.
    rig.load (testsignals::constant (400000, 1.0f));

    std::atomic<bool> stop { false };
    std::thread automation ([&] {
        bool low = false;
        while (! stop.load())
        {
            // Alternates between −20 dB (0.1) and −26 dB (about 0.05), each change asking for a
            // rebuild.
            rig.engine.setAmplitudeSliderDb (low ? -26.0f : -20.0f);
            low = ! low;
            juce::Thread::sleep (3);
        }
    });

    const auto startRebuilds = rig.engine.getCompletedRebuildCount();
    float worst = 0.0f;
    // Each of 40 rounds retriggers the note and plays 20 blocks, with short sleeps that let
    // rebuilds land during playback.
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

    // More than five rebuilds must have completed, so the playback did overlap rebuilds.
    EXPECT_GT (rig.engine.getCompletedRebuildCount(), startRebuilds + 5);
    // Anything above the −20 dB level of 0.1, plus a small margin, would mean raw source reached
    // the output.
    EXPECT_LT (worst, 0.11f);
}

TEST (SampleEngine, DurationAndEmptyStates)
{
    EngineRig rig;
    // With nothing loaded, the duration is 300 ms and the stored rate 44.1 kHz, and the render is
    // empty.
    EXPECT_EQ (rig.engine.getSampleDurationMs(), 300.0);
    EXPECT_EQ (rig.engine.getStoredSampleRate(), 44100.0);
    EXPECT_EQ (rig.engine.buildProcessedBuffer().getNumSamples(), 0);

    // 22050 samples recorded at 22.05 kHz.
    rig.load (testsignals::constant (22050, 0.5f), false, 22050.0);
    EXPECT_DOUBLE_EQ (rig.engine.getSampleDurationMs(), 500.0); // rates below 44.1 kHz count as 44.1 kHz
    EXPECT_EQ (rig.engine.getStoredSampleRate(), 22050.0);

    std::vector<float> wave, spectrum;
    double rate = 0.0;
    std::uint64_t version = 0;
    // The preview holds a 2048-point waveform and a 4097-bin spectrum, tagged with the source rate
    // and a non-zero version.
    ASSERT_TRUE (rig.engine.copyVisualizationPreview (wave, spectrum, &rate, &version));
    EXPECT_EQ (wave.size(), 2048u);
    EXPECT_EQ (spectrum.size(), 4097u);
    EXPECT_EQ (rate, 22050.0);
    EXPECT_GT (version, 0u);

    // Loading an empty buffer clears the preview and the render; a note then plays silence.
    rig.load (juce::AudioBuffer<float>());
    EXPECT_FALSE (rig.engine.copyVisualizationPreview (wave, spectrum));
    EXPECT_EQ (rig.engine.buildProcessedBuffer().getNumSamples(), 0);
    rig.engine.playSample (1.0f, 1.0f);
    const auto out = rig.render (kBlock);
    EXPECT_EQ (out.getMagnitude (0, 0, kBlock), 0.0f);
}

// Pitch ratios that are zero, negative, NaN or infinite play at ratio 1; a valid ratio of 2 plays
// twice as fast.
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
        // Velocity 3 is above the range and clamps to 1, so the first sample is the source's 0.5.
        rig.engine.playSample (3.0f, ratio); // velocity clamps to 1
        const auto out = rig.render (2048);
        // The note length in samples is the source length over the effective ratio: 1000 at ratio
        // 1, 500 at ratio 2.
        EXPECT_NEAR (testsignals::countAbove (out, 0, 0.0f), 1000.0f / effective, 1.0f) << ratio;
        EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.5f);
    }
}

// NaN and infinite samples are replaced by silence when loaded; their neighbours are kept.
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
    // The NaN at sample 10 plays as 0, while sample 30 keeps its 0.5.
    EXPECT_EQ (out.getSample (0, 10), 0.0f);
    EXPECT_EQ (out.getSample (0, 30), 0.5f);
}

TEST (SampleEngine, KeyFollowRatios)
{
    // Each octave from MIDI note 36 doubles the ratio, clamped to [0.25, 4]. Note 0 would give
    // 0.125 and note 90 about 22.6; both are clamped.
    const std::pair<int, float> cases[] = { { 36, 1.0f }, { 48, 2.0f }, { 60, 4.0f }, { 12, 0.25f }, { 0, 0.25f }, { 90, 4.0f } };
    for (const auto& [note, ratio] : cases)
        EXPECT_FLOAT_EQ (SampleEngine::midiNoteToPitchRatio (note), ratio) << note;
}

namespace
{
// Every float setter: a value inside the range that differs from the default and from any
// fallback, then values beyond each end and what they must clamp to.
struct FloatSetterCase
{
    // Name used in the test trace.
    const char* name;
    // Pointer to the engine's setter for this setting.
    void (SampleEngine::*set) (float);
    // Pointer to the DspState field the setter writes.
    float SampleEngine::DspState::*field;
    // A value inside the range that differs from the default and any fallback, so a setter that
    // ignored its argument cannot pass.
    float inRange;
    // A value beyond the top of the range and what it must clamp to; for amplitudeSliderDb, 6 dB
    // clamps to 0.
    float above, clampedAbove;
    // A value below the range and its clamp; for amplitudeSliderDb, −100 dB clamps to −60.
    float below, clampedBelow;
};

// One row per float setter, shared by the clamping test and the non-finite test.
const FloatSetterCase kFloatSetters[] = {
    { "envelopeAttackSlope", &SampleEngine::setEnvelopeAttackSlope, &SampleEngine::DspState::envelopeAttackSlope, 1.3f, 5.0f, 2.0f, -5.0f, -2.0f },
    { "envelopeDecaySlope", &SampleEngine::setEnvelopeDecaySlope, &SampleEngine::DspState::envelopeDecaySlope, -0.7f, 5.0f, 2.0f, -5.0f, -2.0f },
    { "amplitudeSliderDb", &SampleEngine::setAmplitudeSliderDb, &SampleEngine::DspState::amplitudeSliderDb, -12.0f, 6.0f, 0.0f, -100.0f, -60.0f },
    { "pitchSemitones", &SampleEngine::setPitchSemitones, &SampleEngine::DspState::pitchSemitones, 7.0f, 30.0f, 24.0f, -30.0f, -24.0f },
    { "pitchEnvAttackSlope", &SampleEngine::setPitchEnvAttackSlope, &SampleEngine::DspState::pitchEnvAttackSlope, 0.6f, 3.0f, 2.0f, -3.0f, -2.0f },
    { "pitchEnvDecaySlope", &SampleEngine::setPitchEnvDecaySlope, &SampleEngine::DspState::pitchEnvDecaySlope, -1.1f, 3.0f, 2.0f, -3.0f, -2.0f },
    { "eqHpCutoff", &SampleEngine::setEqHpCutoff, &SampleEngine::DspState::eqHpCutoff, 0.3f, 1.5f, 1.0f, -0.5f, 0.0f },
    { "eqHpGain", &SampleEngine::setEqHpGain, &SampleEngine::DspState::eqHpGain, 0.4f, 2.0f, 1.0f, -2.0f, -1.0f },
    { "eqHpQ", &SampleEngine::setEqHpQ, &SampleEngine::DspState::eqHpQ, 2.5f, 40.0f, 18.0f, 0.01f, 0.1f },
    { "eqBell1Cutoff", &SampleEngine::setEqBell1Cutoff, &SampleEngine::DspState::eqBell1Cutoff, 0.45f, 1.5f, 1.0f, -0.5f, 0.0f },
    { "eqBell1Gain", &SampleEngine::setEqBell1Gain, &SampleEngine::DspState::eqBell1Gain, -0.6f, 2.0f, 1.0f, -2.0f, -1.0f },
    { "eqBell1Q", &SampleEngine::setEqBell1Q, &SampleEngine::DspState::eqBell1Q, 3.0f, 40.0f, 18.0f, 0.01f, 0.1f },
    { "eqBell2Cutoff", &SampleEngine::setEqBell2Cutoff, &SampleEngine::DspState::eqBell2Cutoff, 0.7f, 1.5f, 1.0f, -0.5f, 0.0f },
    { "eqBell2Gain", &SampleEngine::setEqBell2Gain, &SampleEngine::DspState::eqBell2Gain, 0.5f, 2.0f, 1.0f, -2.0f, -1.0f },
    { "eqBell2Q", &SampleEngine::setEqBell2Q, &SampleEngine::DspState::eqBell2Q, 4.0f, 40.0f, 18.0f, 0.01f, 0.1f },
    { "eqLpCutoff", &SampleEngine::setEqLpCutoff, &SampleEngine::DspState::eqLpCutoff, 0.8f, 1.5f, 1.0f, -0.5f, 0.0f },
    { "eqLpGain", &SampleEngine::setEqLpGain, &SampleEngine::DspState::eqLpGain, -0.3f, 2.0f, 1.0f, -2.0f, -1.0f },
    { "eqLpQ", &SampleEngine::setEqLpQ, &SampleEngine::DspState::eqLpQ, 1.5f, 40.0f, 18.0f, 0.01f, 0.1f },
    { "filterCutoff", &SampleEngine::setFilterCutoff, &SampleEngine::DspState::filterCutoff, 0.3f, 2.0f, 1.0f, -2.0f, -1.0f },
    { "filterResonance", &SampleEngine::setFilterResonance, &SampleEngine::DspState::filterResonance, -0.4f, 2.0f, 1.0f, -2.0f, -1.0f },
    { "compressorThreshold", &SampleEngine::setCompressorThreshold, &SampleEngine::DspState::compressorThreshold, -20.0f, 10.0f, 0.0f, -100.0f, -60.0f },
    { "compressorAttack", &SampleEngine::setCompressorAttack, &SampleEngine::DspState::compressorAttack, 20.0f, 500.0f, 100.0f, 0.001f, 0.01f },
    { "compressorRelease", &SampleEngine::setCompressorRelease, &SampleEngine::DspState::compressorRelease, 300.0f, 5000.0f, 1000.0f, 0.1f, 1.0f },
    { "compressorMakeup", &SampleEngine::setCompressorMakeup, &SampleEngine::DspState::compressorMakeup, 6.0f, 30.0f, 24.0f, -5.0f, 0.0f },
    { "subBassMix", &SampleEngine::setSubBassMix, &SampleEngine::DspState::subBassMix, 1.2f, 5.0f, 2.0f, -1.0f, 0.0f },
    { "subBassTune", &SampleEngine::setSubBassTune, &SampleEngine::DspState::subBassTune, 60.0f, 200.0f, 100.0f, 5.0f, 20.0f },
    { "subBassDecay", &SampleEngine::setSubBassDecay, &SampleEngine::DspState::subBassDecay, 300.0f, 5000.0f, 1000.0f, 1.0f, 10.0f },
    { "subBassTransient", &SampleEngine::setSubBassTransient, &SampleEngine::DspState::subBassTransient, 0.5f, 1.0f, 0.74f, -1.0f, -0.74f },
    { "driveAmount", &SampleEngine::setDriveAmount, &SampleEngine::DspState::driveAmount, 2.5f, 5.0f, 4.0f, -1.0f, 0.0f },
    { "driveMix", &SampleEngine::setDriveMix, &SampleEngine::DspState::driveMix, 0.5f, 2.0f, 1.0f, -1.0f, 0.0f },
    { "driveHpFreq", &SampleEngine::setDriveHpFreq, &SampleEngine::DspState::driveHpFreq, 0.5f, 5.0f, 2.0f, 0.001f, 0.02f },
    { "driveLpFreq", &SampleEngine::setDriveLpFreq, &SampleEngine::DspState::driveLpFreq, 5.0f, 50.0f, 20.0f, 0.01f, 0.2f },
};
} // namespace

// One engine is reused across rows; each row checks the field right after its own setter call.
TEST (SampleEngine, FloatSettersClampToTheirRanges)
{
    SampleEngine engine;
    for (const auto& c : kFloatSetters)
    {
        SCOPED_TRACE (c.name);
        (engine.*c.set) (c.inRange);
        EXPECT_FLOAT_EQ (engine.getDspState().*c.field, c.inRange);
        (engine.*c.set) (c.above);
        EXPECT_FLOAT_EQ (engine.getDspState().*c.field, c.clampedAbove);
        (engine.*c.set) (c.below);
        EXPECT_FLOAT_EQ (engine.getDspState().*c.field, c.clampedBelow);
    }
}

// NaN and ±infinity must leave the value stored by the previous valid call in place.
TEST (SampleEngine, NonFiniteValuesKeepEveryFloatSetting)
{
    SampleEngine engine;
    const float poison[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };
    for (const auto& c : kFloatSetters)
    {
        SCOPED_TRACE (c.name);
        (engine.*c.set) (c.inRange);
        for (const float bad : poison)
        {
            (engine.*c.set) (bad);
            EXPECT_FLOAT_EQ (engine.getDspState().*c.field, c.inRange) << bad;
        }
    }
}

// Each row gives a setter for a list index, an in-range index, one above the list, and the last
// index it must clamp to. Negative input clamps to 0.
TEST (SampleEngine, ChoiceSettersClampToTheirLists)
{
    SampleEngine engine;
    const std::tuple<const char*, void (SampleEngine::*) (int), int SampleEngine::DspState::*, int, int, int> cases[] = {
        { "filterType", &SampleEngine::setFilterType, &SampleEngine::DspState::filterType, 1, 9, 2 },
        { "compressorRatio", &SampleEngine::setCompressorRatio, &SampleEngine::DspState::compressorRatio, 3, 9, 4 },
        { "driveType", &SampleEngine::setDriveType, &SampleEngine::DspState::driveType, 5, 9, 6 },
    };
    for (const auto& [name, set, field, inRange, above, clamped] : cases)
    {
        SCOPED_TRACE (name);
        (engine.*set) (inRange);
        EXPECT_EQ (engine.getDspState().*field, inRange);
        (engine.*set) (above);
        EXPECT_EQ (engine.getDspState().*field, clamped);
        (engine.*set) (-3);
        EXPECT_EQ (engine.getDspState().*field, 0);
    }
}

// Reads the exact crossfade curve of a rebuild that lands mid-note, through many short blocks.
TEST (SampleEngine, RebuildWhilePlayingCrossfadesOverExactly128Samples)
{
    // Short blocks: the fade runs across a block boundary and must continue where it left off.
    constexpr int block = 48;
    SampleEngine engine;
    engine.prepareToPlay (44100.0, block);
    engine.setEnvelopeShape ({ { { 0.0f, 0.0f }, { 0.5f, 0.0f }, { 1.0f, 0.0f } } });
    const auto before = engine.getCompletedRebuildCount();
    engine.loadSample (testsignals::constant (400000, 0.5f), 44100.0, false);
    // Waits for the load's own rebuild to finish before the note, using waitUntil's default
    // deadline.
    ASSERT_TRUE (waitUntil ([&] { return engine.getCompletedRebuildCount() > before && ! engine.isRebuildPending(); }));

    auto renderBlock = [&] {
        juce::AudioBuffer<float> out (2, block);
        out.clear();
        engine.renderInto (out, 2);
        return out;
    };
    engine.playSample (1.0f, 1.0f);
    // Before the change the voice plays the 0.5 source at full level.
    ASSERT_NEAR (renderBlock().getSample (0, 5), 0.5f, 1.0e-4f);

    // -20 dB: the rebuilt voice plays 0.05. The switch lands at the start of some block.
    engine.setAmplitudeSliderDb (-20.0f);
    std::vector<float> played;
    bool switched = false;
    // Collects about 400 samples from the switch on, giving up after 20000 blocks.
    for (int round = 0; round < 20000 && played.size() < 400; ++round)
    {
        const auto out = renderBlock();
        // A block still on the old buffer reads 0.5 at sample 1; once the fade begins it does not.
        if (! switched && std::abs (out.getSample (0, 1) - 0.5f) < 1.0e-5f)
        {
            // The whole block is still old, so the switch cannot have begun mid-block.
            ASSERT_NEAR (out.getSample (0, block - 1), 0.5f, 1.0e-5f);
            juce::Thread::sleep (1); // still the old buffer; give the worker time
            continue;
        }
        switched = true;
        // From the switch on, every sample is collected across block boundaries.
        for (int i = 0; i < block; ++i)
            played.push_back (out.getSample (0, i));
    }
    ASSERT_GE (played.size(), 200u) << "the rebuilt buffer never arrived";

    // Weight of the new buffer: i / 127, so the first sample is all old and the 128th all new.
    for (int i = 0; i < 128; ++i)
        ASSERT_NEAR (played[(size_t) i], 0.5f + (0.05f - 0.5f) * (float) i / 127.0f, 2.0e-5f) << i;
    for (size_t i = 128; i < played.size(); ++i)
        ASSERT_NEAR (played[i], 0.05f, 2.0e-5f) << i;
}

// Checks that a stereo source keeps its channels in the live output and in the render, with and
// without the chain.
TEST (SampleEngine, StereoSourcesKeepTheirChannels)
{
    // Left and right differ in level and sign, so a swap or a mix-down cannot pass.
    juce::AudioBuffer<float> stereo (2, 4000);
    for (int i = 0; i < 4000; ++i)
    {
        stereo.setSample (0, i, 0.5f);
        stereo.setSample (1, i, -0.25f);
    }
    for (const bool effects : { false, true })
    {
        SCOPED_TRACE (effects ? "through the live chain" : "voice alone");
        EngineRig rig;
        rig.engine.setEffectsEnabled (effects);
        rig.engine.setEnvelopeShape ({ { { 0.0f, 0.0f }, { 0.5f, 0.0f }, { 1.0f, 0.0f } } });
        rig.load (stereo);
        rig.engine.playSample (1.0f, 1.0f);
        const auto out = rig.render (2048);
        EXPECT_NEAR (out.getSample (0, 1000), 0.5f, 1.0e-3f);
        EXPECT_NEAR (out.getSample (1, 1000), -0.25f, 1.0e-3f);

        // The render must keep two channels with the same levels as the live output.
        const auto render = rig.engine.buildProcessedBuffer();
        ASSERT_EQ (render.getNumChannels(), 2);
        EXPECT_NEAR (render.getSample (0, 1000), 0.5f, 1.0e-3f);
        EXPECT_NEAR (render.getSample (1, 1000), -0.25f, 1.0e-3f);
    }
}

// The meter holds its peak across blocks until it is read, and the clip flag is cleared once read.
TEST (SampleEngine, TheOutputMeterCatchesAOneSamplePeakAndTheCeilingLightsTheClip)
{
    EngineRig rig;
    auto sample = testsignals::constant (4000, 0.25f);
    rig.load (sample);
    rig.engine.playSample (1.0f, 1.0f);
    rig.render (4096);
    // A constant 0.25 reads about −12.04 dB, with no clip.
    EXPECT_NEAR (rig.engine.takeOutputMeterPeakDb(), 20.0f * std::log10 (0.25f), 1.0e-4f);
    EXPECT_FALSE (rig.engine.takeOutputClipped());

    // One sample over full scale among many blocks between two reads of the meter.
    sample.setSample (0, 2999, 1.5f);
    rig.load (sample);
    rig.engine.playSample (1.0f, 1.0f);
    rig.render (4096);
    EXPECT_NEAR (rig.engine.takeOutputMeterPeakDb(), 20.0f * std::log10 (OutputCeiling::kCeiling), 1.0e-4f);
    EXPECT_TRUE (rig.engine.takeOutputClipped());
    EXPECT_FALSE (rig.engine.takeOutputClipped()); // taken
    // After being read, the meter has no peak left and reports a non-finite value.
    EXPECT_FALSE (std::isfinite (rig.engine.takeOutputMeterPeakDb()));
}

namespace
{
// A 60 Hz sine whose channel 0 decays as e^(−3i/length), ending near 5% of its peak.
juce::AudioBuffer<float> decayingKick (int length, float peak)
{
    auto kick = testsignals::sine (length, 60.0, 44100.0, peak);
    for (int i = 0; i < length; ++i)
        kick.setSample (0, i, kick.getSample (0, i) * std::exp (-3.0f * (float) i / (float) length));
    return kick;
}

// Retriggers and renders the given number of samples, which may run past the end of the note.
juce::AudioBuffer<float> playNote (EngineRig& rig, int length)
{
    rig.engine.playSample (1.0f, 1.0f);
    return rig.render (length);
}
} // namespace

// The level is the last gain before the ceiling on every path: the live voice and the render
// scale together, with the chain bypassed or not, and a boost never passes the ceiling.
TEST (SampleEngine, TheOutputLevelScalesLiveAndRenderAndTheCeilingStillHolds)
{
    // 16384 played samples cover the 6000-sample note and the silence after it.
    constexpr int kLength = 6000, kPlayed = 16384;
    for (const bool effects : { false, true })
        for (const float db : { -12.0f, 12.0f })
        {
            SCOPED_TRACE (juce::String (effects ? "chain on, " : "chain off, ") + juce::String (db) + " dB");
            EngineRig rig;
            rig.engine.setEffectsEnabled (effects);
            rig.load (decayingKick (kLength, 0.6f));
            // The first note must play the rebuilt buffer, not a pending one.
            ASSERT_TRUE (rig.settle());
            const auto liveReference = playNote (rig, kPlayed);
            const auto renderReference = rig.engine.buildProcessedBuffer();

            rig.engine.setOutputLevelDb (db);
            // The level change may need a rebuild before the next note.
            ASSERT_TRUE (rig.settle());
            const auto live = playNote (rig, kPlayed);
            const auto render = rig.engine.buildProcessedBuffer();
            ASSERT_EQ (render.getNumSamples(), renderReference.getNumSamples());

            // −12 dB is a factor of about 0.251; +12 dB about 3.98.
            const float gain = juce::Decibels::decibelsToGain (db);
            // A cut must scale every checked sample exactly, live and in the render.
            if (db < 0.0f)
            {
                for (int i = 0; i < kPlayed; i += 7)
                    ASSERT_NEAR (live.getSample (0, i), liveReference.getSample (0, i) * gain, 1.0e-5f) << i;
                for (int i = 0; i < render.getNumSamples(); i += 7)
                    ASSERT_NEAR (render.getSample (0, i), renderReference.getSample (0, i) * gain, 1.0e-5f) << i;
            }
            else
            {
                // A boost pushes the 0.6 kick past 2.3 before the ceiling; the output must be loud
                // yet never above the ceiling.
                EXPECT_GT (live.getMagnitude (0, 0, kPlayed), 0.9f);
                EXPECT_LE (live.getMagnitude (0, kPlayed), OutputCeiling::kCeiling);
                EXPECT_LE (render.getMagnitude (0, render.getNumSamples()), OutputCeiling::kCeiling);
            }
        }
}

// A/B plays the kick as it came, at the energy of the processed one, and is only for the ear:
// the render that exports and drag-outs use stays the processed kick.
TEST (SampleEngine, ABPlaysTheUnprocessedKickLevelMatchedAndLeavesTheRenderAlone)
{
    constexpr int kLength = 6000, kPlayed = 16384;
    EngineRig rig;
    rig.engine.setEffectsEnabled (true);
    // An envelope that falls to −40 dB, plus drive, makeup gain and pitch, so the processed kick
    // clearly departs from the dry one.
    rig.engine.setEnvelopeShape ({ { { 0.0f, 0.0f }, { 0.1f, 0.0f }, { 0.4f, -40.0f } } });
    rig.engine.setDriveMix (1.0f);
    rig.engine.setDriveAmount (2.0f);
    rig.engine.setCompressorMakeup (6.0f);
    rig.engine.setPitchSemitones (5.0f);
    const auto kick = decayingKick (kLength, 0.3f);
    rig.load (kick);
    ASSERT_TRUE (rig.settle());
    const auto processedLive = playNote (rig, kPlayed);
    const auto processedRender = rig.engine.buildProcessedBuffer();

    rig.engine.setCompareDry (true);
    ASSERT_TRUE (rig.settle());
    // Read after the A/B change has settled, so the gain belongs to the current processed render.
    const float gain = rig.engine.getCompareGain();
    const auto compared = playNote (rig, kPlayed);

    // Level-matched: the same energy as the processed render, not the dry kick's own level.
    EXPECT_NEAR (gain, FxChain::energyMatchGain (kick, processedRender), 1.0e-6f);
    // Above 1.5, so a plain dry kick at its own level would fail.
    EXPECT_GT (gain, 1.5f);
    // The unprocessed kick: no envelope, no pitch, no drive (the last samples fade out).
    for (int i = 0; i < kLength - SampleEngine::kEndRampSamples; i += 3)
        ASSERT_NEAR (compared.getSample (0, i), kick.getSample (0, i) * gain, 1.0e-5f) << i;
    EXPECT_LE (compared.getMagnitude (0, kPlayed), OutputCeiling::kCeiling);

    // Exports and drag-outs never hear it.
    const auto renderDuringAB = rig.engine.buildProcessedBuffer();
    ASSERT_EQ (renderDuringAB.getNumSamples(), processedRender.getNumSamples());
    for (int i = 0; i < processedRender.getNumSamples(); ++i)
        ASSERT_EQ (renderDuringAB.getSample (0, i), processedRender.getSample (0, i)) << i;

    // Turning A/B off restores the processed live sound.
    rig.engine.setCompareDry (false);
    ASSERT_TRUE (rig.settle());
    const auto back = playNote (rig, kPlayed);
    for (int i = 0; i < kPlayed; i += 7)
        ASSERT_NEAR (back.getSample (0, i), processedLive.getSample (0, i), 1.0e-5f) << i;
}

namespace
{
// What may happen beside an offline render without changing a sample of it.
enum class Beside
{
    // No interference beside the render.
    nothing,
    // The worker decided on a rebuild before the render began and runs late, as it may on a
    // loaded machine: mid-note here.
    lateWorker,
    // Every setting sent again with its value, as a host or the parameter sync does when one
    // setting moves.
    settingsSentAgain,
};

// An offline render of a note at block 0, a -20 dB change at block changeAt (or none), and
// whatever happens beside it at block 10 while the note plays.
std::vector<float> offlineRender (Beside beside, int changeAt)
{
    // 60 blocks in all; the interference is placed at block 10.
    constexpr int blocks = 60, besideAt = 10;
    // decided: the worker has parked in the gate; release: the test lets it go; done: its rebuild
    // has finished.
    juce::WaitableEvent decided, release, done;
    // Only the first rebuild through the gate is parked; later ones pass straight through.
    std::atomic<bool> held { false };
    std::vector<float> out;
    SampleEngine engine; // after the events: its worker may be in the gate until it ends
    if (beside == Beside::lateWorker)
        engine.setWorkerRebuildGateForTesting ([&] (const std::function<void()>& rebuild) {
            if (held.exchange (true))
                return rebuild();
            decided.signal();
            release.wait();
            rebuild();
            done.signal();
        });
    // Played at 48 kHz from a 44.1 kHz sample.
    engine.prepareToPlay (48000.0, kBlock);
    engine.loadSample (decayingKick (30000, 0.8f), 44100.0, false);
    // Returns an empty result if the worker never parks; the caller's size check then fails.
    if (beside == Beside::lateWorker && ! decided.wait (kGenerousWaitMs))
        return {};
    // As the processor's prepareToPlay does: the sample is ready for the first block.
    engine.rebuildPendingNow();

    for (int b = 0; b < blocks; ++b)
    {
        // Set on every block, as a host reports its offline state with each block.
        engine.setOfflineRendering (true);
        if (b == 0)
            engine.playSample (1.0f, 1.0f);
        // A changeAt of −1 matches no block, giving a render with no change.
        if (b == changeAt)
            engine.setAmplitudeSliderDb (-20.0f);
        if (b == besideAt && beside == Beside::settingsSentAgain)
        {
            const auto s = engine.getDspState();
            engine.setEnvelopeShape (s.envelopePoints);
            engine.setAmplitudeSliderDb (s.amplitudeSliderDb);
            engine.setPitchSemitones (s.pitchSemitones);
            engine.setEqBell1Gain (s.eqBell1Gain);
            engine.setCompressorRatio (s.compressorRatio);
            // Sends current values back unchanged, as a parameter sync does; none of them may
            // disturb the render.
            engine.setDriveEnabled (s.driveEnabled);
            engine.setCompareDry (s.compareDry);
        }
        juce::AudioBuffer<float> block (2, kBlock);
        block.clear();
        engine.renderInto (block, 2);
        // Only channel 0 is recorded.
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + kBlock);
        // The held rebuild is released only after block 10 has been rendered, and the render waits
        // until that rebuild has finished.
        if (b == besideAt && beside == Beside::lateWorker)
        {
            release.signal();
            if (! done.wait (kGenerousWaitMs))
                return {};
        }
    }
    return out;
}
} // namespace

// A bounce is the same sample for sample on every run, whatever the worker or the host does
// beside it, and an automated change lands at the block it is made at.
TEST (SampleEngine, AnOfflineRenderIsTheSameWhateverHappensBesideIt)
{
    // The −20 dB change lands at block 40.
    constexpr int changeAt = 40;
    const auto reference = offlineRender (Beside::nothing, changeAt);
    ASSERT_EQ (reference.size(), (size_t) 60 * kBlock);
    // The note is audible from the first block.
    EXPECT_GT (*std::max_element (reference.begin(), reference.begin() + kBlock), 0.1f) << "the note at block 0 is heard in it";

    const auto plain = offlineRender (Beside::nothing, -1);
    // Without the change, the first differing sample must lie in block 40, neither earlier nor
    // later.
    const auto departs = std::mismatch (plain.begin(), plain.end(), reference.begin()).first - plain.begin();
    EXPECT_EQ (departs / kBlock, changeAt) << "the change lands at its block";

    // The nothing case repeats the reference, so it checks that two runs agree.
    for (const auto beside : { Beside::nothing, Beside::lateWorker, Beside::settingsSentAgain })
    {
        SCOPED_TRACE ((int) beside);
        const auto again = offlineRender (beside, changeAt);
        ASSERT_EQ (again.size(), reference.size());
        const auto differs = std::mismatch (again.begin(), again.end(), reference.begin()).first - again.begin();
        // A mismatch position equal to the size means no sample differs.
        EXPECT_EQ ((size_t) differs, reference.size()) << "first difference in block " << differs / kBlock;
    }
}

// Sending back the values the engine already holds must not ask for a rebuild; a real change must.
TEST (SampleEngine, ASettingSentAgainWithItsValueAsksForNoRebuild)
{
    EngineRig rig;
    rig.load (decayingKick (3000, 0.5f));
    ASSERT_TRUE (rig.settle());
    const auto s = rig.engine.getDspState();
    rig.engine.setEnvelopeShape (s.envelopePoints);
    rig.engine.setAmplitudeSliderDb (s.amplitudeSliderDb);
    rig.engine.setFilterType (s.filterType);
    rig.engine.setEffectsEnabled (s.effectsEnabled);
    EXPECT_FALSE (rig.engine.isRebuildPending());

    const auto before = rig.engine.getCompletedRebuildCount();
    // A changed level must lead to a further completed rebuild.
    rig.engine.setAmplitudeSliderDb (s.amplitudeSliderDb - 3.0f);
    EXPECT_TRUE (waitUntil ([&] { return rig.engine.getCompletedRebuildCount() > before; }, kGenerousWaitMs));
}
