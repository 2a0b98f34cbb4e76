/*
 * Fixed vocabulary of the kick query: genres with their sub-genres, the DYNAMICS, TEXTURE and
 * DECAY labels, maps from labels to API tokens, and per-genre disabled options with a body range.
 * QueryOptions converts between comma-joined label text and index sets. SearchPreloading derives a
 * per-genre sample space from those tables and draws random queries from it. IO builds query
 * objects, either from the saved state or from a sampled query, and turns them into the API
 * payload of token groups plus a body slider value. Every table is a function-local static built
 * on first use and shared afterwards.
 */
#include "library/query_vocabulary.h"

#include <cmath>

namespace GenreOptions
{
const std::vector<Genre>& genres()
{
    static const std::vector<Genre> list {
        { "", {} },
        { "Electronic", { "808", "909", "Industrial", "Experimental", "Electro", "Gabber", "Hardstyle", "Minimal",
                          "Hardgroove", "Dub", "IDM", "Trance/Psy/Prog", "Pop", "Indie", "Ambient", "EDM",
                          "Hyperpop", "DNB" } },
        { "Acoustic", { "Jazz", "Rock", "Funk/Disco", "RNB", "Pop", "Indie", "Dub" } },
        { "Techno", { "808", "909", "Hardstyle", "Industrial", "Gabber", "Minimal", "Hardgroove", "EDM", "Hypnotic" } },
        { "House", { "808", "909", "Afro House", "RNB", "Minimal" } },
        { "Hip-Hop", { "808", "909", "Boombap", "Dub", "RNB", "Drill" } },
        { "Trap", { "808", "909", "Boombap", "Dub", "RNB", "Drill" } },
    };
    return list;
}

const std::map<juce::String, juce::String>& canonicalGenre()
{
    static const std::map<juce::String, juce::String> map {
        { "House", "genre_house" }, { "Techno", "genre_techno" },         { "Hip-Hop", "genre_hip_hop" },
        { "Trap", "genre_trap" },   { "Electronic", "genre_electronic" }, { "Acoustic", "genre_acoustic" },
    };
    return map;
}

const std::map<juce::String, juce::String>& canonicalStyle()
{
    static const std::map<juce::String, juce::String> map {
        { "808", "style_808" },
        { "909", "style_909" },
        { "Afro House", "style_afro_house" },
        { "RNB", "style_rnb" },
        { "Minimal", "style_minimal" },
        { "Hardstyle", "style_hardstyle" },
        { "Industrial", "style_industrial" },
        { "Gabber", "style_gabber" },
        { "Hardgroove", "style_hardgroove" },
        { "EDM", "style_edm" },
        { "Hypnotic", "style_hypnotic" },
        { "Boombap", "style_boombap" },
        { "Dub", "style_dub" },
        { "Drill", "style_drill" },
        { "Experimental", "style_experimental" },
        { "Electro", "style_electro" },
        { "IDM", "style_idm" },
        { "Trance/Psy/Prog", "style_trance_psy_prog" },
        { "Pop", "style_pop" },
        { "Indie", "style_indie" },
        { "Ambient", "style_ambient" },
        { "Hyperpop", "style_hyperpop" },
        { "DNB", "style_dnb" },
        { "Jazz", "style_jazz" },
        { "Rock", "style_rock" },
        { "Funk/Disco", "style_funk_disco" },
    };
    return map;
}

const std::map<std::string, DisabledOptions>& getDisabledOptions()
{
    // Keyed by std::string, unlike the juce::String maps here, so callers look it up with
    // genre.toStdString().
    static const std::map<std::string, DisabledOptions> map {
        { "House", { { "Soft", "Explosive" }, { "Long" }, { "Noisy" }, 0.25, 1.0 } },
        { "Techno", { { "Soft" }, {}, {}, 0.25, 1.0 } },
        { "Hip-Hop", { { "Explosive" }, {}, { "Noisy" }, 0.0, 1.0 } },
        { "Trap", { { "Soft" }, {}, {}, 0.25, 1.0 } },
        { "Electronic", { { "Soft" }, {}, {}, 0.0, 1.0 } },
        { "Acoustic", { {}, {}, { "Noisy" }, 0.0, 1.0 } },
    };
    return map;
}
} // namespace GenreOptions

namespace QueryOptions
{
const std::vector<juce::String>& dynamics()
{
    static const std::vector<juce::String> list { "Explosive", "Soft", "Bouncy", "Rigid", "Basic" };
    return list;
}

const std::vector<juce::String>& texture()
{
    static const std::vector<juce::String> list { "Clean", "Smooth", "Noisy", "Rough" };
    return list;
}

const std::vector<juce::String>& decay()
{
    static const std::vector<juce::String> list { "Short", "Medium", "Long" };
    return list;
}

const std::map<juce::String, juce::String>& canonicalDynamics()
{
    static const std::map<juce::String, juce::String> map {
        { "Explosive", "dynamics_explosive_impact" }, { "Soft", "dynamics_subdued_soft" },
        { "Bouncy", "dynamics_bouncy_elastic" },      { "Rigid", "dynamics_stiff_rigid" },
        { "Basic", "dynamics_basic_standard" },
    };
    return map;
}

const std::map<juce::String, juce::String>& canonicalTexture()
{
    static const std::map<juce::String, juce::String> map {
        { "Clean", "texture_clean" }, { "Smooth", "texture_smooth" },
        { "Noisy", "texture_noisy_distorted" }, { "Rough", "texture_rough" },
    };
    return map;
}

const std::map<juce::String, juce::String>& canonicalDecay()
{
    static const std::map<juce::String, juce::String> map {
        { "Short", "decay_short_abrupt" }, { "Medium", "decay_medium_not_distinct" }, { "Long", "decay_slow_long" },
    };
    return map;
}

juce::String indicesToText (const std::set<int>& indices, const std::vector<juce::String>& labels)
{
    juce::StringArray parts;
    // Indices outside labels are skipped, and the result is joined without spaces: {0, 2} over
    // dynamics() gives "Explosive,Bouncy".
    for (int i : indices) // a std::set iterates in increasing order: list order
        if (i >= 0 && i < (int) labels.size())
            parts.add (labels[(size_t) i]);
    return parts.joinIntoString (",");
}

std::set<int> textToIndices (const juce::String& text, const std::vector<juce::String>& labels)
{
    std::set<int> indices;
    // Each piece is trimmed and compared exactly; unknown labels are dropped and repeats collapse
    // in the set, so "Soft, Basic ,Foo,Soft" over dynamics() gives {1, 4}.
    for (const auto& piece : juce::StringArray::fromTokens (text, ",", ""))
    {
        const auto label = piece.trim();
        for (size_t i = 0; i < labels.size(); ++i)
            if (labels[i] == label)
            {
                indices.insert ((int) i);
                break;
            }
    }
    return indices;
}
} // namespace QueryOptions

namespace SearchPreloading
{
const std::map<juce::String, SampleSpace>& genreSampleSpaces()
{
    // Built once by an immediately invoked lambda. Each genre keeps its own sub-genre list, which
    // is narrower than the one in genres(), plus every attribute list with that genre's disabled
    // labels removed. at() throws for a genre with no disabled entry, so each name listed here
    // needs one in getDisabledOptions. Hip-Hop, with Explosive disabled, gets dynamics Soft,
    // Bouncy, Rigid, Basic.
    static const std::map<juce::String, SampleSpace> spaces = [] {
        // Keeps the list order and drops only the excluded items.
        auto without = [] (const std::vector<juce::String>& list, const std::set<juce::String>& excluded) {
            std::vector<juce::String> kept;
            for (const auto& item : list)
                if (excluded.count (item) == 0)
                    kept.push_back (item);
            return kept;
        };
        const std::pair<const char*, std::vector<juce::String>> subGenres[] = {
            { "House", { "808", "909", "Afro House", "Minimal" } },
            { "Techno", { "808", "909", "Industrial", "Minimal", "Hardgroove", "Hypnotic" } },
            { "Hip-Hop", { "808", "909", "Boombap", "RNB" } },
            { "Trap", { "808", "909", "Drill", "Dub" } },
            { "Electronic", { "808", "909", "Electro", "Minimal", "EDM", "DNB" } },
            { "Acoustic", { "Jazz", "Rock", "Funk/Disco", "Pop" } },
        };
        std::map<juce::String, SampleSpace> map;
        for (const auto& [genre, subs] : subGenres)
        {
            const auto& disabled = GenreOptions::getDisabledOptions().at (genre);
            map[genre] = { subs, without (QueryOptions::dynamics(), disabled.dynamics),
                           without (QueryOptions::texture(), disabled.textures), without (QueryOptions::decay(), disabled.decays) };
        }
        return map;
    }();
    return spaces;
}

std::vector<juce::String> detail::drawSome (const std::vector<juce::String>& list, int atLeast, int atMost, juce::Random& random)
{
    // An empty list yields nothing, whatever the bounds.
    if (list.empty())
        return {};
    const int size = (int) list.size();
    // The count n is uniform in [lo, hi], where hi is atMost capped at the list size and lo is
    // atLeast clamped into [0, hi]. For three items with bounds 1 and 2, n is 1 + nextInt(2), so 1
    // or 2. A negative atMost draws nothing.
    const int hi = std::min (size, atMost);
    const int lo = juce::jlimit (0, std::max (hi, 0), atLeast);
    int n = lo;
    if (lo < hi)
        n = lo + random.nextInt (hi - lo + 1);

    std::vector<int> order ((size_t) size);
    for (int i = 0; i < size; ++i)
        order[(size_t) i] = i;
    std::vector<juce::String> drawn;
    for (int i = 0; i < n; ++i)
    {
        // A partial Fisher–Yates shuffle: each step swaps a random remaining index into position
        // i, so the n drawn items are distinct.
        std::swap (order[(size_t) i], order[(size_t) (i + random.nextInt (size - i))]);
        drawn.push_back (list[(size_t) order[(size_t) i]]);
    }
    return drawn;
}

juce::String pickRandomGenre (juce::Random& random)
{
    const auto& spaces = genreSampleSpaces();
    if (spaces.empty())
        return {};
    // std::map iterates in key order, so a random offset picks each of the genres with equal
    // chance.
    auto it = spaces.begin();
    std::advance (it, random.nextInt ((int) spaces.size()));
    return it->first;
}

SampledQuery sampleQuery (const juce::String& genre, juce::Random& random)
{
    SampledQuery q;
    q.genre = genre;
    const auto it = genreSampleSpaces().find (genre);
    // A genre without a sample space returns the query with only the genre filled in.
    if (it == genreSampleSpaces().end())
        return q;
    const auto& space = it->second;
    for (const auto& s : detail::drawSome (space.subGenres, 1, 2, random))
        q.subGenres.add (s);
    for (const auto& s : detail::drawSome (space.dynamics, 1, 2, random))
        q.dynamics.add (s);
    for (const auto& s : detail::drawSome (space.textures, 1, 2, random))
        q.textures.add (s);
    // Exactly one decay is drawn; the empty case happens only if every decay is disabled for the
    // genre.
    const auto decays = detail::drawSome (space.decays, 1, 1, random);
    q.decay = decays.empty() ? juce::String() : decays.front();

    // The full 0 to 1 range applies when the genre has no disabled entry.
    double lo = 0.0, hi = 1.0;
    if (const auto d = GenreOptions::getDisabledOptions().find (genre.toStdString()); d != GenreOptions::getDisabledOptions().end())
    {
        lo = d->second.bodyMin;
        hi = d->second.bodyMax;
    }
    // Rounded to two decimals: a range of 0.25 to 1.0 with nextDouble 0.5 gives 0.625, which
    // becomes 62.5, rounds to 63 and ends as 0.63.
    q.body = std::round (100.0 * (lo + (hi - lo) * random.nextDouble())) / 100.0; // halves away from zero
    return q;
}
} // namespace SearchPreloading

namespace IO
{
namespace
{
    juce::var toArray (const juce::StringArray& items)
    {
        // Items are stored trimmed, and blank ones are left out.
        juce::Array<juce::var> array;
        for (const auto& item : items)
            if (item.trim().isNotEmpty())
                array.add (item.trim());
        return array;
    }

    juce::StringArray splitList (const juce::String& text)
    {
        juce::StringArray parts = juce::StringArray::fromTokens (text, ",", "");
        parts.trim();
        parts.removeEmptyStrings();
        return parts;
    }

    double clampBody (const juce::var& value, double fallback)
    {
        // A void value or a non-finite number takes the fallback; anything else is clamped, so 1.7
        // becomes 1.0.
        const double v = value.isVoid() ? fallback : (double) value;
        return std::isfinite (v) ? juce::jlimit (0.0, 1.0, v) : fallback;
    }

    // A group of the payload: token -> 1.0 for every value that has a token; void when none has.
    juce::var tokenGroup (const juce::StringArray& values, const std::map<juce::String, juce::String>& tokens)
    {
        auto* group = new juce::DynamicObject();
        for (const auto& value : values)
            if (const auto it = tokens.find (value); it != tokens.end())
                group->setProperty (juce::Identifier (it->second), 1.0);
        // Wrapping the object in a var first lets the var's reference count own it, so in the
        // empty case the object is released when result goes out of scope.
        juce::var result (group);
        return group->getProperties().isEmpty() ? juce::var() : result;
    }
} // namespace

juce::StringArray getStringArrayFromQueryProperty (const juce::var& query, const juce::Identifier& key)
{
    juce::StringArray result;
    // A query that is not an object yields an empty list.
    if (query.getDynamicObject() == nullptr)
        return result;
    const auto value = query.getProperty (key, {});
    if (const auto* array = value.getArray())
    {
        for (const auto& item : *array)
            if (item.toString().trim().isNotEmpty())
                result.add (item.toString().trim());
        return result;
    }
    // A scalar value is split on commas, trimmed and stripped of blanks, so "Soft, Bouncy," gives
    // Soft and Bouncy.
    return splitList (value.toString());
}

// The state keeps each attribute as comma-joined text, and the body falls back to 0.5 when missing
// or invalid; genre and sub-genres come from the caller.
juce::var buildQueryFromState (const juce::ValueTree& state, const juce::String& genre, const juce::StringArray& subGenres)
{
    auto* q = new juce::DynamicObject();
    q->setProperty ("genre", genre);
    q->setProperty ("subgenre", toArray (subGenres));
    q->setProperty ("body", clampBody (state.getProperty ("queryBody", 0.5), 0.5));
    q->setProperty ("dynamics", toArray (splitList (state.getProperty ("queryDynamics").toString())));
    q->setProperty ("texture", toArray (splitList (state.getProperty ("queryTexture").toString())));
    q->setProperty ("decay", toArray (splitList (state.getProperty ("queryDecay").toString())));
    return juce::var (q);
}

juce::var buildPreloadQuery (const SearchPreloading::SampledQuery& sampled)
{
    auto* q = new juce::DynamicObject();
    q->setProperty ("genre", sampled.genre);
    q->setProperty ("subgenre", toArray (sampled.subGenres));
    q->setProperty ("body", clampBody (sampled.body, 0.5));
    q->setProperty ("dynamics", toArray (sampled.dynamics));
    q->setProperty ("texture", toArray (sampled.textures));
    // An empty decay becomes an empty array.
    q->setProperty ("decay", sampled.decay.isEmpty() ? juce::var (juce::Array<juce::var>()) : toArray (juce::StringArray (sampled.decay)));
    return juce::var (q);
}

// Every label is mapped to its API token, and a group is added only when at least one label is
// known. Unknown labels drop out, and an unknown or empty genre leaves out the genre group.
juce::var toApiQueryPayload (const juce::var& query)
{
    auto* payload = new juce::DynamicObject();
    const bool isObject = query.getDynamicObject() != nullptr;

    const auto genre = isObject ? query.getProperty ("genre", {}).toString().trim() : juce::String();
    if (genre.isNotEmpty())
        if (auto group = tokenGroup (juce::StringArray (genre), GenreOptions::canonicalGenre()); ! group.isVoid())
            payload->setProperty ("genre", group);

    // Readers accept "subGenre" too.
    auto styles = getStringArrayFromQueryProperty (query, "subgenre");
    // Falls back to "subGenre" only when "subgenre" yields nothing.
    if (styles.isEmpty())
        styles = getStringArrayFromQueryProperty (query, "subGenre");
    const std::pair<const char*, std::pair<juce::StringArray, const std::map<juce::String, juce::String>*>> groups[] = {
        { "style", { styles, &GenreOptions::canonicalStyle() } },
        { "dynamics", { getStringArrayFromQueryProperty (query, "dynamics"), &QueryOptions::canonicalDynamics() } },
        { "texture", { getStringArrayFromQueryProperty (query, "texture"), &QueryOptions::canonicalTexture() } },
        { "decay", { getStringArrayFromQueryProperty (query, "decay"), &QueryOptions::canonicalDecay() } },
    };
    for (const auto& [name, values] : groups)
        if (auto group = tokenGroup (values.first, *values.second); ! group.isVoid())
            payload->setProperty (name, group);

    auto* body = new juce::DynamicObject();
    // A query that is not an object sends 0.5. An object without a body sends 0.0, while
    // non-finite values also become 0.0 and others are clamped, so a body of 2 sends 1.0.
    double amount = 0.5;
    if (isObject)
    {
        const auto raw = query.getProperty ("body", {});
        amount = raw.isVoid() ? 0.0 : (double) raw;
        amount = std::isfinite (amount) ? juce::jlimit (0.0, 1.0, amount) : 0.0;
    }
    body->setProperty ("body_slider", amount);
    payload->setProperty ("body", juce::var (body));
    return juce::var (payload);
}
} // namespace IO
