// The favourites operations that also register with the generation service.
#include "api/client.h"
#include "library/favorites.h"
#include "library/query_vocabulary.h"
#include "library/sample_files.h"
#include "processor/app_logger.h"
#include "processor/app_paths.h"
#include "processor/task_pool.h"

namespace
{
juce::String timestampNow()
{
    // Local time, used for both created_at and updated_at.
    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S");
}

// "kick(2)" -> "kick": a copy made unique in the favourites folder keeps its kick's name.
juce::String kickIdFromFileName (const juce::File& source)
{
    const auto name = source.getFileNameWithoutExtension();
    // Only files inside the favourites folder whose names end in ')' are stripped. "kick(2)" gives
    // open 4 and digits "2", hence "kick"; "(3)" (open 0), "kick()" and "kick(a)" keep their full
    // names.
    if (! source.isAChildOf (FavoritesManager::favoritesFolder()) || ! name.endsWithChar (')'))
        return name;
    const int open = name.lastIndexOfChar ('(');
    const auto digits = name.substring (open + 1, name.length() - 1);
    if (open <= 0 || digits.isEmpty() || ! digits.containsOnly ("0123456789"))
        return name;
    return name.substring (0, open);
}

juce::String genreText (const juce::var& query)
{
    const auto genre = query["genre"];
    // A genre array yields its first element, or an empty string when it is empty; any other value
    // is converted to text.
    if (const auto* array = genre.getArray())
        return array->isEmpty() ? juce::String() : array->getFirst().toString();
    return genre.toString();
}

void deleteIfInsideFavorites (const juce::File& file)
{
    // Skips the default File, anything outside the favourites folder and paths that are not
    // existing files.
    if (file != juce::File() && file.isAChildOf (FavoritesManager::favoritesFolder()) && file.existsAsFile())
        file.deleteFile();
}

void postCreated (FavoritesManager::CreateCompletion completion, bool ok, const juce::String& id)
{
    // The completion runs on the message thread and receives the id only on success, an empty
    // string otherwise.
    juce::MessageManager::callAsync ([completion = std::move (completion), ok, id] {
        if (completion)
            completion (ok, ok ? id : juce::String());
    });
}
} // namespace

void FavoritesManager::createFavorite (const juce::File& source, const juce::var& query, const juce::var& snapshot, const Client& client,
                                       const juce::Image& thumbnail, const juce::String& kickId, const juce::String& name,
                                       float sphereTwist, CreateCompletion completion, Mirror mirror)
{
    // Records cross to the pool as text: a var shares its object with the caller.
    const auto queryText = juce::JSON::toString (query, true, 15);
    // A void snapshot becomes empty text, which later leaves dspSnapshot out of the record.
    const auto snapshotText = snapshot.isVoid() ? juce::String() : juce::JSON::toString (snapshot, true, 15);
    const bool localOnly = mirror == Mirror::LocalOnly;
    // Runs on the task pool; only copies and texts cross into it.
    AsyncTask::run ([source, queryText, snapshotText, client, thumbnail, kickId, name, sphereTwist, completion, localOnly]() mutable {
        const auto id = juce::Uuid().toDashedString();
        const auto q = juce::JSON::parse (queryText);
        // An explicit kickId wins. Otherwise a registered favourite derives its kick from the file
        // name, while an imported one keeps an empty kick and gets no kick_id property.
        auto kick = kickId.trim();
        if (kick.isEmpty() && ! localOnly)
            kick = kickIdFromFileName (source);

        const auto folder = favoritesFolder();
        // Creates the folder when it is missing; failure ends with a false completion and no files
        // written.
        if (! folder.isDirectory() && ! Config::createPrivateDirectory (folder))
        {
            AppLogger::log (LogLevel::ERROR, "FavoritesManager: failed to create favorites directory");
            return postCreated (std::move (completion), false, {});
        }

        // An imported kick with a non-blank name uses that sanitized name, and everything else is
        // named from the query. Leading dots are stripped, so "..kick" becomes "kick", and an
        // empty result becomes "random".
        auto base = localOnly && name.trim().isNotEmpty() ? IO::sanitizeFileNameOrUnknown (name) : IO::buildDownloadFileNameFromQuery (q).trim();
        while (base.startsWithChar ('.'))
            base = base.substring (1);
        if (base.isEmpty())
            base = "random";
        // A default File here means no destination could be reserved; it is checked just below.
        const auto destination = IO::reserveUniqueDestinationFile (folder.getChildFile (base + ".wav"));
        const auto thumbFile = thumbnailFileFor (id);
        // Removes whatever this call wrote, each file only if it exists inside the favourites
        // folder.
        auto cleanUp = [destination, thumbFile] {
            deleteIfInsideFavorites (destination);
            deleteIfInsideFavorites (thumbFile);
        };
        // Fails on a missing destination, a missing source or a failed copy, and removes partial
        // output in each case.
        if (destination == juce::File() || ! source.existsAsFile() || ! source.copyFileTo (destination))
        {
            AppLogger::log (LogLevel::ERROR, "FavoritesManager: failed to copy " + source.getFullPathName());
            cleanUp();
            return postCreated (std::move (completion), false, {});
        }

        if (thumbnail.isValid())
        {
            // A thumbnail that cannot be opened is skipped without failing the creation. The
            // position reset and truncate overwrite any older thumbnail with the same id.
            juce::FileOutputStream out (thumbFile, 16384);
            if (out.openedOk())
            {
                out.setPosition (0);
                out.truncate();
                juce::PNGImageFormat().writeImageToStream (thumbnail, out);
            }
        }

        const auto hook = createApiHook();
        // Imported kicks skip registration. When an API hook is installed it replaces the client
        // call and receives only the kick.
        const bool registered = localOnly || (hook ? hook (kick) : client.createFavorite (kick, q, id));
        if (localOnly)
            AppLogger::log (LogLevel::INFO, "FavoritesManager: " + id + " is an imported kick: kept locally, not registered with the service");
        if (! registered)
        {
            AppLogger::log (LogLevel::ERROR, "FavoritesManager: API create_favorite failed for " + kick);
            cleanUp();
            return postCreated (std::move (completion), false, {});
        }

        // Built only after the copy succeeded and any registration went through.
        auto* record = new juce::DynamicObject();
        const auto now = timestampNow();
        record->setProperty ("id", id);
        record->setProperty ("file", destination.getFullPathName());
        record->setProperty ("name", name.trim().isNotEmpty() ? name.trim() : destination.getFileNameWithoutExtension());
        record->setProperty ("created_at", now);
        record->setProperty ("updated_at", now);
        if (kick.isNotEmpty())
            record->setProperty ("kick_id", kick);
        record->setProperty ("genre", genreText (q));
        record->setProperty ("subgenre", toVarArray (IO::getStringArrayFromQueryProperty (q, "subgenre")));
        // body is read only when the query parsed to an object, else it is 0.
        record->setProperty ("body", q.getDynamicObject() != nullptr ? (double) q["body"] : 0.0);
        record->setProperty ("decay", toVarArray (IO::getStringArrayFromQueryProperty (q, "decay")));
        record->setProperty ("dynamics", toVarArray (IO::getStringArrayFromQueryProperty (q, "dynamics")));
        record->setProperty ("texture", toVarArray (IO::getStringArrayFromQueryProperty (q, "texture")));
        if (snapshotText.isNotEmpty())
            record->setProperty ("dspSnapshot", juce::JSON::parse (snapshotText));
        record->setProperty ("sphereTwist", (double) sphereTwist);
        if (localOnly)
        {
            record->setProperty ("origin", "imported");
            record->setProperty ("serviceMirror", kServiceMirrorSkipped);
        }

        const juce::var entry (record);
        // The record is appended to the stored list; if that write fails, the sample copy and
        // thumbnail are removed so no orphan files remain.
        const bool written = modifyFavoritesArray ([&entry] (juce::Array<juce::var>& array) {
            array.add (entry);
            return true;
        });
        if (! written)
            cleanUp();
        postCreated (std::move (completion), written, id);
    });
}

void FavoritesManager::deleteFavorite (const juce::String& id, const Client& client, bool keepSampleFile,
                                       std::function<void (bool)> completion)
{
    // Runs on the task pool; the completion is posted back through postResult.
    AsyncTask::run ([id, client, keepSampleFile, completion]() mutable {
        juce::String serviceId, path;
        bool localOnly = false;
        // Finds the record by id, skipping entries that are not objects. Its favorite_id, when
        // present, is the id the service knows.
        for (const auto& record : readFavoritesArray())
        {
            if (record.getDynamicObject() != nullptr && ! record.isArray() && record["id"].toString() == id)
            {
                serviceId = record["favorite_id"].toString();
                path = record["file"].toString();
                localOnly = record["serviceMirror"].toString() == kServiceMirrorSkipped;
                break;
            }
        }
        // Without a stored service id, the local id is sent to the service.
        if (serviceId.isEmpty())
            serviceId = id;

        // The service never heard of a local-only favourite: nothing to unregister.
        const auto hook = deleteApiHook();
        // A failed unregister is only logged; the local deletion still goes ahead.
        if (! localOnly && ! (hook ? hook (serviceId) : client.deleteFavorite (serviceId)))
            AppLogger::log (LogLevel::ERROR, "FavoritesManager: API delete_favorite failed for " + id);

        // The record goes first and the files only once the list no longer names them: a kill
        // in between leaves a stray file, never a favourite whose sample is gone. When the list
        // cannot be written the favourite stays whole.
        const bool written = modifyFavoritesArray ([&id] (juce::Array<juce::var>& array) {
            array.removeIf ([&id] (const juce::var& r) { return r.getDynamicObject() != nullptr && ! r.isArray() && r["id"].toString() == id; });
            return true;
        });
        if (written)
        {
            // Paths and ids come from a file on disk: only files of the favourites folder go.
            if (! keepSampleFile)
            {
                // Only an absolute recorded path that exists is used. Otherwise, for a plain id,
                // the fallback is "<id>.wav" in the favourites folder.
                const juce::File recorded = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
                if (recorded != juce::File() && recorded.existsAsFile())
                    deleteUnusedSampleFile (recorded);
                else if (isPlainId (id))
                    deleteUnusedSampleFile (favoritesFolder().getChildFile (id + ".wav"));
            }
            // The thumbnail is removed even when the sample file is kept.
            deleteIfInsideFavorites (thumbnailFileFor (id));
        }
        // Reports whether the list was rewritten, regardless of the service call's outcome.
        postResult (std::move (completion), written);
    });
}
