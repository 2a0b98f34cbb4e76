/*
 * Checks the block-based StreamingFxChain against the offline FxChain::applyTo and against fresh
 * copies of itself. Audio goes through in 512-sample in-place views after prepare and, where
 * settings come from a DspState, FxChain::configureLive. The cases cover agreement once smoothing
 * has settled, bypass, the roughly 30 ms fade of switched stages, recovery from non-finite
 * samples, resetting between notes at rest, and the tail length the sub bass reports.
 */
#include "dsp/fx_chain.h"
#include "dsp/streaming_fx_chain.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
constexpr double kRate = 44100.0;
// 44100 / 45 = 980 samples make one 45 Hz period, so the settle length is 12740 samples, about 289
// ms or nearly ten 30 ms time constants.
constexpr int kBlock = 512;
// Whole periods of a 45 Hz sub at 44.1 kHz, long enough for 30 ms smoothing to settle.
constexpr int kSettleSamples = 980 * 13;

struct Settings
{
    const char* name;
    std::function<void (SampleEngine::DspState&)> edit;
};

// Only the stages the live chain runs: no envelope, no pitch. The settings keep the signal
// below the limiters' threshold, whose envelopes start at 0.5 offline but rest near 0 live.
SampleEngine::DspState neutralState()
{
    SampleEngine::DspState s;
    s.envelopeEnabled = false;
    s.pitchEnabled = false;
    return s;
}

// Each view refers to the buffer's own channel memory at the offset, so processBlock writes
// straight back into the buffer. The last piece is shorter when needed: 22050 samples give 43 full
// blocks and one of 34.
void stream (StreamingFxChain& chain, juce::AudioBuffer<float>& buffer)
{
    for (int offset = 0; offset < buffer.getNumSamples(); offset += kBlock)
    {
        const int n = std::min (kBlock, buffer.getNumSamples() - offset);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, n);
        chain.processBlock (view);
    }
}

// A half-second stereo kick: a sine falling from 255 Hz towards 55 Hz with its level decaying from
// 0.8, and the right channel at 0.9 times the left so the channels differ.
juce::AudioBuffer<float> testKick()
{
    juce::AudioBuffer<float> b (2, 22050);
    double phase = 0.0;
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = i / kRate;
        // Accumulating phase from the instantaneous frequency keeps the sweep continuous; at t =
        // 0.1 s the frequency is 55 + 200·e^-4, about 58.7 Hz.
        phase += 2.0 * M_PI * (55.0 + 200.0 * std::exp (-t * 40.0)) / kRate;
        const auto v = (float) (0.8 * std::sin (phase) * std::exp (-t * 6.0));
        b.setSample (0, i, v);
        b.setSample (1, i, 0.9f * v);
    }
    return b;
}
} // namespace

TEST (StreamingFxChain, AgreesWithTheOfflineChainOnceSmoothingHasSettled)
{
    const Settings table[] = {
        { "all stages idle", [] (auto&) {} },
        { "sub bass", [] (auto& s) { s.subBassMix = 1.2f; s.subBassDecay = 120.0f; } },
        { "transient", [] (auto& s) { s.subBassTransient = 0.5f; } },
        { "drive tube", [] (auto& s) { s.driveType = 3; s.driveAmount = 1.5f; s.driveMix = 0.7f; s.driveHpFreq = 0.1f; s.driveLpFreq = 6.0f; } },
        { "drive fold", [] (auto& s) { s.driveType = 5; s.driveAmount = 0.8f; s.driveMix = 1.0f; } },
        { "resonant low-pass", [] (auto& s) { s.filterType = 0; s.filterCutoff = -0.3f; s.filterResonance = 0.6f; } },
        { "band-pass", [] (auto& s) { s.filterType = 2; s.filterCutoff = 0.2f; s.filterResonance = -0.5f; } },
        { "equaliser", [] (auto& s) { s.eqHpCutoff = 0.1f; s.eqBell1Gain = -0.6f; s.eqBell2Gain = -0.4f; s.eqBell2Q = 3.0f; s.eqLpCutoff = 0.8f; } },
        { "compressor", [] (auto& s) { s.compressorThreshold = -24.0f; s.compressorRatio = 3; s.compressorAttack = 2.0f; s.compressorMakeup = 6.0f; } },
        { "everything", [] (auto& s) {
              s.subBassMix = 0.6f; s.subBassTransient = -0.3f; s.driveMix = 0.4f; s.driveAmount = 2.0f;
              s.filterCutoff = 0.4f; s.eqBell1Gain = 0.3f; s.compressorThreshold = -18.0f; } },
    };

    const auto kick = testKick();
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        auto state = neutralState();
        row.edit (state);
        state.sampleRate = kRate;

        auto offline = kick;
        Pitch::Stretcher stretcher;
        std::vector<float> g, st;
        FxChain::applyTo (offline, state, stretcher, g, st, false);

        StreamingFxChain chain;
        chain.prepare (kRate, kBlock);
        FxChain::configureLive (chain, state);
        // The silence lets every smoothed parameter reach its configured value, so the comparison
        // sees settled behaviour rather than ramps.
        juce::AudioBuffer<float> settle (2, kSettleSamples);
        settle.clear();
        stream (chain, settle);
        auto live = kick;
        stream (chain, live);

        // Largest absolute difference over both channels; it must stay under 0.002, about -54
        // dBFS.
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kick.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (live.getSample (ch, i) - offline.getSample (ch, i)));
        EXPECT_LT (worst, 2.0e-3f);
    }
}

TEST (StreamingFxChain, BypassPassesTheVoiceAndZeroesTheMeter)
{
    StreamingFxChain chain;
    chain.prepare (kRate, kBlock);
    // A -40 dB threshold under a constant 0.7 (about -3.1 dBFS) forces gain reduction, so the
    // later zero reading shows that bypass resets the meter.
    chain.setCompressorThreshold (-40.0f);
    auto loud = testsignals::constant (kBlock, 0.7f, 2);
    chain.processBlock (loud);
    EXPECT_GT (chain.getGainReductionDb(), 0.0f);

    chain.setEffectsEnabled (false);
    auto voice = testKick();
    const auto original = voice;
    stream (chain, voice);
    EXPECT_EQ (chain.getGainReductionDb(), 0.0f);
    // Bypass must leave the voice bit-identical, checked on the left channel.
    for (int i = 0; i < voice.getNumSamples(); ++i)
        ASSERT_EQ (voice.getSample (0, i), original.getSample (0, i));
}

TEST (StreamingFxChain, SwitchedStagesFadeOverAboutThirtyMilliseconds)
{
    StreamingFxChain chain;
    chain.prepare (kRate, kBlock);
    chain.setCompressorEnabled (false);
    chain.setFilterCutoff (-1.0f); // low-pass at 120 Hz: a 2 kHz tone nearly vanishes once wet

    auto tone = testsignals::sine ((int) kRate, 2000.0, kRate, 0.5f);
    // Widens the mono tone to stereo, keeping channel 0 and clearing the new channel.
    tone.setSize (2, tone.getNumSamples(), true, true);
    chain.setFilterEnabled (false);
    // With the compressor off and the filter switched off for this pass, the chain settles dry
    // before the switch.
    auto warm = tone;
    stream (chain, warm);

    chain.setFilterEnabled (true);
    auto fading = tone;
    stream (chain, fading);
    const float early = fading.getRMSLevel (0, 0, 220);   // first 5 ms: mostly dry still
    const float late = fading.getRMSLevel (0, 8820, 4410); // 200 ms on: fully wet
    EXPECT_GT (early, 0.15f);
    EXPECT_LT (late, 0.01f);
    const int third = (int) (0.03 * kRate);
    // At 30 ms (sample 1323), a 220-sample window should hold the dry sine's RMS, 0.5/√2 ≈ 0.354,
    // times e^-1 ≈ 0.130. That is what a 30 ms exponential fade leaves while the wet path is near
    // silent.
    EXPECT_NEAR (fading.getRMSLevel (0, third - 110, 220), 0.5f / std::sqrt (2.0f) * std::exp (-1.0f), 0.04f);
}

TEST (StreamingFxChain, NonFiniteInputDoesNotPoisonLaterBlocks)
{
    StreamingFxChain chain;
    chain.prepare (kRate, kBlock);
    chain.setSubBassMix (1.0f);
    chain.setDriveMix (0.5f);
    chain.setFilterCutoff (0.3f);
    chain.setEqBell1Gain (0.5f);
    chain.setCompressorThreshold (-20.0f);

    auto poisoned = testsignals::constant (kBlock, 0.3f, 2);
    // A NaN on the left and an infinity on the right go through every stage configured above in
    // the same block.
    poisoned.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (1, 20, std::numeric_limits<float>::infinity());
    chain.processBlock (poisoned);

    // After one clean block of grace, the next three must be finite on both channels, so the bad
    // samples may not linger anywhere in the chain.
    for (int block = 0; block < 4; ++block)
    {
        auto clean = testsignals::constant (kBlock, 0.3f, 2);
        chain.processBlock (clean);
        if (block == 0)
            continue; // the block right after may still carry the smoothed make-up's recovery
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_TRUE (std::isfinite (clean.getSample (ch, i))) << block << " " << ch << " " << i;
    }
    EXPECT_TRUE (std::isfinite (chain.getGainReductionDb()));
}

TEST (StreamingFxChain, ASettingChangedAtRestHoldsFromTheFirstBlockItWakesFor)
{
    // Each row: settings a note was played with, and settings changed during the silence
    // after it. The next note must sound as from a chain that only ever had the new ones.
    struct Row
    {
        const char* name;
        std::function<void (SampleEngine::DspState&)> before, after;
    };
    const Row table[] = {
        { "make-up down", [] (auto& s) { s.compressorMakeup = 24.0f; }, [] (auto& s) { s.compressorMakeup = 0.0f; } },
        { "make-up up", [] (auto&) {}, [] (auto& s) { s.compressorMakeup = 12.0f; } },
        { "reduction left over", [] (auto& s) { s.compressorThreshold = -40.0f; s.compressorRatio = 4; s.compressorRelease = 1000.0f; },
          [] (auto&) {} },
        { "drive out", [] (auto& s) { s.driveType = 3; s.driveAmount = 2.0f; s.driveMix = 1.0f; }, [] (auto& s) { s.driveMix = 0.0f; } },
        { "drive in", [] (auto&) {}, [] (auto& s) { s.driveType = 3; s.driveAmount = 2.0f; s.driveMix = 1.0f; } },
        { "filter moved", [] (auto& s) { s.filterCutoff = -0.8f; s.filterResonance = 0.5f; },
          [] (auto& s) { s.filterCutoff = 0.5f; s.filterResonance = 0.5f; } },
        { "filter switched on", [] (auto& s) { s.filterCutoff = -0.5f; s.filterEnabled = false; }, [] (auto& s) { s.filterCutoff = -0.5f; } },
        { "bell moved", [] (auto& s) { s.eqBell1Gain = 0.8f; }, [] (auto& s) { s.eqBell1Gain = -0.5f; } },
        { "transient flipped", [] (auto& s) { s.subBassTransient = 0.6f; }, [] (auto& s) { s.subBassTransient = -0.4f; } },
        { "sub bass out", [] (auto& s) { s.subBassMix = 1.5f; }, [] (auto& s) { s.subBassEnabled = false; } },
    };

    const auto kick = testKick();
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        auto before = neutralState(), after = neutralState();
        row.before (before);
        row.after (after);

        // used plays a note with the before settings, rests, is reconfigured and plays again,
        // while fresh only ever sees the after settings. ASSERT_EQ demands bit-identical output,
        // so rest plus configureLive must carry nothing over from the first note.
        StreamingFxChain used;
        used.prepare (kRate, kBlock);
        FxChain::configureLive (used, before);
        auto first = kick;
        used.noteOn (false);
        stream (used, first);
        used.rest();
        FxChain::configureLive (used, after);
        auto second = kick;
        used.noteOn (false);
        stream (used, second);

        StreamingFxChain fresh;
        fresh.prepare (kRate, kBlock);
        FxChain::configureLive (fresh, after);
        auto expected = kick;
        fresh.noteOn (false);
        stream (fresh, expected);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kick.getNumSamples(); ++i)
                ASSERT_EQ (second.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
    }
}

TEST (StreamingFxChain, TailBudgetFollowsTheSubBass)
{
    StreamingFxChain chain;
    chain.prepare (kRate, kBlock);
    chain.setSubBassMix (0.5f);
    chain.setSubBassDecay (100.0f);
    // Mix 0.5 and decay 100 give exactly 30473 samples, about 0.69 s at 44.1 kHz. Disabling the
    // sub bass drops this to zero even though mix and decay are unchanged.
    EXPECT_EQ (chain.tailBudgetSamples(), 30473);
    chain.setSubBassEnabled (false);
    EXPECT_EQ (chain.tailBudgetSamples(), 0);
}
