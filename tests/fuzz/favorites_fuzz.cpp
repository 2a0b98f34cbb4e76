// favorites.json as found on disk: whatever it holds, reading it gives records or nothing,
// and a damaged file is kept aside rather than crashing the instrument.
#include "library/favorites.h"
#include "processor/settings.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
// Keeps the favourites of the run away from the user's own.
void useScratchHome()
{
    static const juce::File home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tf-fuzz-favourites-" + juce::String (::getpid()));
    static const bool done = [] {
        home.createDirectory();
        std::atexit ([] { home.deleteRecursively(); });
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        return true;
    }();
    (void) done;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    useScratchHome();
    const auto file = FavoritesManager::favoritesFile();
    file.getParentDirectory().createDirectory();
    if (! file.replaceWithData (data, size))
        return 0;
    for (const auto& favorite : FavoritesManager::loadFavorites())
        IO::buildQueryFromFavorite (favorite);
    file.getParentDirectory().deleteRecursively(); // damaged files kept aside would pile up
    return 0;
}
