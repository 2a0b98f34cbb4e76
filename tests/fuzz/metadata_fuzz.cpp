// metadata.json from a generation archive: the lookup, its matches and what they write to a
// sample node.
#include "library/generation_metadata.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Any bytes must parse without a crash, and a lookup marked invalid must hold no entries of
    // either kind.
    const auto lookup = GenerationMetadata::Lookup::parseMetadataBytes (juce::MemoryBlock (data, size));
    if (! lookup.valid && (! lookup.v1Entries.empty() || ! lookup.legacyEntries.empty()))
        std::abort();

    // Three fixed names, the empty one among them, give lookups that should miss. Up to eight
    // parsed names of each kind give lookups that should hit.
    juce::StringArray names { "kick_1", "", "techno_909_ab12cd" };
    for (size_t i = 0; i < lookup.v1Entries.size() && i < 8; ++i)
        names.add (lookup.v1Entries[i].name);
    for (size_t i = 0; i < lookup.legacyEntries.size() && i < 8; ++i)
        names.add (lookup.legacyEntries[i].key);
    for (const auto& name : names)
    {
        const auto match = lookup.matchSample (name, name + ".wav");
        // A root note below -1 or above 127 aborts, so -1 is accepted next to the MIDI range.
        if (match.rootNoteMidi < -1 || match.rootNoteMidi > 127)
            std::abort();
        juce::ValueTree node ("Sample");
        GenerationMetadata::applySampleMetadataToNode (node, match, 36);
    }
    return 0;
}
