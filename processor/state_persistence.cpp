/*
 * Loads, renders and restores sample files for the engine, and keeps a saved state's sample paths
 * inside the instrument's own folders. A save calls cacheActiveGeneration on a copy of the state
 * and gets back a CachedGeneration. followCachedCopies uses that result to repoint the live tree,
 * and releaseDownloadFolders uses it to delete the download folders the copies came from. On
 * restore, xmlFromStateBlob checks and parses the host's blob, and relocateLegacyPaths,
 * dropForeignPaths and adoptForeignCachedSamples rewrite paths before the IO functions load a
 * sample. referencedPaths is the shared list of paths still in use, and it decides which files
 * survive each deletion.
 */
#include "processor/state_persistence.h"

#include "dsp/fx_chain.h"
#include "api/untrusted_text.h"
#include "dsp/pitch.h"
#include "library/favorites.h"
#include "library/generation_history.h"
#include "processor/dsp_snapshot.h"
#include "processor/io_helpers.h"
#include "processor/settings.h"

namespace Ids = GenerationHistory::Ids;

namespace IO
{
// Resolves the sculpt settings from the snapshot, with DspSnapshot supplying parameter defaults
// for missing values. It then delegates to the DspState overload at its default of 16 bits.
bool renderProcessedWavSync (const juce::File& source, const juce::var& snapshot,
                             juce::AudioProcessorValueTreeState& parameters, const juce::File& destination)
{
    SampleEngine::DspState state;
    DspSnapshot::populateDspStateOrDefaults (snapshot, parameters, state);
    return renderProcessedWavSync (source, state, destination);
}

// state is taken by value, so writing the file's sample rate into it never touches the caller's
// settings.
bool renderProcessedWavSync (const juce::File& source, SampleEngine::DspState state, const juce::File& destination, int bitsPerSample)
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    juce::String error;
    if (! readSampleFileToBuffer (source, buffer, sampleRate, &error))
    {
        AppLogger::log (LogLevel::ERROR, "renderProcessedWavSync: failed to read " + source.getFullPathName() + " (" + error + ")");
        return false;
    }

    // Set before the chain runs, so FxChain works at the rate of the buffer it processes.
    state.sampleRate = sampleRate;
    // The stretcher and scratch vectors are local, so each render starts with fresh processing
    // state.
    Pitch::Stretcher stretcher;
    std::vector<float> gainScratch, semitoneScratch;
    FxChain::applyTo (buffer, state, stretcher, gainScratch, semitoneScratch, true);
    // An empty buffer after the chain counts as failure, and nothing is written to destination.
    if (buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1)
        return false;

    if (! bufferToFile (buffer, sampleRate, destination, bitsPerSample))
    {
        AppLogger::log (LogLevel::ERROR, "renderProcessedWavSync: failed to write " + destination.getFullPathName());
        return false;
    }
    return true;
}

bool loadSampleFileIntoEngine (const juce::File& file, SampleEngine& engine, const juce::String& description,
                               const juce::String& context)
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    juce::String error;
    if (! readSampleFileToBuffer (file, buffer, sampleRate, &error))
    {
        AppLogger::log (LogLevel::WARN, context + ": failed to restore " + description + " from " + file.getFullPathName() + " ("
                                            + error + ")");
        return false;
    }
    // Playback is stopped before the buffer is replaced.
    engine.stopSample();
    engine.loadSample (buffer, sampleRate, false);
    AppLogger::log (LogLevel::INFO, context + ": restored " + description + " " + file.getFileName());
    return true;
}

bool restoreFavoriteSampleFromState (const juce::ValueTree& state, SampleEngine& engine)
{
    const auto path = state.getProperty (Ids::lastAuditionSamplePath).toString();
    // Applies only when the last audition came from a favourite and a path was saved; otherwise it
    // returns false without logging.
    if (state.getProperty (Ids::lastAuditionSource).toString() != GenerationHistory::kSourceFavorite || path.isEmpty())
        return false;
    // A relative path becomes an invalid File, which existsAsFile rejects, so only absolute paths
    // are ever loaded.
    const juce::File file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    if (! file.existsAsFile())
    {
        AppLogger::log (LogLevel::INFO, "setStateInformation: saved favorite sample missing at " + path
                                            + ", falling back to generation history");
        return false;
    }
    return loadSampleFileIntoEngine (file, engine, "favorite sample", "setStateInformation");
}

bool restoreActiveSampleFromState (const juce::ValueTree& state, SampleEngine& engine)
{
    const auto generation = GenerationHistory::getActiveGeneration (state);
    const int count = generation.getNumChildren();
    if (count == 0)
        return false;

    auto fileOf = [&generation] (int i) {
        const auto path = generation.getChild (i).getProperty (Ids::filePath).toString();
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    };
    // Tries the selected sample first, with its index clamped to [0, count-1]; for example,
    // selectedIndex 7 with 3 samples tries sample 2. If that file is missing, the loop takes the
    // first sample from index 0 whose file exists.
    auto file = fileOf (juce::jlimit (0, count - 1, (int) generation.getProperty (Ids::selectedIndex, 0)));
    for (int i = 0; i < count && ! file.existsAsFile(); ++i)
        file = fileOf (i);
    if (! file.existsAsFile())
        return false;
    return loadSampleFileIntoEngine (file, engine, "active generation sample", "setStateInformation");
}
} // namespace IO

namespace StatePersistence
{
std::unique_ptr<juce::XmlElement> xmlFromStateBlob (const void* data, int sizeInBytes, juce::String& error)
{
    constexpr juce::uint32 magicXmlNumber = 0x21324356; // copyXmlToBinary's
    // The blob layout is a 4-byte magic value, a 4-byte declared text length, then the text.
    // Requiring more than 8 bytes guarantees at least one byte of text.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
    {
        error = "not a state of this instrument";
        return nullptr;
    }
    const auto declared = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto* text = static_cast<const char*> (data) + 8;
    // Takes the smaller of the bytes actually present and the declared length, so an oversized
    // declaration never reads past the blob. For example, a 100-byte blob declaring 500 yields 92.
    auto length = juce::jmin ((size_t) sizeInBytes - 8, declared);
    while (length > 0 && text[length - 1] == 0)
        --length; // the terminator copyXmlToBinary adds
    auto xml = Untrusted::parseXml (text, length, error);
    // Makes sure a nullptr return always carries a reason, even when the parser left error empty.
    if (xml == nullptr && error.isEmpty())
        error = "not an XML document";
    return xml;
}

bool isInstanceId (const juce::String& text)
{
    // Checks the canonical form character by character, with dashes exactly at 8, 13, 18 and 23
    // and hex digits of either case elsewhere. For example, "123e4567-e89b-12d3-a456-426614174000"
    // passes.
    if (text.length() != 36)
        return false;
    for (int i = 0; i < 36; ++i)
    {
        const auto c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : juce::CharacterFunctions::getHexDigitValue (c) < 0)
            return false;
    }
    return true;
}

juce::File cacheFolderFor (const juce::String& instanceId)
{
    // The check is only a debug assertion, so callers must validate the id themselves, because it
    // becomes a folder name under instancesDir.
    jassert (isInstanceId (instanceId));
    return Config::instancesDir().getChildFile (instanceId).getChildFile ("samples");
}

bool isOwnDownloadFolder (const juce::File& folder)
{
    // Download folders are named by a UUID without dashes.
    const auto name = folder.getFileName();
    // The parent must be tempDir itself, so deeper folders never qualify. A symbolic link is
    // refused even when its name fits.
    const bool uuidName = name.length() == 32 && name.containsOnly ("0123456789abcdefABCDEF");
    return folder.getParentDirectory() == Config::tempDir() && (uuidName || isInstanceId (name)) && ! folder.isSymbolicLink();
}

bool isInsideOwnFolders (const juce::File& file)
{
    // isAChildOf matches any depth below a folder but not the folder itself.
    for (const auto& folder : { Config::instancesDir(), Config::tempDir(), FavoritesManager::favoritesFolder() })
        if (file.isAChildOf (folder))
            return true;
    return false;
}

void relocateLegacyPaths (juce::ValueTree restored, const juce::File& legacyFolder, const juce::File& currentFolder)
{
    // The trailing slash keeps sibling folders from matching: with legacy folder /a/X, the path
    // /a/X2/s.wav is left alone.
    const auto oldPrefix = legacyFolder.getFullPathName() + "/";
    const auto newPrefix = currentFolder.getFullPathName() + "/";
    auto follow = [&] (juce::ValueTree node, const juce::Identifier& key) {
        const auto path = node.getProperty (key).toString();
        if (path.startsWith (oldPrefix))
            node.setProperty (key, newPrefix + path.substring (oldPrefix.length()), nullptr);
    };
    follow (restored, Ids::lastAuditionSamplePath);
    // Rewrites the audition path, then each generation's targetDir, orphaned sculpt source and
    // sample paths.
    for (auto generation : restored.getChildWithName (Ids::history))
    {
        follow (generation, Ids::targetDir);
        follow (generation, Ids::favoriteSculptOrphanedSourcePath);
        for (auto sample : generation)
            follow (sample, Ids::filePath);
    }
}

void dropForeignPaths (juce::ValueTree restored)
{
    int dropped = 0;
    auto check = [&dropped] (juce::ValueTree node, const juce::Identifier& key) {
        const auto path = node.getProperty (key).toString();
        // Empty paths are left alone. Relative paths and absolute paths outside the own folders
        // are cleared, while targetDir is not checked here.
        if (path.isEmpty() || (juce::File::isAbsolutePath (path) && isInsideOwnFolders (juce::File (path))))
            return;
        node.setProperty (key, juce::String(), nullptr);
        ++dropped;
    };
    check (restored, Ids::lastAuditionSamplePath);
    for (auto generation : restored.getChildWithName (Ids::history))
    {
        check (generation, Ids::favoriteSculptOrphanedSourcePath);
        for (auto sample : generation)
            check (sample, Ids::filePath);
    }
    if (dropped > 0)
        AppLogger::log (LogLevel::WARN, "setStateInformation: ignored " + juce::String (dropped)
                                            + " sample path(s) outside the instrument's folders");
}

juce::String rewriteIntoFolder (const juce::String& path, const juce::File& oldFolder, const juce::File& newFolder)
{
    // Empty or relative paths come back unchanged. Only direct children move: old/a.wav becomes
    // new/a.wav, but old/sub/a.wav stays as it is.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return path;
    const juce::File file (path);
    return file.getParentDirectory() == oldFolder ? newFolder.getChildFile (file.getFileName()).getFullPathName() : path;
}

juce::StringArray referencedPaths (const juce::ValueTree& state)
{
    juce::StringArray paths;
    // Paths are stored in full-path form so they compare equal to getFullPathName results
    // elsewhere. Duplicates collapse to one entry.
    auto add = [&paths] (const juce::var& value) {
        const auto path = value.toString();
        if (juce::File::isAbsolutePath (path))
            paths.addIfNotAlreadyThere (juce::File (path).getFullPathName());
    };
    add (state.getProperty (Ids::lastAuditionSamplePath));
    for (const auto& generation : state.getChildWithName (Ids::history))
    {
        add (generation.getProperty (Ids::favoriteSculptOrphanedSourcePath));
        for (const auto& sample : generation)
            add (sample.getProperty (Ids::filePath));
    }
    return paths;
}

juce::Array<juce::File> foldersOf (const juce::ValueTree& state)
{
    juce::Array<juce::File> folders;
    // Collects the parents of referenced files plus each absolute targetDir, without duplicates.
    for (const auto& path : referencedPaths (state))
        folders.addIfNotAlreadyThere (juce::File (path).getParentDirectory());
    for (const auto& generation : state.getChildWithName (Ids::history))
    {
        const auto targetDir = generation.getProperty (Ids::targetDir).toString();
        if (juce::File::isAbsolutePath (targetDir))
            folders.addIfNotAlreadyThere (juce::File (targetDir));
    }
    return folders;
}

namespace
{
// The cached files: those directly in the cache and in its generation folders (never through
// a link).
juce::Array<juce::File> cachedFiles (const juce::File& cacheFolder)
{
    // The search is not recursive: it covers files at the cache's top level and one level of
    // non-link subfolders.
    auto files = cacheFolder.findChildFiles (juce::File::findFiles, false, "*");
    for (const auto& folder : cacheFolder.findChildFiles (juce::File::findDirectories, false, "*"))
        if (! folder.isSymbolicLink())
            files.addArray (folder.findChildFiles (juce::File::findFiles, false, "*"));
    return files;
}
} // namespace

CachedGeneration cacheActiveGeneration (juce::ValueTree copy, const juce::File& cacheFolder, const juce::StringArray& alsoKeep)
{
    CachedGeneration result;
    auto history = copy.getChildWithName (Ids::history);
    // With no history, or an empty one, the result has invalid folders and no copies, and the copy
    // is left untouched.
    if (! history.isValid() || history.getNumChildren() == 0)
        return result;

    // What the live history refers to, read before the copy is reduced to the saved generation.
    auto inUse = referencedPaths (copy);
    // Paths from states handed to the host earlier are protected from the deletion sweep below.
    inUse.addArray (alsoKeep);

    // Only the clamped active generation survives. It becomes child 0, and the active index is
    // reset to match.
    auto generation = history.getChild (GenerationHistory::clampedActiveIndex (history)).createCopy();
    history.removeAllChildren (nullptr);
    history.appendChild (generation, nullptr);
    history.setProperty (Ids::activeGenerationIndex, 0, nullptr);

    const auto targetDir = generation.getProperty (Ids::targetDir).toString();
    result.oldFolder = juce::File::isAbsolutePath (targetDir) ? juce::File (targetDir) : juce::File();
    // A generation cached before keeps its folder; any other gets a new one.
    const bool cachedBefore = result.oldFolder == cacheFolder
                              || (result.oldFolder.getParentDirectory() == cacheFolder && result.oldFolder.isDirectory()
                                  && ! result.oldFolder.isSymbolicLink());
    // A fresh folder is named by a new Uuid, so generations never share a folder.
    const auto folder = cachedBefore ? result.oldFolder : cacheFolder.getChildFile (juce::Uuid().toString());

    juce::Array<juce::File> kept;
    for (auto sample : generation)
    {
        const auto path = sample.getProperty (Ids::filePath).toString();
        AppLogger::log (LogLevel::DEBUG, "Caching sample: " + path);
        if (! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
            continue;
        const juce::File source (path);
        auto destination = folder.getChildFile (source.getFileName());
        // A file already anywhere under the cache is kept where it lies and not copied again.
        if (source == destination || source.isAChildOf (cacheFolder))
        {
            kept.add (source);
            continue;
        }
        // A cached file that something still refers to is never replaced.
        if (destination.exists() && (inUse.contains (destination.getFullPathName()) || kept.contains (destination)))
            destination = folder.getNonexistentChildFile (source.getFileNameWithoutExtension(), source.getFileExtension(), true);
        // The folder is created only when a sample needs copying. If no copy succeeds and the
        // folder never existed, result.folder stays invalid and targetDir is left unchanged.
        if ((folder.isDirectory() || Config::createPrivateDirectory (folder)) && source.copyFileTo (destination))
        {
            sample.setProperty (Ids::filePath, destination.getFullPathName(), nullptr);
            result.copied[path] = destination.getFullPathName();
            kept.add (destination);
        }
        else
        {
            // The sample keeps its path, and its source is kept for it.
            AppLogger::log (LogLevel::WARN, "Failed to copy: " + path + " -> " + destination.getFullPathName());
        }
    }

    // Deletes every cached file that is neither kept by the saved generation nor referenced by the
    // live history or alsoKeep, then removes subfolders left empty. This is why inUse had to be
    // read before the history was reduced.
    for (const auto& file : cachedFiles (cacheFolder))
        if (! kept.contains (file) && ! inUse.contains (file.getFullPathName()))
            file.deleteFile();
    for (const auto& emptied : cacheFolder.findChildFiles (juce::File::findDirectories, false, "*"))
        if (! emptied.isSymbolicLink() && emptied.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
            emptied.deleteFile();

    if (folder.isDirectory())
    {
        result.folder = folder;
        generation.setProperty (Ids::targetDir, folder.getFullPathName(), nullptr);
    }
    // The audition path is rewritten only when it was one of the successfully copied sources.
    const auto last = result.copied.find (copy.getProperty (Ids::lastAuditionSamplePath).toString());
    if (last != result.copied.end())
        copy.setProperty (Ids::lastAuditionSamplePath, last->second, nullptr);
    return result;
}

void followCachedCopies (juce::ValueTree live, const CachedGeneration& cached)
{
    // Only paths present in copied are rewritten, so samples whose copy failed keep pointing at
    // their source.
    auto follow = [&cached] (juce::ValueTree node, const juce::Identifier& key) {
        const auto it = cached.copied.find (node.getProperty (key).toString());
        if (it != cached.copied.end())
            node.setProperty (key, it->second, nullptr);
    };
    auto generation = GenerationHistory::getActiveGeneration (live);
    if (generation.isValid())
    {
        for (auto sample : generation)
            follow (sample, Ids::filePath);
        // An invalid cached.folder means nothing was cached, so targetDir keeps its old value.
        if (cached.folder != juce::File())
            generation.setProperty (Ids::targetDir, cached.folder.getFullPathName(), nullptr);
    }
    follow (live, Ids::lastAuditionSamplePath);
}

void releaseDownloadFolders (const juce::ValueTree& live, const CachedGeneration& cached, const juce::StringArray& alsoKeep)
{
    // Any path still referenced, such as a sample whose copy failed, keeps its download folder
    // alive.
    auto inUse = referencedPaths (live);
    inUse.addArray (alsoKeep);

    juce::Array<juce::File> folders;
    // Only the parent folders of successfully copied sources are candidates for removal.
    for (const auto& [source, destination] : cached.copied)
        folders.addIfNotAlreadyThere (juce::File (source).getParentDirectory());

    for (const auto& folder : folders)
    {
        // Only a download folder of ours goes; a path from a restored state never does.
        if (! isOwnDownloadFolder (folder))
            continue;
        juce::StringArray stillUsed;
        for (const auto& path : inUse)
            if (juce::File (path).isAChildOf (folder))
                stillUsed.add (path);
        if (stillUsed.isEmpty())
        {
            // Passing false keeps deletion from following symbolic links out of the folder.
            folder.deleteRecursively (false);
            continue;
        }
        AppLogger::log (LogLevel::WARN, "Keeping " + folder.getFullPathName() + ": " + juce::String (stillUsed.size())
                                            + " sample(s) there are not cached yet");
        // Partial clean-up: removes just the copied sources nothing refers to, and skips links.
        for (const auto& [source, destination] : cached.copied)
        {
            const juce::File file (source);
            if (file.getParentDirectory() == folder && ! stillUsed.contains (file.getFullPathName()) && ! file.isSymbolicLink())
                file.deleteFile();
        }
    }
}

void adoptForeignCachedSamples (juce::ValueTree restored, const juce::File& cacheFolder)
{
    const auto instances = Config::instancesDir();
    // A file counts as foreign when it lies under instancesDir but outside this instance's cache
    // folder, for example in another instance's samples folder.
    auto isForeign = [&] (const juce::File& file) {
        return file.isAChildOf (instances) && ! file.isAChildOf (cacheFolder);
    };

    std::map<juce::String, juce::String> moved;
    for (auto generation : restored.getChildWithName (Ids::history))
    {
        bool any = false;
        for (auto sample : generation)
        {
            const auto path = sample.getProperty (Ids::filePath).toString();
            if (! juce::File::isAbsolutePath (path))
                continue;
            const juce::File source (path);
            if (! isForeign (source) || ! source.existsAsFile())
                continue;
            // The cache is created lazily. If it cannot be created, the function returns at once:
            // copies already made stay, but the audition path is not updated.
            if (! cacheFolder.isDirectory() && ! Config::createPrivateDirectory (cacheFolder))
                return;
            // The destination is named only by the source's file name, so same-named files from
            // different generations map to the same cache path.
            const auto destination = cacheFolder.getChildFile (source.getFileName());
            if (! source.copyFileTo (destination))
            {
                AppLogger::log (LogLevel::WARN, "setStateInformation: failed to copy " + path + " into this instance's cache");
                continue;
            }
            sample.setProperty (Ids::filePath, destination.getFullPathName(), nullptr);
            moved[path] = destination.getFullPathName();
            any = true;
        }
        // targetDir moves to the cache folder only for generations that had at least one sample
        // adopted.
        if (any)
            generation.setProperty (Ids::targetDir, cacheFolder.getFullPathName(), nullptr);
    }

    // The audition path follows its sample only when that exact path was adopted.
    const auto last = restored.getProperty (Ids::lastAuditionSamplePath).toString();
    const auto it = moved.find (last);
    if (it != moved.end())
        restored.setProperty (Ids::lastAuditionSamplePath, it->second, nullptr);
}
} // namespace StatePersistence
