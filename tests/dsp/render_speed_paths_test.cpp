// The shortcuts of the engine (kept render stages, identical channels rendered once, the
// prepared pitch path, the resting stages, the compressor's quiet path) must give exactly
// what the plain algorithms give.
#include "dsp/biquad_filter.h"
#include "dsp/compressor.h"
#include "dsp/drive.h"
#include "dsp/equalizer.h"
#include "dsp/inline_safety_limiter.h"
#include "dsp/sub_bass.h"
#include "dsp/fx_chain.h"
#include "dsp/pitch.h"
#include "dsp/realtime_pitch_modulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
// Sample rate of every test signal, every stage call and the busy state in this file. The renders
// are compared sample for sample, so they must all agree on it.
constexpr double kRate = 44100.0;

// Builds a stereo kick: a sine whose frequency falls from 200 Hz toward 50 Hz (50 + 150·e^(−30t))
// under a 0.9 amplitude decaying as e^(−5t). At t = 0.1 s the frequency is 50 + 150·e^(−3), about
// 57.5 Hz, and the level about 0.55.
juce::AudioBuffer<float> kick (int numSamples, bool identicalChannels)
{
    juce::AudioBuffer<float> b (2, numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / kRate;
        // The phase is accumulated step by step from the current frequency. Evaluating
        // sin(2π·f(t)·t) would not give the swept frequency.
        phase += 2.0 * M_PI * (50.0 + 150.0 * std::exp (-t * 30.0)) / kRate;
        const auto v = (float) (0.9 * std::sin (phase) * std::exp (-t * 5.0));
        b.setSample (0, i, v);
        // Channel 1 is either an exact copy or 0.7 times the left plus a quieter tone at 2.7 times
        // the phase. Channel 0 is the same in both forms, which the identical-channel test relies
        // on.
        b.setSample (1, i, identicalChannels ? v : (float) (0.7 * (double) v + 0.1 * std::sin (phase * 2.7)));
    }
    return b;
}

// A state in which every stage of the chain is heard: shaped envelope, pitch shift with its own
// envelope, sub bass, drive, filter, equaliser and compressor. A shortcut that skipped any of them
// would then show in the output.
SampleEngine::DspState busyState()
{
    SampleEngine::DspState s;
    s.envelopePoints = { { { 0.0f, -60.0f }, { 0.02f, 0.0f }, { 1.0f, -60.0f } } };
    s.envelopeAttackSlope = s.envelopeDecaySlope = 2.0f;
    s.pitchSemitones = 2.0f;
    s.pitchEnvelopePoints = { { { 0.0f, 9.0f }, { 0.1f, 0.0f }, { 0.7f, -1.0f } } };
    s.subBassMix = 0.8f;
    s.subBassTransient = 0.4f;
    s.driveType = 2;
    s.driveAmount = 1.2f;
    s.driveMix = 0.6f;
    s.filterCutoff = 0.2f;
    s.filterResonance = 0.4f;
    s.eqHpCutoff = 0.1f;
    s.eqBell1Gain = 0.5f;
    s.eqLpCutoff = 0.8f;
    s.compressorThreshold = -18.0f;
    s.compressorRatio = 3;
    s.sampleRate = kRate;
    return s;
}

// Reference render from a copy of the source, with a fresh stretcher and empty scratch vectors on
// each call. No memory of an earlier render can reach the result.
juce::AudioBuffer<float> plainRender (const juce::AudioBuffer<float>& source, const SampleEngine::DspState& state)
{
    auto b = source;
    Pitch::Stretcher stretcher;
    std::vector<float> g, st;
    FxChain::applyTo (b, state, stretcher, g, st, true);
    return b;
}

// Exact float equality, not a tolerance. The shortcuts must reproduce the plain path bit for bit.
// The first mismatch stops the test and names its channel and sample.
void expectIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << " sample " << i;
}
} // namespace

// The renderer keeps buffers per stage and restarts at the earliest stage an edit touches. Each
// edit must report the expected start and still equal a full plain render.
TEST (FxChainRenderer, AnEditRestartsAtItsStageAndGivesTheFullRender)
{
    using Stage = FxChain::Stage;
    // One row: a name for the trace, a change applied to a copy of the busy state, and the stage
    // the renderer must report as its start.
    struct Edit
    {
        const char* name;
        std::function<void (SampleEngine::DspState&)> apply;
        Stage expectedStart;
    };
    // A change the chain does not read still reports Stage::compressor as its start. Edits that
    // change the rendered length, or the pitch, restart at the envelope.
    const Edit edits[] = {
        { "equaliser", [] (auto& s) { s.eqBell2Gain = -0.7f; s.eqBell2Q = 4.0f; }, Stage::equaliser },
        { "filter", [] (auto& s) { s.filterType = 2; }, Stage::filter },
        { "compressor", [] (auto& s) { s.compressorThreshold = -30.0f; s.compressorMakeup = 4.0f; }, Stage::compressor },
        { "drive", [] (auto& s) { s.driveAmount = 3.0f; }, Stage::drive },
        { "nothing the chain reads", [] (auto& s) { s.sampleRootNoteMidi = 40; }, Stage::compressor },
        { "sub bass (changes the length)", [] (auto& s) { s.subBassDecay = 400.0f; }, Stage::envelope },
        { "pitch", [] (auto& s) { s.pitchSemitones = -12.0f; }, Stage::envelope },
        { "compressor off", [] (auto& s) { s.compressorEnabled = false; }, Stage::compressor },
        { "effects off", [] (auto& s) { s.effectsEnabled = false; }, Stage::envelope },
    };
    // Run with identical and with different channels, since identical channels may be rendered
    // once and copied.
    for (const bool identical : { true, false })
    {
        const auto source = kick (30000, identical);
        FxChain::Renderer renderer;
        Pitch::Stretcher stretcher;
        std::vector<float> g, st;
        juce::AudioBuffer<float> out;

        auto state = busyState();
        // The integer passed with the source is the source version. The first render of a version
        // has nothing kept and must start at the envelope.
        renderer.render (source, 1, state, stretcher, g, st, out);
        EXPECT_EQ (renderer.lastStart(), Stage::envelope);
        expectIdentical (out, plainRender (source, state));

        for (const auto& edit : edits)
        {
            SCOPED_TRACE (std::string (edit.name) + (identical ? ", identical channels" : ", different channels"));
            // The edit goes on a copy, so the busy state stays the base that each row returns to.
            auto edited = state;
            edit.apply (edited);
            renderer.render (source, 1, edited, stretcher, g, st, out);
            EXPECT_EQ (renderer.lastStart(), edit.expectedStart);
            expectIdentical (out, plainRender (source, edited));
            // and back, so that every edit starts from the busy state's kept buffers
            renderer.render (source, 1, state, stretcher, g, st, out);
            expectIdentical (out, plainRender (source, state));
        }

        // A new source (another version) always renders from the start.
        const auto other = kick (20000, ! identical);
        // A different buffer under version 2, with the other channel form and another length.
        // Nothing kept from version 1 may be reused.
        renderer.render (other, 2, state, stretcher, g, st, out);
        EXPECT_EQ (renderer.lastStart(), Stage::envelope);
        expectIdentical (out, plainRender (other, state));
    }
}

// Every setting the chain reads, changed on its own, restarts the render early enough: a
// setting left out of the comparison would replay a stage's kept buffer with the old value.
TEST (FxChainRenderer, EverySettingOnItsOwnGivesTheFullRender)
{
    using State = SampleEngine::DspState;
    // One row per setting: its name for the trace and the change to apply.
    struct Edit
    {
        const char* name;
        std::function<void (State&)> apply;
    };
    // One entry for each DspState field the chain reads. A field the renderer left out of its
    // comparison would replay a kept stage and fail that row.
    const Edit edits[] = {
        { "envelopePoints", [] (State& s) { s.envelopePoints[1] = { 0.05f, -3.0f }; } },
        { "envelopeAttackSlope", [] (State& s) { s.envelopeAttackSlope = -1.0f; } },
        { "envelopeDecaySlope", [] (State& s) { s.envelopeDecaySlope = -1.0f; } },
        { "amplitudeSliderDb", [] (State& s) { s.amplitudeSliderDb = -6.0f; } },
        { "envelopeEnabled", [] (State& s) { s.envelopeEnabled = false; } },
        { "pitchSemitones", [] (State& s) { s.pitchSemitones = -3.0f; } },
        { "pitchEnabled", [] (State& s) { s.pitchEnabled = false; } },
        { "pitchEnvelopePoints", [] (State& s) { s.pitchEnvelopePoints[0] = { 0.0f, 4.0f }; } },
        { "pitchEnvAttackSlope", [] (State& s) { s.pitchEnvAttackSlope = 1.5f; } },
        { "pitchEnvDecaySlope", [] (State& s) { s.pitchEnvDecaySlope = 1.5f; } },
        { "pitchEnvQuantize", [] (State& s) { s.pitchEnvQuantize = true; } },
        { "subBassMix", [] (State& s) { s.subBassMix = 0.3f; } },
        { "subBassTune", [] (State& s) { s.subBassTune = 55.0f; } },
        { "subBassDecay", [] (State& s) { s.subBassDecay = 200.0f; } },
        { "subBassTransient", [] (State& s) { s.subBassTransient = 0.9f; } },
        { "subBassEnabled", [] (State& s) { s.subBassEnabled = false; } },
        { "driveType", [] (State& s) { s.driveType = 4; } },
        { "driveAmount", [] (State& s) { s.driveAmount = 2.5f; } },
        { "driveMix", [] (State& s) { s.driveMix = 0.9f; } },
        { "driveHpFreq", [] (State& s) { s.driveHpFreq = 0.5f; } },
        { "driveLpFreq", [] (State& s) { s.driveLpFreq = 3.0f; } },
        { "driveEnabled", [] (State& s) { s.driveEnabled = false; } },
        { "filterType", [] (State& s) { s.filterType = 1; } },
        { "filterCutoff", [] (State& s) { s.filterCutoff = 0.5f; } },
        { "filterResonance", [] (State& s) { s.filterResonance = -0.3f; } },
        { "filterEnabled", [] (State& s) { s.filterEnabled = false; } },
        { "eqHpCutoff", [] (State& s) { s.eqHpCutoff = 0.3f; } },
        { "eqHpQ", [] (State& s) { s.eqHpQ = 3.0f; } },
        { "eqBell1Cutoff", [] (State& s) { s.eqBell1Cutoff = 0.2f; } },
        { "eqBell1Gain", [] (State& s) { s.eqBell1Gain = -0.5f; } },
        { "eqBell1Q", [] (State& s) { s.eqBell1Q = 3.0f; } },
        { "eqBell2Cutoff", [] (State& s) { s.eqBell2Cutoff = 0.4f; } },
        { "eqBell2Gain", [] (State& s) { s.eqBell2Gain = 0.6f; } },
        { "eqBell2Q", [] (State& s) { s.eqBell2Q = 3.0f; } },
        { "eqLpCutoff", [] (State& s) { s.eqLpCutoff = 0.5f; } },
        { "eqLpQ", [] (State& s) { s.eqLpQ = 3.0f; } },
        { "eqEnabled", [] (State& s) { s.eqEnabled = false; } },
        { "compressorThreshold", [] (State& s) { s.compressorThreshold = -30.0f; } },
        { "compressorRatio", [] (State& s) { s.compressorRatio = 5; } },
        { "compressorAttack", [] (State& s) { s.compressorAttack = 40.0f; } },
        { "compressorRelease", [] (State& s) { s.compressorRelease = 20.0f; } },
        { "compressorMakeup", [] (State& s) { s.compressorMakeup = 5.0f; } },
        { "compressorEnabled", [] (State& s) { s.compressorEnabled = false; } },
        { "shapeEnabled", [] (State& s) { s.shapeEnabled = false; } },
        { "effectsEnabled", [] (State& s) { s.effectsEnabled = false; } },
        { "sampleRate", [] (State& s) { s.sampleRate = 48000.0; } },
    };
    // Different channels, so no row can pass through the identical-channel shortcut alone.
    const auto source = kick (12000, false);
    auto state = busyState();
    state.eqBell2Gain = 0.4f; // so that the second bell's frequency and width are heard
    // Plain render of the unedited state, used as the target after every return from an edit.
    const auto busy = plainRender (source, state);
    FxChain::Renderer renderer;
    Pitch::Stretcher stretcher;
    std::vector<float> g, st;
    juce::AudioBuffer<float> out;
    // Primes the renderer's kept buffers with the busy state before the first row.
    renderer.render (source, 1, state, stretcher, g, st, out);
    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        auto edited = state;
        edit.apply (edited);
        const auto expected = plainRender (source, edited);
        // A row proves something only if its edit changes the plain output. A change of length
        // counts at once, otherwise the scan stops at the first differing sample.
        bool differs = expected.getNumSamples() != busy.getNumSamples();
        for (int ch = 0; ! differs && ch < expected.getNumChannels(); ++ch)
            for (int i = 0; ! differs && i < expected.getNumSamples(); ++i)
                differs = expected.getSample (ch, i) != busy.getSample (ch, i);
        EXPECT_TRUE (differs) << "the edit must change the sound for this row to mean anything";

        // Edited, then back to the busy state. Both must match exactly, so each edit is measured
        // against the busy state's kept buffers.
        renderer.render (source, 1, edited, stretcher, g, st, out);
        expectIdentical (out, expected);
        renderer.render (source, 1, state, stretcher, g, st, out);
        expectIdentical (out, busy);
    }
}

// Checks the premise that lets identical channels be rendered once: with the coupling stages off,
// each channel's result depends only on that channel.
TEST (FxChainRenderer, IdenticalChannelsRenderLikeEachChannelOnItsOwn)
{
    // Without the compressor and the sub tail nothing couples the channels, so channel 0 of
    // an identical pair must come out exactly as channel 0 of a pair that differs.
    auto state = busyState();
    // The compressor and the sub tail are switched off because they couple the channels.
    state.compressorEnabled = false;
    state.subBassEnabled = false;
    const auto same = kick (20000, true);
    const auto different = kick (20000, false);
    const auto a = plainRender (same, state);
    const auto b = plainRender (different, state);
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int i = 0; i < a.getNumSamples(); ++i)
    {
        // Channel 0 is the same signal in both sources, so its output must not depend on what
        // channel 1 holds.
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
        ASSERT_EQ (a.getSample (1, i), a.getSample (0, i)) << i;
    }
}

// The stretcher must reproduce, bit for bit, linear-interpolation resampling whose read step is
// 2^(semitones/12), recomputed for every output sample.
TEST (PitchStretcher, FollowsTheTextbookResamplingExactly)
{
    struct Row
    {
        const char* name;
        float semitones;
        std::vector<float> curve;
        bool quantize;
    };
    // The ramp runs from −7 to +7 semitones across 3000 entries; the constant curve is 0.75
    // everywhere.
    std::vector<float> ramp (3000), constant (3000, 0.75f);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = -7.0f + 14.0f * (float) i / 2999.0f;
    // Rows cover no curve, a constant curve, a moving curve, and the same moving curve rounded to
    // whole semitones.
    const Row rows[] = {
        { "flat, down 5", -5.0f, {}, false },
        { "constant curve", 1.0f, constant, false },
        { "ramp", 0.5f, ramp, false },
        { "ramp quantized", 0.5f, ramp, true },
    };
    const auto input = kick (3000, false);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The resampling as written down: the step computed afresh for every output sample.
        std::vector<std::vector<float>> expected (2);
        const int n = input.getNumSamples();
        // Reading stops before the last input sample, so the pair of samples being interpolated
        // always exists.
        const double last = n - 1;
        const int length = (int) row.curve.size();
        for (double p = 0.0; p < last;)
        {
            float v = row.semitones;
            // The curve is indexed by the read position's fraction of the input, clamped to its
            // ends. With 3000 entries and last = 2999, p = 1499.5 maps to entry 1499. The
            // transposition is added on top.
            if (length > 0)
                v = row.curve[(size_t) juce::jlimit (0, length - 1, (int) std::floor (p / last * (length - 1)))] + row.semitones;
            // Rounding is applied to the sum of curve and transposition, not to the curve alone.
            if (row.quantize)
                v = std::round (v);
            const int i0 = (int) std::floor (p);
            // Since p < last, i0 is at most n − 2. The clamp on i1 only guards the end.
            const int i1 = std::min (i0 + 1, n - 1);
            const float frac = (float) (p - i0);
            for (int ch = 0; ch < 2; ++ch)
                expected[(size_t) ch].push_back (input.getSample (ch, i0) + (input.getSample (ch, i1) - input.getSample (ch, i0)) * frac);
            // A step of 2^(v/12): +12 semitones reads 2 samples per output sample, halving the
            // length. For −5 the step is about 0.749, so 3000 inputs give about 4000 outputs.
            p += std::exp2 ((double) v / 12.0);
        }

        auto b = input;
        Pitch::Stretcher stretcher;
        // Works in place on a copy of the input; the stretcher's output length is checked first.
        stretcher.apply (b, row.semitones, kRate, row.curve, row.quantize, false);
        ASSERT_EQ (b.getNumSamples(), (int) expected[0].size());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                ASSERT_EQ (b.getSample (ch, i), expected[(size_t) ch][(size_t) i]) << ch << " " << i;
    }
}

// The prepared RatePath, built once from a snapshot, must give the same ratio and move the
// smoother exactly as computePitchRatio does on every call.
TEST (RealtimePitchModulator, PreparedPathGivesTheSameRatesAsTheDirectOne)
{
    struct Row
    {
        const char* name;
        std::function<void (RealtimePitchModulator&)> setup;
    };
    const Row rows[] = {
        { "flat at zero", [] (auto&) {} },
        { "flat, transposed", [] (auto& m) { m.setSemitones (-7.5f); } },
        { "flat, quantized", [] (auto& m) { m.setSemitones (2.5f); m.setQuantize (true); } },
        { "envelope with slopes",
          [] (auto& m) {
              m.setEnvelopePoints ({ { { 0.0f, 12.0f }, { 0.15f, -3.0f }, { 0.6f, 1.0f } } });
              m.setAttackSlope (1.3f);
              m.setDecaySlope (-0.8f);
          } },
        { "straight segments, quantized",
          [] (auto& m) {
              m.setEnvelopePoints ({ { { 0.0f, -5.5f }, { 0.3f, 2.5f }, { 0.8f, -2.5f } } });
              m.setQuantize (true);
          } },
        { "pitch off", [] (auto& m) { m.setSemitones (5.0f); m.setPitchEnabled (false); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A fresh modulator per row, so no setting from an earlier row carries over.
        RealtimePitchModulator mod;
        row.setup (mod);
        const auto snap = mod.snapshot();
        // The path is built from the same snapshot the direct call receives.
        RealtimePitchModulator::RatePath path (snap);
        float direct = 3.0f, prepared = 3.0f; // away from the target, so the smoother moves
        for (int i = 0; i < 6000; ++i)
        {
            // Steps of 1.37 put the read position between samples, so interpolation of the curve
            // is exercised.
            const double position = i * 1.37;
            // The smoother value is passed by reference and updated by each call, so the two paths
            // must track each other from the same start.
            const float a = mod.computePitchRatio (position, 8000, direct, snap);
            const float b = path.next (position, 8000, prepared);
            ASSERT_EQ (a, b) << i;
            // The smoother state must match too, not only the returned ratio; a drift would
            // surface only in later calls.
            ASSERT_EQ (direct, prepared) << i;
        }
    }
}

// The last argument is the wet amount the stage moves toward.
TEST (BiquadFilterStream, ADryStageLeavesTheInputUntouchedAndFadesBackIn)
{
    BiquadFilterStream stage;
    const auto input = kick (4096, false);
    auto b = input;
    // At wet 0 from rest, the stage must return the input exactly.
    stage.process (b, BiquadFilter::Type::LowPass, 300.0f, 4.0f, 0.0f, kRate, 0.0f);
    expectIdentical (b, input);

    // Switched on from rest: the first samples are nearly dry, the end nearly wet.
    auto on = input;
    // Asked for full wet from rest, the stage fades in.
    stage.process (on, BiquadFilter::Type::LowPass, 300.0f, 4.0f, 0.0f, kRate, 1.0f);
    // The first sample stays within 1e-3 of dry.
    EXPECT_NEAR (on.getSample (0, 0), input.getSample (0, 0), 1.0e-3f);
    // After 4096 samples the fade is past 0.9 but not yet complete.
    EXPECT_GT (stage.getWet(), 0.9f);
    EXPECT_LT (stage.getWet(), 1.0f);
}

TEST (CompressorStream, BlocksGiveExactlyTheSampleBySampleGainWhetherQuietOrLoud)
{
    // The stream skips the gain computer while nothing can reduce and works in runs; the
    // offline form works in runs too. Both must give what the detector gives sample by
    // sample, also when the threshold is crossed inside a block.
    for (const float threshold : { 0.0f, -6.0f, -20.0f, -40.0f })
        for (const int block : { 64, 512, 1000 })
        {
            SCOPED_TRACE ("threshold " + std::to_string (threshold) + ", block " + std::to_string (block));
            const auto input = kick (20000, false);
            auto reference = input;
            {
                // Same settings as the apply and process calls below, so the three forms compare
                // like with like.
                const auto c = Compressor::Coefficients::make (threshold, 2, 3.0f, 80.0f, kRate);
                Compressor::Detector detector;
                for (int i = 0; i < reference.getNumSamples(); ++i)
                {
                    // Detection is linked: the louder channel's magnitude drives one gain, which
                    // is applied to both channels.
                    const float peak = std::max (std::abs (reference.getSample (0, i)), std::abs (reference.getSample (1, i)));
                    const float gain = Compressor::reductionToGain (detector.process (c, peak));
                    for (int ch = 0; ch < 2; ++ch)
                        reference.setSample (ch, i, reference.getSample (ch, i) * (gain * 1.0f));
                }
            }
            auto offline = input;
            // Offline form on the whole buffer at once; it must equal the per-sample reference.
            Compressor::apply (offline, threshold, 2, 3.0f, 80.0f, 0.0f, kRate);
            expectIdentical (offline, reference);
            auto live = input;
            CompressorStream stream;
            for (int offset = 0; offset < live.getNumSamples(); offset += block)
            {
                // The view refers to the live buffer's memory, so processing it changes live in
                // place. With blocks of 64 or 512, the last view holds the remaining 32 samples.
                juce::AudioBuffer<float> view (live.getArrayOfWritePointers(), 2, offset,
                                               std::min (block, live.getNumSamples() - offset));
                stream.process (view, threshold, 2, 3.0f, 80.0f, 0.0f, kRate);
            }
            // Equal to offline and therefore to the reference; block boundaries must not matter.
            expectIdentical (live, offline);
        }
}

TEST (StreamingStages, StereoLanesGiveEachChannelItsMonoResult)
{
    // Left and right share SSE lanes in several live stages; no stage couples the channels,
    // so each must come out exactly as through the same stage fed that channel alone.
    using Run = std::function<void (juce::AudioBuffer<float>&, int block)>;
    struct Row
    {
        const char* name;
        // Each row returns a new stage on every call, so the stereo run and the two mono runs each
        // start from rest.
        std::function<Run()> make; // a fresh stage each time
    };
    const Row rows[] = {
        { "drive (tube, moving mix)", [] {
              // The stage sits behind a shared_ptr because std::function needs a copyable callable
              // and the stage's memory must last across blocks.
              return Run ([s = std::make_shared<DriveStream>()] (auto& b, int block) {
                  // The mix changes after block 20, so a parameter moving between blocks is also
                  // covered.
                  s->process (b, 3, 1.5f, block < 20 ? 0.6f : 0.2f, 0.05f, 8.0f, kRate);
              });
          } },
        { "drive (soft clip, hot)", [] {
              return Run ([s = std::make_shared<DriveStream>()] (auto& b, int) { s->process (b, 0, 4.0f, 0.9f, 0.02f, 20.0f, kRate); });
          } },
        { "drive (diode)", [] {
              return Run ([s = std::make_shared<DriveStream>()] (auto& b, int) { s->process (b, 2, 0.7f, 1.0f, 0.1f, 12.0f, kRate); });
          } },
        { "drive (fold)", [] {
              return Run ([s = std::make_shared<DriveStream>()] (auto& b, int) { s->process (b, 5, 0.8f, 1.0f, 0.02f, 20.0f, kRate); });
          } },
        { "sub bass and transient", [] {
              return Run ([s = std::make_shared<SubBassStream>()] (auto& b, int block) {
                  // Parameters change at blocks 10 and 30, so the stage's memories carry across
                  // both changes.
                  s->process (b, 1.3f, block < 10 ? 45.0f : 70.0f, 120.0f, block < 30 ? 0.5f : -0.4f, kRate);
              });
          } },
        { "resonant filter fading in", [] {
              return Run ([s = std::make_shared<BiquadFilterStream>()] (auto& b, int block) {
                  // Dry for the first five blocks, then fading in.
                  s->process (b, BiquadFilter::Type::LowPass, 400.0f, 3.0f, 0.0f, kRate, block < 5 ? 0.0f : 1.0f);
              });
          } },
        { "equaliser", [] {
              return Run ([s = std::make_shared<EqualizerStream>()] (auto& b, int block) {
                  // One band's gain flips sign after block 8, so the lanes are compared across a
                  // coefficient change.
                  const Equalizer::Values v { 0.1f, 0.0f, 0.707f, 0.36f, block < 8 ? 0.5f : -0.5f, 2.0f,
                                              0.59f, -0.3f, 0.707f, 0.85f, 0.0f, 0.707f };
                  s->process (b, v, kRate, 1.0f);
              });
          } },
        { "limiter", [] {
              return Run ([s = std::make_shared<InlineSafetyLimiterStream>()] (auto& b, int) { s->process (b, kRate); });
          } },
    };
    auto input = kick (20000, false);
    input.applyGain (1.6f); // past the limiter's knee at the attack
    // 20000 is an exact multiple of 500, so every fixed-size view stays inside the buffer.
    constexpr int kBlock = 500;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto stereo = input;
        auto stage = row.make();
        for (int offset = 0, block = 0; offset < stereo.getNumSamples(); offset += kBlock, ++block)
        {
            // A 500-sample view into the stereo buffer, processed in place.
            juce::AudioBuffer<float> view (stereo.getArrayOfWritePointers(), 2, offset, kBlock);
            stage (view, block);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            // The same source channel on its own, for the mono result.
            juce::AudioBuffer<float> mono (1, input.getNumSamples());
            mono.copyFrom (0, 0, input, ch, 0, input.getNumSamples());
            // A separate fresh stage for each channel, so no memory from the stereo run or the
            // other channel enters.
            auto monoStage = row.make();
            for (int offset = 0, block = 0; offset < mono.getNumSamples(); offset += kBlock, ++block)
            {
                juce::AudioBuffer<float> view (mono.getArrayOfWritePointers(), 1, offset, kBlock);
                monoStage (view, block);
            }
            for (int i = 0; i < mono.getNumSamples(); ++i)
                ASSERT_EQ (stereo.getSample (ch, i), mono.getSample (0, i)) << "channel " << ch << " sample " << i;
        }
    }
}

// The whole-buffer transient shaper must equal processTransient applied sample by sample.
TEST (SubBass, TransientShaperInRunsGivesThePerSampleResult)
{
    // ±0.74 are the limits the transient setter clamps to, so both ends of the range are covered.
    for (const float amount : { 0.74f, 0.3f, -0.2f, -0.74f })
    {
        SCOPED_TRACE (amount);
        auto run = kick (5000, false);
        auto reference = run;
        SubBass::applyTransient (run, amount, kRate);
        const auto c = SubBass::TransientCoefficients::make (kRate);
        for (int ch = 0; ch < 2; ++ch)
        {
            // One state per channel, started fresh, as each channel has its own memory.
            SubBass::TransientState s;
            for (int i = 0; i < reference.getNumSamples(); ++i)
                reference.setSample (ch, i, SubBass::processTransient (s, c, reference.getSample (ch, i), amount));
        }
        expectIdentical (run, reference);
    }
}

// Switching the equaliser off and on again resumes with the band memories that kept running
// while it was off. Then its bell computes exactly what an equaliser that never went off
// computes, and only the wet fade tells them apart: out - in = w (bell - in), with one w for
// both channels. A cleared memory rings differently in each channel of a narrow low bell.
TEST (EqualizerStream, SwitchedBackOnResumesWithTheMemoriesThatKeptRunning)
{
    // Settings for a narrow low bell that boosts, with the other bands inactive at this rate.
    Equalizer::Values values { 0.0f, 0.0f, 0.707f, 0.1003f, 1.0f, 10.0f, 0.59f, 0.0f, 0.707f, 1.0f, 0.0f, 0.707f };
    // At 32 kHz the low-pass at the top of the axis is above Nyquist and rests, so the narrow
    // bell is the only sounding band and sees the same input in both equalisers.
    constexpr double rate = 32000.0;
    constexpr int block = 512;
    // One stream stays on throughout. The other is off for blocks 10 to 29 and back on at block
    // 30.
    EqualizerStream always, toggled;
    // A fixed seed gives the same noise on every run.
    juce::Random random (3);
    int compared = 0;
    float worst = 0.0f;
    for (int b = 0; b < 32; ++b)
    {
        juce::AudioBuffer<float> input (2, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                input.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
        juce::AudioBuffer<float> a (input), t (input);
        always.process (a, values, rate, 1.0f);
        // Both streams are fed the same noise every block, so their band memories see the same
        // history.
        toggled.process (t, values, rate, b >= 10 && b < 30 ? 0.0f : 1.0f);
        if (b != 30) // the first block after switching on
            continue;
        for (int i = 0; i < block; ++i)
        {
            // What the bell adds to each channel in the stream that stayed on.
            const float d0 = a.getSample (0, i) - input.getSample (0, i), d1 = a.getSample (1, i) - input.getSample (1, i);
            // Samples where the bell changes little are skipped; dividing by a near-zero
            // difference would blow up the estimate of w.
            if (std::abs (d0) < 0.01f || std::abs (d1) < 0.01f)
                continue;
            // The wet weight implied by the toggled output. With memories that kept running, it is
            // one value shared by both channels.
            const float w0 = (t.getSample (0, i) - input.getSample (0, i)) / d0;
            const float w1 = (t.getSample (1, i) - input.getSample (1, i)) / d1;
            worst = std::max (worst, std::abs (w0 - w1));
            ++compared;
        }
    }
    // At least 20 compared samples, so the check cannot pass with almost nothing compared.
    EXPECT_GT (compared, 20);
    EXPECT_LT (worst, 1.0e-4f);
}
