#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

class Client;

namespace gui
{
// How a favourite action ended, as the stage reports it.
enum class FavoriteFeedback
{
    Added,
    Removed,
    Failed,
    EditsSaved,
    NewFavoriteAdded
};
} // namespace gui

// One kept kick: its WAV copy in the favourites folder, the query it came from and the
// sculpt settings last used with it, as recorded in favorites.json.
struct Favorite
{
    juce::String id;
    juce::File file;
    juce::String name;
    juce::String createdAt;
    juce::String updatedAt;
    juce::String genre;
    juce::StringArray subGenres;
    double body = 0.0;
    juce::StringArray decay;
    juce::StringArray dynamics;
    juce::StringArray texture;
    juce::var dspSnapshot;
    juce::String kickId;
    float sphereTwist = 0.0f;
    // A kick the user brought: kept here only, the service has never heard of it.
    bool localOnly = false;

    static Favorite fromVar (const juce::var& record);
};

// favorites.json and the favourites folder. Every change is a read-modify-write of the whole
// file under one lock, held across threads of this process and, through a lock file, across
// processes; the file is replaced atomically, and a damaged one is kept aside, never lost.
class FavoritesManager
{
public:
    using CreateCompletion = std::function<void (bool, juce::String)>;

    // Whether a new favourite is registered with the service. Kicks the user brought have no
    // service id: theirs stay local, and the record says so ("origin": "imported",
    // "serviceMirror": "skipped"); their copy is named after the kick.
    enum class Mirror
    {
        Service,
        LocalOnly
    };
    static constexpr const char* kServiceMirrorSkipped = "skipped";

    static juce::Array<Favorite> loadFavorites();
    static juce::Array<juce::var> readFavoritesArray();
    static bool writeFavoritesArray (const juce::Array<juce::var>& array);

    // Runs change on the current list under the lock and writes the result when change returns
    // true. False when change declined or the write failed.
    static bool modifyFavoritesArray (const std::function<bool (juce::Array<juce::var>&)>& change);

    static juce::var toVarArray (const juce::StringArray& strings);
    static juce::StringArray toStringArray (const juce::var& value);

    // Asynchronous (task pool), completions on the message thread. Registration with the
    // service goes through client, or the test hooks when set.
    static void createFavorite (const juce::File& source, const juce::var& query, const juce::var& snapshot, const Client& client,
                                const juce::Image& thumbnail, const juce::String& kickId, const juce::String& name, float sphereTwist,
                                CreateCompletion completion, Mirror mirror = Mirror::Service);
    static void deleteFavorite (const juce::String& id, const Client& client, bool keepSampleFile, std::function<void (bool)> completion);

    static bool renameFavorite (const juce::String& id, const juce::String& newName);
    // Stores the sculpt settings on every favourite whose file is path. True when one matched.
    static bool updateDspSnapshotForFavoritePath (const juce::String& path, const juce::var& snapshot);

    static void postResult (std::function<void (bool)> completion, bool value);

    // Ids name files: only plain ones (no separators, no "..", nothing hidden) are ours.
    static bool isPlainId (const juce::String& id);
    static juce::File thumbnailFileFor (const juce::String& id);

    // A name a favourite's sample copy can have: a visible .wav directly in the favourites
    // folder (never the list, its lock, a thumbnail or a file moved aside).
    static bool isSampleCopyName (const juce::File& file);
    // Deletes file when it is such a regular file and no record of the list names it; files
    // are only ever removed this way, whatever path a record or a saved state gives. Keeps
    // everything while the list cannot be read.
    static bool deleteUnusedSampleFile (const juce::File& file);

    static juce::File favoritesFile();
    static juce::File favoritesFolder();
    static void setFavoritesFileOverrideForTests (const juce::File& file);
    static void clearFavoritesFileOverrideForTests();
    static void setCreateFavoriteApiOverrideForTests (std::function<bool (const juce::String&)> hook);
    static void clearCreateFavoriteApiOverrideForTests();
    static void setDeleteFavoriteApiOverrideForTests (std::function<bool (const juce::String&)> hook);
    static void clearDeleteFavoriteApiOverrideForTests();

    // The hooks as set now (empty when unset).
    static std::function<bool (const juce::String&)> createApiHook();
    static std::function<bool (const juce::String&)> deleteApiHook();
};

namespace IO
{
// The query record of a favourite: genre, subgenre, body (0..1), dynamics, texture, decay.
juce::var buildQueryFromFavorite (const Favorite& favorite);
} // namespace IO
