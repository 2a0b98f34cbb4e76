#include "library/favorites.h"

#include "processor/settings.h"

#include <mutex>

namespace
{
std::mutex overrideMutex;
juce::File fileOverride;

// favorites.json holds a record per kept kick; far larger files are not ours.
constexpr juce::int64 kMaxFavoritesFileBytes = 64 * 1024 * 1024;

juce::String timestampNow()
{
    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S");
}

juce::StringArray trimmedNonEmpty (const juce::StringArray& values)
{
    juce::StringArray result;
    for (const auto& value : values)
        if (value.trim().isNotEmpty())
            result.add (value.trim());
    return result;
}
} // namespace

Favorite Favorite::fromVar (const juce::var& record)
{
    Favorite f;
    f.id = record["id"].toString();
    const auto path = record["file"].toString();
    if (juce::File::isAbsolutePath (path))
        f.file = juce::File (path);
    f.name = record["name"].toString();
    f.createdAt = record["created_at"].toString();
    f.updatedAt = record["updated_at"].toString();
    f.genre = record["genre"].toString();
    f.subGenres = FavoritesManager::toStringArray (record["subgenre"]);
    const auto body = record["body"];
    f.body = body.isVoid() ? 0.0 : (double) body;
    if (! std::isfinite (f.body))
        f.body = 0.0;
    f.decay = FavoritesManager::toStringArray (record["decay"]);
    f.dynamics = FavoritesManager::toStringArray (record["dynamics"]);
    f.texture = FavoritesManager::toStringArray (record["texture"]);
    f.dspSnapshot = record["dspSnapshot"];
    f.kickId = record["kick_id"].toString().trim();
    if (f.kickId.isEmpty())
        f.kickId = record["sourceKickId"].toString().trim();
    const auto twist = record["sphereTwist"];
    f.sphereTwist = twist.isVoid() ? 0.0f : (float) (double) twist;
    if (! std::isfinite (f.sphereTwist))
        f.sphereTwist = 0.0f;
    return f;
}

juce::File FavoritesManager::favoritesFile()
{
    std::lock_guard<std::mutex> lock (overrideMutex);
    return fileOverride != juce::File() ? fileOverride : Config::favoritesFile();
}

juce::File FavoritesManager::favoritesFolder()
{
    return favoritesFile().getParentDirectory();
}

void FavoritesManager::setFavoritesFileOverrideForTests (const juce::File& file)
{
    std::lock_guard<std::mutex> lock (overrideMutex);
    fileOverride = file;
}

void FavoritesManager::clearFavoritesFileOverrideForTests()
{
    setFavoritesFileOverrideForTests ({});
}

juce::Array<juce::var> FavoritesManager::readFavoritesArray()
{
    const auto file = favoritesFile();
    if (! file.existsAsFile() || file.getSize() > kMaxFavoritesFileBytes)
        return {};
    const auto parsed = juce::JSON::parse (file.loadFileAsString());
    if (const auto* array = parsed.getArray())
        return *array;
    return {};
}

bool FavoritesManager::writeFavoritesArray (const juce::Array<juce::var>& array)
{
    const auto file = favoritesFile();
    if (! file.getParentDirectory().isDirectory() && ! Config::createPrivateDirectory (file.getParentDirectory()))
        return false;
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    const auto text = juce::JSON::toString (juce::var (array), false, 15);
    if (! temp.getFile().replaceWithText (text, false, false, "\r\n"))
        return false;
    return temp.overwriteTargetFileWithTemporary();
}

juce::Array<Favorite> FavoritesManager::loadFavorites()
{
    juce::Array<Favorite> result;
    for (const auto& record : readFavoritesArray())
        if (record.getDynamicObject() != nullptr && ! record.isArray())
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
    if (const auto* array = value.getArray())
        for (const auto& item : *array)
            result.add (item.toString());
    return result;
}

bool FavoritesManager::updateDspSnapshotForFavoritePath (const juce::String& path, const juce::var& snapshot)
{
    if (path.isEmpty())
        return false;
    auto array = readFavoritesArray();
    bool matched = false;
    for (auto& record : array)
    {
        auto* object = record.getDynamicObject();
        if (object == nullptr || record.isArray() || record["file"].toString() != path)
            continue;
        object->setProperty ("dspSnapshot", snapshot);
        object->setProperty ("updated_at", timestampNow());
        matched = true;
    }
    return matched && writeFavoritesArray (array);
}

namespace IO
{
juce::var buildQueryFromFavorite (const Favorite& favorite)
{
    auto* q = new juce::DynamicObject();
    q->setProperty ("genre", favorite.genre);
    q->setProperty ("subgenre", FavoritesManager::toVarArray (trimmedNonEmpty (favorite.subGenres)));
    q->setProperty ("body", juce::jlimit (0.0, 1.0, std::isfinite (favorite.body) ? favorite.body : 0.0));
    q->setProperty ("dynamics", FavoritesManager::toVarArray (trimmedNonEmpty (favorite.dynamics)));
    q->setProperty ("texture", FavoritesManager::toVarArray (trimmedNonEmpty (favorite.texture)));
    q->setProperty ("decay", FavoritesManager::toVarArray (trimmedNonEmpty (favorite.decay)));
    return juce::var (q);
}
} // namespace IO
