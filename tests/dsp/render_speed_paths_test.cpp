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
constexpr double kRate = 44100.0;

juce::AudioBuffer<float> kick (int numSamples, bool identicalChannels)
{
    juce::AudioBuffer<float> b (2, numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / kRate;
        phase += 2.0 * M_PI * (50.0 + 150.0 * std::exp (-t * 30.0)) / kRate;
        const auto v = (float) (0.9 * std::sin (phase) * std::exp (-t * 5.0));
        b.setSample (0, i, v);
        b.setSample (1, i, identicalChannels ? v : (float) (0.7 * (double) v + 0.1 * std::sin (phase * 2.7)));
    }
    return b;
}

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

juce::AudioBuffer<float> plainRender (const juce::AudioBuffer<float>& source, const SampleEngine::DspState& state)
{
    auto b = source;
    Pitch::Stretcher stretcher;
    std::vector<float> g, st;
    FxChain::applyTo (b, state, stretcher, g, st, true);
    return b;
}

void expectIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << " sample " << i;
}
} // namespace

TEST (FxChainRenderer, AnEditRestartsAtItsStageAndGivesTheFullRender)
{
    using Stage = FxChain::Stage;
    struct Edit
    {
        const char* name;
        std::function<void (SampleEngine::DspState&)> apply;
        Stage expectedStart;
    };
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
    for (const bool identical : { true, false })
    {
        const auto source = kick (30000, identical);
        FxChain::Renderer renderer;
        Pitch::Stretcher stretcher;
        std::vector<float> g, st;
        juce::AudioBuffer<float> out;

        auto state = busyState();
        renderer.render (source, 1, state, stretcher, g, st, out);
        EXPECT_EQ (renderer.lastStart(), Stage::envelope);
        expectIdentical (out, plainRender (source, state));

        for (const auto& edit : edits)
        {
            SCOPED_TRACE (std::string (edit.name) + (identical ? ", identical channels" : ", different channels"));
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
        renderer.render (other, 2, state, stretcher, g, st, out);
        EXPECT_EQ (renderer.lastStart(), Stage::envelope);
        expectIdentical (out, plainRender (other, state));
    }
}

TEST (FxChainRenderer, IdenticalChannelsRenderLikeEachChannelOnItsOwn)
{
    // Without the compressor and the sub tail nothing couples the channels, so channel 0 of
    // an identical pair must come out exactly as channel 0 of a pair that differs.
    auto state = busyState();
    state.compressorEnabled = false;
    state.subBassEnabled = false;
    const auto same = kick (20000, true);
    const auto different = kick (20000, false);
    const auto a = plainRender (same, state);
    const auto b = plainRender (different, state);
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int i = 0; i < a.getNumSamples(); ++i)
    {
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
        ASSERT_EQ (a.getSample (1, i), a.getSample (0, i)) << i;
    }
}

TEST (PitchStretcher, FollowsTheTextbookResamplingExactly)
{
    struct Row
    {
        const char* name;
        float semitones;
        std::vector<float> curve;
        bool quantize;
    };
    std::vector<float> ramp (3000), constant (3000, 0.75f);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = -7.0f + 14.0f * (float) i / 2999.0f;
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
        const double last = n - 1;
        const int length = (int) row.curve.size();
        for (double p = 0.0; p < last;)
        {
            float v = row.semitones;
            if (length > 0)
                v = row.curve[(size_t) juce::jlimit (0, length - 1, (int) std::floor (p / last * (length - 1)))] + row.semitones;
            if (row.quantize)
                v = std::round (v);
            const int i0 = (int) std::floor (p);
            const int i1 = std::min (i0 + 1, n - 1);
            const float frac = (float) (p - i0);
            for (int ch = 0; ch < 2; ++ch)
                expected[(size_t) ch].push_back (input.getSample (ch, i0) + (input.getSample (ch, i1) - input.getSample (ch, i0)) * frac);
            p += std::exp2 ((double) v / 12.0);
        }

        auto b = input;
        Pitch::Stretcher stretcher;
        stretcher.apply (b, row.semitones, kRate, row.curve, row.quantize, false);
        ASSERT_EQ (b.getNumSamples(), (int) expected[0].size());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                ASSERT_EQ (b.getSample (ch, i), expected[(size_t) ch][(size_t) i]) << ch << " " << i;
    }
}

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
        RealtimePitchModulator mod;
        row.setup (mod);
        const auto snap = mod.snapshot();
        RealtimePitchModulator::RatePath path (snap);
        float direct = 3.0f, prepared = 3.0f; // away from the target, so the smoother moves
        for (int i = 0; i < 6000; ++i)
        {
            const double position = i * 1.37;
            const float a = mod.computePitchRatio (position, 8000, direct, snap);
            const float b = path.next (position, 8000, prepared);
            ASSERT_EQ (a, b) << i;
            ASSERT_EQ (direct, prepared) << i;
        }
    }
}

TEST (BiquadFilterStream, ADryStageLeavesTheInputUntouchedAndFadesBackIn)
{
    BiquadFilterStream stage;
    const auto input = kick (4096, false);
    auto b = input;
    stage.process (b, BiquadFilter::Type::LowPass, 300.0f, 4.0f, 0.0f, kRate, 0.0f);
    expectIdentical (b, input);

    // Switched on from rest: the first samples are nearly dry, the end nearly wet.
    auto on = input;
    stage.process (on, BiquadFilter::Type::LowPass, 300.0f, 4.0f, 0.0f, kRate, 1.0f);
    EXPECT_NEAR (on.getSample (0, 0), input.getSample (0, 0), 1.0e-3f);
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
                const auto c = Compressor::Coefficients::make (threshold, 2, 3.0f, 80.0f, kRate);
                Compressor::Detector detector;
                for (int i = 0; i < reference.getNumSamples(); ++i)
                {
                    const float peak = std::max (std::abs (reference.getSample (0, i)), std::abs (reference.getSample (1, i)));
                    const float gain = Compressor::reductionToGain (detector.process (c, peak));
                    for (int ch = 0; ch < 2; ++ch)
                        reference.setSample (ch, i, reference.getSample (ch, i) * (gain * 1.0f));
                }
            }
            auto offline = input;
            Compressor::apply (offline, threshold, 2, 3.0f, 80.0f, 0.0f, kRate);
            expectIdentical (offline, reference);
            auto live = input;
            CompressorStream stream;
            for (int offset = 0; offset < live.getNumSamples(); offset += block)
            {
                juce::AudioBuffer<float> view (live.getArrayOfWritePointers(), 2, offset,
                                               std::min (block, live.getNumSamples() - offset));
                stream.process (view, threshold, 2, 3.0f, 80.0f, 0.0f, kRate);
            }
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
        std::function<Run()> make; // a fresh stage each time
    };
    const Row rows[] = {
        { "drive (tube, moving mix)", [] {
              return Run ([s = std::make_shared<DriveStream>()] (auto& b, int block) {
                  s->process (b, 3, 1.5f, block < 20 ? 0.6f : 0.2f, 0.05f, 8.0f, kRate);
              });
          } },
        { "drive (fold)", [] {
              return Run ([s = std::make_shared<DriveStream>()] (auto& b, int) { s->process (b, 5, 0.8f, 1.0f, 0.02f, 20.0f, kRate); });
          } },
        { "sub bass and transient", [] {
              return Run ([s = std::make_shared<SubBassStream>()] (auto& b, int block) {
                  s->process (b, 1.3f, block < 10 ? 45.0f : 70.0f, 120.0f, block < 30 ? 0.5f : -0.4f, kRate);
              });
          } },
        { "resonant filter fading in", [] {
              return Run ([s = std::make_shared<BiquadFilterStream>()] (auto& b, int block) {
                  s->process (b, BiquadFilter::Type::LowPass, 400.0f, 3.0f, 0.0f, kRate, block < 5 ? 0.0f : 1.0f);
              });
          } },
        { "equaliser", [] {
              return Run ([s = std::make_shared<EqualizerStream>()] (auto& b, int block) {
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
    constexpr int kBlock = 500;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto stereo = input;
        auto stage = row.make();
        for (int offset = 0, block = 0; offset < stereo.getNumSamples(); offset += kBlock, ++block)
        {
            juce::AudioBuffer<float> view (stereo.getArrayOfWritePointers(), 2, offset, kBlock);
            stage (view, block);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            juce::AudioBuffer<float> mono (1, input.getNumSamples());
            mono.copyFrom (0, 0, input, ch, 0, input.getNumSamples());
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

TEST (SubBass, TransientShaperInRunsGivesThePerSampleResult)
{
    for (const float amount : { 0.74f, 0.3f, -0.2f, -0.74f })
    {
        SCOPED_TRACE (amount);
        auto run = kick (5000, false);
        auto reference = run;
        SubBass::applyTransient (run, amount, kRate);
        const auto c = SubBass::TransientCoefficients::make (kRate);
        for (int ch = 0; ch < 2; ++ch)
        {
            SubBass::TransientState s;
            for (int i = 0; i < reference.getNumSamples(); ++i)
                reference.setSample (ch, i, SubBass::processTransient (s, c, reference.getSample (ch, i), amount));
        }
        expectIdentical (run, reference);
    }
}
