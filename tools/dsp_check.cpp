// Output-difference check and profiling driver for the audition engine.
//
//   thumpforge_dsp_check dump FILE       renders every fixed case and stores the result
//   thumpforge_dsp_check compare FILE    renders again and prints the largest difference
//                                        per case against a stored result
//   thumpforge_dsp_check profile NAME N  runs one scenario N times (for callgrind), where
//                                        NAME is live, juce, voice, voice-every-stage,
//                                        render, renderer-cold, renderer-eq, renderer-filter,
//                                        renderer-drive, renderer-compressor, engine-load, engine-eq
//
// A dump made from one build and compared from another shows what an engine change does
// to the sound: every case is a fixed input with fixed settings, rendered offline, through
// the live chain in blocks (with parameter moves between blocks) and through the voice.
#include "bench/bench_support.h"
#include "bench/juce_dsp_baseline.h"
#include "dsp/fx_chain.h"
#include "dsp/parameter_table.h"
#include "dsp/pitch.h"
#include "dsp/realtime_pitch_modulator.h"
#include "dsp/sample_engine.h"
#include "dsp/streaming_fx_chain.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
// Renders a fixed set of named audio cases and either stores them, compares them against stored
// ones, or loops one processing path for profiling. Every case starts from the same synthesized
// kick at the shared rate, so two runs differ only where the engine code differs. renderAllCases
// produces the cases in four groups: offline, live, engine and voice. dump passes them to
// writeCases. compare loads a stored file through readCases into a map keyed by case name, then
// matches each fresh case by that name. profile builds one processing path once and then calls it
// COUNT times.
constexpr double kRate = 44100.0;

// Synthesizes a one-channel-pair kick whose pitch falls from 200 Hz (50 + 150) toward 50 Hz with a
// 1/30 s time constant, under a 0.9 amplitude that decays as exp(-5t). At t = 0.1 s the pitch is
// about 57.5 Hz and the envelope about 0.55. The result depends only on its arguments, which makes
// stored cases reproducible.
juce::AudioBuffer<float> kick (int numSamples, bool identicalChannels, double rate = kRate)
{
    juce::AudioBuffer<float> b (2, numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / rate;
        // Phase is accumulated sample by sample rather than computed as sin(2πft), because the
        // frequency changes over time and a direct formula would make the waveform jump. At 200 Hz
        // each step adds about 0.0285 rad.
        phase += juce::MathConstants<double>::twoPi * (50.0 + 150.0 * std::exp (-t * 30.0)) / rate;
        const auto v = (float) (0.9 * std::sin (phase) * std::exp (-t * 5.0));
        b.setSample (0, i, v);
        // The differing right channel is scaled to 0.8 and gets a small partial at 3.1 times the
        // phase, so it differs in shape as well as level from the left.
        b.setSample (1, i, identicalChannels ? v : (float) (0.8 * (double) v + 0.05 * std::sin (phase * 3.1)));
    }
    return b;
}

using Edit = std::function<void (SampleEngine::DspState&)>;

// An edit with its label; the label becomes part of the case key that compare matches on.
struct NamedEdit
{
    std::string name;
    Edit edit;
};

// Each edit mutates a default-constructed state, and several start by replacing it with
// everyStageOn() before changing single fields. The order matters: the voice list takes entry 6
// (pitch-env-quantize) by index, so inserting an entry before it changes which edit that voice
// case uses.
std::vector<NamedEdit> offlineSettings()
{
    std::vector<NamedEdit> v = {
        { "default", [] (auto&) {} },
        { "every-stage", [] (auto& s) { s = everyStageOn(); } },
        { "shape-off", [] (auto& s) { s = everyStageOn(); s.shapeEnabled = false; } },
        { "effects-off", [] (auto& s) { s = everyStageOn(); s.effectsEnabled = false; } },
        { "pitch-flat+7", [] (auto& s) { s.pitchSemitones = 7.0f; } },
        { "pitch-down24-longsub", [] (auto& s) { s = everyStageOn(); s.pitchSemitones = -24.0f;
              s.pitchEnvelopePoints = { { { 0.0f, 0.0f }, { 0.2f, 0.0f }, { 0.7f, 0.0f } } }; s.subBassDecay = 1000.0f; } },
        { "pitch-env-quantize", [] (auto& s) { s.pitchEnvQuantize = true; s.pitchEnvAttackSlope = -1.3f; s.pitchEnvDecaySlope = 0.7f;
              s.pitchEnvelopePoints = { { { 0.0f, -5.5f }, { 0.3f, 2.5f }, { 0.8f, -2.5f } } }; } },
        { "transient-neg", [] (auto& s) { s.subBassTransient = -0.6f; } },
        { "transient-pos-sub", [] (auto& s) { s.subBassTransient = 0.74f; s.subBassMix = 1.6f; s.subBassTune = 70.0f; s.subBassDecay = 300.0f; } },
        { "comp-heavy", [] (auto& s) { s.compressorThreshold = -40.0f; s.compressorRatio = 4; s.compressorAttack = 0.05f;
              s.compressorRelease = 20.0f; s.compressorMakeup = 12.0f; } },
        { "eq-all", [] (auto& s) { s.eqHpCutoff = 0.2f; s.eqBell1Gain = -0.8f; s.eqBell1Q = 4.0f; s.eqBell2Gain = 0.9f;
              s.eqBell2Q = 0.3f; s.eqLpCutoff = 0.7f; s.eqLpQ = 2.0f; } },
        { "filter-hp", [] (auto& s) { s.filterType = 1; s.filterCutoff = -0.5f; s.filterResonance = 0.9f; } },
        { "filter-bp", [] (auto& s) { s.filterType = 2; s.filterCutoff = 0.1f; s.filterResonance = -0.7f; } },
    };
    // Seven drive cases. The amount grows by 0.5 per type, from 0.5 at type 0 to 3.5 at type 6, so
    // each shaper is also heard at a different level.
    for (int type = 0; type <= 6; ++type)
        v.push_back ({ "drive-type" + std::to_string (type), [type] (auto& s) {
                           s.driveType = type; s.driveAmount = 0.5f + 0.5f * (float) type; s.driveMix = 0.8f;
                           s.driveHpFreq = 0.03f; s.driveLpFreq = 12.0f; } });
    return v;
}

// A new stretcher and new scratch vectors for every call, so no state carries from one case into
// the next.
void renderOffline (juce::AudioBuffer<float>& buffer, const SampleEngine::DspState& state)
{
    Pitch::Stretcher stretcher;
    std::vector<float> g, st;
    FxChain::applyTo (buffer, state, stretcher, g, st, true);
}

// The live chain in blocks, with every setting moved at fixed block numbers so that the
// fades, the smoothing and a stage falling dry and coming back are all part of the case.
void streamWithMoves (juce::AudioBuffer<float>& buffer, const SampleEngine::DspState& start, int blockSize)
{
    StreamingFxChain chain;
    chain.prepare (kRate, blockSize);
    FxChain::configureLive (chain, start);
    // The block counter selects the moves. At 512 samples a one-second kick makes 87 blocks, and
    // block 50 starts at sample 25600. At 61 samples, block 50 starts at sample 3050. So the same
    // moves land at quite different points in the sound for the two block sizes.
    int block = 0;
    for (int offset = 0; offset < buffer.getNumSamples(); offset += blockSize, ++block)
    {
        switch (block)
        {
            case 10: chain.setFilterEnabled (false); chain.setEqEnabled (false); break;
            case 14: chain.setDriveMix (0.0f); chain.setSubBassTransient (0.0f); break;
            case 30: chain.setFilterEnabled (true); chain.setEqEnabled (true); break;
            case 34: chain.setDriveMix (0.6f); chain.setSubBassTransient (-0.4f); chain.noteOn (true); break;
            case 40: chain.setEqBell1Cutoff (0.6f); chain.setFilterCutoff (-0.6f); chain.setCompressorMakeup (6.0f); break;
            case 44: chain.setCompressorEnabled (false); chain.setSubBassMix (0.0f); break;
            case 50: chain.setCompressorEnabled (true); chain.setSubBassMix (0.8f); break;
            default: break;
        }
        // The last block is shorter. For 44100 samples in blocks of 512 it holds 68 samples.
        const int n = std::min (blockSize, buffer.getNumSamples() - offset);
        // This buffer refers to the caller's channel memory starting at offset, with no copy, so
        // processBlock writes the result in place into the case buffer.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, n);
        chain.processBlock (view);
    }
}

// The voice of the engine: settings first, then a synchronous load, a note, and blocks.
juce::AudioBuffer<float> voice (const Edit& edit, int numSamples, int blockSize, float notePitchRatio)
{
    // Settings are applied before prepareToPlay and before the sample is loaded, so the load is
    // done with the edited state.
    SampleEngine engine;
    SampleEngine::DspState s;
    edit (s);
    ParameterTable::configureEngine (engine, s);
    engine.prepareToPlay (kRate, blockSize);
    engine.loadSample (kick ((int) kRate, false), kRate, true);
    // A rebuild landing mid-note crossfades to its buffer at a moment the worker decides:
    // let it land first, so that the case is the same every time.
    while (engine.isRebuildPending())
        juce::Thread::sleep (1);
    // After the rebuild flag clears, there is a further fixed wait before the note starts.
    juce::Thread::sleep (80);
    engine.playSample (1.0f, notePitchRatio);
    juce::AudioBuffer<float> out (2, numSamples);
    out.clear();
    // With 60000 samples in blocks of 512 there are 118 blocks, and the last one holds 96 samples.
    // Each block view aliases out, and out was cleared first.
    for (int offset = 0; offset < numSamples; offset += blockSize)
    {
        const int n = std::min (blockSize, numSamples - offset);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, offset, n);
        engine.renderInto (view, 2);
    }
    return out;
}

// Returns only once the completed count has moved past before and no further rebuild is queued, so
// a second rebuild triggered during the first is also waited out. before must be read ahead of the
// edit: a rebuild that finished in between would otherwise go uncounted. The loop only ends if the
// edit actually starts a rebuild.
void waitForRebuild (const SampleEngine& engine, std::uint64_t before)
{
    while (engine.getCompletedRebuildCount() == before || engine.isRebuildPending())
        juce::Thread::sleep (1);
}

// The engine's full render after a load, then after each edit in turn (worker rebuilds).
juce::AudioBuffer<float> engineRender (bool identicalChannels, const std::vector<std::function<void (SampleEngine&)>>& edits)
{
    // The engine is not given prepareToPlay here; only the loaded sample and the processed buffer
    // are used.
    SampleEngine engine;
    ParameterTable::configureEngine (engine, everyStageOn());
    engine.loadSample (kick ((int) kRate, identicalChannels), kRate, true);
    for (const auto& edit : edits)
    {
        // Reading the count after the previous wait and before the next edit ties each wait to
        // that edit's rebuild.
        const auto before = engine.getCompletedRebuildCount();
        edit (engine);
        waitForRebuild (engine, before);
    }
    return engine.buildProcessedBuffer();
}

struct Case
{
    std::string name;
    juce::AudioBuffer<float> audio;
};

std::vector<Case> renderAllCases()
{
    // 20 offline settings × 2 channel layouts, plus 2 extra offline cases, 20 × 3 live cases, 7 ×
    // 2 engine cases and 4 × 2 voice cases give 124 cases. Their names must stay unique and
    // stable, because the stored file is matched by name.
    std::vector<Case> cases;
    for (const auto& e : offlineSettings())
    {
        for (const bool identical : { true, false })
        {
            SampleEngine::DspState s;
            e.edit (s);
            // The offline path reads the rate from the state. The live path is instead given kRate
            // through prepare.
            s.sampleRate = kRate;
            auto b = kick ((int) kRate, identical);
            renderOffline (b, s);
            cases.push_back ({ "offline/" + e.name + (identical ? "/same-ch" : "/diff-ch"), std::move (b) });
        }
    }
    {
        auto s = everyStageOn();
        // The 48 kHz kick is generated at 48000 too, so its pitch curve in seconds matches the
        // 44.1 kHz cases while its samples differ.
        s.sampleRate = 48000.0;
        auto b = kick (30000, false, 48000.0);
        renderOffline (b, s);
        cases.push_back ({ "offline/every-stage/48k", std::move (b) });
        // A single-channel buffer holding channel 0 of the identical-channel kick, to cover the
        // one-channel path.
        juce::AudioBuffer<float> mono (1, 30000);
        mono.copyFrom (0, 0, kick (30000, true), 0, 0, 30000);
        // s was switched to 48000 for the case above, so the rate is set back before the mono
        // render.
        s.sampleRate = kRate;
        renderOffline (mono, s);
        cases.push_back ({ "offline/every-stage/mono", std::move (mono) });
    }
    for (const auto& e : offlineSettings())
    {
        for (const int blockSize : { 512, 61 })
        {
            SampleEngine::DspState s;
            e.edit (s);
            auto b = kick ((int) kRate, false);
            streamWithMoves (b, s, blockSize);
            cases.push_back ({ "live/" + e.name + "/" + std::to_string (blockSize), std::move (b) });
        }
        // A mono kick on both channels, which turns into two different ones halfway.
        SampleEngine::DspState s;
        e.edit (s);
        auto b = kick ((int) kRate, true);
        auto other = kick ((int) kRate, false);
        // Replaces channel 1 from sample 22050 onward (22050 samples) with the differing kick, so
        // the channels are equal for the first half second and differ after it.
        b.copyFrom (1, (int) kRate / 2, other, 1, (int) kRate / 2, (int) kRate - (int) kRate / 2);
        streamWithMoves (b, s, 512);
        cases.push_back ({ "live/" + e.name + "/same-then-diff-ch", std::move (b) });
    }
    using EngineEdit = std::function<void (SampleEngine&)>;
    // Each entry lists edits that are applied one at a time, each followed by its own rebuild
    // wait. An empty list renders straight after the load.
    const std::vector<std::pair<std::string, std::vector<EngineEdit>>> engineCases = {
        { "load", {} },
        { "eq-edit", { [] (SampleEngine& e) { e.setEqBell2Gain (0.5f); e.setEqLpQ (2.0f); } } },
        { "filter-edit", { [] (SampleEngine& e) { e.setFilterCutoff (-0.2f); } } },
        { "comp-edit", { [] (SampleEngine& e) { e.setCompressorThreshold (-30.0f); } } },
        { "drive-edit", { [] (SampleEngine& e) { e.setDriveAmount (3.0f); } } },
        { "sub-then-eq-then-comp", { [] (SampleEngine& e) { e.setSubBassDecay (200.0f); },
                                     [] (SampleEngine& e) { e.setEqBell1Gain (-0.5f); },
                                     [] (SampleEngine& e) { e.setCompressorMakeup (3.0f); } } },
        { "pitch-then-filter", { [] (SampleEngine& e) { e.setPitchSemitones (-7.0f); },
                                 [] (SampleEngine& e) { e.setFilterType (1); } } },
    };
    for (const auto& [name, edits] : engineCases)
        for (const bool identical : { true, false })
            cases.push_back ({ "engine/" + name + (identical ? "/same-ch" : "/diff-ch"), engineRender (identical, edits) });

    // Voice cases use their own list, with entry 6 of the offline settings reused for the
    // quantized pitch envelope.
    const std::vector<NamedEdit> voices = {
        { "default", [] (auto&) {} },
        { "every-stage", [] (auto& s) { s = everyStageOn(); } },
        { "pitch-flat-5", [] (auto& s) { s.pitchSemitones = -5.0f; } },
        { "pitch-env-quantize", offlineSettings()[6].edit },
    };
    for (const auto& v : voices)
        for (const float ratio : { 1.0f, 1.5f })
            cases.push_back ({ "voice/" + v.name + "/ratio" + std::to_string (ratio).substr (0, 3),
                               voice (v.edit, 60000, 512, ratio) });
    return cases;
}

// File layout: a case count, then for each case its name string, channel count, sample count, and
// each channel's floats as raw bytes in the machine's own byte order. A file is therefore only
// comparable on machines with the same float layout.
bool writeCases (const std::vector<Case>& cases, const char* path)
{
    juce::FileOutputStream out { juce::File (path) };
    if (! out.openedOk())
        return false;
    // juce::FileOutputStream opens an existing file positioned at its end. Rewinding and
    // truncating makes the dump replace the old contents rather than append to them.
    out.setPosition (0);
    out.truncate();
    out.writeInt ((int) cases.size());
    for (const auto& c : cases)
    {
        out.writeString (c.name);
        out.writeInt (c.audio.getNumChannels());
        out.writeInt (c.audio.getNumSamples());
        for (int ch = 0; ch < c.audio.getNumChannels(); ++ch)
            out.write (c.audio.getReadPointer (ch), sizeof (float) * (size_t) c.audio.getNumSamples());
    }
    return out.getStatus().wasOk();
}

// Cases already in the map with the same name are overwritten, as is a repeated name within the
// file. A zero or negative count reads nothing and still returns true.
bool readCases (std::map<std::string, juce::AudioBuffer<float>>& cases, const char* path)
{
    juce::FileInputStream in { juce::File (path) };
    if (! in.openedOk())
        return false;
    const int count = in.readInt();
    // Stopping at end of stream means a file holding fewer cases than its count still loads, with
    // only the cases it does hold.
    for (int i = 0; i < count && ! in.isExhausted(); ++i)
    {
        const auto name = in.readString().toStdString();
        const int channels = in.readInt(), samples = in.readInt();
        // Header limits are checked before the buffer is allocated, so a corrupt size is rejected
        // instead of causing a huge allocation.
        if (channels < 0 || channels > 8 || samples < 0 || samples > 10'000'000)
            return false;
        juce::AudioBuffer<float> b (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            if (in.read (b.getWritePointer (ch), (int) sizeof (float) * samples) != (int) sizeof (float) * samples)
                return false;
        cases[name] = std::move (b);
    }
    return true;
}

// Exit status: 2 if the reference cannot be read, 1 if any case is missing or has a different
// shape, and 0 otherwise. Value differences are printed but never change the status, and reference
// entries with no rendered counterpart are ignored.
int compare (const char* path)
{
    std::map<std::string, juce::AudioBuffer<float>> reference;
    if (! readCases (reference, path))
    {
        std::fprintf (stderr, "compare: cannot read %s\n", path);
        return 2;
    }
    const auto cases = renderAllCases();
    float overall = 0.0f;
    int lengthMismatches = 0, missing = 0, over = 0;
    for (const auto& c : cases)
    {
        const auto it = reference.find (c.name);
        if (it == reference.end())
        {
            std::printf ("%-44s  (not in the reference)\n", c.name.c_str());
            ++missing;
            continue;
        }
        const auto& r = it->second;
        if (r.getNumChannels() != c.audio.getNumChannels() || r.getNumSamples() != c.audio.getNumSamples())
        {
            std::printf ("%-44s  LENGTH %dx%d vs reference %dx%d\n", c.name.c_str(), c.audio.getNumChannels(),
                         c.audio.getNumSamples(), r.getNumChannels(), r.getNumSamples());
            ++lengthMismatches;
            continue;
        }
        float worst = 0.0f;
        int firstOver = -1, lastOver = -1;
        for (int ch = 0; ch < r.getNumChannels(); ++ch)
            for (int i = 0; i < r.getNumSamples(); ++i)
            {
                // A difference above 1e-4 (−80 dB) counts as audible here. The reported sample
                // range is merged across channels, so it spans the earliest and latest offending
                // sample on any channel.
                const float d = std::abs (r.getSample (ch, i) - c.audio.getSample (ch, i));
                worst = std::max (worst, d);
                if (d > 1.0e-4f)
                {
                    firstOver = firstOver < 0 ? i : std::min (firstOver, i);
                    lastOver = std::max (lastOver, i);
                }
            }
        overall = std::max (overall, worst);
        over += worst > 1.0e-4f ? 1 : 0;
        std::printf ("%-44s  max |diff| %.3e (%7.1f dB)", c.name.c_str(), (double) worst,
                     worst > 0.0f ? 20.0 * std::log10 ((double) worst) : -999.0);
        if (firstOver >= 0)
            std::printf ("  > 1e-4 in samples %d..%d", firstOver, lastOver);
        std::printf ("\n");
    }
    std::printf ("\n%zu cases: largest difference %.3e (%.1f dB); %d above 1e-4, %d length mismatches, %d missing\n",
                 cases.size(), (double) overall, overall > 0.0f ? 20.0 * std::log10 ((double) overall) : -999.0, over,
                 lengthMismatches, missing);
    return (lengthMismatches == 0 && missing == 0) ? 0 : 1;
}

template <typename Process>
void runBlocks (int blocks, int blockSize, Process&& process)
{
    // Profiling input is the identical-channel kick, fed block after block from one reused buffer.
    const auto source = kick ((int) kRate, true);
    juce::AudioBuffer<float> block (2, blockSize);
    int offset = 0;
    for (int b = 0; b < blocks; ++b)
    {
        // Wraps to the start when a whole block no longer fits. At 512 samples that happens after
        // 86 blocks, and the last 68 source samples are never used.
        if (offset + blockSize > source.getNumSamples())
            offset = 0;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source, ch, offset, blockSize);
        offset += blockSize;
        process (block);
    }
}

int profile (const std::string& name, int count)
{
    constexpr int kBlock = 512;
    if (name == "live")
    {
        StreamingFxChain chain;
        chain.prepare (kRate, kBlock);
        FxChain::configureLive (chain, everyStageOn());
        runBlocks (count, kBlock, [&] (auto& b) { chain.processBlock (b); });
    }
    else if (name == "juce")
    {
        JuceDspBaseline baseline (kRate, kBlock);
        runBlocks (count, kBlock, [&] (auto& b) { baseline.process (b); });
    }
    else if (name == "voice" || name == "voice-every-stage")
    {
        SampleEngine engine;
        if (name == "voice-every-stage")
            ParameterTable::configureEngine (engine, everyStageOn());
        engine.prepareToPlay (kRate, kBlock);
        engine.loadSample (kick ((int) kRate, true), kRate, true);
        juce::AudioBuffer<float> out (2, kBlock);
        // (int)(44100 × 0.9) / 512 = 39690 / 512 = 77, so a new note starts every 77 blocks, a
        // little under 0.9 s.
        const int blocksPerNote = (int) (kRate * 0.9) / kBlock;
        for (int b = 0; b < count; ++b)
        {
            if (b % blocksPerNote == 0)
                engine.playSample (1.0f, 1.0f);
            out.clear();
            engine.renderInto (out, 2);
        }
    }
    else if (name == "render")
    {
        auto s = everyStageOn();
        s.sampleRate = kRate;
        const auto source = kick ((int) kRate, true);
        Pitch::Stretcher stretcher;
        std::vector<float> g, st;
        for (int i = 0; i < count; ++i)
        {
            juce::AudioBuffer<float> b;
            b.makeCopyOf (source);
            FxChain::applyTo (b, s, stretcher, g, st, true);
        }
    }
    else if (name.rfind ("renderer-", 0) == 0)
    {
        // The engine's renderer after one kind of edit, as the engine-speed bench runs it.
        auto s = everyStageOn();
        s.sampleRate = kRate;
        const auto source = kick ((int) kRate, true);
        FxChain::Renderer renderer;
        Pitch::Stretcher stretcher;
        std::vector<float> g, st;
        juce::AudioBuffer<float> out;
        std::uint64_t version = 1;
        // This first render, outside the loop, primes the renderer with version 1. The loop then
        // measures only the renders after each change.
        renderer.render (source, version, s, stretcher, g, st, out);
        for (int i = 0; i < count; ++i)
        {
            // Cycles through 16 values. The EQ gain and filter cutoff run from −0.4 to 0.35, the
            // drive amount from 0.5 to 2.0, and the compressor threshold from −10 to −25.
            const float wobble = (float) (i % 16);
            if (name == "renderer-cold")
                ++version;
            else if (name == "renderer-eq")
                s.eqBell1Gain = 0.05f * wobble - 0.4f;
            else if (name == "renderer-filter")
                s.filterCutoff = 0.05f * wobble - 0.4f;
            else if (name == "renderer-drive")
                s.driveAmount = 0.5f + 0.1f * wobble;
            else
                s.compressorThreshold = -10.0f - wobble;
            renderer.render (source, version, s, stretcher, g, st, out);
        }
    }
    else if (name == "engine-load" || name == "engine-eq")
    {
        // Whole rebuilds by the engine: a cold one per load, or the worker's after an edit.
        SampleEngine engine;
        ParameterTable::configureEngine (engine, everyStageOn());
        const auto source = kick ((int) kRate, true);
        engine.loadSample (source, kRate, true);
        for (int i = 0; i < count; ++i)
        {
            const auto before = engine.getCompletedRebuildCount();
            if (name == "engine-load")
                engine.loadSample (source, kRate, true);
            else
                engine.setEqBell1Gain (0.1f * (float) (i % 8) - 0.35f);
            waitForRebuild (engine, before);
        }
    }
    else
    {
        std::fprintf (stderr, "profile: unknown scenario %s\n", name.c_str());
        return 2;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Sets up JUCE for the whole of main; the engine's threads and sleeps run inside it.
    const juce::ScopedJuceInitialiser_GUI juce;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dump" && argc == 3)
    {
        if (! writeCases (renderAllCases(), argv[2]))
        {
            std::fprintf (stderr, "dump: cannot write %s\n", argv[2]);
            return 2;
        }
        return 0;
    }
    if (mode == "compare" && argc == 3)
        return compare (argv[2]);
    if (mode == "profile" && argc == 4)
        return profile (argv[2], std::atoi (argv[3]));
    std::fprintf (stderr, "usage: %s dump FILE | compare FILE | profile SCENARIO COUNT\n", argv[0]);
    return 2;
}
