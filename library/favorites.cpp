/*
 * Keeps the favourites list, favorites.json, as a JSON array of records and reads, changes and
 * writes it whole. Every access holds StoreLock, a re-entrant process mutex plus an advisory flock
 * on a lock file beside the list, so modifyFavoritesArray can call readFavoritesArray and
 * writeFavoritesArray while keeping its own lock across both. readList refuses an oversized or
 * unparsable file and moves it aside before any later write can replace it. writeFavoritesArray
 * writes a temporary file, syncs it and renames it over the list. Test overrides for the file
 * location and the service hooks sit behind a separate mutex.
 */
#include "library/favorites.h"

#include "api/untrusted_text.h"
#include "processor/app_logger.h"
#include "processor/app_paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace
{
// Guards fileOverride and both hooks. Each getter returns a copy taken under this mutex, so a hook
// is invoked with the mutex already released.
std::mutex hookMutex;
juce::File fileOverride;
std::function<bool (const juce::String&)> createHook, deleteHook;

// favorites.json holds a record per kept kick; far larger files are not ours.
constexpr size_t kMaxFavoritesFileBytes = 64 * 1024 * 1024;

// Local time as "YYYY-MM-DD HH:MM:SS", the form this file writes into updated_at.
juce::String timestampNow()
{
    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S");
}

// Trims each value and drops those left empty, so {" Techno ", "", "  "} gives {"Techno"}.
juce::StringArray trimmedNonEmpty (const juce::StringArray& values)
{
    juce::StringArray result;
    for (const auto& value : values)
        if (value.trim().isNotEmpty())
            result.add (value.trim());
    return result;
}

// A list entry counts as a record only when it is a JSON object. Arrays, strings and numbers in
// the list are skipped by every reader in this file.
bool isRecord (const juce::var& v)
{
    return v.getDynamicObject() != nullptr && ! v.isArray();
}

// The process-wide lock plus an advisory lock file beside favorites.json for other processes.
// Re-entrant within a thread: the file lock is taken once, on the outermost entry.
class StoreLock
{
public:
    // Takes the process mutex first. Only then, on a thread's outermost entry, it opens the lock
    // file and waits for an exclusive flock, retrying while a signal interrupts the wait. depth
    // and fd are statics shared by all threads, but only the thread holding the recursive mutex
    // touches them. If the lock file cannot be opened, fd stays -1 and only the process mutex is
    // held.
    StoreLock()
    {
        mutex().lock();
        if (depth()++ == 0)
        {
            const auto lockFile = FavoritesManager::favoritesFolder().getChildFile (".favorites.lock");
            Config::createPrivateDirectory (lockFile.getParentDirectory());
            fd() = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd() >= 0)
                while (::flock (fd(), LOCK_EX) != 0 && errno == EINTR) {}
        }
    }

    // Releases in reverse order. The last nested guard drops the flock and closes the file before
    // the mutex is unlocked, so fd is reset while still protected.
    ~StoreLock()
    {
        if (--depth() == 0 && fd() >= 0)
        {
            ::flock (fd(), LOCK_UN);
            ::close (fd());
            fd() = -1;
        }
        mutex().unlock();
    }

private:
    static std::recursive_mutex& mutex()
    {
        static std::recursive_mutex m;
        return m;
    }
    static int& depth()
    {
        static int d = 0;
        return d;
    }
    static int& fd()
    {
        static int f = -1;
        return f;
    }
};

// The rename that publishes a new list must not reach the disk before the list itself.
bool syncToDisk (const juce::File& file)
{
    // Returns false when the file cannot be opened or fsync fails. writeFavoritesArray then gives
    // up before the rename.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
}

// Moves a file that cannot be read as a list aside, so that the next write cannot erase the
// favourites it may still hold.
void keepDamagedFileAside (const juce::File& file, const juce::String& why)
{
    // The aside name is the list's name plus a stamp to the second. A second damage within the
    // same second gets a numbered sibling instead of replacing the first copy.
    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S"));
    const auto target = aside.exists() ? aside.getNonexistentSibling (false) : aside;
    // When the move fails the file stays where it is; only the log tells the two outcomes apart.
    if (file.moveFileTo (target))
        AppLogger::log (LogLevel::ERROR, "FavoritesManager: favorites.json is damaged (" + why + "), kept as " + target.getFileName());
    else
        AppLogger::log (LogLevel::ERROR, "FavoritesManager: favorites.json is damaged (" + why + ") and could not be moved aside");
}
} // namespace

// Reads one record leniently. A missing or wrong-typed field yields an empty string, an empty list
// or zero rather than an error, so one bad record never hides the others.
Favorite Favorite::fromVar (const juce::var& record)
{
    Favorite f;
    f.id = record["id"].toString();
    const auto path = record["file"].toString();
    // A relative or empty path leaves file default-constructed, not resolved against any folder.
    if (juce::File::isAbsolutePath (path))
        f.file = juce::File (path);
    f.name = record["name"].toString();
    f.createdAt = record["created_at"].toString();
    f.updatedAt = record["updated_at"].toString();
    f.genre = record["genre"].toString();
    f.subGenres = FavoritesManager::toStringArray (record["subgenre"]);
    const auto body = record["body"];
    // A missing body reads as 0. NaN or infinity read from the file is also reset to 0 just below,
    // so body is always finite.
    f.body = body.isVoid() ? 0.0 : (double) body;
    if (! std::isfinite (f.body))
        f.body = 0.0;
    f.decay = FavoritesManager::toStringArray (record["decay"]);
    f.dynamics = FavoritesManager::toStringArray (record["dynamics"]);
    f.texture = FavoritesManager::toStringArray (record["texture"]);
    f.dspSnapshot = record["dspSnapshot"];
    // kick_id wins. The sourceKickId key is read only when kick_id is missing or blank after
    // trimming.
    f.kickId = record["kick_id"].toString().trim();
    if (f.kickId.isEmpty())
        f.kickId = record["sourceKickId"].toString().trim();
    const auto twist = record["sphereTwist"];
    // Converted through double, with a non-finite value reset to 0, as for body.
    f.sphereTwist = twist.isVoid() ? 0.0f : (float) (double) twist;
    if (! std::isfinite (f.sphereTwist))
        f.sphereTwist = 0.0f;
    // Only the exact string "skipped" marks a local-only favourite; any other value, or none,
    // leaves localOnly false.
    f.localOnly = record["serviceMirror"].toString() == FavoritesManager::kServiceMirrorSkipped;
    return f;
}

juce::File FavoritesManager::favoritesFile()
{
    std::lock_guard<std::mutex> lock (hookMutex);
    // An unset override is a default juce::File, so the configured location is used.
    return fileOverride != juce::File() ? fileOverride : Config::favoritesFile();
}

juce::File FavoritesManager::favoritesFolder()
{
    return favoritesFile().getParentDirectory();
}

void FavoritesManager::setFavoritesFileOverrideForTests (const juce::File& file)
{
    std::lock_guard<std::mutex> lock (hookMutex);
    fileOverride = file;
}

void FavoritesManager::clearFavoritesFileOverrideForTests()
{
    // Passing an empty File switches back to the configured location.
    setFavoritesFileOverrideForTests ({});
}

void FavoritesManager::setCreateFavoriteApiOverrideForTests (std::function<bool (const juce::String&)> hook)
{
    std::lock_guard<std::mutex> lock (hookMutex);
    createHook = std::move (hook);
}

void FavoritesManager::clearCreateFavoriteApiOverrideForTests()
{
    setCreateFavoriteApiOverrideForTests ({});
}

void FavoritesManager::setDeleteFavoriteApiOverrideForTests (std::function<bool (const juce::String&)> hook)
{
    std::lock_guard<std::mutex> lock (hookMutex);
    deleteHook = std::move (hook);
}

void FavoritesManager::clearDeleteFavoriteApiOverrideForTests()
{
    setDeleteFavoriteApiOverrideForTests ({});
}

std::function<bool (const juce::String&)> FavoritesManager::createApiHook()
{
    std::lock_guard<std::mutex> lock (hookMutex);
    // A copy is returned, so the caller can invoke it after the mutex is released, even while
    // another thread replaces the hook.
    return createHook;
}

std::function<bool (const juce::String&)> FavoritesManager::deleteApiHook()
{
    std::lock_guard<std::mutex> lock (hookMutex);
    return deleteHook;
}

// Allows letters, digits, '-', '_' and '.', at most 128 characters, with no leading dot and no
// "..". For example "a1-b_2.x" passes, while "", ".x", "a..b" and "a/b" fail. A passing id used as
// a file name stays directly inside one folder and is never hidden.
bool FavoritesManager::isPlainId (const juce::String& id)
{
    return id.isNotEmpty() && id.length() <= 128 && ! id.startsWithChar ('.')
           && id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") && ! id.contains ("..");
}

juce::File FavoritesManager::thumbnailFileFor (const juce::String& id)
{
    // An id that fails isPlainId gets a default juce::File; no path is ever built from it.
    return isPlainId (id) ? favoritesFolder().getChildFile (id + "_thumb.png") : juce::File();
}

namespace
{
// The list as it stands; intact is false when the file is there but could not be read as a
// list (it is then moved aside).
juce::Array<juce::var> readList (bool& intact)
{
    // intact stays true for a missing file and for one holding only whitespace; both read as an
    // empty list. It turns false only when the file is moved aside.
    intact = true;
    const auto file = FavoritesManager::favoritesFile();
    if (! file.existsAsFile())
        return {};
    juce::MemoryBlock bytes;
    // The size is checked before loading, so a huge file is never read into memory. It is moved
    // aside just like an unreadable one.
    if (file.getSize() > (juce::int64) kMaxFavoritesFileBytes || ! file.loadFileAsData (bytes))
    {
        intact = false;
        keepDamagedFileAside (file, "too large or unreadable");
        return {};
    }
    const auto* data = static_cast<const char*> (bytes.getData());
    // Zero bytes, or only spaces, tabs and line breaks, count as an empty list, not as damage, and
    // the file stays in place.
    if (std::all_of (data, data + bytes.getSize(), [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
        return {}; // a new, empty file
    juce::var parsed;
    juce::String error;
    // The parser gets the same byte ceiling. A top-level object or scalar fails the isArray test
    // and is moved aside; the reason logged is "not a list" when the parser gave no error text.
    Untrusted::JsonLimits limits;
    limits.maxBytes = kMaxFavoritesFileBytes;
    if (! Untrusted::parseJson (bytes, parsed, error, limits) || ! parsed.isArray())
    {
        intact = false;
        keepDamagedFileAside (file, error.isNotEmpty() ? error : juce::String ("not a list"));
        return {};
    }
    return *parsed.getArray();
}

juce::String realPathOf (const juce::File& file)
{
    // Resolves links and relative parts, so two spellings of one file compare equal. A path that
    // does not exist, or cannot be resolved, gives an empty string.
    char resolved[PATH_MAX];
    return ::realpath (file.getFullPathName().toRawUTF8(), resolved) != nullptr ? juce::String::fromUTF8 (resolved) : juce::String();
}
} // namespace

juce::Array<juce::var> FavoritesManager::readFavoritesArray()
{
    const StoreLock lock;
    bool intact = true;
    // The intact flag is discarded here: a damaged file reads as an empty list, and readList has
    // already moved it aside.
    return readList (intact);
}

bool FavoritesManager::isSampleCopyName (const juce::File& file)
{
    const auto name = file.getFileName();
    // Only direct children of the favourites folder count. The lock file starts with a dot and
    // thumbnails end in .png, so neither can match.
    return file.getParentDirectory() == favoritesFolder() && file.hasFileExtension ("wav") && ! name.startsWithChar ('.');
}

bool FavoritesManager::deleteUnusedSampleFile (const juce::File& file)
{
    // Cheap checks run before the lock. A symbolic link or a missing file is refused outright.
    if (file == juce::File() || ! isSampleCopyName (file) || file.isSymbolicLink() || ! file.existsAsFile())
        return false;
    const StoreLock lock;
    bool intact = true;
    const auto records = readList (intact);
    if (! intact)
        return false; // which files the list names is unknown: keep them all
    // Files are compared by real path, so a record naming the same file through another spelling
    // still keeps it.
    const auto target = realPathOf (file);
    if (target.isEmpty())
        return false;
    for (const auto& record : records)
    {
        const auto path = record["file"].toString();
        if (isRecord (record) && juce::File::isAbsolutePath (path) && realPathOf (juce::File (path)) == target)
        {
            AppLogger::log (LogLevel::INFO, "FavoritesManager: kept " + file.getFileName() + ", another favourite uses it");
            return false;
        }
    }
    // The lock is still held, so no writer in this process, and none that honours the flock, can
    // add a record naming the file between the scan and the delete.
    return file.deleteFile();
}

bool FavoritesManager::writeFavoritesArray (const juce::Array<juce::var>& array)
{
    const StoreLock lock;
    const auto file = favoritesFile();
    const auto folder = file.getParentDirectory();
    // The folder is created when missing. If it cannot be created, the function returns false
    // before any temporary file is made.
    if (! folder.isDirectory() && ! Config::createPrivateDirectory (folder))
    {
        AppLogger::log (LogLevel::ERROR, "FavoritesManager: failed to create favorites directory " + folder.getFullPathName());
        return false;
    }
    // Written beside the file and renamed over it: a kill leaves the old list or the new one.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    // Pretty-printed, not on one line, with up to 15 decimal places.
    const auto text = juce::JSON::toString (juce::var (array), false, 15);
    bool ok = false;
    {
        juce::FileOutputStream out (temp.getFile());
        // Line endings are first folded to \n, then all expanded to \r\n, so the file is CRLF
        // throughout and never gets \r\r\n. writeText is told to write plain UTF-8 with no
        // byte-order mark and to do no conversion of its own.
        ok = out.openedOk() && out.writeText (text.replace ("\r\n", "\n").replace ("\n", "\r\n"), false, false, nullptr);
        out.flush();
        // The status is read after flush, so an error that only surfaces on flush still fails the
        // save.
        ok = ok && out.getStatus().wasOk();
    }
    ok = ok && syncToDisk (temp.getFile());
    // On any failure the old list stays untouched, and the temporary file is deleted when temp
    // goes out of scope.
    if (! ok || ! temp.overwriteTargetFileWithTemporary())
    {
        AppLogger::log (LogLevel::ERROR, "FavoritesManager: failed to write favorites.json");
        return false;
    }
    return true;
}

bool FavoritesManager::modifyFavoritesArray (const std::function<bool (juce::Array<juce::var>&)>& change)
{
    // The lock is taken before the read and held through the write, so no other change can land
    // between them. The nested locks inside the read and the write only raise the depth.
    const StoreLock lock;
    auto array = readFavoritesArray();
    if (! change (array))
        return false;
    return writeFavoritesArray (array);
}

juce::Array<Favorite> FavoritesManager::loadFavorites()
{
    juce::Array<Favorite> result;
    // Non-object entries are skipped. Favourites keep the order they have in the file.
    for (const auto& record : readFavoritesArray())
        if (isRecord (record))
            result.add (Favorite::fromVar (record));
    return result;
}

juce::var FavoritesManager::toVarArray (const juce::StringArray& strings)
{
    juce::Array<juce::var> array;
    for (const auto& s : strings)
        array.add (s);
    return array;
}

juce::StringArray FavoritesManager::toStringArray (const juce::var& value)
{
    juce::StringArray result;
    // A value that is not an array gives an empty list. Each item is converted with toString, so
    // numbers become their text.
    if (const auto* array = value.getArray())
        for (const auto& item : *array)
            result.add (item.toString());
    return result;
}

bool FavoritesManager::renameFavorite (const juce::String& id, const juce::String& newName)
{
    if (id.isEmpty())
    {
        AppLogger::log (LogLevel::ERROR, "FavoritesManager::renameFavorite: empty favorite id");
        return false;
    }
    bool found = false;
    // Only the first record with this id is changed, and the lambda returns true at once. No match
    // returns false, which skips the write, so the caller gets false and the error is logged.
    const bool written = modifyFavoritesArray ([&] (juce::Array<juce::var>& array) {
        for (auto& record : array)
        {
            if (! isRecord (record) || record["id"].toString() != id)
                continue;
            const auto trimmed = newName.trim();
            // Stores the trimmed name. A name made only of spaces is stored as given.
            record.getDynamicObject()->setProperty ("name", trimmed.isEmpty() ? newName : trimmed);
            record.getDynamicObject()->setProperty ("updated_at", timestampNow());
            found = true;
            return true;
        }
        return false;
    });
    if (! found)
        AppLogger::log (LogLevel::ERROR, "FavoritesManager::renameFavorite: favorite not found " + id);
    // found can be true while written is false, when the write itself failed.
    return written;
}

bool FavoritesManager::updateDspSnapshotForFavoritePath (const juce::String& path, const juce::var& snapshot)
{
    // Returns false, without reading or writing the file, for an empty path or a void snapshot.
    if (path.isEmpty() || snapshot.isVoid())
        return false;
    return modifyFavoritesArray ([&] (juce::Array<juce::var>& array) {
        bool matched = false;
        for (auto& record : array)
        {
            // Paths are compared exactly as stored strings. Every matching record is updated, and
            // nothing is written when none matches.
            if (! isRecord (record) || record["file"].toString() != path)
                continue;
            record.getDynamicObject()->setProperty ("dspSnapshot", snapshot);
            record.getDynamicObject()->setProperty ("updated_at", timestampNow());
            matched = true;
        }
        return matched;
    });
}

void FavoritesManager::postResult (std::function<void (bool)> completion, bool value)
{
    // Always posts to the message thread, even when already on it. An empty completion is allowed
    // and simply dropped there.
    juce::MessageManager::callAsync ([completion = std::move (completion), value] {
        if (completion)
            completion (value);
    });
}

namespace IO
{
juce::var buildQueryFromFavorite (const Favorite& favorite)
{
    auto* q = new juce::DynamicObject();
    q->setProperty ("genre", favorite.genre.trim());
    q->setProperty ("subgenre", FavoritesManager::toVarArray (trimmedNonEmpty (favorite.subGenres)));
    // A non-finite body becomes 0 and is then clamped, so 1.7 goes out as 1.0 and -0.2 as 0.0. The
    // list fields are trimmed, with blank entries dropped.
    q->setProperty ("body", juce::jlimit (0.0, 1.0, std::isfinite (favorite.body) ? favorite.body : 0.0));
    q->setProperty ("dynamics", FavoritesManager::toVarArray (trimmedNonEmpty (favorite.dynamics)));
    q->setProperty ("texture", FavoritesManager::toVarArray (trimmedNonEmpty (favorite.texture)));
    q->setProperty ("decay", FavoritesManager::toVarArray (trimmedNonEmpty (favorite.decay)));
    return juce::var (q);
}
} // namespace IO
