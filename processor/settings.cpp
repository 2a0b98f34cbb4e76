/*
 * Works out where the program keeps its files: a private temp folder under /tmp, and a per-user
 * folder under the config home into which earlier folder layouts are moved on first use. Each path
 * is computed once, in a function-local static, so the first call to appDataDir runs the migration
 * before any settings, instances, favourites or tokens path is handed out. AppSettings wraps a
 * properties file kept in that folder and saves after every set. AppLogger is a process-wide
 * object holding one file logger per instance id; under a single mutex it writes each accepted
 * line to all of them, and it then also writes the line to stdout.
 */
#include "processor/settings.h"

#include "api/untrusted_text.h"

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace Config
{
namespace
{
    // A folder we may use for temporary files: a real folder (not a link) owned by us.
    bool isOwnPrivateFolder (const juce::File& dir)
    {
        struct stat info {};
        // lstat rather than stat, so a symbolic link at this path is examined itself and then
        // refused by the S_ISDIR test instead of being followed.
        if (::lstat (dir.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        if (! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
            return false;
        // A folder of ours with group or other permission bits set is narrowed to owner-only
        // access before it is accepted.
        if ((info.st_mode & 0077) != 0)
            ::chmod (dir.getFullPathName().toRawUTF8(), 0700);
        return true;
    }

    bool makePrivateFolder (const juce::File& dir)
    {
        // The mkdir result is not checked here: whether a folder made by us or by someone else now
        // sits at the path, the ownership check that follows decides.
        if (! dir.exists())
            ::mkdir (dir.getFullPathName().toRawUTF8(), 0700);
        return isOwnPrivateFolder (dir);
    }
} // namespace

// Tries root/THUMPFORGE, then a per-user name such as root/THUMPFORGE-1000 for uid 1000, then a
// "tmp" folder inside the app data folder.
juce::File choosePrivateTempDir (const juce::File& root)
{
    const juce::File shared = root.getChildFile ("THUMPFORGE");
    if (makePrivateFolder (shared))
        return shared;

    // Another user (or a planted link) holds the shared name: use a folder of our own.
    const juce::File perUser = root.getChildFile ("THUMPFORGE-" + juce::String ((int) ::getuid()));
    if (makePrivateFolder (perUser))
    {
        AppLogger::log (LogLevel::WARN, "Temp folder " + shared.getFullPathName() + " is not ours; using "
                                            + perUser.getFullPathName());
        return perUser;
    }

    const juce::File fallback = appDataDir().getChildFile ("tmp");
    // The fallback is returned whether or not it could be made.
    createPrivateDirectory (fallback);
    AppLogger::log (LogLevel::WARN, "Temp folders under " + root.getFullPathName() + " are unusable; using "
                                        + fallback.getFullPathName());
    return fallback;
}

// Creates missing parents with mode 0700 as well, stopping at the root, where a folder is its own
// parent. It returns false when a non-folder already holds the name.
bool createPrivateDirectory (const juce::File& dir)
{
    if (dir.isDirectory())
        return true;
    if (dir.exists())
        return false;
    const juce::File parent = dir.getParentDirectory();
    if (parent != dir && ! parent.isDirectory() && ! createPrivateDirectory (parent))
        return false;
    // The isDirectory test accepts a folder that someone else created between the checks above and
    // this mkdir.
    return ::mkdir (dir.getFullPathName().toRawUTF8(), 0700) == 0 || dir.isDirectory();
}

const juce::File& tempDir()
{
    // Computed once per process; every temp path below derives from it.
    static const juce::File dir = choosePrivateTempDir (juce::File ("/tmp"));
    return dir;
}

const juce::File& dragFile()
{
    static const juce::File file = tempDir().getChildFile ("drag.wav");
    return file;
}

const juce::File& dragOutDir()
{
    static const juce::File dir = tempDir().getChildFile ("dragout");
    return dir;
}

juce::File configHome()
{
    // JUCE resolves $XDG_CONFIG_HOME, falling back to ~/.config.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File legacyAppDataDir()
{
    return configHome().getChildFile ("Application Support").getChildFile ("THUMPFORGE");
}

juce::File legacySettingsDir()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("THUMPFORGE");
}

namespace
{
    bool isRealFolder (const juce::File& dir)
    {
        return dir.isDirectory() && ! dir.isSymbolicLink();
    }

    // Moves every entry of from into to that to does not have yet; true when from is empty after.
    bool moveEntries (const juce::File& from, const juce::File& to)
    {
        if (! createPrivateDirectory (to))
            return false;
        bool all = true;
        // An entry whose name already exists in the destination is left where it is. The merge
        // never overwrites anything.
        for (const auto& entry : from.findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            const auto target = to.getChildFile (entry.getFileName());
            if (target.exists())
            {
                all = false;
                continue;
            }
            // The move is attempted first and only then combined with all, so one failure does not
            // stop the remaining entries from moving.
            all = entry.moveFileTo (target) && all;
        }
        // The final count also catches entries in from that findChildFiles did not return.
        return all && from.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0;
    }

    // Far larger than any list of favourites; the favourites store refuses it too.
    constexpr size_t kMaxFavoritesJsonBytes = 64 * 1024 * 1024;

    // favorites.json names its files by full path: follow them into the new folder.
    void rewriteFavoritePaths (const juce::File& favoritesJson, const juce::File& oldRoot, const juce::File& newRoot)
    {
        if (! favoritesJson.existsAsFile())
            return;
        // The trailing slash keeps a sibling such as ".../THUMPFORGE2/x" from matching the prefix
        // of ".../THUMPFORGE".
        const auto oldPrefix = oldRoot.getFullPathName() + "/";
        const auto newPrefix = newRoot.getFullPathName() + "/";
        juce::MemoryBlock bytes;
        juce::var parsed;
        juce::String error;
        Untrusted::JsonLimits limits;
        limits.maxBytes = kMaxFavoritesJsonBytes;
        // The same checks as the favourites store: an earlier version's file is outside input too.
        if (favoritesJson.getSize() == 0)
            return;
        if (favoritesJson.getSize() > (juce::int64) kMaxFavoritesJsonBytes || ! favoritesJson.loadFileAsData (bytes))
            error = "too large or unreadable";
        else if (! Untrusted::parseJson (bytes, parsed, error, limits))
            error = error.isNotEmpty() ? error : juce::String ("not JSON");
        if (error.isNotEmpty())
        {
            // A damaged file is the favourites store's business: it stays as it is.
            AppLogger::log (LogLevel::WARN, "Moving the earlier version's folders: " + favoritesJson.getFullPathName()
                                                + " could not be read (" + error + "), left as it is");
            return;
        }

        bool changed = false;
        // Walks the parsed JSON recursively and rewrites every string that starts with the old
        // prefix. With old root "/h/.config/Application Support/THUMPFORGE", the string
        // ".../THUMPFORGE/favorites/k.wav" becomes "/h/.config/THUMPFORGE/favorites/k.wav". Object
        // properties are rewritten through a copy and then set back.
        std::function<void (juce::var&)> rewrite = [&] (juce::var& v) {
            if (v.isString() && v.toString().startsWith (oldPrefix))
            {
                v = newPrefix + v.toString().substring (oldPrefix.length());
                changed = true;
            }
            else if (auto* array = v.getArray())
                for (auto& item : *array)
                    rewrite (item);
            else if (auto* object = v.getDynamicObject())
                for (auto& property : object->getProperties())
                {
                    auto value = property.value;
                    rewrite (value);
                    object->setProperty (property.name, value);
                }
        };
        rewrite (parsed);
        if (! changed)
            return;
        // Written to a sibling file and then moved over the original, so a failed write leaves
        // favorites.json untouched; a failed move removes the sibling.
        const auto temporary = favoritesJson.getSiblingFile (".favorites.json.moving");
        if (temporary.replaceWithText (juce::JSON::toString (parsed)) && ! temporary.moveFileTo (favoritesJson))
            temporary.deleteFile();
    }
} // namespace

void migrateLegacyFolders (const juce::File& target, const juce::File& legacyAppData, const juce::File& legacySettings)
{
    // Skipped when the legacy folder is a link or is the target itself.
    if (isRealFolder (legacyAppData) && legacyAppData != target)
    {
        // When the target does not exist yet, the whole legacy folder moves in one step after its
        // parent is made. Otherwise entries are merged without overwriting.
        const bool moved = target.exists() ? moveEntries (legacyAppData, target)
                                           : (createPrivateDirectory (target.getParentDirectory())
                                              && legacyAppData.moveFileTo (target));
        // Runs whether or not every entry moved, and only changes paths under the legacy root.
        rewriteFavoritePaths (target.getChildFile ("favorites").getChildFile ("favorites.json"), legacyAppData, target);
        if (moved)
        {
            // The legacy folder is deleted only when everything in it moved. Its parent goes only
            // if nothing else is left in it.
            legacyAppData.deleteRecursively (false);
            const auto parent = legacyAppData.getParentDirectory(); // "Application Support", ours alone
            if (parent.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0)
                parent.deleteFile();
        }
        ::chmod (target.getFullPathName().toRawUTF8(), 0700);
    }
    // The older settings folder in the home directory is merged the same way and removed only when
    // it ends up empty.
    if (isRealFolder (legacySettings) && legacySettings != target && moveEntries (legacySettings, target))
        legacySettings.deleteFile();
}

const juce::File& appDataDir()
{
    // The lambda initialiser runs the migration exactly once, before the folder path is first
    // returned.
    static const juce::File dir = [] {
        const auto folder = configHome().getChildFile ("THUMPFORGE");
        migrateLegacyFolders (folder, legacyAppDataDir(), legacySettingsDir());
        return folder;
    }();
    return dir;
}

const juce::File& settingsFile()
{
    static const juce::File file = appDataDir().getChildFile ("THUMPFORGE.xml");
    return file;
}

const juce::File& instancesDir()
{
    static const juce::File dir = appDataDir().getChildFile ("instances");
    return dir;
}

const juce::File& favoritesDir()
{
    static const juce::File dir = appDataDir().getChildFile ("favorites");
    return dir;
}

const juce::File& favoritesFile()
{
    static const juce::File file = favoritesDir().getChildFile ("favorites.json");
    return file;
}

const juce::File& tokensFile()
{
    static const juce::File file = appDataDir().getChildFile ("tokens.json");
    return file;
}
} // namespace Config

AppSettings& AppSettings::instance()
{
    static AppSettings settings;
    return settings;
}

AppSettings::AppSettings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "THUMPFORGE";
    options.filenameSuffix = ".xml";
    options.folderName = "THUMPFORGE";
    options.osxLibrarySubFolder = "Application Support";
    // JUCE's Linux default is ~/THUMPFORGE/; the file lives with the rest of our files. The
    // folder is made when the file is first saved, not merely read.
    properties = std::make_unique<juce::PropertiesFile> (Config::settingsFile(), options);
}

void AppSettings::save()
{
    // Makes the folder, with owner-only access, before the first save.
    Config::createPrivateDirectory (Config::settingsFile().getParentDirectory());
    properties->saveIfNeeded();
}

juce::File AppSettings::getDownloadDirectory() const
{
    const juce::String stored = properties->getValue ("downloadDirectory");
    // A stored folder is used only when it is an absolute path to an existing folder. Otherwise
    // downloads go to ~/Downloads, created if missing, or else to the home folder.
    if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
        return juce::File (stored);

    const juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::File downloads = home.getChildFile ("Downloads");
    const auto fallback = (downloads.isDirectory() || downloads.createDirectory().wasOk()) ? downloads : home;
    // The warning appears only when a stored value was rejected, so a user who never chose a
    // folder sees nothing.
    if (stored.isNotEmpty())
        AppLogger::log (LogLevel::WARN, "The download folder " + stored + " is not a folder; downloads go to "
                                            + fallback.getFullPathName() + " instead");
    return fallback;
}

void AppSettings::setDownloadDirectory (const juce::File& dir)
{
    properties->setValue ("downloadDirectory", dir.getFullPathName());
    save();
}

void AppSettings::resetDownloadDirectory()
{
    properties->removeValue ("downloadDirectory");
    save();
}

juce::String AppSettings::getFileNamePrefix() const
{
    return properties->getValue ("fileNamePrefix");
}

void AppSettings::setFileNamePrefix (const juce::String& prefix)
{
    properties->setValue ("fileNamePrefix", prefix);
    save();
}

juce::String AppSettings::getString (const juce::String& key, const juce::String& fallback) const
{
    return properties->getValue (key, fallback);
}

void AppSettings::setString (const juce::String& key, const juce::String& value)
{
    properties->setValue (key, value);
    save();
}

AppLogger& AppLogger::instance()
{
    static AppLogger* logger = new AppLogger(); // never destroyed: instances may log during teardown
    return *logger;
}

const char* AppLogger::levelName (LogLevel level)
{
    switch (level)
    {
        case LogLevel::DEBUG: return "DEBUG";
        // Names are padded to five characters so the messages in the log line up in a column.
        case LogLevel::INFO:  return "INFO ";
        case LogLevel::WARN:  return "WARN ";
        case LogLevel::ERROR: return "ERROR";
    }
    return "?????";
}

juce::String AppLogger::formatLine (LogLevel level, const juce::String& message, juce::Time when)
{
    return "[" + when.formatted ("%Y-%m-%d %H:%M:%S") + "] [" + levelName (level) + "] " + message;
}

void AppLogger::init (const juce::String& instanceId, LogLevel minimumLevel)
{
    auto& self = instance();
    const std::lock_guard<std::mutex> lock (self.mutex);
    // A second init for the same id keeps the existing logger and leaves minimumLevel unchanged. A
    // first init for a new id sets minimumLevel for every instance.
    if (self.loggers.count (instanceId) > 0)
        return;

    self.minimumLevel = minimumLevel;
    const juce::File folder = Config::instancesDir().getChildFile (instanceId);
    Config::createPrivateDirectory (folder);
    const juce::File logFile = folder.getChildFile ("log");
    // Checked after the folder is made, so a link planted at either name stops logging to file for
    // this id.
    if (folder.isSymbolicLink() || logFile.isSymbolicLink())
    {
        // Appending (and trimming) would go to whatever the link names.
        const auto line = formatLine (LogLevel::WARN, "not logging to " + logFile.getFullPathName() + ": a symbolic link",
                                      juce::Time::getCurrentTime());
        std::fprintf (stderr, "%s\n", line.toRawUTF8());
        return;
    }

    // The last argument lets an existing log be trimmed to about 128 KB when it is opened.
    self.loggers[instanceId].reset (juce::FileLogger::createDefaultAppLogger (
        "THUMPFORGE", logFile.getFullPathName(),
        "---- THUMPFORGE [" + instanceId + "] log start ----", 128 * 1024));
}

namespace
{
    // Messages carry names from outside (files, services): a line break in one must not start
    // what reads as a line of its own.
    juce::String oneLine (const juce::String& message)
    {
        // Control characters other than tab count, and DEL (0x7f) counts too.
        auto isControl = [] (juce::juce_wchar c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
        bool clean = true;
        // The first pass returns the message unchanged when nothing needs escaping, so most
        // messages are not copied.
        for (auto p = message.getCharPointer(); clean && ! p.isEmpty();)
            clean = ! isControl (p.getAndAdvance());
        if (clean)
            return message;
        juce::String escaped;
        for (auto p = message.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            if (c == '\n')
                escaped << "\\n";
            else if (c == '\r')
                escaped << "\\r";
            else if (isControl (c))
                escaped << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
            else
                escaped << juce::String::charToString (c);
        }
        return escaped;
    }
} // namespace

void AppLogger::log (LogLevel level, const juce::String& message)
{
    auto& self = instance();
    juce::String line;
    {
        const std::lock_guard<std::mutex> lock (self.mutex);
        // A message below the minimum level is dropped before it is formatted.
        if ((int) level < (int) self.minimumLevel)
            return;
        line = formatLine (level, oneLine (message), juce::Time::getCurrentTime());
        // Each line goes to every open instance log, not only to the log of the instance that
        // wrote it.
        for (auto& entry : self.loggers)
            if (entry.second != nullptr)
                entry.second->logMessage (line);
    }
    // Written to stdout after the lock is released. Lines from different threads may therefore
    // reach stdout in a different order than they reach the files.
    std::fwrite (line.toRawUTF8(), 1, line.getNumBytesAsUTF8(), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

void AppLogger::shutdown (const juce::String& instanceId)
{
    auto& self = instance();
    const std::lock_guard<std::mutex> lock (self.mutex);
    // A later init with the same id opens a logger again.
    self.loggers.erase (instanceId);
}
