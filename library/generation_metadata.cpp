/*
 * Reads a generation's per-kick metadata JSON into a Lookup, then matches each sample file against
 * it and writes the outcome onto the sample's node. Two layouts are handled. In a v1 document with
 * a schema tag and a kicks array, entries are matched against the file stem by id and then by
 * name. In the older layout, the top-level keys name the files. parseMetadataFile and
 * parseMetadataText both end in parseMetadataBytes, and the sphere-twist helpers keep a per-sample
 * value within -0.5..0.5 on the node.
 */
#include "library/generation_metadata.h"

#include "api/untrusted_text.h"
#include "library/generation_history.h"

namespace GenerationMetadata
{
namespace
{
    // metadata.json is a few hundred bytes per kick; anything far larger is not one.
    constexpr juce::int64 kMaxMetadataBytes = 4 * 1024 * 1024;

    // A void, undefined or whitespace-only value counts as blank. It decides when a kick's own
    // rootNoteMidi is absent, so that the timbre's may stand in.
    bool isBlank (const juce::var& value)
    {
        return value.isVoid() || value.isUndefined() || value.toString().trim().isEmpty();
    }
} // namespace

int parseRootNote (const juce::var& value)
{
    // Objects and arrays have no single text form, so they mean no root note. For text, " 200 "
    // trims and clamps to 127, "-3" clamps to 0, and "abc" parses as 0 rather than -1.
    if (value.isObject() || value.isArray())
        return -1;
    const auto text = value.toString().trim();
    if (text.isEmpty())
        return -1;
    // getLargeIntValue saturates instead of overflowing on absurdly long digit runs.
    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) 127, text.getLargeIntValue());
}

Lookup Lookup::parseMetadataFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // The size is checked before loading, so an oversized file is never read into memory. Any
    // failure gives the default, invalid lookup.
    if (! file.existsAsFile() || file.getSize() > kMaxMetadataBytes || ! file.loadFileAsData (bytes))
        return {};
    return parseMetadataBytes (bytes);
}

Lookup Lookup::parseMetadataText (const juce::String& text)
{
    return parseMetadataBytes (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

Lookup Lookup::parseMetadataBytes (const juce::MemoryBlock& bytes)
{
    Lookup lookup;
    // The file comes from the service: checked for size, nesting and encoding before parsing.
    juce::var root;
    juce::String error;
    Untrusted::JsonLimits limits;
    limits.maxBytes = (size_t) kMaxMetadataBytes;
    if (! Untrusted::parseJson (bytes, root, error, limits))
        return lookup;
    // The document must be an object that is not an array; anything else leaves valid false.
    auto* object = root.getDynamicObject();
    if (object == nullptr || root.isArray())
        return lookup;
    lookup.valid = true;

    // A schema of exactly v1 after trimming selects the kicks array. Any other schema value falls
    // through to the keyed layout.
    if (root["schema"].toString().trim() == "v1")
    {
        lookup.isV1 = true;
        if (const auto* kicks = root["kicks"].getArray())
        {
            for (const auto& kick : *kicks)
            {
                // Entries that are not objects are skipped rather than failing the whole lookup.
                if (kick.getDynamicObject() == nullptr || kick.isArray())
                    continue;
                V1Entry entry;
                entry.id = kick["id"].toString().trim();
                entry.name = kick["name"].toString().trim();
                entry.rootNoteMidi = parseRootNote (kick["rootNoteMidi"]);
                const auto timbre = kick["timbre"];
                const bool timbreIsObject = timbre.getDynamicObject() != nullptr && ! timbre.isArray();
                // The kick's own root note wins whenever it is present, and the timbre's is used
                // only when the top-level one is blank. A present but non-numeric top-level value
                // like "x" gives 0 and blocks the fallback.
                if (isBlank (kick["rootNoteMidi"]) && timbreIsObject)
                    entry.rootNoteMidi = parseRootNote (timbre["rootNoteMidi"]);
                // An entry with no id, no name, no timbre object and no root note gives nothing to
                // match on or apply, so it is dropped.
                if (entry.id.isNotEmpty() || entry.name.isNotEmpty() || timbreIsObject || entry.rootNoteMidi >= 0)
                    lookup.v1Entries.push_back (entry);
            }
        }
        lookup.v1Count = (int) lookup.v1Entries.size();
        return lookup;
    }

    // In the keyed layout, each object-valued property other than schema and kicks is one kick,
    // keyed by its file name or stem.
    for (const auto& property : object->getProperties())
    {
        const auto key = property.name.toString();
        if (key == "schema" || key == "kicks")
            continue;
        if (property.value.getDynamicObject() != nullptr && ! property.value.isArray())
            lookup.legacyEntries.push_back ({ key, property.value });
    }
    lookup.legacyCount = (int) lookup.legacyEntries.size();
    return lookup;
}

SampleMetadataMatch Lookup::matchSample (const juce::String& nameWithoutExtension, const juce::String& fileName) const
{
    const auto stem = nameWithoutExtension.trim();
    const auto name = fileName.trim();
    SampleMetadataMatch match;

    // v1 matching uses the stem only. An id match anywhere beats a name match anywhere, so a later
    // entry whose id equals the stem wins over an earlier one whose name does. matchedByName is
    // set only in the second pass.
    if (isV1)
    {
        for (const auto& entry : v1Entries)
            if (entry.id.isNotEmpty() && entry.id == stem)
                return { true, false, entry.id, entry.name, entry.rootNoteMidi };
        for (const auto& entry : v1Entries)
            if (entry.name.isNotEmpty() && entry.name == stem)
                return { true, true, entry.id, entry.name, entry.rootNoteMidi };
        return match;
    }

    // Legacy keys are compared with the full file name as well as the stem. The key serves as both
    // id and name, and every such match is reported as by name.
    for (const auto& entry : legacyEntries)
        if (entry.key == name || entry.key == stem)
            return { true, true, entry.key, entry.key, parseRootNote (entry.value["rootNoteMidi"]) };
    return match;
}

void applySampleMetadataToNode (juce::ValueTree sample, const SampleMetadataMatch& match, int defaultRootNote)
{
    using namespace GenerationHistory;
    // A matched root note is capped at 127. Without one, the caller's default is clamped, so -1
    // becomes 0 and 200 becomes 127.
    const int root = match.rootNoteMidi >= 0 ? juce::jmin (127, match.rootNoteMidi) : juce::jlimit (0, 127, defaultRootNote);
    sample.setProperty (Ids::sampleRootNoteMidi, root, nullptr);
    // An unmatched sample has any earlier metadata id removed, so re-applying after the metadata
    // changes leaves no stale link.
    if (match.found && match.id.isNotEmpty())
        sample.setProperty (Ids::sampleMetadataId, match.id, nullptr);
    else
        sample.removeProperty (Ids::sampleMetadataId, nullptr);
}

void assignSphereTwistToNode (juce::ValueTree sample)
{
    // An existing twist is kept, so the value given at creation survives reloads; only nodes
    // without one get a random value.
    if (! sample.isValid() || sample.hasProperty (GenerationHistory::Ids::sampleSphereTwist))
        return;
    // nextFloat gives 0 up to but not including 1, so the twist lies from -0.5 up to but not
    // including 0.5. For example, 0.75 becomes 0.25.
    const double twist = (double) juce::Random::getSystemRandom().nextFloat() * 2.0 * 0.5 - 0.5;
    sample.setProperty (GenerationHistory::Ids::sampleSphereTwist, twist, nullptr);
}

void storeSphereTwistOnNode (juce::ValueTree node, double twist)
{
    // NaN or infinite input is ignored and the old value stays. Finite input is clamped, so 2.0 is
    // stored as 0.5.
    if (node.isValid() && std::isfinite (twist))
        node.setProperty (GenerationHistory::Ids::sampleSphereTwist, juce::jlimit (-0.5, 0.5, twist), nullptr);
}

double sphereTwistFromNode (const juce::ValueTree& node)
{
    if (! node.isValid() || ! node.hasProperty (GenerationHistory::Ids::sampleSphereTwist))
        return 0.0;
    const double twist = node.getProperty (GenerationHistory::Ids::sampleSphereTwist);
    // Loaded state may hold anything: a non-finite value reads as 0, and an out-of-range one is
    // clamped.
    return std::isfinite (twist) ? juce::jlimit (-0.5, 0.5, twist) : 0.0;
}
} // namespace GenerationMetadata
