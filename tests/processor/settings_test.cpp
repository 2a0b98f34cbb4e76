/*
 * Tests process-wide services: the log line format and per-instance log files, download folder and
 * prefix settings, the configuration and temporary folders with their owner and permission checks,
 * moving legacy folders into place, and the shared task pool. AppLogger, AppSettings and AsyncTask
 * are shared for the whole process, so tests set back what they change, such as the file name
 * prefix. The folder tests expect XDG_CONFIG_HOME to be set by the test environment.
 */
#include "processor/app_logger.h"
#include "processor/app_paths.h"
#include "processor/app_settings.h"
#include "processor/task_pool.h"
#include "tests/support/fake_host.h"
#include "tests/support/message_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

TEST (AppLogger, LineFormatHasTimestampAndFiveCharacterLevel)
{
    // Level 7 is outside the enum and must still get a five-character tag, so every line lines up.
    const std::pair<LogLevel, const char*> cases[] = {
        { LogLevel::DEBUG, "[DEBUG]" }, { LogLevel::INFO, "[INFO ]" },
        { LogLevel::WARN, "[WARN ]" },  { LogLevel::ERROR, "[ERROR]" },
        { (LogLevel) 7, "[?????]" },
    };
    // Accepts only a bracketed timestamp, a space, a bracketed five-character level, a space and
    // the message, with nothing before or after.
    const std::regex shape (R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[.{5}\] hello$)");
    for (const auto& [level, tag] : cases)
    {
        // juce::Time months count from zero, so month 0 comes out as 01 in the expected text.
        const auto line = AppLogger::formatLine (level, "hello", juce::Time (2026, 0, 2, 3, 4, 5));
        EXPECT_TRUE (std::regex_match (line.toStdString(), shape)) << line;
        EXPECT_TRUE (line.contains (tag)) << line;
        EXPECT_TRUE (line.startsWith ("[2026-01-02 03:04:05] ")) << line;
    }
}

TEST (AppLogger, EveryOpenInstanceGetsEveryLineUntilItShutsDown)
{
    const juce::String a = juce::Uuid().toDashedString(), b = juce::Uuid().toDashedString();
    auto logOf = [] (const juce::String& id) {
        return Config::instancesDir().getChildFile (id).getChildFile ("log").loadFileAsString();
    };

    AppLogger::init (a, LogLevel::INFO);
    AppLogger::init (a, LogLevel::ERROR); // a second init changes nothing, not even the level
    // A second instance id; from here on every line goes to both logs until an instance shuts
    // down.
    AppLogger::init (b, LogLevel::INFO);
    AppLogger::log (LogLevel::INFO, "both-hear-this");
    // A name from outside cannot forge a line of its own.
    AppLogger::log (LogLevel::INFO, "kick.wav\n[2026-01-01 00:00:00] [ERROR] forged\r");
    // DEBUG is below the INFO minimum set by the first init, so no log gets it.
    AppLogger::log (LogLevel::DEBUG, "below-minimum");
    // After this only b is written to.
    AppLogger::shutdown (a);
    AppLogger::log (LogLevel::WARN, "only-b-hears-this");
    AppLogger::shutdown (b);

    EXPECT_TRUE (logOf (a).contains ("---- THUMPFORGE [" + a + "] log start ----"));
    EXPECT_TRUE (logOf (a).contains ("[INFO ] both-hear-this"));
    EXPECT_TRUE (logOf (b).contains ("[INFO ] both-hear-this"));
    EXPECT_FALSE (logOf (a).contains ("below-minimum"));
    // Newline and carriage return are stored as the two visible characters backslash-n and
    // backslash-r, keeping the message on one line.
    EXPECT_TRUE (logOf (a).contains ("] kick.wav\\n[2026-01-01 00:00:00] [ERROR] forged\\r")) << logOf (a);
    // The forged timestamp must never begin a line of its own.
    EXPECT_FALSE (logOf (a).contains ("\n[2026-01-01 00:00:00]"));
    EXPECT_FALSE (logOf (a).contains ("only-b-hears-this"));
    EXPECT_TRUE (logOf (b).contains ("[WARN ] only-b-hears-this"));
}

TEST (AppSettings, DefaultsAndStaleDownloadFolder)
{
    auto& settings = AppSettings::instance();
    const auto downloads = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads");

    // Reset falls back to Downloads in the home folder, creating it if needed, as the isDirectory
    // check shows.
    settings.resetDownloadDirectory();
    EXPECT_EQ (settings.getDownloadDirectory(), downloads);
    EXPECT_TRUE (downloads.isDirectory());

    const auto chosen = juce::File::createTempFile ("chosen");
    ASSERT_TRUE (chosen.createDirectory());
    settings.setDownloadDirectory (chosen);
    EXPECT_EQ (settings.getDownloadDirectory(), chosen);
    chosen.deleteRecursively();
    // No reset is called: once the chosen folder is deleted, the getter itself falls back to
    // Downloads.
    EXPECT_EQ (settings.getDownloadDirectory(), downloads);

    EXPECT_EQ (settings.getFileNamePrefix(), "");
    settings.setFileNamePrefix ("myKick_");
    EXPECT_EQ (settings.getFileNamePrefix(), "myKick_");
    // Sets the prefix back to empty, since the settings are shared by later tests.
    settings.setFileNamePrefix ({});
}

TEST (Config, FoldersAreFixedAndPrivate)
{
    // $XDG_CONFIG_HOME/THUMPFORGE, with the settings file inside.
    const auto* configHome = std::getenv ("XDG_CONFIG_HOME");
    ASSERT_NE (configHome, nullptr);
    EXPECT_EQ (Config::appDataDir(), juce::File (configHome).getChildFile ("THUMPFORGE"));
    EXPECT_EQ (Config::settingsFile(), Config::appDataDir().getChildFile ("THUMPFORGE.xml"));
    // Setting a value and then clearing it makes the settings file get written, so the next check
    // has something to find.
    AppSettings::instance().setFileNamePrefix ("p_");
    AppSettings::instance().setFileNamePrefix ({});
    EXPECT_TRUE (Config::settingsFile().existsAsFile());
    EXPECT_FALSE (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("THUMPFORGE").exists());
    EXPECT_EQ (Config::favoritesFile(), Config::appDataDir().getChildFile ("favorites").getChildFile ("favorites.json"));
    EXPECT_EQ (Config::tokensFile().getParentDirectory(), Config::appDataDir());
    EXPECT_EQ (Config::dragFile().getParentDirectory(), Config::tempDir());

    struct stat info {};
    // lstat rather than stat, so a link in the temp folder's place is seen as a link and fails the
    // directory check.
    ASSERT_EQ (::lstat (Config::tempDir().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_uid, ::getuid());
    // No read, write or execute bits for group or others.
    EXPECT_EQ (info.st_mode & 0077, 0u);
}

TEST (AsyncTask, PoolRestartsAfterShutdownAndDropsJobsWhileShuttingDown)
{
    std::atomic<int> ran { 0 };
    AsyncTask::run ([&] { ++ran; });
    EXPECT_TRUE (waitUntil ([&] { return ran.load() == 1; }));
    // The first job starts the pool with two workers.
    EXPECT_EQ (AsyncTask::numThreads(), 2);

    // Shutdown waits up to 1000 for the workers and leaves none running.
    AsyncTask::shutdown (1000);
    EXPECT_EQ (AsyncTask::numThreads(), 0);

    // A job after shutdown starts the pool again.
    AsyncTask::run ([&] { ++ran; });
    EXPECT_TRUE (waitUntil ([&] { return ran.load() == 2; }));
    EXPECT_EQ (AsyncTask::numThreads(), 2);
    // An empty job is dropped, not queued to throw in a worker: the pool goes on with the next one.
    AsyncTask::run ({});
    AsyncTask::run ([&] { ++ran; });
    EXPECT_TRUE (waitUntil ([&] { return ran.load() == 3; }));
    EXPECT_EQ (AsyncTask::numThreads(), 2);
}

TEST (AsyncTask, RunRacingShutdownNeverLosesThePool)
{
    std::atomic<bool> stop { false };
    std::atomic<int> ran { 0 };
    // Keeps posting jobs while the main thread shuts the pool down twenty times, 2 apart, so run
    // and shutdown race repeatedly.
    std::thread producer ([&] {
        while (! stop.load())
            AsyncTask::run ([&] { ++ran; });
    });
    for (int i = 0; i < 20; ++i)
    {
        juce::Thread::sleep (2);
        AsyncTask::shutdown (500);
    }
    stop.store (true);
    producer.join();
    AsyncTask::shutdown (1000);

    const int before = ran.load();
    AsyncTask::run ([&] { ++ran; });
    // Whatever happened during the races, exactly one new job must still run once the pool is
    // idle.
    EXPECT_TRUE (waitUntil ([&] { return ran.load() == before + 1; }));
}

TEST (AsyncTask, RunWithCallbackDeliversOnTheMessageThread)
{
    std::atomic<bool> delivered { false };
    std::atomic<bool> onMessageThread { false };
    auto* mm = juce::MessageManager::getInstance();
    // The value comes from the worker; delivered turns true only if 42 reached the callback.
    AsyncTask::runWithCallback ([] { return 42; }, [&] (int value) {
        onMessageThread.store (mm->isThisTheMessageThread());
        delivered.store (value == 42);
    });
    // Pumped rather than run and stopped: a stopped loop refuses every later post.
    pumpMessagesUntil ([&] { return delivered.load(); });
    EXPECT_TRUE (delivered.load());
    EXPECT_TRUE (onMessageThread.load());
}

TEST (Config, TempFolderHeldByAnotherUserOrALinkIsNotUsed)
{
    const auto root = juce::File::createTempFile ("tmproot");
    ASSERT_TRUE (root.createDirectory());
    const auto shared = root.getChildFile ("THUMPFORGE");
    // The fallback name adds the user id, so it can be private to this user.
    const auto perUser = root.getChildFile ("THUMPFORGE-" + juce::String ((int) ::getuid()));

    // With nothing in the way, the shared name is used.
    EXPECT_EQ (Config::choosePrivateTempDir (root), shared);

    // A planted link in place of the shared folder.
    shared.deleteRecursively();
    const auto elsewhere = root.getChildFile ("elsewhere");
    elsewhere.createDirectory();
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), shared.getFullPathName().toRawUTF8()), 0);
    // A link in the shared folder's place is refused; the per-user folder is used and created with
    // mode 0700.
    EXPECT_EQ (Config::choosePrivateTempDir (root), perUser);
    struct stat info {};
    ASSERT_EQ (::lstat (perUser.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // A shared folder owned by another user (needs root to set up).
    if (::getuid() == 0)
    {
        // Only root can hand a folder to a different user id, so this part runs only as root.
        shared.deleteFile();
        perUser.deleteRecursively();
        ASSERT_TRUE (shared.createDirectory());
        ASSERT_EQ (::chown (shared.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        // A shared folder owned by someone else is refused as well.
        EXPECT_EQ (Config::choosePrivateTempDir (root), perUser);
    }
    root.deleteRecursively();
}

TEST (Config, LegacyFoldersMoveOverOnceAndKeepWhatIsAlreadyThere)
{
    const auto root = juce::File::createTempFile ("migration");
    const auto legacyData = root.getChildFile ("config/Application Support/THUMPFORGE");
    const auto legacySettings = root.getChildFile ("home/THUMPFORGE");
    const auto target = root.getChildFile ("config/THUMPFORGE");
    ASSERT_TRUE (legacyData.getChildFile ("instances/abc/samples").createDirectory());
    ASSERT_TRUE (legacyData.getChildFile ("instances/abc/samples/kick.wav").replaceWithText ("wav"));
    ASSERT_TRUE (legacyData.getChildFile ("tokens.json").replaceWithText ("{}"));
    const auto oldFavorite = legacyData.getChildFile ("favorites/fav.wav");
    ASSERT_TRUE (legacyData.getChildFile ("favorites").createDirectory());
    ASSERT_TRUE (oldFavorite.replaceWithText ("wav"));
    // The file entry is an absolute path inside the legacy folder and must be rewritten to the new
    // place; the name entry only looks like a path and must stay as it is.
    ASSERT_TRUE (legacyData.getChildFile ("favorites/favorites.json")
                     .replaceWithText ("[{\"id\":\"f1\",\"file\":\"" + oldFavorite.getFullPathName() + "\",\"name\":\"/elsewhere/x.wav\"}]"));
    ASSERT_TRUE (legacySettings.createDirectory());
    ASSERT_TRUE (legacySettings.getChildFile ("THUMPFORGE.xml").replaceWithText ("<PROPERTIES/>"));

    Config::migrateLegacyFolders (target, legacyData, legacySettings);

    EXPECT_EQ (target.getChildFile ("instances/abc/samples/kick.wav").loadFileAsString(), "wav");
    EXPECT_TRUE (target.getChildFile ("tokens.json").existsAsFile());
    EXPECT_TRUE (target.getChildFile ("THUMPFORGE.xml").existsAsFile());
    EXPECT_FALSE (legacyData.exists());
    // The move also removes the legacy folder's emptied parent.
    EXPECT_FALSE (legacyData.getParentDirectory().exists()); // the emptied "Application Support"
    EXPECT_FALSE (legacySettings.exists());
    const auto favorites = juce::JSON::parse (target.getChildFile ("favorites/favorites.json"));
    EXPECT_EQ (favorites[0]["file"].toString(), target.getChildFile ("favorites/fav.wav").getFullPathName());
    EXPECT_EQ (favorites[0]["name"].toString(), "/elsewhere/x.wav");
    struct stat info {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    // The target must get no group or other permission bits.
    EXPECT_EQ (info.st_mode & 0077, 0u);

    // A second run finds nothing to move; a legacy file whose name is taken stays where it is.
    ASSERT_TRUE (legacySettings.createDirectory());
    // Different content under a name the target already holds: the second run must leave both
    // files as they are.
    ASSERT_TRUE (legacySettings.getChildFile ("THUMPFORGE.xml").replaceWithText ("<OLDER/>"));
    Config::migrateLegacyFolders (target, legacyData, legacySettings);
    EXPECT_EQ (target.getChildFile ("THUMPFORGE.xml").loadFileAsString(), "<PROPERTIES/>");
    EXPECT_EQ (legacySettings.getChildFile ("THUMPFORGE.xml").loadFileAsString(), "<OLDER/>");
    root.deleteRecursively();
}

TEST (Config, ADamagedLegacyFavouritesListIsMovedAsItIsAndNeverParsedUnchecked)
{
    struct Case
    {
        const char* what;
        std::string text;
    };
    // The start crashed on the first of these: JUCE's parser recursed once per level.
    const Case cases[] = {
        { "deeply nested", "[{\"file\":\"OLD/fav.wav\",\"x\":" + std::string (100000, '[') + "}]" },
        { "invalid UTF-8", "[{\"file\":\"OLD/fav\xC0\xAF.wav\"}]" },
        { "not JSON", "[{\"file\":\"OLD/fav.wav\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto root = juce::File::createTempFile ("migration");
        const auto legacyData = root.getChildFile ("config/Application Support/THUMPFORGE");
        const auto target = root.getChildFile ("config/THUMPFORGE");
        ASSERT_TRUE (legacyData.getChildFile ("favorites").createDirectory());
        // OLD is replaced with the real legacy folder path, so a parser that did read the list
        // would find a path to rewrite; the bytes must still arrive unchanged.
        const auto bytes = std::string (c.text).replace (c.text.find ("OLD"), 3, legacyData.getFullPathName().toStdString());
        ASSERT_TRUE (legacyData.getChildFile ("favorites/favorites.json").replaceWithData (bytes.data(), bytes.size()));

        // The legacy settings folder here does not exist; only the favourites list is moved.
        Config::migrateLegacyFolders (target, legacyData, root.getChildFile ("home/THUMPFORGE"));

        juce::MemoryBlock kept;
        ASSERT_TRUE (target.getChildFile ("favorites/favorites.json").loadFileAsData (kept));
        // Compared byte for byte, invalid UTF-8 included, so the list must be copied, not parsed
        // and written back.
        EXPECT_EQ (std::string (static_cast<const char*> (kept.getData()), kept.getSize()), bytes);
        root.deleteRecursively();
    }
}
