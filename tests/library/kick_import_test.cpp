/*
 * Drives the kick import end to end. Real audio files in several formats are written to a
 * temporary folder and handed to the prompt dock's importFiles. The test then checks the
 * generation that lands in the processor's state tree. Each import goes through importAndWait,
 * which pumps the message loop until the dock has no generation and no sample load pending, so
 * every assertion after it sees the finished import. Notices and failures reported through the
 * dock's callbacks are collected per fixture and compared with the expected reasons. The tests
 * also cover the five-file limit, refusals, saving and restoring, and favourites of imported
 * kicks.
 */
#include "library/favorites.h"
#include "library/generation_history.h"
#include "library/kick_import.h"
#include "library/prompt_dock.h"
#include "processor/app_paths.h"
#include "processor/io_helpers.h"
#include "processor/session_files.h"
#include "processor/state_persistence.h"
#include "tests/support/fake_host.h"
#include "tests/support/message_pump.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
namespace Ids = GenerationHistory::Ids;

double hzOf (int midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

// A kick settling on midiNote, written in the format the extension names.
void writeKick (const juce::File& file, double sampleRate, int channels, int midiNote, double seconds = 0.5)
{
    // The frame count truncates: the default 0.5 s at 44100 Hz gives 22050 frames.
    const int n = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> kick (channels, n);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        // The pitch starts 150 Hz above the note and falls back to it with a 20 ms time constant.
        // After about 0.1 s the sweep is under 1 Hz, so the note's own frequency is what remains
        // for the import to find as the root.
        const double hz = hzOf (midiNote) + 150.0 * std::exp (-t / 0.02);
        // Phase is accumulated rather than computed as hz × t, so the changing frequency never
        // makes the waveform jump between samples.
        phase += 2.0 * juce::MathConstants<double>::pi * hz / sampleRate;
        // Every channel gets the same sample; the level starts at 0.8 and decays with a 200 ms
        // time constant.
        for (int c = 0; c < channels; ++c)
            kick.setSample (c, i, (float) (0.8 * std::exp (-t / 0.2) * std::sin (phase)));
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The format comes from the extension alone, so a name whose extension no registered format
    // claims fails the assertion below.
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr) << file.getFileName();
    // The file is removed first because a JUCE file output stream writes after existing content
    // instead of replacing it.
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    // Uses 24-bit where the format offers it, otherwise the last depth the format lists.
    const int bits = format->getPossibleBitDepths().contains (24) ? 24 : format->getPossibleBitDepths().getLast();
    // Asks for the highest quality index, or 0 where the format lists no quality options.
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, {},
                                                                              format->getQualityOptions().isEmpty() ? 0 : format->getQualityOptions().size() - 1));
    ASSERT_NE (writer, nullptr) << file.getFileName();
    // On success the writer owns the stream, so the unique_ptr gives it up only after the writer
    // exists. If creation failed, the assertion above returned and the stream was deleted by its
    // own pointer.
    stream.release();
    // The writer is destroyed when the function returns, which finishes the file before any test
    // reads or hashes it.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (kick, 0, n));
}

// Hashes the file's bytes, so an equal hash before and after means the content did not change.
juce::String md5Of (const juce::File& file)
{
    return juce::MD5 (file).toHexString();
}

// The download folders this process made (other test processes share the temp folder): an
// import that changes nothing leaves none.
juce::Array<juce::File> downloadFolders()
{
    juce::Array<juce::File> result;
    // Only direct children of the temp folder are looked at, and SessionFiles::isRemovableHere
    // decides which of them count.
    for (const auto& folder : Config::tempDir().findChildFiles (juce::File::findDirectories, false, "*"))
        if (SessionFiles::isRemovableHere (folder))
            result.add (folder);
    return result;
}

// Each test gets a fresh host with a prompt dock over its processor and a folder of originals. The
// host is held by pointer so the save test can destroy it and reopen the saved state in a new one.
struct KickImportFlow : ::testing::Test
{
    std::unique_ptr<FakeHost> host = std::make_unique<FakeHost>();
    Client client { "http://127.0.0.1:9/api/" }; // nothing listens there
    std::unique_ptr<gui::PromptDock> dock;
    // createTempFile only picks an unused name; SetUp turns it into a folder.
    juce::File originals = juce::File::createTempFile ("imports");
    // Everything the dock reports through onImportNotice and onGenerationFailed, in arrival order;
    // tests clear them between imports when they need a clean count.
    juce::StringArray notices, failures;

    void SetUp() override
    {
        originals.createDirectory();
        // The callbacks are set straight after the dock is made, before any import can report
        // through them.
        dock = std::make_unique<gui::PromptDock> (host->processor(), client);
        dock->onImportNotice = [this] (const juce::String& text) { notices.add (text); };
        dock->onGenerationFailed = [this] (const juce::String& reason) { failures.add (reason); };
    }

    void TearDown() override
    {
        dock.reset();
        originals.deleteRecursively();
    }

    juce::File original (const juce::String& name) { return originals.getChildFile (name); }

    void importAndWait (const juce::Array<juce::File>& files)
    {
        dock->importFiles (files);
        // The import counts as done only when both flags are clear. The 60 s limit fails the test
        // instead of letting it hang.
        ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isGenerationInProgress() && ! dock->isSampleLoadPending(); }, 60000));
    }

    juce::ValueTree state() { return host->processor().parameters.state; }
    // Imports are counted as children of the history node in the processor's state tree.
    int generations() { return state().getChildWithName (Ids::history).getNumChildren(); }
};
} // namespace

TEST_F (KickImportFlow, FiveFilesInTheirFormatsBecomeOneGenerationAndTheOriginalsStayAsTheyWere)
{
    struct Source
    {
        const char* name;
        double rate;
        int channels, note;
    };
    // Each source differs in format, rate, channel count and note, so a value mixed up between
    // files shows in the per-file checks.
    const Source sources[] = {
        { "Deep One.wav", 44100.0, 1, 36 },
        { "Punch.aiff", 48000.0, 2, 40 },
        { "sub-boom.flac", 96000.0, 2, 33 },
        { "Tape Kick.ogg", 44100.0, 2, 38 },
        { "Kick 5.wav", 22050.0, 1, 43 },
    };
    juce::Array<juce::File> files;
    juce::StringArray sums;
    for (const auto& source : sources)
    {
        writeKick (original (source.name), source.rate, source.channels, source.note);
        files.add (original (source.name));
        sums.add (md5Of (files.getLast()));
    }
    // Modification times are taken after every file is written, so any later write by the import
    // would change them.
    juce::Array<juce::Time> times;
    for (const auto& file : files)
        times.add (file.getLastModificationTime());

    importAndWait (files);

    // Five supported files give no notice, no failure and exactly one generation holding all of
    // them.
    EXPECT_TRUE (notices.isEmpty()) << notices.joinIntoString ("; ");
    EXPECT_TRUE (failures.isEmpty()) << failures.joinIntoString ("; ");
    ASSERT_EQ (generations(), 1);
    const auto generation = dock->getActiveGeneration();
    EXPECT_TRUE (GenerationHistory::isImported (generation));
    const juce::File folder (generation.getProperty (Ids::targetDir).toString());
    // The generation's folder is one the persistence layer treats as its own download folder.
    EXPECT_TRUE (StatePersistence::isOwnDownloadFolder (folder));
    ASSERT_EQ (generation.getNumChildren(), 5);
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (sources[i].name);
        const auto sample = generation.getChild (i);
        const juce::File copy (sample.getProperty (Ids::filePath).toString());
        EXPECT_EQ (copy.getParentDirectory(), folder);
        // Every copy is WAV whatever its source format, while rate and channel count carry over,
        // as the reads below check.
        EXPECT_EQ (copy.getFileExtension(), ".wav");
        EXPECT_EQ (GenerationHistory::sampleDisplayName (sample), juce::File (sources[i].name).getFileNameWithoutExtension());
        // The root is the note writeKick settled on, e.g. 36 for Deep One and 33 for sub-boom.
        EXPECT_EQ ((int) sample.getProperty (Ids::sampleRootNoteMidi), sources[i].note);
        // An imported sample carries no metadata id.
        EXPECT_FALSE (sample.hasProperty (Ids::sampleMetadataId));
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        ASSERT_TRUE (IO::readSampleFileToBuffer (copy, audio, rate));
        EXPECT_EQ (rate, sources[i].rate);
        EXPECT_EQ (audio.getNumChannels(), sources[i].channels);
        // The originals: where they were, byte for byte, untouched.
        EXPECT_EQ (md5Of (files[i]), sums[i]);
        EXPECT_EQ (files[i].getLastModificationTime(), times[i]);
    }
    // A WAV comes in as it is.
    EXPECT_EQ (md5Of (juce::File (generation.getChild (0).getProperty (Ids::filePath).toString())), sums[0]);

    // The first kick is heard, at its own root, and named after its file for exports.
    EXPECT_EQ (state().getProperty (Ids::lastAuditionSource).toString(), GenerationHistory::kSourceGeneration);
    // The parameter holds a normalised value, so convertFrom0to1 turns it back into note 36 of the
    // first source.
    EXPECT_EQ (host->processor().parameters.getParameter ("sampleRootNoteMidi")->convertFrom0to1 (
                   host->processor().parameters.getParameter ("sampleRootNoteMidi")->getValue()),
               36.0f);
    // Exports of the selected sample are named after the source file without its extension.
    EXPECT_EQ (dock->getSelectedSampleBaseFileName(), "Deep One");
}

TEST_F (KickImportFlow, TheFirstFiveComeInAndTheRestAreNamed)
{
    juce::Array<juce::File> files;
    // Seven short files, all valid; only the first five fit in one generation.
    for (int i = 1; i <= 7; ++i)
    {
        files.add (original ("kick" + juce::String (i) + ".wav"));
        writeKick (files.getLast(), 44100.0, 1, 36, 0.3);
    }
    importAndWait (files);

    ASSERT_EQ (generations(), 1);
    EXPECT_EQ (dock->getActiveGeneration().getNumChildren(), 5);
    ASSERT_EQ (notices.size(), 1);
    // The single notice names the two left out and not the fifth, which came in.
    EXPECT_TRUE (notices[0].contains ("kick6.wav, kick7.wav")) << notices[0];
    EXPECT_FALSE (notices[0].contains ("kick5.wav")) << notices[0];
    EXPECT_TRUE (failures.isEmpty());
}

// Whatever is wrong with a file, it is refused with a reason and nothing changes.
TEST_F (KickImportFlow, BadFilesAreRefusedWithAReasonAndChangeNothing)
{
    const auto garbage = original ("broken.wav");
    // The file opens like a RIFF header but is text, so only reading it can reject it.
    garbage.replaceWithText ("RIFF but not really a wave file at all");
    original ("notes.txt").replaceWithText ("a kick? no.");
    // A folder with a .wav name, for the "not a file" case.
    original ("folder.wav").createDirectory();

    // What the engine cannot take, in proper WAV files.
    auto writeWav = [] (const juce::File& file, double rate, int channels, double seconds) {
        auto stream = file.createOutputStream();
        juce::WavAudioFormat wav;
        // ASSERT_NE inside the lambda returns from the lambda only, so a failed writer skips the
        // write while the test goes on.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> audio (channels, (int) (rate * seconds));
        audio.clear();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    };
    writeWav (original ("nine.wav"), 44100.0, 9, 0.2);
    // long.wav holds 61 s at 8000 Hz, 488000 frames; slow.wav is written at 4000 Hz.
    writeWav (original ("long.wav"), 8000.0, 1, 61.0);
    writeWav (original ("slow.wav"), 4000.0, 1, 0.5);

    struct Case
    {
        const char* name;
        const char* reason;
    };
    // missing.wav is never written, so it stands for a file that disappeared before the import.
    const Case cases[] = {
        { "broken.wav", "not audio" },          { "notes.txt", "not a WAV, AIFF, FLAC or Ogg file" },
        { "folder.wav", "not a file" },          { "missing.wav", "no longer there" },
        { "nine.wav", "too many channels" },     { "long.wav", "too long" },
        { "slow.wav", "unsupported sample rate" },
    };
    // Taken once before the loop: every refused import must leave the set of download folders
    // exactly as it was.
    const auto foldersBefore = downloadFolders();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cleared each round so the single notice and failure belong to this file.
        notices.clear();
        failures.clear();
        importAndWait ({ original (c.name) });
        EXPECT_EQ (generations(), 0);
        // Refusing the only file counts as one failed generation plus one notice of the form
        // "name: reason".
        EXPECT_EQ (failures.size(), 1);
        ASSERT_EQ (notices.size(), 1);
        EXPECT_TRUE (notices[0].contains (juce::String (c.name) + ": ")) << notices[0];
        EXPECT_TRUE (notices[0].contains (c.reason)) << notices[0];
        EXPECT_EQ (downloadFolders(), foldersBefore);
    }
    // The garbage file still holds its text, so refusing it did not touch it.
    EXPECT_EQ (garbage.loadFileAsString(), "RIFF but not really a wave file at all");

    // Among good kicks a bad one is named, and the good ones come in.
    notices.clear();
    failures.clear();
    writeKick (original ("good.wav"), 44100.0, 1, 36, 0.3);
    // The good file comes first and the bad one second. The bad one is still named in a notice,
    // but the import goes on with one sample and reports no failure.
    importAndWait ({ original ("good.wav"), garbage });
    ASSERT_EQ (generations(), 1);
    EXPECT_EQ (dock->getActiveGeneration().getNumChildren(), 1);
    ASSERT_EQ (notices.size(), 1);
    EXPECT_TRUE (notices[0].startsWith ("broken.wav: ")) << notices[0];
    EXPECT_TRUE (failures.isEmpty());
}

TEST_F (KickImportFlow, SavingAndRestoringBringsTheImportedGenerationBackWithItsCorrectedRoot)
{
    writeKick (original ("Alpha.wav"), 44100.0, 1, 36);
    writeKick (original ("Beta.flac"), 48000.0, 2, 40);
    importAndWait ({ original ("Alpha.wav"), original ("Beta.flac") });
    ASSERT_EQ (generations(), 1);
    const juce::File importFolder (dock->getActiveGeneration().getProperty (Ids::targetDir).toString());

    // The user hears the root as a semitone off and corrects it.
    host->setParameter ("sampleRootNoteMidi", 37.0f);
    // A non-root parameter is changed too, to check on the reopened engine that it survives the
    // save.
    host->setParameter ("driveMix", 0.5f);

    juce::MemoryBlock blob;
    host->processor().getStateInformation (blob);
    // The save cached the kicks; the import folder has done its job.
    EXPECT_FALSE (importFolder.exists());
    // The dock and host are destroyed before reopening, so the restore has only the blob to work
    // from.
    dock.reset();
    host.reset();

    FakeHost reopened;
    // The import folder is gone, so the restored kicks must be found under Config::instancesDir.
    reopened.processor().setStateInformation (blob.getData(), (int) blob.getSize());
    const auto generation = GenerationHistory::getActiveGeneration (reopened.processor().parameters.state);
    ASSERT_EQ (generation.getNumChildren(), 2);
    EXPECT_TRUE (GenerationHistory::isImported (generation));
    const char* names[] = { "Alpha", "Beta" };
    // Alpha, the selected sample, carries the corrected root 37, while Beta keeps the 40 it was
    // imported with.
    const int roots[] = { 37, 40 };
    for (int i = 0; i < 2; ++i)
    {
        const auto sample = generation.getChild (i);
        const juce::File file (sample.getProperty (Ids::filePath).toString());
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
        EXPECT_TRUE (file.isAChildOf (Config::instancesDir()));
        EXPECT_EQ (GenerationHistory::sampleDisplayName (sample), names[i]);
        EXPECT_EQ ((int) sample.getProperty (Ids::sampleRootNoteMidi), roots[i]);
    }
    // The 1e-4 tolerance allows for rounding in the normalised parameter round trip.
    EXPECT_NEAR (reopened.engine().getDspState().driveMix, 0.5f, 1.0e-4f);
    EXPECT_TRUE (original ("Alpha.wav").existsAsFile());
    EXPECT_TRUE (original ("Beta.flac").existsAsFile());
}

// No service id exists for a kick the user brought: its favourite is kept here only, says so,
// and never reaches the service, coming or going.
TEST_F (KickImportFlow, FavouritesOfImportedKicksStayLocal)
{
    const auto favorites = juce::File::createTempFile ("import-favorites");
    favorites.createDirectory();
    // Favourites go to a file inside a fresh temp folder, and both service calls are replaced by
    // counting stubs.
    FavoritesManager::setFavoritesFileOverrideForTests (favorites.getChildFile ("favorites.json"));
    std::atomic<int> serviceCalls { 0 };
    // Each stub counts its call and reports success, so any call at all shows up in serviceCalls,
    // which must stay 0.
    FavoritesManager::setCreateFavoriteApiOverrideForTests ([&] (const juce::String&) { return ++serviceCalls > 0; });
    FavoritesManager::setDeleteFavoriteApiOverrideForTests ([&] (const juce::String&) { return ++serviceCalls > 0; });

    writeKick (original ("My Kick.wav"), 44100.0, 1, 38);
    importAndWait ({ original ("My Kick.wav") });
    // The toggle completes asynchronously; the pump waits until the dock no longer has a toggle
    // pending.
    dock->toggleSelectedSampleFavorite();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! dock->isFavoriteTogglePending(); }));

    const auto list = FavoritesManager::loadFavorites();
    ASSERT_EQ (list.size(), 1);
    EXPECT_TRUE (list[0].localOnly);
    EXPECT_EQ (list[0].name, "My Kick");
    EXPECT_TRUE (list[0].kickId.isEmpty());
    EXPECT_EQ (list[0].file.getFileName(), "My Kick.wav");
    EXPECT_TRUE (list[0].file.existsAsFile());
    // readFavoritesArray exposes the stored JSON records, where the origin and mirror state are
    // written.
    const auto record = FavoritesManager::readFavoritesArray()[0];
    EXPECT_EQ (record["origin"].toString(), "imported");
    EXPECT_EQ (record["serviceMirror"].toString(), "skipped");
    EXPECT_FALSE (record.hasProperty ("kick_id"));
    // The root note travels with the favourite's sculpt settings.
    EXPECT_TRUE (record["dspSnapshot"].hasProperty ("sampleRootNoteMidi"));
    EXPECT_TRUE (dock->isSelectedSampleFavorited());

    // Toggling again removes the favourite, again without a service call.
    dock->toggleSelectedSampleFavorite();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! dock->isFavoriteTogglePending(); }));
    EXPECT_TRUE (FavoritesManager::loadFavorites().isEmpty());
    EXPECT_EQ (serviceCalls.load(), 0);

    // Overrides are cleared so later tests in the process use the normal favourites file and
    // service.
    FavoritesManager::clearCreateFavoriteApiOverrideForTests();
    FavoritesManager::clearDeleteFavoriteApiOverrideForTests();
    FavoritesManager::clearFavoritesFileOverrideForTests();
    favorites.deleteRecursively();
}
