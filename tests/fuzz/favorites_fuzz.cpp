// favorites.json as found on disk: whatever it holds, reading it gives records or nothing,
// and a damaged file is kept aside rather than crashing the instrument.
#include "library/favorites.h"
#include "scratch_home.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    useScratchHome ("tf-fuzz-favourites-"); // the run's files away from the user's own
    const auto file = FavoritesManager::favoritesFile();
    file.getParentDirectory().createDirectory();
    if (! file.replaceWithData (data, size))
        return 0;
    for (const auto& favorite : FavoritesManager::loadFavorites())
        IO::buildQueryFromFavorite (favorite);
    file.getParentDirectory().deleteRecursively(); // damaged files kept aside would pile up
    return 0;
}
