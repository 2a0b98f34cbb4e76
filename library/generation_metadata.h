#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The per-sample metadata that comes with a generation archive ("metadata.json"), and the
// per-sample values assigned when a sample node is created.
namespace GenerationMetadata
{
struct SampleMetadataMatch
{
    bool found = false;
    bool matchedByName = false;
    juce::String id;
    juce::String name;
    int rootNoteMidi = -1;
};

struct Lookup
{
    struct V1Entry
    {
        juce::String id;
        juce::String name;
        int rootNoteMidi = -1;
    };

    struct LegacyEntry
    {
        juce::String key;
        juce::var value;
    };

    bool valid = false;
    bool isV1 = false;
    int v1Count = 0;
    std::vector<V1Entry> v1Entries;
    int legacyCount = 0;
    std::vector<LegacyEntry> legacyEntries;

    // A missing file or one that is not a JSON object gives an invalid, empty lookup.
    static Lookup parseMetadataFile (const juce::File& file);
    static Lookup parseMetadataText (const juce::String& text);
    static Lookup parseMetadataBytes (const juce::MemoryBlock& bytes);

    SampleMetadataMatch matchSample (const juce::String& nameWithoutExtension, const juce::String& fileName) const;
};

// A root-note value read as text: blank means none (-1), anything else its integer clamped to 0..127.
int parseRootNote (const juce::var& value);

void applySampleMetadataToNode (juce::ValueTree sample, const SampleMetadataMatch& match, int defaultRootNote);

void assignSphereTwistToNode (juce::ValueTree sample);
void storeSphereTwistOnNode (juce::ValueTree node, double twist);
double sphereTwistFromNode (const juce::ValueTree& node);
} // namespace GenerationMetadata
