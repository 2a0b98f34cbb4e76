/*
 * Tests how the processor's saved state caches generation samples per instance, and how a restore
 * handles instance ids, missing files, legacy paths and forged input. Helpers build download
 * folders of constant-signal WAVs and wrap them as generation trees appended to the processor's
 * parameter state. They also convert between state blobs and value trees, so each test can inspect
 * what getStateInformation writes or forge what setStateInformation reads. Each test drives a
 * FakeHost's processor directly and reads the engine's loaded length back through engineLength to
 * learn which file a restore loaded. Several tests place files outside the instrument's folders
 * and check that they survive both the restore and a later save.
 */
#include "library/favorites.h"
#include "library/generation_history.h"
#include "processor/app_logger.h"
#include "processor/app_paths.h"
#include "processor/io_helpers.h"
#include "processor/state_persistence.h"
#include "tests/support/fake_host.h"
#include "tests/support/message_pump.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
namespace Ids = GenerationHistory::Ids;

// A download folder as the flow makes it: a UUID-named folder in the temp folder.
juce::File makeDownloadFolder (const std::vector<int>& lengths)
{
    // The fresh UUID keeps repeated runs apart. Files are named kick_0.wav, kick_1.wav and so on,
    // in the order of lengths. Each is a constant 0.5 signal at 44.1 kHz, so a length of 1000
    // gives a 1000-sample file that engineLength later reports as 1000.
    const auto folder = Config::tempDir().getChildFile (juce::Uuid().toString());
    folder.createDirectory();
    for (size_t i = 0; i < lengths.size(); ++i)
        IO::bufferToFile (testsignals::constant (lengths[i], 0.5f), 44100.0, folder.getChildFile ("kick_" + juce::String ((int) i) + ".wav"));
    return folder;
}

// Builds a generation tree whose targetDir is folder, with one sample child per WAV found there,
// numbered from 0 in the order findChildFiles returns them, and with the first sample selected.
juce::ValueTree makeGeneration (const juce::File& folder)
{
    juce::ValueTree generation (Ids::generation);
    generation.setProperty (Ids::targetDir, folder.getFullPathName(), nullptr);
    generation.setProperty (Ids::selectedIndex, 0, nullptr);
    int index = 0;
    // Non-recursive search: only WAVs directly in the folder become samples.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.wav"))
    {
        juce::ValueTree sample (Ids::sample);
        sample.setProperty (Ids::filePath, file.getFullPathName(), nullptr);
        sample.setProperty (Ids::index, index++, nullptr);
        generation.appendChild (sample, nullptr);
    }
    return generation;
}

void appendGeneration (ThumpforgeProcessor& p, const juce::ValueTree& generation)
{
    // prepareForAppend is given the processor's live state, and the generation goes into the
    // history child it returns, so the next getStateInformation call sees it.
    GenerationHistory::appendGeneration (GenerationHistory::prepareForAppend (p.parameters.state), generation);
}

juce::MemoryBlock save (ThumpforgeProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

juce::ValueTree treeOf (const juce::MemoryBlock& blob)
{
    // Returns an invalid tree when the blob does not parse as XML, so callers assert isValid
    // before reading children.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

juce::MemoryBlock blobOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock blob;
    // The inverse of treeOf. It lets tests hand the processor states it never saved itself.
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), blob);
    return blob;
}

int engineLength (FakeHost& host)
{
    // Converts the engine's loaded duration back to a sample count at 44.1 kHz. For example, 3000
    // samples last about 68.03 ms, and 68.03 × 44.1 rounds to 3000, so tests compare directly
    // against the lengths given to makeDownloadFolder.
    return (int) std::lround (host.engine().getSampleDurationMs() * 44.1);
}

// A folder outside the instrument's own folders, with a file in it that must survive.
struct Victim
{
    // Placed under the system temp folder rather than Config::tempDir, so it lies outside the
    // instrument's folders; the UUID keeps runs apart.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("victim-" + juce::Uuid().toString());
    juce::File file = folder.getChildFile ("precious.wav");
    Victim()
    {
        folder.createDirectory();
        // 1000 samples long: the length the forged-state test checks the engine never reports.
        IO::bufferToFile (testsignals::constant (1000, 0.5f), 44100.0, file);
    }
    // Runs on scope exit, including after a failed ASSERT returns from the test, so the folder
    // never outlives the test.
    ~Victim() { folder.deleteRecursively(); }
};
} // namespace

TEST (StatePersistence, SaveCachesTheActiveGenerationAndRestoreBringsItBack)
{
    FakeHost host;
    auto& p = host.processor();
    const auto folderA = makeDownloadFolder ({ 1000 });
    const auto folderB = makeDownloadFolder ({ 2000, 3000 });
    const auto folderC = makeDownloadFolder ({ 4000 });
    // folderB, the folder with two kicks, becomes history entry 1 and is made active below.
    for (const auto& f : { folderA, folderB, folderC })
        appendGeneration (p, makeGeneration (f));
    auto history = p.parameters.state.getChildWithName (Ids::history);
    // activeGenerationIndex 1 picks folderB and selectedIndex 1 picks its 3000-sample kick_1. A
    // reopened engine length of 3000 therefore proves that the selected sample came back, not the
    // first one.
    history.setProperty (Ids::activeGenerationIndex, 1, nullptr);
    auto active = history.getChild (1);
    active.setProperty (Ids::selectedIndex, 1, nullptr);
    // Set only so the test can check that the save leaves this flag out of the blob.
    p.parameters.state.setProperty (Ids::initialPreloadDone, true, nullptr);
    GenerationHistory::setLastAuditionState (p.parameters.state, "generation", active.getChild (1).getProperty (Ids::filePath));
    host.setParameter ("driveAmount", 3.0f); // captured into the heard sample on save

    const auto saved = treeOf (save (p));
    const auto cache = StatePersistence::cacheFolderFor (p.getInstanceId());
    ASSERT_TRUE (saved.isValid());
    // The blob holds only the active generation, re-indexed to 0. Its sample paths are rewritten
    // into a per-generation folder under this instance's cache.
    EXPECT_FALSE (saved.hasProperty (Ids::initialPreloadDone));
    const auto savedHistory = saved.getChildWithName (Ids::history);
    ASSERT_EQ (savedHistory.getNumChildren(), 1);
    EXPECT_EQ ((int) savedHistory.getProperty (Ids::activeGenerationIndex), 0);
    const auto savedGeneration = savedHistory.getChild (0);
    // Each generation has a folder of its own in the cache.
    const juce::File generationFolder (savedGeneration.getProperty (Ids::targetDir).toString());
    EXPECT_EQ (generationFolder.getParentDirectory(), cache);
    EXPECT_EQ (juce::File (savedGeneration.getChild (1).getProperty (Ids::filePath).toString()), generationFolder.getChildFile ("kick_1.wav"));
    // The selected sample carries a DspSnapshot child; the reopened engine's driveAmount of 3.0 is
    // checked against it below.
    EXPECT_TRUE (savedGeneration.getChild (1).getChildWithName ("DspSnapshot").isValid());
    EXPECT_EQ (juce::File (saved.getProperty (Ids::lastAuditionSamplePath).toString()), generationFolder.getChildFile ("kick_1.wav"));

    // The live tree follows the copies and keeps all three generations; the download folder goes.
    EXPECT_EQ (history.getNumChildren(), 3);
    // The live tree's paths are rewritten as well, so the next save finds its files already in the
    // cache.
    EXPECT_EQ (juce::File (active.getChild (0).getProperty (Ids::filePath).toString()), generationFolder.getChildFile ("kick_0.wav"));
    EXPECT_EQ (active.getProperty (Ids::targetDir).toString(), generationFolder.getFullPathName());
    // Only the active generation's download folder is removed; the inactive ones are left alone,
    // which is why the test deletes A and C itself at the end.
    EXPECT_FALSE (folderB.exists());
    EXPECT_TRUE (folderA.exists() && folderC.exists());

    // A second save copies nothing and deletes nothing of the generation.
    const auto again = treeOf (save (p));
    // Still just folderB's two cached kicks: the second save neither duplicated nor pruned them.
    EXPECT_EQ (generationFolder.findChildFiles (juce::File::findFiles, false).size(), 2);
    EXPECT_TRUE (again.getChildWithName (Ids::history).getChild (0).isEquivalentTo (savedGeneration));

    // A new host opens the saved tree, not the live one, as reopening the project would.
    FakeHost reopened;
    const auto blob = blobOf (saved);
    reopened.processor().setStateInformation (blob.getData(), (int) blob.getSize());
    // 3000 is kick_1's length. Both the parameter and the engine's DSP state must hold the
    // captured 3.0.
    EXPECT_EQ (engineLength (reopened), 3000);
    EXPECT_NEAR (reopened.processor().parameters.getRawParameterValue ("driveAmount")->load(), 3.0f, 1.0e-4f);
    EXPECT_NEAR (reopened.engine().getDspState().driveAmount, 3.0f, 1.0e-4f);

    for (const auto& f : { folderA, folderC })
        f.deleteRecursively();
}

TEST (StatePersistence, ACopyThatFailsKeepsTheOriginalAndItsPath)
{
    // A generation half cached by an earlier save: kick_0 is in its cache folder, kick_1 still
    // in the download folder, and a folder of kick_1's name blocks its copy.
    FakeHost host;
    auto& p = host.processor();
    // Two kicks, of 1000 and 2000 samples.
    const auto download = makeDownloadFolder ({ 1000, 2000 });
    auto generation = makeGeneration (download);
    const auto cache = StatePersistence::cacheFolderFor (p.getInstanceId());
    const auto generationFolder = cache.getChildFile (juce::Uuid().toString());
    // A non-empty directory named kick_1.wav sits where kick_1's copy would go, so copying kick_1
    // into the cache is expected to fail.
    ASSERT_TRUE (generationFolder.getChildFile ("kick_1.wav").createDirectory());
    generationFolder.getChildFile ("kick_1.wav").getChildFile ("x").replaceWithText ("x");
    ASSERT_TRUE (download.getChildFile ("kick_0.wav").copyFileTo (generationFolder.getChildFile ("kick_0.wav")));
    // Sample 0 already points into the cache folder and targetDir names it, so kick_1 is the only
    // copy this save has left to make.
    generation.getChild (0).setProperty (Ids::filePath, generationFolder.getChildFile ("kick_0.wav").getFullPathName(), nullptr);
    generation.setProperty (Ids::targetDir, generationFolder.getFullPathName(), nullptr);
    // Selects the kick whose copy will fail.
    generation.setProperty (Ids::selectedIndex, 1, nullptr);
    appendGeneration (p, generation);
    const auto original = download.getChildFile ("kick_1.wav");
    GenerationHistory::setLastAuditionState (p.parameters.state, "generation", original.getFullPathName());

    const auto saved = treeOf (save (p));
    const auto live = GenerationHistory::getActiveGeneration (p.parameters.state);
    // The blob and the live state must both keep kick_1's original download path, and the audition
    // path must keep pointing at that original.
    for (const auto& tree : { saved, p.parameters.state })
    {
        const auto sample = GenerationHistory::getActiveGeneration (tree).getChild (1);
        EXPECT_EQ (juce::File (sample.getProperty (Ids::filePath).toString()), original);
        EXPECT_EQ (juce::File (tree.getProperty (Ids::lastAuditionSamplePath).toString()), original);
    }
    ASSERT_TRUE (original.existsAsFile());

    // The kick still plays, from its original, now and in the reopened project.
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    // The original still reads as the 2000-sample kick.
    ASSERT_TRUE (IO::readSampleFileToBuffer (original, buffer, rate));
    EXPECT_EQ (buffer.getNumSamples(), 2000);
    FakeHost reopened;
    const auto blob = blobOf (saved);
    reopened.processor().setStateInformation (blob.getData(), (int) blob.getSize());
    // The reopened project loads the original, 2000 samples long.
    EXPECT_EQ (engineLength (reopened), 2000);

    // Once the copy can be made, the sample follows it; the original stays for the project
    // saved before, which still names it.
    generationFolder.getChildFile ("kick_1.wav").deleteRecursively();
    save (p);
    // live is a handle on the live active generation taken before this save, so it sees the path
    // rewritten to the new copy.
    EXPECT_EQ (juce::File (live.getChild (1).getProperty (Ids::filePath).toString()), generationFolder.getChildFile ("kick_1.wav"));
    EXPECT_TRUE (generationFolder.getChildFile ("kick_1.wav").existsAsFile());
    // The original stays because the blob saved earlier, saved, still names it.
    EXPECT_TRUE (original.existsAsFile());
    download.deleteRecursively();
}

TEST (StatePersistence, RestoreInAnotherProcessKeepsTheIdAndItsCache)
{
    // The blob's id is not live here (its instance is gone): the restored instance takes it.
    const auto id = juce::Uuid().toDashedString();
    const auto cache = StatePersistence::cacheFolderFor (id);
    // Files exist in this id's cache while no live instance uses that id.
    Config::createPrivateDirectory (cache);
    IO::bufferToFile (testsignals::constant (1500, 0.5f), 44100.0, cache.getChildFile ("k.wav"));
    // Parameters is the root tag the processor accepts; the forged-blob test shows another tag
    // being refused.
    juce::ValueTree tree ("Parameters");
    tree.setProperty ("instanceId", id, nullptr);
    auto history = GenerationHistory::prepareForAppend (tree);
    // makeGeneration runs on the cache folder itself, so k.wav is already cached and needs no
    // copy.
    GenerationHistory::appendGeneration (history, makeGeneration (cache));

    FakeHost host;
    // The id the host generated on construction, before the restore.
    const auto generated = host.processor().getInstanceId();
    const auto blob = blobOf (tree);
    host.processor().setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (host.processor().getInstanceId(), id);
    // Once the instance takes the blob's id, the instance folder made for the generated id is
    // expected to be gone.
    EXPECT_FALSE (Config::instancesDir().getChildFile (generated).exists()); // made in this run, now unused
    // k.wav's 1500 samples.
    EXPECT_EQ (engineLength (host), 1500);
}

TEST (StatePersistence, DuplicatedTrackGetsItsOwnIdentityAndCache)
{
    FakeHost original;
    const auto folder = makeDownloadFolder ({ 1200, 1300 });
    appendGeneration (original.processor(), makeGeneration (folder));
    // This save copies both kicks into the original's cache, hence the count of 2.
    const auto blob = save (original.processor());
    const auto originalCache = StatePersistence::cacheFolderFor (original.processor().getInstanceId());
    ASSERT_EQ (originalCache.findChildFiles (juce::File::findFiles, true).size(), 2);

    FakeHost duplicate;
    // Restored while the original host is still alive with the same id, so the duplicate must take
    // a new id.
    duplicate.processor().setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_NE (duplicate.processor().getInstanceId(), original.processor().getInstanceId());
    EXPECT_EQ (engineLength (duplicate), 1200);
    const auto dupCache = StatePersistence::cacheFolderFor (duplicate.processor().getInstanceId());
    const auto sample = GenerationHistory::getActiveGeneration (duplicate.processor().parameters.state).getChild (0);
    // The restore puts the duplicate's samples under its own cache folder instead of sharing the
    // original's files.
    EXPECT_EQ (juce::File (sample.getProperty (Ids::filePath).toString()).getParentDirectory(), dupCache);

    // Saving the duplicate (with a generation of its own) never prunes the original's cache,
    // nor its own copies of the generation it restored (still in its history).
    const auto other = makeDownloadFolder ({ 900 });
    appendGeneration (duplicate.processor(), makeGeneration (other));
    // The duplicate's history now holds the restored generation and the new active one.
    save (duplicate.processor());
    EXPECT_EQ (originalCache.findChildFiles (juce::File::findFiles, true).size(), 2);
    // Two restored copies plus the 900-sample kick of the new active generation make three.
    EXPECT_EQ (dupCache.findChildFiles (juce::File::findFiles, true).size(), 3);
}

TEST (StatePersistence, HostileBlobNeitherReadsNorDeletesOutside)
{
    Victim victim;
    FakeHost host;
    const auto id = host.processor().getInstanceId();
    const auto ownCache = StatePersistence::cacheFolderFor (id);
    Config::createPrivateDirectory (ownCache);
    const auto mine = ownCache.getChildFile ("mine.wav").getFullPathName();
    IO::bufferToFile (testsignals::constant (1100, 0.5f), 44100.0, juce::File (mine));
    // The text begins with the instances folder's path, but its 24 parent steps lead out of that
    // folder before the victim's absolute path is appended.
    const auto climbing = Config::instancesDir().getFullPathName() + juce::String::repeatedString ("/..", 24) + victim.file.getFullPathName();

    // Each case forges one state: an instance id, one generation with a single sample, the last
    // audition, and optionally an orphaned source path that a restore may delete.
    struct Case
    {
        const char* name;
        const char* source; // the audition the project last heard
        juce::String instanceId;
        juce::String targetDir;
        juce::String samplePath;
        juce::String lastPath; // what it heard
        // Empty means the case sets no orphan property at all.
        juce::String orphan;
    };
    // mine is a real file in this host's own cache, so cases that use it pair a bad folder or
    // audition path with a good sample.
    const Case cases[] = {
        { "paths into a victim folder", "generation", "../../victim", victim.folder.getFullPathName(), victim.file.getFullPathName(),
          victim.file.getFullPathName(), victim.file.getFullPathName() },
        { "target is the temp folder itself", "generation", id, Config::tempDir().getFullPathName(), mine, mine,
          victim.file.getFullPathName() },
        { "target is the drag-out folder", "generation", id, Config::dragOutDir().getFullPathName(), mine, mine, {} },
        { "target is the victim, sample is ours", "generation", id, victim.folder.getFullPathName(), mine, mine, {} },
        { "heard a favourite in a victim folder", "favorite", id, ownCache.getFullPathName(), mine, victim.file.getFullPathName(), {} },
        { "heard a favourite, every path outside", "favorite", "../../victim", victim.folder.getFullPathName(),
          victim.file.getFullPathName(), victim.file.getFullPathName(), victim.file.getFullPathName() },
        { "heard a favourite through a path that climbs out", "favorite", id, ownCache.getFullPathName(), mine, climbing, {} },
        { "heard a generation sample through a path that climbs out", "generation", id, ownCache.getFullPathName(), climbing, climbing, {} },
    };
    // A file directly in the temp folder, which disappears if a restore or save empties
    // Config::tempDir.
    const auto sentinel = Config::tempDir().getChildFile ("sentinel.txt");
    sentinel.replaceWithText ("keep");
    // Created before the loop so that the isDirectory check on it is meaningful in every case.
    Config::createPrivateDirectory (Config::dragOutDir());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::ValueTree tree ("Parameters");
        tree.setProperty ("instanceId", c.instanceId, nullptr);
        tree.setProperty (Ids::lastAuditionSource, c.source, nullptr);
        tree.setProperty (Ids::lastAuditionSamplePath, c.lastPath, nullptr);
        juce::ValueTree generation (Ids::generation);
        generation.setProperty (Ids::targetDir, c.targetDir, nullptr);
        if (c.orphan.isNotEmpty())
            generation.setProperty (Ids::favoriteSculptOrphanedSourcePath, c.orphan, nullptr);
        juce::ValueTree sample (Ids::sample);
        sample.setProperty (Ids::filePath, c.samplePath, nullptr);
        generation.appendChild (sample, nullptr);
        // prepareForAppend creates the history child inside the forged tree.
        GenerationHistory::appendGeneration (GenerationHistory::prepareForAppend (tree), generation);

        // Preloads 777 samples, so the check below can tell whether the restore loaded the
        // victim's 1000-sample file instead.
        host.engine().loadSample (testsignals::constant (777, 0.5f), 44100.0, false);
        const auto blob = blobOf (tree);
        host.processor().setStateInformation (blob.getData(), (int) blob.getSize());
        // A bad id such as ../../victim must be replaced with a well-formed one rather than used
        // to build folder paths.
        EXPECT_TRUE (StatePersistence::isInstanceId (host.processor().getInstanceId()));
        // The sample outside is never read into the engine.
        EXPECT_NE (engineLength (host), 1000);
        const auto heard = host.processor().parameters.state.getProperty (Ids::lastAuditionSamplePath).toString();
        // The restored audition path may be cleared or replaced, but it must not name the victim.
        EXPECT_FALSE (heard.isNotEmpty() && juce::File (heard) == victim.file) << heard;
        // The save runs caching and pruning on the forged state, the step in which files get
        // deleted.
        save (host.processor());

        EXPECT_TRUE (victim.file.existsAsFile());
        EXPECT_TRUE (sentinel.existsAsFile());
        EXPECT_TRUE (Config::dragOutDir().isDirectory());
        EXPECT_TRUE (Config::tempDir().isDirectory());
    }
    sentinel.deleteFile();
}

TEST (StatePersistence, RestoreWithoutCachedFilesKeepsParametersOnly)
{
    FakeHost host;
    const auto folder = makeDownloadFolder ({ 1000 });
    appendGeneration (host.processor(), makeGeneration (folder));
    host.setParameter ("compressorMakeup", 6.0f);
    const auto blob = save (host.processor());
    // Deletes the cache that the blob's sample paths point into.
    StatePersistence::cacheFolderFor (host.processor().getInstanceId()).deleteRecursively();

    FakeHost reopened;
    reopened.processor().setStateInformation (blob.getData(), (int) blob.getSize());
    // With its samples gone, the history is dropped while the parameters still restore.
    EXPECT_FALSE (reopened.processor().parameters.state.getChildWithName (Ids::history).isValid());
    EXPECT_NEAR (reopened.processor().parameters.getRawParameterValue ("compressorMakeup")->load(), 6.0f, 1.0e-4f);
    EXPECT_EQ (reopened.engine().getStoredSampleRate(), 44100.0);

    // Not a state of ours, or not a state at all: nothing changes.
    const juce::String junk ("not a blob");
    // Plain text with no blob header.
    reopened.processor().setStateInformation (junk.toRawUTF8(), (int) junk.getNumBytesAsUTF8());
    EXPECT_NEAR (reopened.processor().parameters.getRawParameterValue ("compressorMakeup")->load(), 6.0f, 1.0e-4f);
}

TEST (StatePersistence, AnUncreatableCacheStillSavesTheState)
{
    FakeHost host;
    const auto folder = makeDownloadFolder ({ 1000 });
    appendGeneration (host.processor(), makeGeneration (folder));
    // The second generation becomes the active one; its kick_0 is 500 samples long.
    appendGeneration (host.processor(), makeGeneration (makeDownloadFolder ({ 500 })));
    const auto cache = StatePersistence::cacheFolderFor (host.processor().getInstanceId());
    cache.getParentDirectory().createDirectory();
    // A file at the cache path keeps the cache folder from being created.
    cache.replaceWithText ("a file where the cache folder should be");

    const auto saved = treeOf (save (host.processor()));
    ASSERT_TRUE (saved.isValid());
    const auto history = saved.getChildWithName (Ids::history);
    ASSERT_EQ (history.getNumChildren(), 1);
    // Caching fails, so the saved sample keeps its download path, which still ends in kick_0.wav.
    EXPECT_EQ (history.getChild (0).getChild (0).getProperty (Ids::filePath).toString().contains ("kick_0.wav"), true);
    folder.deleteRecursively();
}

TEST (StatePersistence, SavingFromAnotherThreadWhileTheHistoryChanges)
{
    FakeHost host;
    auto& p = host.processor();
    appendGeneration (p, makeGeneration (makeDownloadFolder ({ 800, 900 })));

    std::atomic<int> good { 0 };
    std::atomic<bool> finished { false };
    // A host-side thread saves 20 times while the message thread keeps editing the same tree.
    std::thread hostThread ([&] {
        for (int i = 0; i < 20; ++i)
        {
            juce::MemoryBlock blob;
            p.getStateInformation (blob);
            // Every snapshot must hold exactly one generation; an empty or malformed snapshot
            // fails to count.
            if (treeOf (blob).getChildWithName (Ids::history).getNumChildren() == 1)
                ++good;
        }
        finished = true;
    });
    int edits = 0;
    // Edits toggle selectedIndex between 1 and 0. Every seventh edit up to 98 also appends a new
    // active generation, 14 at most, so the saves race with both property changes and history
    // growth.
    pumpMessagesUntil ([&] {
        auto generation = GenerationHistory::getActiveGeneration (p.parameters.state);
        generation.setProperty (Ids::selectedIndex, ++edits % 2, nullptr);
        if (edits % 7 == 0 && edits < 100)
            appendGeneration (p, makeGeneration (makeDownloadFolder ({ 700 })));
        return finished.load();
    }, 60000);
    // Joined before good is read. The lambda stops once finished is set.
    hostThread.join();
    EXPECT_EQ (good.load(), 20);
}

TEST (StatePersistence, ReadsRefuseWhatNoKickIs)
{
    // createTempFile returns a unique name that does not exist yet; it is made a folder here.
    const auto folder = juce::File::createTempFile ("reads");
    folder.createDirectory();
    struct Case
    {
        const char* name;
        int channels;
        int length;
        double rate;
        bool ok;
        const char* error;
    };
    // Up to eight channels pass and nine fail. 61 × 8000 = 488000 samples at 8 kHz is 61 seconds,
    // which is refused as too long.
    const Case cases[] = {
        { "stereo kick", 2, 4410, 44100.0, true, "" },
        { "eight channels", 8, 100, 44100.0, true, "" },
        { "nine channels", 9, 100, 44100.0, false, "too many channels" },
        { "61 seconds", 1, 61 * 8000, 8000.0, false, "too long" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> source (c.channels, c.length);
        // Silence is enough, since only channel count, length and rate are checked.
        source.clear();
        const auto file = folder.getChildFile (juce::String (c.name) + ".wav");
        ASSERT_TRUE (IO::bufferToFile (source, c.rate, file));
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        juce::String error;
        EXPECT_EQ (IO::readSampleFileToBuffer (file, buffer, rate, &error), c.ok);
        // Passing cases expect an empty prefix, which every string starts with, so only failing
        // cases constrain the message.
        EXPECT_TRUE (error.startsWith (c.error)) << error;
        if (c.ok)
        {
            EXPECT_EQ (buffer.getNumChannels(), c.channels);
            EXPECT_EQ (buffer.getNumSamples(), c.length);
            EXPECT_EQ (rate, c.rate);
        }
    }
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    juce::String error;
    const auto text = folder.getChildFile ("text.wav");
    // Text saved under a .wav name fails at opening, with this exact message.
    text.replaceWithText ("hello");
    EXPECT_FALSE (IO::readSampleFileToBuffer (text, buffer, rate, &error));
    EXPECT_EQ (error, "failed to open file");
    folder.deleteRecursively();
}

TEST (StatePersistence, ProjectsSavedBeforeTheMoveFindTheirCachedSamples)
{
    // The cache of an earlier version, moved over by the one-time migration.
    const auto id = juce::Uuid().toDashedString();
    const auto cache = StatePersistence::cacheFolderFor (id);
    ASSERT_TRUE (cache.createDirectory());
    ASSERT_TRUE (IO::bufferToFile (testsignals::constant (1000, 0.5f), 44100.0, cache.getChildFile ("kick_0.wav")));
    // The path a project saved under the earlier layout recorded: legacy app data, then instances,
    // the id and samples.
    const auto legacyCache = Config::legacyAppDataDir().getChildFile ("instances").getChildFile (id).getChildFile ("samples");

    // Built by hand, with the history appended directly rather than through prepareForAppend.
    juce::ValueTree state ("Parameters");
    state.setProperty ("instanceId", id, nullptr);
    state.setProperty (Ids::lastAuditionSource, GenerationHistory::kSourceGeneration, nullptr);
    state.setProperty (Ids::lastAuditionSamplePath, legacyCache.getChildFile ("kick_0.wav").getFullPathName(), nullptr);
    juce::ValueTree history (Ids::history);
    juce::ValueTree generation (Ids::generation);
    generation.setProperty (Ids::targetDir, legacyCache.getFullPathName(), nullptr);
    juce::ValueTree sample (Ids::sample);
    sample.setProperty (Ids::filePath, legacyCache.getChildFile ("kick_0.wav").getFullPathName(), nullptr);
    generation.appendChild (sample, nullptr);
    history.appendChild (generation, nullptr);
    state.appendChild (history, nullptr);

    FakeHost host;
    const auto blob = blobOf (state);
    host.processor().setStateInformation (blob.getData(), (int) blob.getSize());
    const auto restored = GenerationHistory::getActiveGeneration (host.processor().parameters.state);
    ASSERT_TRUE (restored.isValid());
    // The restore maps the legacy path to the same file name in the current cache folder.
    EXPECT_EQ (restored.getChild (0).getProperty (Ids::filePath).toString(), cache.getChildFile ("kick_0.wav").getFullPathName());
    // The default kick is not loaded; the engine holds the cached 1000-sample kick instead.
    EXPECT_FALSE (host.processor().isDefaultKickLoaded());
    EXPECT_EQ (engineLength (host), 1000);
    // Removes the instance folder above the cache, not just the cache.
    cache.getParentDirectory().deleteRecursively();
}

TEST (StatePersistence, HostileStateBlobsAreRefusedWithALogLineAndChangeNothing)
{
    FakeHost host;
    host.setParameter ("compressorMakeup", 6.0f);
    const auto id = host.processor().getInstanceId();
    // Writes a header word, then a declared length that may disagree with the text, then the text
    // bytes and a terminating zero. Each case can therefore set the length field and the content
    // independently.
    auto blobOfText = [] (const std::string& text, juce::uint32 declared) {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) declared);
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    // The opening tag carries this instance's own id, then 60000 unclosed a elements follow, so
    // any refusal has to come from the depth.
    std::string deep = "<Parameters instanceId=\"" + id.toStdString() + "\">";
    for (int i = 0; i < 60000; ++i)
        deep += "<a>";
    // A well-formed state, cut here to its first 20 characters.
    const std::string honest = "<Parameters instanceId=\"" + id.toStdString() + "\"/>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
        const char* reason;
    };
    const Case cases[] = {
        // The host crashed opening this project: the parser recursed once per level.
        { "60,000 nested elements", blobOfText (deep, (juce::uint32) deep.size()), "nested too deeply" },
        { "invalid UTF-8", blobOfText ("<Parameters name=\"\xC0\xAF\"/>", 24), "not valid UTF-8" },
        { "length beyond the blob", blobOfText (honest.substr (0, 20), 0xFFFFFFF0u), "" },
        { "someone else's tag", blobOfText ("<Other/>", 8), "not a state of this instrument" },
        { "not a blob", juce::MemoryBlock ("junk that is long enough", 24), "not a state of this instrument" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The log file of this instance. Its size is read before each restore so that only the
        // lines the restore added are checked.
        const auto log = Config::instancesDir().getChildFile (id).getChildFile ("log");
        const auto before = log.getSize();
        host.processor().setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        // A refused blob leaves the id and the parameters as they were.
        EXPECT_EQ (host.processor().getInstanceId(), id);
        EXPECT_NEAR (host.processor().parameters.getRawParameterValue ("compressorMakeup")->load(), 6.0f, 1.0e-4f);
        const auto added = log.loadFileAsString().substring ((int) before);
        EXPECT_TRUE (added.contains ("state refused") && added.contains (c.reason)) << added;
    }
    // The instrument keeps working: an honest state still restores.
    const auto blob = save (host.processor());
    host.setParameter ("compressorMakeup", 0.0f);
    host.processor().setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_NEAR (host.processor().parameters.getRawParameterValue ("compressorMakeup")->load(), 6.0f, 1.0e-4f);
}

TEST (StatePersistence, AStateNeverMakesTheInstrumentDeleteAFileByNamingIt)
{
    const auto folder = juce::File::createTempFile ("state-favorites");
    folder.createDirectory();
    const auto list = folder.getChildFile ("favorites.json");
    // Redirects the favourites list to a file in this test's folder; the override is cleared at
    // the end.
    FavoritesManager::setFavoritesFileOverrideForTests (list);
    const auto used = folder.getChildFile ("used.wav"), unused = folder.getChildFile ("unused.wav");
    for (const auto& f : { used, unused })
        IO::bufferToFile (testsignals::constant (100, 0.5f), 44100.0, f);
    const auto thumb = folder.getChildFile ("f1_thumb.png");
    thumb.replaceWithText ("png");
    // The var built from record holds it by reference count.
    auto* record = new juce::DynamicObject();
    record->setProperty ("id", "f1");
    record->setProperty ("file", used.getFullPathName());
    // One favourite, f1, whose file is used.wav; thumb follows the f1_ naming.
    ASSERT_TRUE (FavoritesManager::writeFavoritesArray ({ juce::var (record) }));
    const auto lock = folder.getChildFile (".favorites.lock");

    FakeHost host;
    const auto id = host.processor().getInstanceId();
    struct Case
    {
        const char* what;
        juce::File named;
        bool deleted;
    };
    // Only unused.wav, which sits beside the list but is named by no record, may be deleted. The
    // list, its lock, f1's thumbnail and f1's sample must all stay.
    const Case cases[] = {
        { "the list", list, false },
        { "its lock", lock, false },
        { "a thumbnail", thumb, false },
        { "a favourite's sample", used, false },
        { "a sample no favourite uses", unused, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.named.existsAsFile());
        // The active generation's samples are gone, so the restore cleans up after it.
        juce::ValueTree tree ("Parameters");
        tree.setProperty ("instanceId", id, nullptr);
        juce::ValueTree generation (Ids::generation);
        // The state names c.named as the orphaned source to clean up.
        generation.setProperty (Ids::favoriteSculptOrphanedSourcePath, c.named.getFullPathName(), nullptr);
        juce::ValueTree sample (Ids::sample);
        // The sample names a missing file in this instance's cache, so the restore treats the
        // generation's samples as gone.
        sample.setProperty (Ids::filePath, StatePersistence::cacheFolderFor (id).getChildFile ("gone.wav").getFullPathName(), nullptr);
        generation.appendChild (sample, nullptr);
        GenerationHistory::appendGeneration (GenerationHistory::prepareForAppend (tree), generation);
        const auto blob = blobOf (tree);
        host.processor().setStateInformation (blob.getData(), (int) blob.getSize());
        // The file must still exist exactly when the case does not expect it deleted.
        EXPECT_NE (c.named.existsAsFile(), c.deleted);
        // The favourites list still holds its single record after every case.
        EXPECT_EQ (FavoritesManager::loadFavorites().size(), 1);
    }
    FavoritesManager::clearFavoritesFileOverrideForTests();
    folder.deleteRecursively();
}

TEST (StatePersistence, LinkedInstanceFoldersAndLogsAreNeverFollowed)
{
    const auto victim = juce::File::createTempFile ("victim");
    victim.createDirectory();
    const auto precious = victim.getChildFile ("precious.txt");
    precious.replaceWithText ("keep");

    // samples as a link: saving used to empty the linked folder of every other file.
    FakeHost host;
    appendGeneration (host.processor(), makeGeneration (makeDownloadFolder ({ 1000 })));
    const auto samples = StatePersistence::cacheFolderFor (host.processor().getInstanceId());
    // Removes the real cache and puts a link to victim in its place, inside a freshly created
    // private parent.
    samples.deleteRecursively();
    Config::createPrivateDirectory (samples.getParentDirectory());
    ASSERT_TRUE (victim.createSymbolicLink (samples, true));
    const auto blob = save (host.processor());
    EXPECT_TRUE (precious.existsAsFile());
    // victim still holds only precious.txt: the save neither deleted it nor copied kicks into the
    // linked folder.
    EXPECT_EQ (victim.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_TRUE (treeOf (blob).getChildWithName (Ids::history).isValid()); // still saved, uncached
    // deleteFile on the link removes the link, not the folder it points to.
    samples.deleteFile();

    // log as a link: nothing is appended to the linked file.
    const auto id = juce::Uuid().toDashedString();
    const auto folder = Config::instancesDir().getChildFile (id);
    Config::createPrivateDirectory (folder);
    ASSERT_TRUE (precious.createSymbolicLink (folder.getChildFile ("log"), true));
    // init, log and shutdown give a full logger lifetime on that id.
    AppLogger::init (id, LogLevel::INFO);
    AppLogger::log (LogLevel::INFO, "not for the linked file");
    AppLogger::shutdown (id);
    EXPECT_EQ (precious.loadFileAsString(), "keep");
    // false means links are not followed, so precious.txt survives until victim itself is removed.
    folder.deleteRecursively (false);
    victim.deleteRecursively();
}
