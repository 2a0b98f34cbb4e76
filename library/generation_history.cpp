/*
 * Keeps a capped list of generations under one history child of the state tree, with a stored
 * active index that every reader clamps before use. prepareForAppend must run before
 * appendGeneration: it removes the legacy child, makes sure the history exists and cuts off every
 * generation after the active one. Appending after stepping back therefore starts a new branch.
 * appendGeneration then trims the oldest entries and points the index at the newcomer. The IO
 * functions keep a generation's query as JSON text in a property and read it back through the
 * untrusted-text parser.
 */
#include "library/generation_history.h"

#include "api/untrusted_text.h"

namespace GenerationHistory
{
// The stored index may be missing, stale or out of range after trimming or loading. With 3
// children, an index of 7 gives 2 and a negative one gives 0. An empty history also gives 0, so a
// caller must check the count before using the result as a child index.
int clampedActiveIndex (const juce::ValueTree& history)
{
    const int count = history.getNumChildren();
    if (count == 0)
        return 0;
    return juce::jlimit (0, count - 1, (int) history.getProperty (Ids::activeGenerationIndex, 0));
}

juce::ValueTree getActiveGeneration (const juce::ValueTree& state)
{
    const auto history = state.getChildWithName (Ids::history);
    // A missing history and an empty one both give an invalid tree, which callers test with
    // isValid.
    if (! history.isValid() || history.getNumChildren() == 0)
        return {};
    return history.getChild (clampedActiveIndex (history));
}

juce::ValueTree prepareForAppend (juce::ValueTree state)
{
    const auto legacy = state.getChildWithName (Ids::legacySamples);
    if (legacy.isValid())
        state.removeChild (legacy, nullptr);

    auto history = state.getChildWithName (Ids::history);
    if (! history.isValid())
    {
        history = juce::ValueTree (Ids::history);
        state.appendChild (history, nullptr);
    }
    if (history.getNumChildren() > 0)
    {
        const int active = clampedActiveIndex (history);
        // The loop runs from the last child down, so each removal leaves the indices still to
        // visit unchanged. With 5 generations and active 2, children 4 and 3 go, and the active
        // one ends last.
        for (int i = history.getNumChildren() - 1; i > active; --i)
            history.removeChild (i, nullptr);
    }
    return history;
}

void appendGeneration (juce::ValueTree history, const juce::ValueTree& generation)
{
    history.appendChild (generation, nullptr);
    // Trimming drops from the front, the oldest end. With 20 present and kMaxGenerations 20,
    // appending a 21st removes child 0, and the new one lands at index 19, which becomes the
    // active index.
    while (history.getNumChildren() > kMaxGenerations)
        history.removeChild (0, nullptr);
    history.setProperty (Ids::activeGenerationIndex, history.getNumChildren() - 1, nullptr);
}

bool isSculptSession (const juce::ValueTree& generation)
{
    // A generation counts as a sculpt session merely by having the session id property, whatever
    // its value.
    return generation.isValid() && generation.hasProperty (Ids::favoriteSculptSessionId);
}

bool isImported (const juce::ValueTree& generation)
{
    return generation.isValid() && generation.getProperty (Ids::origin).toString() == kOriginImported;
}

juce::String sampleDisplayName (const juce::ValueTree& sample)
{
    const auto name = sample.getProperty (Ids::sampleName).toString().trim();
    if (name.isNotEmpty())
        return name;
    const auto path = sample.getProperty (Ids::filePath).toString();
    // A relative or empty path yields an empty name rather than one taken from a relative file.
    return juce::File::isAbsolutePath (path) ? juce::File (path).getFileNameWithoutExtension() : juce::String();
}

juce::ValueTree findGenerationSampleByPath (const juce::ValueTree& state, const juce::String& path)
{
    if (path.isEmpty())
        return {};
    // Children of any type other than sample are skipped. The first match wins, so a path shared
    // by two generations resolves to the older one.
    for (const auto& generation : state.getChildWithName (Ids::history))
        for (const auto& sample : generation)
            if (sample.hasType (Ids::sample) && sample.getProperty (Ids::filePath).toString() == path)
                return sample;
    return {};
}

void setLastAuditionState (juce::ValueTree state, const juce::String& source, const juce::String& path)
{
    state.setProperty (Ids::lastAuditionSource, source, nullptr);
    state.setProperty (Ids::lastAuditionSamplePath, path, nullptr);
}
} // namespace GenerationHistory

namespace IO
{
void storeGenerationQuery (juce::ValueTree generation, const juce::var& query)
{
    // Only a JSON object is kept; arrays and scalars leave any earlier query untouched. The text
    // is multi-line with up to 15 decimal places for numbers.
    if (generation.isValid() && query.isObject() && ! query.isArray())
        generation.setProperty (GenerationHistory::Ids::query, juce::JSON::toString (query, false, 15), nullptr);
}

juce::var readGenerationQuery (const juce::ValueTree& generation)
{
    if (! generation.isValid())
        return {};
    const auto text = generation.getProperty (GenerationHistory::Ids::query).toString();
    if (text.isEmpty())
        return {};
    // The text may come from a saved project: checked before JUCE parses it.
    juce::var parsed;
    juce::String error;
    // Any parse failure yields a void var, the same as a missing query.
    if (! Untrusted::parseJson (text.toRawUTF8(), text.getNumBytesAsUTF8(), parsed, error))
        return {};
    // Valid JSON that is not an object, such as an array or a number, is discarded too, matching
    // what storeGenerationQuery accepts.
    return parsed.isObject() && ! parsed.isArray() ? parsed : juce::var();
}
} // namespace IO
