#pragma once

#include "dsp/sample_engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

// Sample files as the saved state and exports use them.
namespace IO
{
// Renders source through the sculpt chain of snapshot (defaults where it has no value) and
// writes a 16-bit WAV to destination, replacing it only when complete.
bool renderProcessedWavSync (const juce::File& source, const juce::var& snapshot,
                             juce::AudioProcessorValueTreeState& parameters, const juce::File& destination);
// The same with the sculpt settings resolved beforehand on the message thread: for pool jobs,
// which must not reach the parameters of a processor that may be gone by then. Kits ask for
// 24 bits; single exports stay 16.
bool renderProcessedWavSync (const juce::File& source, SampleEngine::DspState state, const juce::File& destination,
                             int bitsPerSample = 16);

bool loadSampleFileIntoEngine (const juce::File& file, SampleEngine& engine, const juce::String& description,
                               const juce::String& context);
bool restoreFavoriteSampleFromState (const juce::ValueTree& state, SampleEngine& engine);
bool restoreActiveSampleFromState (const juce::ValueTree& state, SampleEngine& engine);
} // namespace IO

namespace StatePersistence
{
// The XML of a state blob as copyXmlToBinary writes it, checked for size, strict UTF-8 and
// nesting before JUCE parses it: a host hands over whatever a project file holds. nullptr
// with the reason otherwise.
std::unique_ptr<juce::XmlElement> xmlFromStateBlob (const void* data, int sizeInBytes, juce::String& error);

// Instance ids name folders: only the canonical 8-4-4-4-12 hexadecimal form is accepted.
bool isInstanceId (const juce::String& text);

juce::File cacheFolderFor (const juce::String& instanceId);

// A download folder of ours: a UUID-named folder directly inside the temp folder.
bool isOwnDownloadFolder (const juce::File& folder);

// The folders the instrument reads samples from and deletes in: the instances, the temp and
// the favourites folders.
bool isInsideOwnFolders (const juce::File& file);

// Projects saved before the files moved name them under the legacy folder: point those
// paths at the same files in the current one.
void relocateLegacyPaths (juce::ValueTree restored, const juce::File& legacyFolder, const juce::File& currentFolder);

// Clears every sample path of a restored tree that points outside the own folders, so that
// a crafted state can make the instrument neither read nor delete anything elsewhere.
void dropForeignPaths (juce::ValueTree restored);

// A path whose parent is oldFolder becomes newFolder's child of the same name.
juce::String rewriteIntoFolder (const juce::String& path, const juce::File& oldFolder, const juce::File& newFolder);

// What a save did with the active generation's files.
struct CachedGeneration
{
    juce::File oldFolder;                         // the generation's former folder (invalid when none)
    juce::File folder;                            // its folder in the cache (invalid when nothing is cached)
    std::map<juce::String, juce::String> copied;  // source path -> cache path, only for copies that succeeded
};

// Every sample path of every generation of state, its audition path and its sculpt sessions'
// kept files, as full paths: the files the state refers to.
juce::StringArray referencedPaths (const juce::ValueTree& state);

// The folders those files lie in and the generations' own folders.
juce::Array<juce::File> foldersOf (const juce::ValueTree& state);

// Keeps only the active generation of the copy, at index 0, with its files copied into a
// folder of its own inside cacheFolder (one per generation, so that generations never share a
// file name or a targetDir) and its paths pointing at the copies; a copy that fails keeps its
// earlier path. Then removes the cached files that nothing refers to: neither the kept
// generation, nor any generation of the copy as it came in (the live history), nor a path of
// alsoKeep (states handed to the host earlier).
CachedGeneration cacheActiveGeneration (juce::ValueTree stateCopy, const juce::File& cacheFolder,
                                        const juce::StringArray& alsoKeep = {});

// Points the live tree's active generation and audition path at the copies a save made.
void followCachedCopies (juce::ValueTree liveState, const CachedGeneration& cached);

// After a save: removes each download folder the copies came from once nothing in liveState
// or alsoKeep refers into it; while something still does (a copy failed), only the copied
// sources nothing refers to go.
void releaseDownloadFolders (const juce::ValueTree& liveState, const CachedGeneration& cached, const juce::StringArray& alsoKeep);

// Copies the files of a restored tree that live in another instance's cache into
// cacheFolder and points the tree at the copies, so that no two instances share one.
void adoptForeignCachedSamples (juce::ValueTree restored, const juce::File& cacheFolder);
} // namespace StatePersistence
