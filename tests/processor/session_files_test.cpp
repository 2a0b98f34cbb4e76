/*
 * Checks when download folders of generations are deleted: as soon as their generation leaves the
 * history, when the processor closes unless a saved state refers to them, and at start-up by
 * SessionFiles::sweepStale for sessions whose process is gone. downloadedGeneration builds a
 * generation tree pointing at a new folder holding two WAV files, and generate appends it to the
 * processor's history the way a real generation is recorded. OtherProcess fakes a second process:
 * a lock file named with its mark is locked while that process "runs", and the folders and
 * archives it makes carry the same mark. Removals are awaited by pumping messages until a folder
 * is gone.
 */
#include "library/generation_history.h"
#include "processor/app_paths.h"
#include "processor/io_helpers.h"
#include "processor/session_files.h"
#include "processor/state_persistence.h"
#include "tests/support/fake_host.h"
#include "tests/support/message_pump.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
namespace Ids = GenerationHistory::Ids;

// A generation as GENERATE records it: two kicks unpacked into a folder of this process.
juce::ValueTree downloadedGeneration()
{
    // Each call makes a separate folder, so every generation's files can be removed independently
    // of the others.
    const auto folder = SessionFiles::create();
    juce::ValueTree generation (Ids::generation);
    generation.setProperty (Ids::targetDir, folder.getFullPathName(), nullptr);
    for (int i = 0; i < 2; ++i)
    {
        const auto file = folder.getChildFile ("kick_" + juce::String (i) + ".wav");
        IO::bufferToFile (testsignals::constant (1000 + i, 0.5f), 44100.0, file);
        juce::ValueTree sample (Ids::sample);
        sample.setProperty (Ids::filePath, file.getFullPathName(), nullptr);
        generation.appendChild (sample, nullptr);
    }
    return generation;
}

juce::File folderOf (const juce::ValueTree& generation)
{
    return juce::File (generation.getProperty (Ids::targetDir).toString());
}

void generate (ThumpforgeProcessor& p, const juce::ValueTree& generation)
{
    // The tests rely on this append dropping the generations after the active one and the oldest
    // one once the history is full.
    GenerationHistory::appendGeneration (GenerationHistory::prepareForAppend (p.parameters.state), generation);
}

// Another process's lock: held while the object lives, released (as by a kill) when it goes.
struct OtherProcess
{
    // A fresh mark per object, written into owner files and used in the lock and archive names,
    // ties each leftover to this fake process.
    juce::String mark = juce::Uuid().toString();
    juce::File lock = Config::tempDir().getChildFile (SessionFiles::kLockPrefix + mark);
    int fd = -1;

    explicit OtherProcess (bool running)
    {
        // With running, the exclusive flock holds until the descriptor closes; otherwise it is
        // closed at once, leaving an unlocked lock file as a killed process would.
        fd = ::open (lock.getFullPathName().toRawUTF8(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (running)
            ::flock (fd, LOCK_EX);
        else
            stop();
    }
    ~OtherProcess() { stop(); }
    // Closing releases the flock; resetting fd to -1 makes a second call, as from the destructor
    // after an explicit stop, do nothing.
    void stop()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    juce::File folder (bool kept) const
    {
        const auto f = Config::tempDir().getChildFile (juce::Uuid().toString());
        f.createDirectory();
        f.getChildFile (SessionFiles::kOwnerFileName).replaceWithText (mark);
        f.getChildFile ("kick.wav").replaceWithText ("RIFF");
        if (kept)
            f.getChildFile (SessionFiles::kKeptFileName).create();
        return f;
    }
    juce::File instanceFolder (bool withCache) const
    {
        const auto f = Config::instancesDir().getChildFile (juce::Uuid().toDashedString());
        f.createDirectory();
        f.getChildFile ("log").replaceWithText ("---- log start ----");
        f.getChildFile (SessionFiles::kOwnerFileName).replaceWithText (mark);
        // A cached sample under samples makes a dead instance's folder worth keeping, unlike one
        // holding only its log.
        if (withCache)
            f.getChildFile ("samples").getChildFile ("kick.wav").create();
        return f;
    }
    juce::File archive() const
    {
        // The mark sits between the prefix and the suffix, so the sweep can tell which process an
        // archive belongs to.
        const auto a = Config::tempDir().getChildFile (juce::String (SessionFiles::kArchivePrefix) + "_" + mark + "_temp1f2e3d.zip");
        a.replaceWithText ("PK");
        return a;
    }
};
} // namespace

TEST (SessionFiles, AGenerationThatLeavesTheHistoryTakesItsFolderAlong)
{
    FakeHost host;
    auto& p = host.processor();
    const auto first = downloadedGeneration();
    const auto second = downloadedGeneration();
    generate (p, first);
    generate (p, second);
    // Lets pending work run before checking that appending alone removed nothing.
    pumpMessagesFor (50);
    EXPECT_TRUE (folderOf (first).isDirectory() && folderOf (second).isDirectory());

    // Back to the first, then GENERATE again: the second leaves the history.
    p.parameters.state.getChildWithName (Ids::history).setProperty (Ids::activeGenerationIndex, 0, nullptr);
    const auto third = downloadedGeneration();
    generate (p, third);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! folderOf (second).exists(); }, 5000));
    EXPECT_TRUE (folderOf (first).isDirectory() && folderOf (third).isDirectory());

    // The oldest goes when the history is full.
    for (int i = 0; i < GenerationHistory::kMaxGenerations - 1; ++i)
        generate (p, downloadedGeneration());
    // After the branch the history holds first and third; adding kMaxGenerations - 1 more gives
    // kMaxGenerations + 1 entries, one over the limit, so only the oldest, first, must go.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! folderOf (first).exists(); }, 5000));
    EXPECT_TRUE (folderOf (third).isDirectory());
}

TEST (SessionFiles, ClosingRemovesEveryFolderExceptThoseAHostStateNames)
{
    juce::ValueTree active, earlier, later;
    {
        // Never saved: everything goes.
        FakeHost host;
        earlier = downloadedGeneration();
        active = downloadedGeneration();
        generate (host.processor(), earlier);
        generate (host.processor(), active);
    }
    // No state was ever saved, so closing deletes every folder the host used.
    EXPECT_FALSE (folderOf (earlier).exists());
    EXPECT_FALSE (folderOf (active).exists());

    juce::MemoryBlock blob;
    juce::String id;
    juce::Array<juce::File> downloads;
    {
        // Saved: the active generation now lives in the cache; the rest goes at close.
        FakeHost host;
        id = host.processor().getInstanceId();
        earlier = downloadedGeneration();
        active = downloadedGeneration();
        generate (host.processor(), earlier);
        generate (host.processor(), active);
        downloads = { folderOf (earlier), folderOf (active) };
        // The saved state covers earlier and active; later is appended afterwards and so is named
        // by no saved state.
        host.processor().getStateInformation (blob);
        later = downloadedGeneration();
        generate (host.processor(), later);
        downloads.add (folderOf (later));
    }
    for (const auto& folder : downloads)
        EXPECT_FALSE (folder.exists()) << folder.getFullPathName();
    const auto cache = StatePersistence::cacheFolderFor (id);
    // Exactly the two kicks of the active generation were copied into the instance cache;
    // earlier's were not.
    EXPECT_EQ (cache.findChildFiles (juce::File::findFiles, true, "*.wav").size(), 2);
    {
        // The saved project opens again with its kicks.
        FakeHost reopened;
        // The download folders are gone by now, so a non-default kick here can only have come from
        // the cache.
        reopened.processor().setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_GT (reopened.engine().getSampleDurationMs(), 0.0);
        EXPECT_FALSE (reopened.processor().isDefaultKickLoaded());
    }
    // The instance folder outlives its host, so the test removes it itself.
    Config::instancesDir().getChildFile (id).deleteRecursively();
}

TEST (SessionFiles, AFolderAProjectNamesStaysForEveryInstanceAndProcess)
{
    // A saved state that names a download folder (its copy into the cache failed, or a host
    // saved from another thread): neither the saving nor the restoring instance nor a later
    // start removes it.
    const auto generation = downloadedGeneration();
    const auto folder = folderOf (generation);
    // A state built by hand, with a new instance id and a history whose generation still points at
    // its download folder, so nothing was copied to a cache.
    juce::ValueTree state ("Parameters");
    state.setProperty ("instanceId", juce::Uuid().toDashedString(), nullptr);
    juce::ValueTree history (Ids::history);
    history.appendChild (generation.createCopy(), nullptr);
    state.appendChild (history, nullptr);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml(), blob);
    {
        FakeHost host;
        host.processor().setStateInformation (blob.getData(), (int) blob.getSize());
        generate (host.processor(), downloadedGeneration()); // the restored one is no longer active
        pumpMessagesFor (50);
        EXPECT_TRUE (folder.isDirectory());
    }
    // Closing marked the folder as kept rather than deleting it.
    EXPECT_TRUE (SessionFiles::isKeptForProjects (folder));
    EXPECT_TRUE (folder.getChildFile ("kick_0.wav").existsAsFile());
    // A start-up sweep must also spare it, since the kept marker outlives every process.
    SessionFiles::sweepStale();
    EXPECT_TRUE (folder.isDirectory());
    folder.deleteRecursively();
    Config::instancesDir().getChildFile (state.getProperty ("instanceId").toString()).deleteRecursively();
}

TEST (SessionFiles, StartSweepsWhatClosedSessionsLeftAndNothingInUse)
{
    // killed releases its lock during construction; running holds its lock until stop.
    OtherProcess killed (false), running (true);
    const auto killedFolder = killed.folder (false);
    const auto killedArchive = killed.archive();
    const auto killedButSaved = killed.folder (true);
    const auto runningFolder = running.folder (false);
    const auto runningArchive = running.archive();
    const auto killedInstance = killed.instanceFolder (false);
    const auto killedSavedInstance = killed.instanceFolder (true);
    const auto runningInstance = running.instanceFolder (false);
    const auto ownLive = SessionFiles::create();
    const auto unmarked = Config::tempDir().getChildFile (juce::Uuid().toString()); // an earlier version's
    unmarked.createDirectory();
    // Neither archive name carries a mark; the sweep has only the age to go by, so one is
    // backdated two hours and the other is left fresh.
    const auto oldArchive = Config::tempDir().getChildFile ("thumpforge_download_temp" + juce::Uuid().toString().substring (0, 8) + ".zip");
    const auto freshArchive = Config::tempDir().getChildFile ("thumpforge_download_temp" + juce::Uuid().toString().substring (0, 8) + ".zip");
    oldArchive.replaceWithText ("PK");
    oldArchive.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2));
    freshArchive.replaceWithText ("PK");

    SessionFiles::sweepStale();

    struct Case
    {
        const char* what;
        juce::File file;
        bool kept;
    };
    const Case cases[] = {
        { "folder of a killed session", killedFolder, false },
        { "archive of a download killed midway", killedArchive, false },
        { "folder of a killed session that a project names", killedButSaved, true },
        { "folder of a session running in another host", runningFolder, true },
        { "archive of a download running in another host", runningArchive, true },
        { "folder of this process", ownLive, true },
        { "unmarked folder of an earlier version", unmarked, true },
        { "earlier version's archive, two hours old", oldArchive, false },
        { "earlier version's archive being written", freshArchive, true },
        { "instance folder of a killed session, a log only", killedInstance, false },
        { "instance folder of a killed session with a saved cache", killedSavedInstance, true },
        { "instance folder of a session running in another host", runningInstance, true },
    };
    // The streamed text names the failing case, since all twelve are checked in one loop.
    for (const auto& c : cases)
        EXPECT_EQ (c.file.exists(), c.kept) << c.what;
    // The lock file of the dead process is removed by the sweep; the one still locked stays.
    EXPECT_FALSE (killed.lock.exists());
    EXPECT_TRUE (running.lock.exists());

    // Once the other host quits, its leftovers go at the next start.
    running.stop();
    SessionFiles::sweepStale();
    EXPECT_FALSE (runningFolder.exists());
    EXPECT_FALSE (runningArchive.exists());
    EXPECT_FALSE (runningInstance.exists());

    // Cleans up only what the sweeps kept; everything else has been removed already.
    for (const auto& f : { killedButSaved, ownLive, unmarked, freshArchive, killedSavedInstance })
        f.deleteRecursively();
}
