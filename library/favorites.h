#pragma once

#include <juce_core/juce_core.h>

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

    static Favorite fromVar (const juce::var& record);
};

class FavoritesManager
{
public:
    static juce::Array<Favorite> loadFavorites();
    static juce::Array<juce::var> readFavoritesArray();
    static bool writeFavoritesArray (const juce::Array<juce::var>& array);

    static juce::var toVarArray (const juce::StringArray& strings);
    static juce::StringArray toStringArray (const juce::var& value);

    // Stores the sculpt settings on every favourite whose file is path. True when one matched.
    static bool updateDspSnapshotForFavoritePath (const juce::String& path, const juce::var& snapshot);

    static juce::File favoritesFile();
    static juce::File favoritesFolder();
    static void setFavoritesFileOverrideForTests (const juce::File& file);
    static void clearFavoritesFileOverrideForTests();
};

namespace IO
{
// The query record of a favourite: genre, subgenre, body (0..1), dynamics, texture, decay.
juce::var buildQueryFromFavorite (const Favorite& favorite);
} // namespace IO
