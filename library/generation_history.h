#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The generations of one instance, kept as a "GenerationHistory" child of the plug-in state
// tree so that they are saved with it and every view can observe them.
namespace GenerationHistory
{
namespace Ids
{
    inline const juce::Identifier history { "GenerationHistory" };
    inline const juce::Identifier generation { "Generation" };
    inline const juce::Identifier sample { "Sample" };
    inline const juce::Identifier legacySamples { "GeneratedSamples" };

    inline const juce::Identifier activeGenerationIndex { "activeGenerationIndex" };
    inline const juce::Identifier targetDir { "targetDir" };
    inline const juce::Identifier selectedIndex { "selectedIndex" };
    inline const juce::Identifier query { "query" };
    inline const juce::Identifier anchorToSlotMap { "anchorToSlotMap" };
    inline const juce::Identifier favoriteSculptSessionId { "favoriteSculptSessionId" };
    inline const juce::Identifier favoriteSculptOrphanedSourcePath { "favoriteSculptOrphanedSourcePath" };
    // Set on a generation none of whose files could be found when the user stepped to it.
    inline const juce::Identifier unavailable { "unavailable" };
    // Where a generation's kicks came from: absent for the service's, kOriginImported for kicks
    // the user brought (a favourite sculpt session of such a kick carries it too).
    inline const juce::Identifier origin { "origin" };

    inline const juce::Identifier filePath { "filePath" };
    inline const juce::Identifier index { "index" };
    inline const juce::Identifier downloaded { "downloaded" };
    inline const juce::Identifier sampleRootNoteMidi { "sampleRootNoteMidi" };
    inline const juce::Identifier sampleMetadataId { "sampleMetadataId" };
    inline const juce::Identifier sampleFavoriteId { "sampleFavoriteId" };
    inline const juce::Identifier sampleSphereTwist { "sampleSphereTwist" };
    inline const juce::Identifier sampleTimbreBase { "sampleTimbreBase" };
    // The kick's name where it is not the file's (an imported kick keeps its original's name).
    inline const juce::Identifier sampleName { "sampleName" };

    inline const juce::Identifier lastAuditionSource { "lastAuditionSource" };
    inline const juce::Identifier lastAuditionSamplePath { "lastAuditionSamplePath" };
    inline const juce::Identifier initialPreloadDone { "initialPreloadDone" };
} // namespace Ids

inline constexpr int kMaxGenerations = 20;
inline constexpr const char* kSourceGeneration = "generation";
inline constexpr const char* kSourceFavorite = "favorite";
inline constexpr const char* kOriginImported = "imported";

// activeGenerationIndex clamped to the generations present (0 when missing or empty).
int clampedActiveIndex (const juce::ValueTree& history);

// The generation at the clamped active index, or an invalid tree when there is none.
juce::ValueTree getActiveGeneration (const juce::ValueTree& state);

// Removes the legacy child, creates the history when missing and drops every generation
// after the active one. Returns the history. An active sculpt-session generation is left for
// the caller to discard (it may own files).
juce::ValueTree prepareForAppend (juce::ValueTree state);

// Appends the generation, keeps the newest kMaxGenerations and makes the new one active.
void appendGeneration (juce::ValueTree history, const juce::ValueTree& generation);

bool isSculptSession (const juce::ValueTree& generation);

// Kicks the user brought rather than the service's: they have no service id, their favourites
// stay local, and their names are their own.
bool isImported (const juce::ValueTree& generation);

// The kick's name: sampleName when set, else its file's name without extension.
juce::String sampleDisplayName (const juce::ValueTree& sample);

// First sample of any generation, oldest first, whose filePath equals path.
juce::ValueTree findGenerationSampleByPath (const juce::ValueTree& state, const juce::String& path);

// Where the sample heard now came from: source first, then the path; never undoable.
void setLastAuditionState (juce::ValueTree state, const juce::String& source, const juce::String& path);
} // namespace GenerationHistory

namespace IO
{
void storeGenerationQuery (juce::ValueTree generation, const juce::var& query);
juce::var readGenerationQuery (const juce::ValueTree& generation);
} // namespace IO
