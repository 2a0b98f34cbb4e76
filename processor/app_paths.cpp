/*
 * Resolves the app's fixed folders and files once each, through function-local statics, and keeps
 * them readable by the owner only. The temp root is chosen with lstat checks, so a link or a
 * folder owned by another user is never used. The first call to appDataDir builds the folder under
 * the config home and moves earlier versions' folders into it, rewriting favourites paths. Every
 * other data path is derived from appDataDir, so the first call to any of them triggers that
 * one-time move.
 */
#include "processor/app_paths.h"

#include "api/untrusted_text.h"
#include "processor/app_logger.h"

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
        // lstat examines the name itself, so a symbolic link fails the directory test instead of
        // being followed.
        if (::lstat (dir.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        if (! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
            return false;
        // A folder we own that others can read or enter is tightened to 0700 rather than refused.
        if ((info.st_mode & 0077) != 0)
            ::chmod (dir.getFullPathName().toRawUTF8(), 0700);
        return true;
    }

    bool makePrivateFolder (const juce::File& dir)
    {
        // The result of mkdir is ignored: whether it made the folder or found one already there,
        // the ownership check decides.
        if (! dir.exists())
            ::mkdir (dir.getFullPathName().toRawUTF8(), 0700);
        return isOwnPrivateFolder (dir);
    }
} // namespace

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

    // The last resort lives inside the data folder, so using it may trigger the one-time
    // migration.
    const juce::File fallback = appDataDir().getChildFile ("tmp");
    createPrivateDirectory (fallback);
    AppLogger::log (LogLevel::WARN, "Temp folders under " + root.getFullPathName() + " are unusable; using "
                                        + fallback.getFullPathName());
    return fallback;
}

bool createPrivateDirectory (const juce::File& dir)
{
    // An existing directory counts as success and its mode is left alone; a file at that name
    // counts as failure.
    if (dir.isDirectory())
        return true;
    if (dir.exists())
        return false;
    const juce::File parent = dir.getParentDirectory();
    // Missing parents are created first, recursively and each with mode 0700; the test parent !=
    // dir stops at the filesystem root.
    if (parent != dir && ! parent.isDirectory() && ! createPrivateDirectory (parent))
        return false;
    // A mkdir that fails because someone else made the folder in the meantime still succeeds
    // through the isDirectory check.
    return ::mkdir (dir.getFullPathName().toRawUTF8(), 0700) == 0 || dir.isDirectory();
}

const juce::File& tempDir()
{
    // Chosen once per process; later changes under /tmp are not noticed.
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
        // If target cannot be created, nothing is moved.
        if (! createPrivateDirectory (to))
            return false;
        bool all = true;
        for (const auto& entry : from.findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            const auto target = to.getChildFile (entry.getFileName());
            // An entry target already has wins: the legacy entry stays behind and the result
            // becomes false, so the legacy folder is kept.
            if (target.exists())
            {
                all = false;
                continue;
            }
            all = entry.moveFileTo (target) && all;
        }
        // True only if every move worked and from is now empty; a single clash leaves from
        // non-empty and gives false.
        return all && from.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0;
    }

    // Far larger than any list of favourites; the favourites store refuses it too.
    constexpr size_t kMaxFavoritesJsonBytes = 64 * 1024 * 1024;

    // favorites.json names its files by full path: follow them into the new folder.
    void rewriteFavoritePaths (const juce::File& favoritesJson, const juce::File& oldRoot, const juce::File& newRoot)
    {
        if (! favoritesJson.existsAsFile())
            return;
        // The prefixes end in '/' so that "/a/data2/x" is not taken for a path under old root
        // "/a/data".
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
        // Walks strings, arrays and objects recursively; a string under the old root gets the new
        // root, so "<old>/favorites/a.wav" becomes "<new>/favorites/a.wav".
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
                    // Each property value is rewritten on a copy and stored back under the same
                    // name.
                    auto value = property.value;
                    rewrite (value);
                    object->setProperty (property.name, value);
                }
        };
        rewrite (parsed);
        // A file with no matching paths is not rewritten.
        if (! changed)
            return;
        // The new text goes to a hidden sibling and is moved over the original, so the original is
        // replaced only by a complete write. A temporary that cannot be moved into place is
        // deleted.
        const auto temporary = favoritesJson.getSiblingFile (".favorites.json.moving");
        if (temporary.replaceWithText (juce::JSON::toString (parsed)) && ! temporary.moveFileTo (favoritesJson))
            temporary.deleteFile();
    }
} // namespace

void migrateLegacyFolders (const juce::File& target, const juce::File& legacyAppData, const juce::File& legacySettings)
{
    // Only a real folder is moved, never a link, and never onto itself.
    if (isRealFolder (legacyAppData) && legacyAppData != target)
    {
        // When target is absent, the whole legacy folder is renamed into place; otherwise its
        // entries are merged one by one.
        const bool moved = target.exists() ? moveEntries (legacyAppData, target)
                                           : (createPrivateDirectory (target.getParentDirectory())
                                              && legacyAppData.moveFileTo (target));
        // Runs whether or not every entry moved.
        rewriteFavoritePaths (target.getChildFile ("favorites").getChildFile ("favorites.json"), legacyAppData, target);
        if (moved)
        {
            // Reached only when every entry has left; after a rename the legacy path is already
            // gone.
            legacyAppData.deleteRecursively (false);
            const auto parent = legacyAppData.getParentDirectory(); // "Application Support", ours alone
            if (parent.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0)
                parent.deleteFile();
        }
        ::chmod (target.getFullPathName().toRawUTF8(), 0700);
    }
    // The settings folder's entries are merged into target, and the folder is removed only once
    // moveEntries has reported it empty.
    if (isRealFolder (legacySettings) && legacySettings != target && moveEntries (legacySettings, target))
        legacySettings.deleteFile();
}

const juce::File& appDataDir()
{
    // The migration runs inside the static initialiser, so it runs once per process and before any
    // path under the data folder is handed out.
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
