/*
 * Tests how FavoritesManager keeps favourites: a JSON list file, a copy of each sample and an
 * optional thumbnail, all in one favourites folder. The service's create and delete calls are
 * answered by hooks that record each argument and reply according to serviceAccepts. The fixture
 * points the list file at a new temp folder in SetUp and clears every override in TearDown. The
 * create and remove helpers start an asynchronous call and pump the message loop until its
 * completion runs, checking that the completion arrives on the message thread. Later tests cover
 * deletions leaving outside files alone, damaged lists, concurrent edits, a child process killed
 * while writing, and service calls that block.
 */
#include "api/client.h"
#include "library/favorites.h"
#include "processor/io_helpers.h"
#include "tests/support/message_pump.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <sys/wait.h>
#include <thread>

namespace
{
// Completions touch the interface: they must never run on the worker.
bool onMessageThread()
{
    return juce::MessageManager::getInstance()->isThisTheMessageThread();
}

// A favourites folder of its own, with the service calls answered by hooks.
struct FavoritesTest : ::testing::Test
{
    // createTempFile only picks a unique name; SetUp makes it a directory, and TearDown removes it
    // with the list, copies and thumbnails inside.
    juce::File folder = juce::File::createTempFile ("favorites");
    juce::File file = folder.getChildFile ("favorites.json");
    // The stem kick_7 matters: a favourite created with no kick id takes this stem as its kick id,
    // as the first test checks.
    juce::File source = juce::File::createTempFile ("source").getChildFile ("kick_7.wav");
    Client client { "http://127.0.0.1:9/api/" };
    // Atomic because the test flips it on the main thread while the hooks read it on whichever
    // thread makes the service call.
    std::atomic<bool> serviceAccepts { true };
    juce::StringArray created, deleted;
    // Guards created and deleted, which the hooks append to from the calling thread while
    // concurrent creations may be running.
    std::mutex callsMutex;

    void SetUp() override
    {
        folder.createDirectory();
        // The overrides are set through static functions, so they stay in force after the test
        // unless TearDown clears them.
        FavoritesManager::setFavoritesFileOverrideForTests (file);
        // Each hook records the kick id or favourite id it was asked about and answers with the
        // current serviceAccepts, so a test can make the service refuse at any point.
        FavoritesManager::setCreateFavoriteApiOverrideForTests ([this] (const juce::String& kick) {
            const std::lock_guard<std::mutex> lock (callsMutex);
            created.add (kick);
            return serviceAccepts.load();
        });
        FavoritesManager::setDeleteFavoriteApiOverrideForTests ([this] (const juce::String& id) {
            const std::lock_guard<std::mutex> lock (callsMutex);
            deleted.add (id);
            return serviceAccepts.load();
        });
        // Writes 500 samples of constant 0.5 at 44100 Hz as the WAV that createFavorite copies
        // into the folder.
        IO::bufferToFile (testsignals::constant (500, 0.5f), 44100.0, source);
    }

    void TearDown() override
    {
        // Clearing every override keeps later tests, including those without this fixture, from
        // writing to a deleted folder or reaching these hooks.
        FavoritesManager::clearFavoritesFileOverrideForTests();
        FavoritesManager::clearCreateFavoriteApiOverrideForTests();
        FavoritesManager::clearDeleteFavoriteApiOverrideForTests();
        folder.deleteRecursively();
        source.getParentDirectory().deleteRecursively();
    }

    // Creates a favourite from source with a fixed snapshot of {"driveMix":0.25} and a sphere
    // twist of 0.25. It returns the new id, or "failed" when the completion reports failure.
    juce::String create (const juce::var& query, const juce::String& kickId = {}, const juce::String& name = {},
                         const juce::Image& thumbnail = {})
    {
        bool done = false;
        juce::String result;
        FavoritesManager::createFavorite (source, query, juce::JSON::parse (R"({"driveMix":0.25})"), client, thumbnail, kickId, name,
                                          0.25f, [&] (bool ok, juce::String id) {
                                              EXPECT_TRUE (onMessageThread());
                                              done = true;
                                              result = ok ? id : juce::String ("failed");
                                          });
        // The completion is delivered through the message loop, so the helper pumps it here; done
        // and result are captured by reference and read only after this wait.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return done; }));
        return result;
    }

    // Deletes by id and returns the completion's result; keepFile is passed through unchanged.
    bool remove (const juce::String& id, bool keepFile = false)
    {
        bool done = false, result = false;
        FavoritesManager::deleteFavorite (id, client, keepFile, [&] (bool ok) {
            EXPECT_TRUE (onMessageThread());
            done = true;
            result = ok;
        });
        EXPECT_TRUE (pumpMessagesUntil ([&] { return done; }));
        return result;
    }
};

// Query shared by most tests; its genre, subgenre, dynamics, decay and texture are what the copied
// file is named after.
juce::var techno()
{
    return juce::JSON::parse (R"({"genre":"Techno","subgenre":["909"],"body":0.7,"dynamics":["Punchy"],"texture":["Clean"],"decay":["Short"]})");
}
} // namespace

TEST_F (FavoritesTest, CreateWritesTheRecordFileAndThumbnail)
{
    juce::Image thumb (juce::Image::ARGB, 8, 8, true);
    // The padded kick id and name show that both are trimmed before they are stored and sent to
    // the service.
    const auto id = create (techno(), " svc-1 ", " My Kick ", thumb);
    ASSERT_TRUE (FavoritesManager::isPlainId (id));
    // A second creation with no kick id, name or picture: it gets a "(1)" file name, a name equal
    // to that stem and no thumbnail.
    const auto second = create (techno());
    EXPECT_EQ (created, juce::StringArray ({ "svc-1", "kick_7" })); // an empty kick id comes from the file name

    const auto text = file.loadFileAsString();
    // The list is written with CRLF line endings and starts with "[" followed by CRLF; the next
    // check finds no LF that is not part of a CRLF.
    EXPECT_TRUE (text.startsWith ("[\r\n")) << "multi-line JUCE layout, no byte-order mark";
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    const auto favorites = FavoritesManager::loadFavorites();
    ASSERT_EQ (favorites.size(), 2);
    const auto& f = favorites.getReference (0);
    EXPECT_EQ (f.id, id);
    // The copy is named genre_subgenre_dynamics_decay_texture, giving
    // Techno_909_Punchy_Short_Clean.wav for this query.
    EXPECT_EQ (f.file, folder.getChildFile ("Techno_909_Punchy_Short_Clean.wav"));
    EXPECT_EQ (favorites.getReference (1).file.getFileName(), "Techno_909_Punchy_Short_Clean(1).wav");
    EXPECT_EQ (f.name, "My Kick");
    EXPECT_EQ (favorites.getReference (1).name, "Techno_909_Punchy_Short_Clean(1)");
    EXPECT_EQ (f.kickId, "svc-1");
    EXPECT_EQ (f.genre, "Techno");
    EXPECT_EQ (f.subGenres, juce::StringArray ({ "909" }));
    EXPECT_DOUBLE_EQ (f.body, 0.7);
    EXPECT_EQ ((double) f.dspSnapshot["driveMix"], 0.25);
    EXPECT_FLOAT_EQ (f.sphereTwist, 0.25f);
    EXPECT_TRUE (FavoritesManager::thumbnailFileFor (id).existsAsFile());
    EXPECT_FALSE (FavoritesManager::thumbnailFileFor (second).exists());

    // Keys in the order a new record is written.
    const auto record = FavoritesManager::readFavoritesArray()[0];
    juce::StringArray keys;
    for (const auto& p : record.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys.joinIntoString (","),
               "id,file,name,created_at,updated_at,kick_id,genre,subgenre,body,decay,dynamics,texture,dspSnapshot,sphereTwist");

    // A copy in the favourites folder named "base(1)" stands for the kick "base".
    source = favorites.getReference (1).file;
    create (techno());
    EXPECT_EQ (created[2], "Techno_909_Punchy_Short_Clean");
}

TEST_F (FavoritesTest, ServiceFailuresAndLocalChanges)
{
    // With the service refusing, a creation must leave neither a record nor a WAV copy behind.
    serviceAccepts = false;
    EXPECT_EQ (create (techno()), "failed");
    EXPECT_TRUE (FavoritesManager::loadFavorites().isEmpty());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 0);

    serviceAccepts = true;
    const auto id = create (techno());
    // The name is trimmed; an unknown id and an empty id both return false and change nothing.
    EXPECT_TRUE (FavoritesManager::renameFavorite (id, "  Deep  "));
    EXPECT_EQ (FavoritesManager::loadFavorites()[0].name, "Deep");
    EXPECT_FALSE (FavoritesManager::renameFavorite ("missing", "x"));
    EXPECT_FALSE (FavoritesManager::renameFavorite ({}, "x"));

    const auto path = FavoritesManager::loadFavorites()[0].file.getFullPathName();
    // Snapshots are found by the favourite's file path; an unlisted path or a void snapshot is
    // refused.
    EXPECT_TRUE (FavoritesManager::updateDspSnapshotForFavoritePath (path, juce::JSON::parse (R"({"driveMix":0.9})")));
    EXPECT_EQ ((double) FavoritesManager::loadFavorites()[0].dspSnapshot["driveMix"], 0.9);
    EXPECT_FALSE (FavoritesManager::updateDspSnapshotForFavoritePath ("/nowhere.wav", juce::JSON::parse ("{}")));
    EXPECT_FALSE (FavoritesManager::updateDspSnapshotForFavoritePath (path, {}));

    // The service refusing a deletion does not keep the favourite.
    serviceAccepts = false;
    EXPECT_TRUE (remove (id));
    EXPECT_TRUE (FavoritesManager::loadFavorites().isEmpty());
    EXPECT_FALSE (juce::File (path).exists());

    // An id not in the file still asks the service and removes that id's files.
    const auto stray = folder.getChildFile ("stray-1.wav");
    stray.replaceWithText ("x");
    folder.getChildFile ("stray-1_thumb.png").replaceWithText ("x");
    EXPECT_TRUE (remove ("stray-1"));
    // The service was asked about both ids in order, the listed one and the stray one.
    EXPECT_EQ (deleted.joinIntoString (","), id + ",stray-1");
    EXPECT_FALSE (stray.exists());
    EXPECT_FALSE (folder.getChildFile ("stray-1_thumb.png").exists());
}

// Neither record may lead to a file outside the folder: "a" names a file elsewhere, and the id
// "../x" would reach the sibling x.wav if it were used to build a file name.
TEST_F (FavoritesTest, DeletionsStayInsideTheFavouritesFolder)
{
    const auto outside = juce::File::createTempFile ("outside.wav");
    outside.replaceWithText ("precious");
    const auto sibling = folder.getSiblingFile ("x.wav");
    sibling.replaceWithText ("precious");
    juce::Array<juce::var> records;
    for (const auto& [id, path] : { std::pair<juce::String, juce::String> { "a", outside.getFullPathName() },
                                    { "../x", folder.getChildFile ("gone.wav").getFullPathName() } })
    {
        auto* r = new juce::DynamicObject();
        r->setProperty ("id", id);
        r->setProperty ("file", path);
        records.add (juce::var (r));
    }
    // The records are written directly, since createFavorite would never produce these paths.
    ASSERT_TRUE (FavoritesManager::writeFavoritesArray (records));
    // Both removals succeed and drop their records while the precious files stay put.
    EXPECT_TRUE (remove ("a"));
    EXPECT_TRUE (remove ("../x"));
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_TRUE (sibling.existsAsFile());
    EXPECT_TRUE (FavoritesManager::loadFavorites().isEmpty());
    outside.deleteFile();
    sibling.deleteFile();
}

// Each case removes one record and checks which file must stay. A sample goes only when it sits in
// the folder, is an ordinary sample copy and no remaining record names it.
TEST_F (FavoritesTest, ARemovedRecordTakesOnlyItsOwnUnsharedSampleCopy)
{
    // Writes a short WAV into the favourites folder and returns it.
    auto wav = [this] (const char* name) {
        const auto f = folder.getChildFile (name);
        IO::bufferToFile (testsignals::constant (100, 0.5f), 44100.0, f);
        return f;
    };
    const auto keeper = wav ("Keeper.wav"), shared = wav ("shared.wav"), own = wav ("own.wav");
    // A thumbnail and a lock file that records name as their "file"; neither may be deleted as if
    // it were a sample.
    const auto thumb = folder.getChildFile ("k1_thumb.png"), lock = folder.getChildFile (".favorites.lock");
    thumb.replaceWithText ("png");
    juce::Array<juce::var> records;
    auto add = [&records] (const juce::String& id, const juce::File& f) {
        auto* r = new juce::DynamicObject();
        r->setProperty ("id", id);
        r->setProperty ("file", f.getFullPathName());
        records.add (juce::var (r));
    };
    // k1 keeps Keeper.wav named until the last removal, so the "Keeper" case, whose own file falls
    // back to Keeper.wav, must leave it.
    add ("k1", keeper);
    add ("s1", shared);
    add ("s2", shared);
    // A record naming the list file itself.
    add ("list", file);
    add ("Keeper", folder.getChildFile ("missing.wav")); // falls back to Keeper.wav by its id
    add ("thumb", thumb);
    add ("lock", lock);
    add ("own", own);
    ASSERT_TRUE (FavoritesManager::writeFavoritesArray (records));

    struct Case
    {
        const char* id;
        juce::File kept;   // must survive the removal
        juce::File gone;   // must not (none when invalid)
    };
    // The cases run in order, so each relies on the removals before it: s2 goes while s1 still
    // names shared.wav, then s1 takes it.
    const Case cases[] = {
        { "list", file, {} },
        { "Keeper", keeper, {} },
        { "thumb", thumb, {} },
        { "lock", lock, {} },
        { "s2", shared, {} }, // s1 still names it
        { "s1", keeper, shared },
        { "own", keeper, own },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const int before = FavoritesManager::loadFavorites().size();
        EXPECT_TRUE (remove (c.id));
        // Only the removed record leaves the list, even when its file had to be kept.
        EXPECT_EQ (FavoritesManager::loadFavorites().size(), before - 1); // the others stay listed
        EXPECT_TRUE (c.kept.existsAsFile());
        // A default juce::File marks a case in which no file has to disappear.
        if (c.gone != juce::File())
        {
            EXPECT_FALSE (c.gone.exists());
        }
    }
    // Only k1 is left; once it is removed nothing names Keeper.wav any more, so the copy goes.
    ASSERT_EQ (FavoritesManager::loadFavorites().size(), 1);
    EXPECT_TRUE (remove ("k1"));
    EXPECT_FALSE (keeper.exists());
}

TEST_F (FavoritesTest, ADamagedFileIsKeptAsideNotOverwritten)
{
    // A list cut off in the middle of a record, which cannot be parsed.
    file.replaceWithText (R"([{"id":"a","file":"/x.wav"}, {"id": )");
    // Loading gives an empty list and moves the damaged text to a favorites.json.damaged-* file
    // next to it, with its content unchanged.
    EXPECT_TRUE (FavoritesManager::loadFavorites().isEmpty());
    const auto aside = folder.findChildFiles (juce::File::findFiles, false, "favorites.json.damaged-*");
    ASSERT_EQ (aside.size(), 1);
    EXPECT_TRUE (aside[0].loadFileAsString().contains (R"("id":"a")"));

    // The next write starts a new list and leaves the set-aside copy alone.
    create (techno());
    EXPECT_EQ (FavoritesManager::loadFavorites().size(), 1);
    EXPECT_TRUE (aside[0].existsAsFile());

    // An empty file loads as an empty list without making a second damaged copy, so the count
    // stays at 1.
    file.replaceWithText (""); // an empty file is a new list, not a damaged one
    EXPECT_TRUE (FavoritesManager::loadFavorites().isEmpty());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "favorites.json.damaged-*").size(), 1);
}

// Eight creations run in the background, another thread rewrites snapshots and this thread renames
// the six older favourites. Any change lost to a stale read and write-back shows up as a wrong
// final value or a missing record.
TEST_F (FavoritesTest, ConcurrentChangesAreAllKept)
{
    constexpr int kExisting = 6, kCreates = 8, kRounds = 10;
    for (int i = 0; i < kExisting; ++i)
        create (techno());
    const auto existing = FavoritesManager::loadFavorites();

    std::atomic<int> finished { 0 };
    // The completions only count: the creations are told apart afterwards by their kick ids k0 to
    // k7.
    for (int i = 0; i < kCreates; ++i)
        FavoritesManager::createFavorite (source, techno(), {}, client, {}, "k" + juce::String (i), {}, 0.0f,
                                          [&] (bool, juce::String) {
                                              EXPECT_TRUE (onMessageThread());
                                              ++finished;
                                          });
    // Each round writes driveMix equal to its round number, so every older favourite must end at
    // kRounds - 1 = 9.
    std::thread other ([&] {
        for (int round = 0; round < kRounds; ++round)
            for (const auto& f : existing)
                FavoritesManager::updateDspSnapshotForFavoritePath (f.file.getFullPathName(),
                                                                    juce::JSON::parse ("{\"driveMix\":" + juce::String (round) + "}"));
    });
    // Renames run at the same time on this thread; each favourite's last rename is "name 9".
    for (int round = 0; round < kRounds; ++round)
        for (const auto& f : existing)
            FavoritesManager::renameFavorite (f.id, "name " + juce::String (round));
    other.join();
    // Up to 60 seconds, since eight copies and list writes queue up behind the lock.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return finished == kCreates; }, 60000));

    const auto all = FavoritesManager::loadFavorites();
    EXPECT_EQ (all.size(), kExisting + kCreates);
    for (const auto& e : existing)
    {
        SCOPED_TRACE (e.id);
        int seen = 0;
        for (const auto& f : all)
        {
            if (f.id != e.id)
                continue;
            ++seen;
            EXPECT_EQ (f.name, "name " + juce::String (kRounds - 1));
            EXPECT_EQ ((int) f.dspSnapshot["driveMix"], kRounds - 1);
        }
        // Lost or repeated records would show up here as a count other than one.
        EXPECT_EQ (seen, 1) << "each favourite that was there before is still there, once";
    }
    juce::StringArray kicks;
    for (const auto& f : all)
        kicks.add (f.kickId);
    for (int i = 0; i < kCreates; ++i)
        EXPECT_TRUE (kicks.contains ("k" + juce::String (i))) << "created k" << i;
}

// Run by KillTest in a child process: writes two lists in turn until it is killed.
TEST (FavoritesKillChild, WriteInALoop)
{
    // Without the variable the test is skipped, so a normal run never enters the endless loop
    // below.
    const auto target = juce::SystemStats::getEnvironmentVariable ("THUMPFORGE_KILL_TEST_FILE", {});
    if (target.isEmpty())
        GTEST_SKIP() << "only runs inside FavoritesKill.TheFileIsAlwaysWhole";
    FavoritesManager::setFavoritesFileOverrideForTests (juce::File (target));
    // List 0 holds 200 records and list 1 holds 250, each with a 100-character name; the sizes
    // differ so the parent can tell which list it read.
    juce::Array<juce::var> lists[2];
    for (int n = 0; n < 2; ++n)
        for (int i = 0; i < 200 + n * 50; ++i)
        {
            auto* r = new juce::DynamicObject();
            r->setProperty ("id", "list" + juce::String (n) + "-" + juce::String (i));
            r->setProperty ("name", juce::String::repeatedString ("kick ", 20));
            lists[n].add (juce::var (r));
        }
    // Alternates between the two lists with no end; only the parent's SIGKILL stops it.
    for (int i = 0;; ++i)
        FavoritesManager::writeFavoritesArray (lists[i % 2]);
}

TEST (FavoritesKill, TheFileIsAlwaysWhole)
{
    // Twelve rounds each start the executable again with a filter that runs only the writing
    // child, wait until the list file exists, then kill the child after a random delay of up to
    // 299 ms. After each kill the file must still parse as one of the two lists, whole.
    const auto folder = juce::File::createTempFile ("kill");
    folder.createDirectory();
    const auto target = folder.getChildFile ("favorites.json");
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // Everything the child needs is made before fork: between fork and exec it only execs.
    const std::string path = self.getFullPathName().toStdString();
    const std::string filter = "--gtest_filter=FavoritesKillChild.WriteInALoop";
    const std::string variable = "THUMPFORGE_KILL_TEST_FILE=" + target.getFullPathName().toStdString();
    // The child inherits the parent's environment plus the variable that names the target file.
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        envp.push_back (*e);
    envp.push_back (const_cast<char*> (variable.c_str()));
    envp.push_back (nullptr);
    char* argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> (filter.c_str()), nullptr };

    // A fixed seed, so each run uses the same sequence of kill delays.
    juce::Random random (7);
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        // Deleting the file first means its existence below proves that this round's child wrote
        // it.
        target.deleteFile();
        // In the child, fork returns 0: it execs the test binary, and _exit(127) ends it without
        // running the parent's exit handlers if execve fails.
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            ::execve (argv[0], argv, envp.data());
            ::_exit (127);
        }
        // The kill lands while the child is writing: after its first whole list, at a random moment.
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        int status = 0;
        bool exited = false;
        // Polls every 5 ms for up to 60 seconds; WNOHANG lets it notice a child that died without
        // blocking on one that is still running.
        while (! target.existsAsFile() && juce::Time::getMillisecondCounter() < deadline)
        {
            if (::waitpid (child, &status, WNOHANG) == child)
            {
                exited = true;
                break;
            }
            juce::Thread::sleep (5);
        }
        if (! exited)
        {
            // The delay is drawn from 0 to 299 ms so the kill lands at different points of a
            // write.
            juce::Thread::sleep (random.nextInt (300));
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
        }
        ASSERT_FALSE (exited) << "the writing child ended on its own, status " << status;
        // The child has to have been ended by the kill, not by a crash or an exit of its own.
        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL);

        ASSERT_TRUE (target.existsAsFile()) << "the child never wrote the list";
        const auto parsed = juce::JSON::parse (target.loadFileAsString());
        ASSERT_TRUE (parsed.isArray());
        const int size = parsed.size();
        // A partly written or mixed file would fail to parse, or would give another size or ids
        // from both lists.
        ASSERT_TRUE (size == 200 || size == 250) << size;
        const auto list = size == 200 ? "list0-" : "list1-";
        EXPECT_TRUE (parsed[0]["id"].toString().startsWith (list));
        EXPECT_TRUE (parsed[size - 1]["id"].toString().startsWith (list));
    }
    folder.deleteRecursively();
}

// A service call that hangs must not hold up the message thread's own changes of the list
// (an audition stores its settings, a rename): the lock is never held across the call.
TEST_F (FavoritesTest, ASlowServiceCallNeverHoldsTheListLock)
{
    // kept is created first, so it is at index 0 of the list in every case below.
    const auto kept = create (techno(), "kept");
    const auto doomed = create (techno(), "doomed");
    ASSERT_FALSE (kept == "failed" || doomed == "failed");

    std::atomic<bool> inside { false }, release { false };
    // Blocks until released; gives up on its own after a generous time so a fault fails the
    // test instead of hanging it.
    auto slowCall = [&] (const juce::String&) {
        // inside is set as the call starts and cleared as it returns, so the test can tell whether
        // its changes ran during the call; the 30-second give-up ends it if release never comes.
        inside = true;
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! release && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        inside = false;
        return true;
    };

    struct Case
    {
        const char* what;
        std::function<void (std::function<void()>)> start; // starts the slow call, then done()
    };
    // The deletion of doomed runs first, then the creation of "slow"; each replaces the fixture's
    // hook for that call.
    const Case cases[] = {
        { "delete", [&] (std::function<void()> done) {
              FavoritesManager::setDeleteFavoriteApiOverrideForTests (slowCall);
              FavoritesManager::deleteFavorite (doomed, client, false, [done] (bool) {
                  EXPECT_TRUE (onMessageThread());
                  done();
              });
          } },
        { "create", [&] (std::function<void()> done) {
              FavoritesManager::setCreateFavoriteApiOverrideForTests (slowCall);
              FavoritesManager::createFavorite (source, techno(), {}, client, {}, "slow", {}, 0.0f, [done] (bool, juce::String) {
                  EXPECT_TRUE (onMessageThread());
                  done();
              });
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        release = false;
        bool finished = false;
        c.start ([&] { finished = true; });
        // Waits until the worker is inside the service call before making the changes.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return inside.load(); }));

        const auto path = FavoritesManager::loadFavorites()[0].file.getFullPathName();
        // If either change waited on a lock held across the call, it would return only after the
        // 30-second give-up, when inside is already false, and the check below would fail.
        EXPECT_TRUE (FavoritesManager::renameFavorite (kept, juce::String ("while ") + c.what));
        EXPECT_TRUE (FavoritesManager::updateDspSnapshotForFavoritePath (path, juce::JSON::parse (R"({"driveMix":0.5})")));
        EXPECT_TRUE (inside.load()) << "the changes went through while the service was still answering";

        // Releasing the call lets the operation finish; the completion must still run on the
        // message thread.
        release = true;
        ASSERT_TRUE (pumpMessagesUntil ([&] { return finished; }));
    }
    const auto all = FavoritesManager::loadFavorites();
    // The rename made during the creation case is the last one, so kept ends as "while create".
    ASSERT_EQ (all.size(), 2); // kept, and the slow creation; the slow deletion went through
    EXPECT_EQ (all[0].id, kept);
    EXPECT_EQ (all[0].name, "while create");
}

// The record goes before the files: when the list cannot be written, the favourite keeps its
// sample and picture (a kill in between can only leave a stray file behind, never a record
// whose sample is gone).
TEST_F (FavoritesTest, ADeletionThatCannotWriteTheListKeepsTheFiles)
{
    // The picture is filled so the favourite gets a thumbnail to protect.
    juce::Image picture (juce::Image::ARGB, 8, 8, true);
    picture.clear (picture.getBounds(), juce::Colours::orange);
    const auto id = create (techno(), "kept", {}, picture);
    const auto favorite = FavoritesManager::loadFavorites()[0];
    const auto thumb = FavoritesManager::thumbnailFileFor (id);
    ASSERT_TRUE (favorite.file.existsAsFile() && thumb.existsAsFile());

    // While the service answers, the list becomes unwritable: a folder stands where it was.
    const auto aside = folder.getChildFile ("aside.json");
    // The hook moves the list aside and creates a directory at its path, so the record can no
    // longer be written once the service has answered.
    FavoritesManager::setDeleteFavoriteApiOverrideForTests ([&] (const juce::String&) {
        file.moveFileTo (aside);
        file.getChildFile ("blocker").createDirectory();
        return true;
    });
    // The deletion reports failure and both files stay, because the files are removed only after
    // the record is gone.
    EXPECT_FALSE (remove (id));
    EXPECT_TRUE (favorite.file.existsAsFile());
    EXPECT_TRUE (thumb.existsAsFile());

    // Putting the list back shows the record is still there.
    file.deleteRecursively();
    aside.moveFileTo (file);
    ASSERT_EQ (FavoritesManager::loadFavorites().size(), 1);
    EXPECT_EQ (FavoritesManager::loadFavorites()[0].id, id);
}
