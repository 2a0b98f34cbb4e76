/*
 * Tests GenerationMetadata, which reads a generation's metadata text in either the v1 form (a
 * "schema" of v1 and a "kicks" array) or the older object keyed by sample name. It matches a
 * sample by stem or file name and writes the match onto a Sample ValueTree. Further tests check
 * the sphere twist stored on a node, the GenerationHistory limit and active index, and the storing
 * of a generation's query.
 */
#include "library/generation_history.h"
#include "library/generation_metadata.h"

#include <gtest/gtest.h>

using GenerationMetadata::Lookup;

TEST (GenerationMetadata, ParsesAndMatchesBothForms)
{
    struct Case
    {
        const char* name;
        const char* json;
        const char* file;       // file name of the sample
        bool found;
        const char* id;         // expected sampleMetadataId ("" = removed)
        int root;               // expected sampleRootNoteMidi
    };
    // In v1 an id match beats a name match and the schema is trimmed. A string root is parsed, a
    // missing root falls back to timbre.rootNoteMidi and 200 clamps to 127. A blank root, like a
    // miss, leaves the default of 36. Legacy files match by full name or by stem, and entries that
    // are not objects are skipped.
    const Case cases[] = {
        { "v1 by id", R"({"schema":" v1 ","kicks":[{"id":"k1","name":"x","rootNoteMidi":40}]})", "k1.wav", true, "k1", 40 },
        { "v1 id wins over name", R"({"schema":"v1","kicks":[{"id":"a","name":"k2","rootNoteMidi":30},{"id":"k2","rootNoteMidi":50}]})",
          "k2.wav", true, "k2", 50 },
        { "v1 by name", R"({"schema":"v1","kicks":[{"id":"svc-9","name":"kick_1","rootNoteMidi":"41"}]})", "kick_1.wav", true, "svc-9", 41 },
        { "v1 root from timbre", R"({"schema":"v1","kicks":[{"id":"k","rootNoteMidi":"","timbre":{"rootNoteMidi":44}}]})", "k.wav", true, "k", 44 },
        { "v1 root 200 clamps", R"({"schema":"v1","kicks":[{"id":"k","rootNoteMidi":200}]})", "k.wav", true, "k", 127 },
        { "v1 blank root is none", R"({"schema":"v1","kicks":[{"id":"k","rootNoteMidi":"  "}]})", "k.wav", true, "k", 36 },
        { "v1 no match", R"({"schema":"v1","kicks":[{"id":"other","rootNoteMidi":50}]})", "k.wav", false, "", 36 },
        { "legacy by full name", R"({"k.wav":{"rootNoteMidi":45}})", "k.wav", true, "k.wav", 45 },
        { "legacy by stem", R"({"k":{"rootNoteMidi":46},"schema":"x"})", "k.wav", true, "k", 46 },
        { "legacy ignores non-objects", R"({"k":5})", "k.wav", false, "", 36 },
        { "not an object", R"([1,2])", "k.wav", false, "", 36 },
        { "garbage", "{{{", "k.wav", false, "", 36 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto lookup = Lookup::parseMetadataText (c.json);
        const juce::File file ("/x/" + juce::String (c.file));
        const auto match = lookup.matchSample (file.getFileNameWithoutExtension(), file.getFileName());
        EXPECT_EQ (match.found, c.found);

        juce::ValueTree sample ("Sample");
        // The stale id shows that applying a miss removes the previous id instead of keeping it.
        sample.setProperty ("sampleMetadataId", "stale", nullptr);
        GenerationMetadata::applySampleMetadataToNode (sample, match, 36);
        EXPECT_EQ (sample.getProperty ("sampleMetadataId").toString(), juce::String (c.id));
        EXPECT_EQ (sample.hasProperty ("sampleMetadataId"), juce::String (c.id).isNotEmpty());
        EXPECT_EQ ((int) sample.getProperty ("sampleRootNoteMidi"), c.root);
    }

    EXPECT_FALSE (Lookup::parseMetadataFile (juce::File ("/nonexistent/metadata.json")).valid);
    // Only entries that are objects with at least one key count: {"id":"a"} and {"timbre":{}} give
    // 2.
    const auto v1 = Lookup::parseMetadataText (R"({"schema":"v1","kicks":[{"id":"a"},{},5,{"timbre":{}}]})");
    EXPECT_TRUE (v1.valid && v1.isV1);
    EXPECT_EQ (v1.v1Count, 2); // the empty object and the number are not entries
}

TEST (GenerationMetadata, SphereTwistIsAssignedOnceAndClamped)
{
    juce::ValueTree sample ("Sample");
    // A node without a twist reads as 0, and so does an invalid tree.
    EXPECT_EQ (GenerationMetadata::sphereTwistFromNode (sample), 0.0);
    GenerationMetadata::assignSphereTwistToNode (sample);
    const double first = GenerationMetadata::sphereTwistFromNode (sample);
    EXPECT_GE (first, -0.5);
    EXPECT_LE (first, 0.5);
    // A second assign keeps the first value, so the twist is picked only once per sample.
    GenerationMetadata::assignSphereTwistToNode (sample);
    EXPECT_EQ (GenerationMetadata::sphereTwistFromNode (sample), first);

    // Both storing and reading clamp to the range -0.5 to 0.5: 3.0 reads back as 0.5, and -9.0 set
    // directly reads as -0.5.
    GenerationMetadata::storeSphereTwistOnNode (sample, 3.0);
    EXPECT_EQ (GenerationMetadata::sphereTwistFromNode (sample), 0.5);
    sample.setProperty ("sampleSphereTwist", -9.0, nullptr);
    EXPECT_EQ (GenerationMetadata::sphereTwistFromNode (sample), -0.5);
    EXPECT_EQ (GenerationMetadata::sphereTwistFromNode ({}), 0.0);
}

TEST (GenerationHistory, AppendKeepsTwentyAndDropsNewerGenerations)
{
    juce::ValueTree state ("Parameters");
    state.appendChild (juce::ValueTree ("GeneratedSamples"), nullptr);
    auto append = [&state] (int tag) {
        auto history = GenerationHistory::prepareForAppend (state);
        juce::ValueTree generation ("Generation");
        generation.setProperty ("tag", tag, nullptr);
        GenerationHistory::appendGeneration (history, generation);
        return history;
    };

    // After an append the state holds no child named GeneratedSamples.
    auto history = append (0);
    EXPECT_FALSE (state.getChildWithName ("GeneratedSamples").isValid());
    for (int i = 1; i < 21; ++i)
        history = append (i);
    // 21 appends keep only the newest 20, tags 1 to 20, and the newest becomes active at index 19.
    EXPECT_EQ (history.getNumChildren(), 20);
    EXPECT_EQ ((int) history.getChild (0).getProperty ("tag"), 1);
    EXPECT_EQ ((int) history.getProperty ("activeGenerationIndex"), 19);

    history.setProperty ("activeGenerationIndex", 5, nullptr);
    // Appending while index 5 is active drops the generations after it: indices 0 to 5 stay, and
    // with the new one that makes 7.
    history = append (99);
    EXPECT_EQ (history.getNumChildren(), 7);
    EXPECT_EQ ((int) GenerationHistory::getActiveGeneration (state).getProperty ("tag"), 99);

    struct Clamp
    {
        juce::var stored;
        int expectedTag;
    };
    // An index of 70 clamps to the last generation, tag 99; -1 and a missing index both give the
    // first, tag 1.
    for (const auto& c : { Clamp { 70, 99 }, Clamp { -1, 1 }, Clamp { juce::var(), 1 } })
    {
        if (c.stored.isVoid())
            history.removeProperty ("activeGenerationIndex", nullptr);
        else
            history.setProperty ("activeGenerationIndex", c.stored, nullptr);
        EXPECT_EQ ((int) GenerationHistory::getActiveGeneration (state).getProperty ("tag"), c.expectedTag);
    }
    EXPECT_FALSE (GenerationHistory::getActiveGeneration (juce::ValueTree ("Parameters")).isValid());
}

TEST (GenerationHistory, QueryIsStoredOnlyForObjects)
{
    juce::ValueTree generation ("Generation");
    // A query that is not an object is not stored, and reading a missing query gives void.
    IO::storeGenerationQuery (generation, juce::var ("not an object"));
    EXPECT_FALSE (generation.hasProperty ("query"));
    EXPECT_TRUE (IO::readGenerationQuery (generation).isVoid());

    auto* q = new juce::DynamicObject();
    q->setProperty ("genre", "Techno");
    q->setProperty ("body", 0.123456789);
    IO::storeGenerationQuery (generation, juce::var (q));
    const auto back = IO::readGenerationQuery (generation);
    EXPECT_EQ (back["genre"].toString(), "Techno");
    EXPECT_DOUBLE_EQ ((double) back["body"], 0.123456789);

    // A stored text that does not parse as an object reads as void, as does an invalid tree.
    generation.setProperty ("query", "[1]", nullptr);
    EXPECT_TRUE (IO::readGenerationQuery (generation).isVoid());
    EXPECT_TRUE (IO::readGenerationQuery ({}).isVoid());
}
