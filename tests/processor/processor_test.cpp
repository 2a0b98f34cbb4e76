#include "dsp/dsp_config.h"
#include "dsp/kick_synth.h"
#include "dsp/output_ceiling.h"
#include "library/generation_history.h"
#include "processor/app_logger.h"
#include "processor/app_paths.h"
#include "processor/dsp_snapshot.h"
#include "processor/io_helpers.h"
#include "processor/state_persistence.h"
#include "tests/support/fake_host.h"
#include "tests/support/signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
constexpr int kSampleLength = 4096;

// A host with the chain bypassed, so the voice plays the loaded sample as it is.
std::unique_ptr<FakeHost> dryHost (double rate = 44100.0, int block = 512, int outputs = 2)
{
    auto host = std::make_unique<FakeHost> (rate, block, outputs);
    host->setParameter ("effectsEnabled", 0.0f);
    host->loadSample (testsignals::constant (kSampleLength, 0.5f), 44100.0);
    return host;
}

struct KeyFollowGuard
{
    explicit KeyFollowGuard (bool enabled) : previous (DspConfig::MidiPitch::kEnabled.load())
    {
        DspConfig::MidiPitch::kEnabled.store (enabled);
    }
    ~KeyFollowGuard() { DspConfig::MidiPitch::kEnabled.store (previous); }
    bool previous;
};
} // namespace

TEST (Processor, FreshInstanceHasFixedPropertiesAndNewIdentity)
{
    // Lines logged before the new instance opens its own log reach the other open logs.
    const auto witness = juce::Uuid().toDashedString();
    AppLogger::init (witness, LogLevel::INFO);
    FakeHost host;
    AppLogger::shutdown (witness);
    const auto witnessLog = Config::instancesDir().getChildFile (witness).getChildFile ("log").loadFileAsString();

    auto& p = host.processor();
    EXPECT_EQ (p.getName(), "THUMPFORGE-Beta");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default Kick");
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getLatencySamples(), 0);

    EXPECT_TRUE (p.wasInstanceIdGenerated());
    const juce::Uuid id (p.getInstanceId());
    EXPECT_FALSE (id.isNull());
    EXPECT_EQ (id.toDashedString(), p.getInstanceId());
    EXPECT_EQ ((int) p.parameters.state.getProperty ("selectedGenreIndex"), 0);

    EXPECT_TRUE (witnessLog.contains ("[INFO ] No instance ID found in state, generating new one"));
    EXPECT_TRUE (witnessLog.contains ("[INFO ] Generated instance ID: " + p.getInstanceId()));
    const auto log = Config::instancesDir().getChildFile (p.getInstanceId()).getChildFile ("log").loadFileAsString();
    EXPECT_TRUE (log.contains ("---- THUMPFORGE [" + p.getInstanceId() + "] log start ----"));
    EXPECT_TRUE (log.contains ("[INFO ] Processor created"));
}

TEST (Processor, KeyFollowTransposesRelativeToNote36)
{
    struct Case
    {
        bool keyFollow;
        int note;
        int expectedLength; // samples of output the 4096-sample kick lasts
    };
    const Case cases[] = {
        { true, 36, kSampleLength },
        { true, 60, kSampleLength / 4 },
        { true, 48, kSampleLength / 2 },
        { true, 12, kSampleLength * 4 },
        { true, 61, 0 },
        { true, 11, 0 },
        { false, 100, kSampleLength },
        { false, 5, kSampleLength },
    };
    auto host = dryHost();
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + (c.keyFollow ? " key follow" : " fixed"));
        KeyFollowGuard guard (c.keyFollow);
        const auto out = host->renderSamples (kSampleLength * 4 + 1024, { { c.note, 127 } });
        EXPECT_NEAR (testsignals::countAbove (out, 0, 1.0e-6f), c.expectedLength, 2);
        host->renderSamples (2048); // let the voice and its tails finish
    }
}

TEST (Processor, LastNoteOnOfABlockWins)
{
    KeyFollowGuard guard (true);
    auto host = dryHost();
    const auto out = host->renderSamples (kSampleLength * 2, { { 60, 127 }, { 36, 64 } });
    EXPECT_NEAR (testsignals::countAbove (out, 0, 1.0e-6f), kSampleLength, 2);
    EXPECT_NEAR (out.getSample (0, 100), 0.5f * 64.0f / 127.0f, 1.0e-4f); // the later note's velocity
    EXPECT_EQ (host->processor().currentMidiNote.load(), 36);
}

TEST (Processor, NoteOffAndVelocityZeroReleaseTheKeyButNotTheSound)
{
    auto host = dryHost();
    host->renderBlock ({ { 40, 100 } });
    EXPECT_TRUE (host->processor().midiNoteActive.load());
    EXPECT_EQ (host->processor().currentMidiNote.load(), 40);

    const auto afterZero = host->renderBlock ({ { 40, 0 } });
    EXPECT_FALSE (host->processor().midiNoteActive.load());
    EXPECT_EQ (host->processor().currentMidiNote.load(), -1);
    EXPECT_GT (afterZero.getMagnitude (0, 0, afterZero.getNumSamples()), 0.1f);

    host->renderBlock ({ { 40, 100 } });
    const auto afterOff = host->renderBlock ({ { 40, -1 } });
    EXPECT_FALSE (host->processor().midiNoteActive.load());
    EXPECT_GT (afterOff.getMagnitude (0, 0, afterOff.getNumSamples()), 0.1f);
}

TEST (Processor, AuditionPitchMatchesTheExportAtAnyHostRate)
{
    // A 44.1 kHz kick at a 48 kHz host lasts as long in time as its export: more host samples.
    for (const double hostRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (hostRate);
        auto host = dryHost (hostRate);
        const auto out = host->renderSamples (kSampleLength * 3, { { 36, 127 } });
        EXPECT_NEAR (testsignals::countAbove (out, 0, 1.0e-6f), kSampleLength * hostRate / 44100.0, 3);
    }
}

TEST (Processor, MonoSampleFillsStereoAndMonoHostGetsFirstChannel)
{
    auto stereo = dryHost();
    const auto out = stereo->renderBlock ({ { 36, 127 } });
    EXPECT_FLOAT_EQ (out.getSample (0, 10), 0.5f);
    EXPECT_FLOAT_EQ (out.getSample (1, 10), 0.5f);

    auto mono = dryHost (44100.0, 512, 1);
    EXPECT_EQ (mono->processor().getTotalNumOutputChannels(), 1);
    const auto monoOut = mono->renderBlock ({ { 36, 127 } });
    ASSERT_EQ (monoOut.getNumChannels(), 1);
    EXPECT_FLOAT_EQ (monoOut.getSample (0, 10), 0.5f);
}

TEST (Processor, HostBlockLongerThanPreparedIsRenderedInChunks)
{
    auto host = dryHost (44100.0, 64);
    const auto out = host->renderBlock ({ { 36, 127 } }, 3000);
    EXPECT_EQ (testsignals::countAbove (out, 0, 1.0e-6f), 3000);
    EXPECT_EQ (testsignals::countAbove (out, 1, 1.0e-6f), 3000);
}

TEST (Processor, ParameterChangesReachTheEngineUnlessSyncIsSuspended)
{
    FakeHost host;
    auto& p = host.processor();
    auto threshold = [&] { return host.engine().getDspState().compressorThreshold; };

    host.setParameter ("compressorThreshold", -20.0f);
    EXPECT_TRUE (waitUntil ([&] { return threshold() == -20.0f; }));

    // Automation from a host thread that is not the message thread reaches the engine too.
    std::thread automation ([&] { host.setParameter ("compressorThreshold", -30.0f); });
    automation.join();
    EXPECT_TRUE (waitUntil ([&] { return threshold() == -30.0f; }));

    p.dspSyncSuspended.store (true);
    host.setParameter ("compressorThreshold", -40.0f);
    juce::Thread::sleep (60); // several sync polls
    EXPECT_EQ (threshold(), -30.0f);

    p.dspSyncSuspended.store (false);
    juce::Thread::sleep (20);
    EXPECT_EQ (threshold(), -30.0f); // the suspended change was consumed without a push
    p.syncAllDspFromParameters();
    EXPECT_EQ (threshold(), -40.0f);
}

TEST (Processor, SelectedGenreIndexIsClampedToTheGenreList)
{
    FakeHost host;
    const std::pair<int, int> cases[] = { { -5, 0 }, { 0, 0 }, { 3, 3 }, { 6, 6 }, { 99, 6 } };
    for (const auto& [given, stored] : cases)
    {
        host.processor().setSelectedGenreIndex (given);
        EXPECT_EQ ((int) host.processor().parameters.state.getProperty ("selectedGenreIndex"), stored) << given;
    }
}

TEST (Processor, ExportWritesTheProcessedSampleAndFailsWithoutOne)
{
    FakeHost empty; // plays only the default kick, which is no sample of the user's
    const auto dir = juce::File::createTempFile ("export");
    ASSERT_TRUE (dir.createDirectory());
    EXPECT_FALSE (empty.processor().exportCurrentProcessedSampleSync (dir.getChildFile ("none.wav")));
    EXPECT_FALSE (dir.getChildFile ("none.wav").exists());

    auto host = dryHost();
    const auto target = dir.getChildFile ("kick.wav");
    ASSERT_TRUE (host->processor().exportCurrentProcessedSampleSync (target));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (target));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, kSampleLength);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    dir.deleteRecursively();
}

TEST (Processor, StereoSampleKeepsItsChannelsThroughTheWholeChain)
{
    // Right is left scaled by -0.5: every stage runs the same on both channels (the
    // compressor's detector is shared), so the relation survives unless channels swap or mix.
    juce::AudioBuffer<float> kick (2, 8192);
    double phase = 0.0;
    for (int i = 0; i < kick.getNumSamples(); ++i)
    {
        const double t = i / 44100.0;
        phase += 2.0 * juce::MathConstants<double>::pi * (60.0 + 150.0 * std::exp (-t * 30.0)) / 44100.0;
        const auto v = (float) (0.8 * std::sin (phase) * std::exp (-t * 8.0));
        kick.setSample (0, i, v);
        kick.setSample (1, i, -0.5f * v);
    }

    FakeHost host; // every parameter at its default: effects on, the default amplitude envelope
    host.loadSample (kick, 44100.0);
    const auto out = host.renderSamples (8192, { { 36, 127 } });
    ASSERT_GT (out.getMagnitude (0, 0, 8192), 0.1f);
    for (int i = 0; i < 8192; ++i)
        ASSERT_NEAR (out.getSample (1, i), -0.5f * out.getSample (0, i), 1.0e-5f) << i;

    const auto render = host.engine().buildProcessedBuffer();
    ASSERT_EQ (render.getNumChannels(), 2);
    ASSERT_GT (render.getMagnitude (0, 0, render.getNumSamples()), 0.1f);
    for (int i = 0; i < render.getNumSamples(); ++i)
        ASSERT_NEAR (render.getSample (1, i), -0.5f * render.getSample (0, i), 1.0e-5f) << i;
}

TEST (Processor, FirstNotePlaysTheDefaultKickUntilARealSampleArrives)
{
    FakeHost host;
    auto& p = host.processor();
    EXPECT_TRUE (p.isDefaultKickLoaded());
    // The service's synthesiser with its base design, nothing else.
    const auto reference = kick_synth::renderKick (kick_synth::KickParams {});
    EXPECT_NEAR (host.engine().getSampleDurationMs(), reference.getNumSamples() / kick_synth::kSampleRate * 1000.0, 0.1);
    ASSERT_TRUE (host.waitForRebuilds());

    const auto out = host.renderSamples (8192, { { 36, 127 } });
    EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.1f);
    EXPECT_GT (out.getMagnitude (1, 0, out.getNumSamples()), 0.1f);

    // It is no audition: the first-open preload still runs, nothing is captured into it.
    namespace Ids = GenerationHistory::Ids;
    EXPECT_FALSE (p.parameters.state.hasProperty (Ids::lastAuditionSource));
    EXPECT_FALSE (p.parameters.state.hasProperty (Ids::lastAuditionSamplePath));
    EXPECT_FALSE (p.parameters.state.hasProperty (Ids::initialPreloadDone));

    host.loadSample (testsignals::constant (kSampleLength, 0.5f), 44100.0);
    EXPECT_FALSE (p.isDefaultKickLoaded());
    // A later prepare (a new rate, a reactivated track) keeps the real sample.
    p.prepareToPlay (48000.0, 256);
    EXPECT_FALSE (p.isDefaultKickLoaded());
    EXPECT_NEAR (host.engine().getSampleDurationMs(), kSampleLength / 44.1, 0.1);
}

TEST (Processor, InstanceFoldersOutliveOnlyWhatAHostCanReferTo)
{
    auto folderOf = [] (const juce::String& id) { return Config::instancesDir().getChildFile (id); };
    juce::String unsaved, saved;
    juce::MemoryBlock blob;
    {
        FakeHost host;
        unsaved = host.processor().getInstanceId();
        EXPECT_TRUE (folderOf (unsaved).getChildFile ("log").existsAsFile());
    }
    EXPECT_FALSE (folderOf (unsaved).exists());
    {
        FakeHost host;
        saved = host.processor().getInstanceId();
        host.processor().getStateInformation (blob);
    }
    EXPECT_TRUE (folderOf (saved).isDirectory());
    {
        // Restored, not generated here: its folder belongs to the saved project.
        FakeHost reopened;
        const auto generated = reopened.processor().getInstanceId();
        reopened.processor().setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (reopened.processor().getInstanceId(), saved);
        EXPECT_FALSE (folderOf (generated).exists());
    }
    EXPECT_TRUE (folderOf (saved).isDirectory());
    folderOf (saved).deleteRecursively();

    {
        // A state without an id (a preset, a host's template) leaves nothing behind either.
        auto idless = juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()));
        idless.removeProperty ("instanceId", nullptr);
        juce::MemoryBlock idlessBlob;
        juce::AudioProcessor::copyXmlToBinary (*idless.createXml(), idlessBlob);
        FakeHost host;
        unsaved = host.processor().getInstanceId();
        for (int restore = 0; restore < 3; ++restore)
            host.processor().setStateInformation (idlessBlob.getData(), (int) idlessBlob.getSize());
        EXPECT_EQ (host.processor().getInstanceId(), unsaved);
    }
    EXPECT_FALSE (folderOf (unsaved).exists());
}

// A bounce faster than real time: the host waits for each block, and the plug-in uses that
// to render exactly what the automation says at the block it says it.
TEST (Processor, OfflineRenderingHearsTheFirstNoteAndEachChangeAtItsBlock)
{
    FakeHost host (48000.0, 256);
    auto& p = host.processor();
    p.setNonRealtime (true);
    // No wait for the worker: the default kick is ready when prepareToPlay returns.
    // The tail of a previous note overlaps a block's first samples: levels are read after it.
    auto level = [] (const juce::AudioBuffer<float>& block) {
        return block.getMagnitude (0, SampleEngine::kCrossfadeSamples, block.getNumSamples() - SampleEngine::kCrossfadeSamples);
    };
    const float loud = level (host.renderBlock ({ { 36, 127 } }));
    EXPECT_GT (loud, 0.1f);

    for (const float db : { -20.0f, -6.0f, 0.0f })
    {
        host.setParameter ("amplitudeSliderDb", db);
        EXPECT_NEAR (level (host.renderBlock ({ { 36, 127 } })) / loud, juce::Decibels::decibelsToGain (db), 0.02f) << db << " dB";
    }
}

TEST (Processor, DescribingItselfCreatesAndLogsNothing)
{
    // What an LV2 description step or a host scan does: construct, read the description, go.
    const auto witness = juce::Uuid().toDashedString();
    AppLogger::init (witness, LogLevel::INFO);
    const auto before = Config::instancesDir().getNumberOfChildFiles (juce::File::findDirectories);
    juce::String id;
    {
        ThumpforgeProcessor p;
        id = p.getInstanceId();
        EXPECT_EQ (p.getProgramName (0), "Default Kick");
        for (auto* parameter : p.getParameters())
            EXPECT_TRUE (parameter->getName (64).isNotEmpty() && parameter->getText (parameter->getDefaultValue(), 64).isNotEmpty());
        EXPECT_FALSE (p.isDefaultKickLoaded());
    }
    AppLogger::shutdown (witness);
    EXPECT_FALSE (Config::instancesDir().getChildFile (id).exists());
    EXPECT_EQ (Config::instancesDir().getNumberOfChildFiles (juce::File::findDirectories), before);
    const auto log = Config::instancesDir().getChildFile (witness).getChildFile ("log").loadFileAsString();
    EXPECT_FALSE (log.contains (id)) << log;
    EXPECT_FALSE (log.contains ("Processor created")) << log;
    Config::instancesDir().getChildFile (witness).deleteRecursively();
}

TEST (Processor, NoLoudSettingTakesTheOutputOrItsFilesPastTheCeiling)
{
    // The kick users hear first, velocity 127, and the settings that used to push it over
    // full scale: the compressor's make-up came after both safety limiters.
    struct Row
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
    };
    const Row table[] = {
        { "make-up 6 dB", { { "compressorMakeup", 6.0f } } },
        { "make-up 12 dB", { { "compressorMakeup", 12.0f } } },
        { "make-up 24 dB", { { "compressorMakeup", 24.0f } } },
        { "tube drive", { { "driveType", 3.0f }, { "driveAmount", 4.0f }, { "driveMix", 1.0f }, { "compressorMakeup", 6.0f } } },
        { "EQ boosts", { { "eqBell1Gain", 1.0f }, { "eqBell1Cutoff", 0.1f }, { "eqBell2Gain", 0.63f }, { "compressorMakeup", 12.0f } } },
        { "everything up", { { "subBassMix", 2.0f }, { "subBassTransient", 0.74f }, { "driveType", 5.0f }, { "driveMix", 1.0f },
                             { "filterCutoff", 0.3f }, { "filterResonance", 1.0f }, { "eqBell1Gain", 1.0f }, { "compressorMakeup", 24.0f } } },
        { "chain bypassed, full-scale source", { { "effectsEnabled", 0.0f } } },
    };
    const auto dir = juce::File::createTempFile ("ceiling");
    ASSERT_TRUE (dir.createDirectory());
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // A 16-bit file holds the ceiling to within one step.
    const float fileCeiling = OutputCeiling::kCeiling + 1.0f / 32768.0f;

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        FakeHost host;
        auto kick = kick_synth::renderKick (kick_synth::KickParams {});
        if (juce::String (row.settings.front().first) == "effectsEnabled")
            kick.applyGain (1.0f / kick.getMagnitude (0, 0, kick.getNumSamples())); // every peak at exactly 1.0
        for (const auto& [id, value] : row.settings)
            host.setParameter (id, value);
        host.processor().syncAllDspFromParameters();
        host.loadSample (kick, kick_synth::kSampleRate);
        ASSERT_TRUE (host.waitForRebuilds());

        // Live: a note, and a retrigger on top of its ring-out.
        auto live = host.renderSamples (22050, { { 36, 127 } });
        const auto retrigger = host.renderSamples (22050, { { 36, 127 } });
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_LE (live.getMagnitude (ch, 0, live.getNumSamples()), OutputCeiling::kCeiling);
            EXPECT_LE (retrigger.getMagnitude (ch, 0, retrigger.getNumSamples()), OutputCeiling::kCeiling);
        }
        EXPECT_GT (live.getMagnitude (0, 0, live.getNumSamples()), 0.9f); // it is loud, not silenced

        // Offline: the render exports and drag-outs use, the export, and a favourite's render.
        const auto render = host.engine().buildProcessedBuffer();
        ASSERT_GT (render.getNumSamples(), 0);
        EXPECT_LE (render.getMagnitude (0, render.getNumSamples()), OutputCeiling::kCeiling);

        const auto exported = dir.getChildFile ("export.wav");
        ASSERT_TRUE (host.processor().exportCurrentProcessedSampleSync (exported));
        const auto source = dir.getChildFile ("source.wav");
        ASSERT_TRUE (IO::bufferToFile (kick, kick_synth::kSampleRate, source));
        const auto dragged = dir.getChildFile ("dragged.wav");
        ASSERT_TRUE (IO::renderProcessedWavSync (source, DspSnapshot::captureToVar (host.processor().parameters),
                                                 host.processor().parameters, dragged));
        for (const auto& file : { exported, dragged })
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            ASSERT_NE (reader, nullptr);
            juce::AudioBuffer<float> read ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&read, 0, read.getNumSamples(), 0, true, true);
            EXPECT_LE (read.getMagnitude (0, read.getNumSamples()), fileCeiling) << file.getFileName();
        }
    }
    dir.deleteRecursively();
}

TEST (Processor, QuietOutputIsUntouchedByTheCeiling)
{
    // At default settings the kick stays below the ceiling: live and offline it is the chain's
    // output exactly, so what the ceiling adds is nothing at all.
    FakeHost host;
    ASSERT_TRUE (host.waitForRebuilds());
    const auto live = host.renderSamples (22050, { { 36, 127 } });
    EXPECT_LT (live.getMagnitude (0, live.getNumSamples()), OutputCeiling::kCeiling);
    auto again = live;
    OutputCeiling::apply (again, 44100.0);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (again.getReadPointer (ch), live.getReadPointer (ch), sizeof (float) * 22050), 0);
}

TEST (Processor, ASettingChangedDuringSilenceHoldsFromTheNextNote)
{
    // Make-up 24 dB, a note, four seconds of silence, make-up back to 0, a note: the second
    // note sounds as it does on an instance that never had the make-up, from its first sample.
    FakeHost host;
    ASSERT_TRUE (host.waitForRebuilds());
    host.setParameter ("compressorMakeup", 24.0f);
    host.processor().syncAllDspFromParameters();
    host.renderSamples (44100, { { 36, 127 } });
    host.renderSamples (4 * 44100);
    host.setParameter ("compressorMakeup", 0.0f);
    host.processor().syncAllDspFromParameters();
    const auto second = host.renderSamples (22050, { { 36, 127 } });

    FakeHost fresh;
    ASSERT_TRUE (fresh.waitForRebuilds());
    const auto expected = fresh.renderSamples (22050, { { 36, 127 } });
    const int first53Ms = (int) (0.053 * 44100.0);
    EXPECT_NEAR (second.getMagnitude (0, 0, first53Ms), expected.getMagnitude (0, 0, first53Ms), 1.0e-6f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < second.getNumSamples(); ++i)
            ASSERT_NEAR (second.getSample (ch, i), expected.getSample (ch, i), 1.0e-6f) << ch << " " << i;
}
