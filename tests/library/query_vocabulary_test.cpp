/*
 * Tests how prompt attribute labels become service query tokens and back. IO::toApiQueryPayload
 * turns a label query into weighted-token JSON. QueryOptions maps comma-separated labels to option
 * indices and back. IO::buildQueryFromState reads a query out of a parameter ValueTree, and
 * SearchPreloading samples random per-genre queries. Results are compared as JSON strings with
 * spaces stripped, so property order is part of what is checked.
 */
#include "library/query_vocabulary.h"

#include <gtest/gtest.h>

namespace
{
// The var holds a reference count on the new DynamicObject, so the raw new is released with the
// last var that refers to it.
juce::var query (std::initializer_list<std::pair<const char*, juce::var>> props)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : props)
        o->setProperty (k, v);
    return juce::var (o);
}

// Builds a var array of strings, for the properties the query reads as label lists.
juce::var list (std::initializer_list<const char*> items)
{
    juce::Array<juce::var> a;
    for (auto* i : items)
        a.add (i);
    return a;
}
} // namespace

TEST (QueryPayload, MapsLabelsToServiceTokens)
{
    struct Case
    {
        const char* what;
        juce::var query;
        const char* json;
    };
    // Each case pins a rule. Unknown labels and a lower-case genre are dropped. Body is clamped to
    // 0..1, so 1.7 becomes 1.0 and -0.2 becomes 0.0. A missing body becomes 0.0 inside an object,
    // but a query that is not an object gives 0.5. A comma-separated subGenre string is read like
    // the subgenre list.
    const Case cases[] = {
        { "the documented example",
          query ({ { "genre", "Techno" }, { "subgenre", list ({ "909", "Hypnotic" }) }, { "body", 0.62 }, { "dynamics", list ({ "Rigid" }) },
                   { "texture", list ({ "Clean", "Rough" }) }, { "decay", list ({ "Short" }) } }),
          R"({"genre":{"genre_techno":1.0},"style":{"style_909":1.0,"style_hypnotic":1.0},"dynamics":{"dynamics_stiff_rigid":1.0},"texture":{"texture_clean":1.0,"texture_rough":1.0},"decay":{"decay_short_abrupt":1.0},"body":{"body_slider":0.62}})" },
        { "no genre", query ({ { "genre", "" }, { "body", 0.5 } }), R"({"body":{"body_slider":0.5}})" },
        { "everything unknown", query ({ { "genre", "techno" }, { "subgenre", list ({ "Polka" }) }, { "dynamics", list ({ "Loud" }) } }),
          R"({"body":{"body_slider":0.0}})" },
        { "comma-separated sub-genres", query ({ { "genre", "House" }, { "subGenre", "808, 909" }, { "body", 1.7 } }),
          R"({"genre":{"genre_house":1.0},"style":{"style_808":1.0,"style_909":1.0},"body":{"body_slider":1.0}})" },
        { "negative body", query ({ { "body", -0.2 } }), R"({"body":{"body_slider":0.0}})" },
        { "not an object", juce::var ("Techno"), R"({"body":{"body_slider":0.5}})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (juce::JSON::toString (IO::toApiQueryPayload (c.query), true).removeCharacters (" "), juce::String (c.json)) << c.what;
}

TEST (QueryVocabulary, AttributeTextAndStateQueries)
{
    const auto& dyn = QueryOptions::dynamics();
    // Indices follow the order of QueryOptions::dynamics(): Rigid is 0 and Explosive is 3.
    EXPECT_EQ (QueryOptions::textToIndices ("Rigid,Explosive", dyn), (std::set<int> { 0, 3 }));
    // Output follows the option list's order, not the input's, and 9 yields no label.
    EXPECT_EQ (QueryOptions::indicesToText ({ 3, 0, 9 }, dyn), "Explosive,Rigid");
    EXPECT_TRUE (QueryOptions::textToIndices ("rigid", dyn).empty()); // exact, case-sensitive

    juce::ValueTree state ("Parameters");
    state.setProperty ("queryBody", 1.4, nullptr);
    state.setProperty ("queryDynamics", "Soft, Basic", nullptr);
    state.setProperty ("queryDecay", "Long", nullptr);
    // Genre and sub-genres come from the arguments, not the tree. Sub-genres are trimmed and empty
    // ones dropped, and body is clamped to 1.0. Comma-separated tree strings become trimmed lists,
    // and the absent queryTexture becomes an empty list.
    const auto q = IO::buildQueryFromState (state, "Trap", { " 808 ", "" });
    EXPECT_EQ (juce::JSON::toString (q, true).removeCharacters (" "),
               R"({"genre":"Trap","subgenre":["808"],"body":1.0,"dynamics":["Soft","Basic"],"texture":[],"decay":["Long"]})");
}

TEST (SearchPreloading, SamplesRespectEachGenresSpace)
{
    // A fixed seed makes the 500 draws the same on every run, so a failure can be reproduced.
    juce::Random random (1234);
    for (int i = 0; i < 500; ++i)
    {
        const auto acoustic = SearchPreloading::sampleQuery ("Acoustic", random);
        EXPECT_FALSE (acoustic.textures.contains ("Noisy"));
        EXPECT_GE (acoustic.subGenres.size(), 1);
        EXPECT_LE (acoustic.subGenres.size(), 2);
        const auto house = SearchPreloading::sampleQuery ("House", random);
        EXPECT_GE (house.body, 0.25);
        // Body must lie on a 0.01 grid, e.g. 0.37 passes but 0.375 would not.
        EXPECT_DOUBLE_EQ (house.body, std::round (house.body * 100.0) / 100.0);
        EXPECT_NE (house.decay, "Long");
    }
    // An empty genre gives no sub-genres, no decay and a body of 0.5.
    const auto none = SearchPreloading::sampleQuery ("", random);
    EXPECT_TRUE (none.subGenres.isEmpty() && none.decay.isEmpty());
    EXPECT_EQ (none.body, 0.5);

    const auto q = IO::buildPreloadQuery (none);
    EXPECT_EQ (q["decay"].size(), 0);
    EXPECT_EQ (GenreOptions::genres().size(), 7u);
    EXPECT_EQ (GenreOptions::canonicalStyle().size(), 26u);
}
