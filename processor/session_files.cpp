#include "processor/session_files.h"

#include "processor/app_logger.h"
#include "processor/app_paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <mutex>
#include <unistd.h>

namespace SessionFiles
{
namespace
{
bool isMarkName (const juce::String& text)
{
    return text.length() == 32 && text.containsOnly ("0123456789abcdef");
}

juce::File lockFileFor (const juce::String& mark)
{
    return Config::tempDir().getChildFile (kLockPrefix + mark);
}

// This process's lock, held until the process ends (a kill releases it too).
struct ProcessMark
{
    juce::String name; // empty when no lock could be taken: then nothing is marked
    int fd = -1;

    ProcessMark()
    {
        if (! Config::createPrivateDirectory (Config::tempDir()))
            return;
        const auto candidate = juce::Uuid().toString();
        // Locked under a name no sweep looks at, then renamed: a lock file with a mark's
        // name is always held by a running process or left by a finished one.
        const auto staging = Config::tempDir().getChildFile (kLockPrefix + candidate + ".new");
        fd = ::open (staging.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        if (::flock (fd, LOCK_EX | LOCK_NB) != 0 || ! staging.moveFileTo (lockFileFor (candidate)))
        {
            ::close (fd);
            fd = -1;
            staging.deleteFile();
            return;
        }
        name = candidate;
    }
};

const ProcessMark& processMark()
{
    static const ProcessMark* mark = new ProcessMark(); // never destroyed: the lock lasts as long as the process
    return *mark;
}

// True unless the process that made the mark is surely gone: its lock file is missing or no
// longer locked. Anything unclear counts as running.
bool isRunning (const juce::String& mark)
{
    if (mark == processMark().name)
        return true;
    const int fd = ::open (lockFileFor (mark).getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno != ENOENT;
    const bool held = ::flock (fd, LOCK_SH | LOCK_NB) != 0;
    ::close (fd);
    return held;
}

juce::String ownerOf (const juce::File& folder)
{
    const auto owner = folder.getChildFile (kOwnerFileName);
    if (owner.isSymbolicLink() || owner.getSize() > 64)
        return {};
    const auto text = owner.loadFileAsString().trim();
    return isMarkName (text) ? text : juce::String();
}

// A download folder of ours: a UUID-named real folder directly inside the temp folder.
bool isDownloadFolder (const juce::File& folder)
{
    return folder.getParentDirectory() == Config::tempDir() && isMarkName (folder.getFileName().toLowerCase())
           && folder.isDirectory() && ! folder.isSymbolicLink();
}

// The mark in an archive name "thumpforge_download_<mark>_temp<random>.zip".
juce::String markOfArchive (const juce::String& fileName)
{
    const juce::String prefix = juce::String (kArchivePrefix) + "_";
    if (! fileName.startsWith (prefix))
        return {};
    const auto mark = fileName.substring (prefix.length(), prefix.length() + 32);
    return isMarkName (mark) && fileName.substring (prefix.length() + 32).startsWith ("_temp") ? mark : juce::String();
}

constexpr juce::int64 kLegacyArchiveAgeMs = 60 * 60 * 1000;
} // namespace

juce::File create()
{
    const auto folder = Config::tempDir().getChildFile (juce::Uuid().toString());
    if (! Config::createPrivateDirectory (folder))
        return {};
    const auto& mark = processMark().name;
    if (mark.isNotEmpty())
        folder.getChildFile (kOwnerFileName).replaceWithText (mark);
    return folder;
}

void markInstanceFolder (const juce::File& folder)
{
    const auto& mark = processMark().name;
    if (mark.isNotEmpty() && folder.isDirectory() && ! folder.isSymbolicLink())
        folder.getChildFile (kOwnerFileName).replaceWithText (mark);
}

juce::File archiveTemplate()
{
    const auto& mark = processMark().name;
    return Config::tempDir().getChildFile (juce::String (kArchivePrefix) + (mark.isNotEmpty() ? "_" + mark : juce::String()) + ".zip");
}

bool isRemovableHere (const juce::File& folder)
{
    const auto& mark = processMark().name;
    return isDownloadFolder (folder) && mark.isNotEmpty() && ownerOf (folder) == mark && ! isKeptForProjects (folder);
}

void keepForProjects (const juce::StringArray& paths)
{
    for (const auto& path : paths)
    {
        if (! juce::File::isAbsolutePath (path))
            continue;
        const auto folder = juce::File (path).getParentDirectory();
        if (isDownloadFolder (folder) && ! isKeptForProjects (folder))
            folder.getChildFile (kKeptFileName).create();
    }
}

bool isKeptForProjects (const juce::File& folder)
{
    // A link named like the mark counts too: it is not removed, and neither is the folder.
    return folder.getChildFile (kKeptFileName).exists() || folder.getChildFile (kKeptFileName).isSymbolicLink();
}

void sweepStale()
{
    const auto temp = Config::tempDir();
    if (! temp.isDirectory())
        return;
    juce::StringArray gone;
    auto isGone = [&gone] (const juce::String& mark) {
        if (gone.contains (mark))
            return true;
        if (isRunning (mark))
            return false;
        gone.add (mark);
        return true;
    };

    int folders = 0, archives = 0;
    for (const auto& entry : temp.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*"))
    {
        if (isDownloadFolder (entry))
        {
            const auto owner = ownerOf (entry);
            if (owner.isNotEmpty() && ! isKeptForProjects (entry) && isGone (owner) && entry.deleteRecursively (false))
                ++folders;
            continue;
        }
        const auto name = entry.getFileName();
        if (entry.isSymbolicLink() || ! entry.existsAsFile() || ! name.endsWith (".zip"))
            continue;
        const auto mark = markOfArchive (name);
        // Archives of earlier versions carry no mark: one not written to for an hour is no
        // download in progress.
        const bool stale = mark.isNotEmpty()
                               ? isGone (mark)
                               : name.startsWith (juce::String (kArchivePrefix) + "_temp")
                                     && (juce::Time::getCurrentTime() - entry.getLastModificationTime()).inMilliseconds() > kLegacyArchiveAgeMs;
        if (stale && entry.deleteFile())
            ++archives;
    }
    // Instance folders of gone processes that no save gave a cache: a log at most.
    int instances = 0;
    for (const auto& folder : Config::instancesDir().findChildFiles (juce::File::findDirectories, false, "*"))
    {
        const auto owner = ownerOf (folder);
        const auto cache = folder.getChildFile ("samples");
        if (owner.isNotEmpty() && ! folder.isSymbolicLink() && ! cache.exists() && ! cache.isSymbolicLink() && isGone (owner)
            && folder.deleteRecursively (false))
            ++instances;
    }
    for (const auto& mark : gone)
        lockFileFor (mark).deleteFile();
    // Locks of finished processes whose folders are all gone or kept.
    for (const auto& lock : temp.findChildFiles (juce::File::findFiles, false, juce::String (kLockPrefix) + "*"))
    {
        const auto mark = lock.getFileName().fromFirstOccurrenceOf (kLockPrefix, false, false);
        if (isMarkName (mark) && ! lock.isSymbolicLink() && ! isRunning (mark))
            lock.deleteFile();
    }
    if (folders + archives + instances > 0)
        AppLogger::log (LogLevel::INFO, "Removed what closed sessions left: " + juce::String (folders) + " download folder(s), "
                                            + juce::String (archives) + " archive(s), " + juce::String (instances)
                                            + " instance folder(s) without samples");
}

void sweepStaleOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { sweepStale(); });
}
} // namespace SessionFiles
