#pragma once

#include "dsp/sample_engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Sample files as the saved state and exports use them.
namespace IO
{
// Renders source through the sculpt chain of snapshot (defaults where it has no value) and
// writes a 16-bit WAV to destination, replacing it only when complete.
bool renderProcessedWavSync (const juce::File& source, const juce::var& snapshot,
                             juce::AudioProcessorValueTreeState& parameters, const juce::File& destination);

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

// Keeps only the active generation of the copy, at index 0, with its files copied into
// cacheFolder and its paths pointing there; then removes every other file of cacheFolder.
// Returns the generation's former folder (invalid when there was no generation).
juce::File cacheActiveGeneration (juce::ValueTree stateCopy, const juce::File& cacheFolder);

// Applies the path rewrite of a save to the live tree's active generation.
void followCachedCopies (juce::ValueTree liveState, const juce::File& oldFolder, const juce::File& cacheFolder);

// Copies the files of a restored tree that live in another instance's cache into
// cacheFolder and points the tree at the copies, so that no two instances share one.
void adoptForeignCachedSamples (juce::ValueTree restored, const juce::File& cacheFolder);
} // namespace StatePersistence
