#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// The closed vocabulary of a generation request and its mapping to the service's tokens.
namespace GenreOptions
{
struct Genre
{
    juce::String name;
    std::vector<juce::String> subGenres;
};

// Index 0 is "no genre"; the index is what the state tree stores as "selectedGenreIndex".
const std::vector<Genre>& genres();
const std::map<juce::String, juce::String>& canonicalGenre();
const std::map<juce::String, juce::String>& canonicalStyle();

struct DisabledOptions
{
    std::set<juce::String> dynamics, decays, textures;
    double bodyMin = 0.0, bodyMax = 1.0;
};
const std::map<std::string, DisabledOptions>& getDisabledOptions();
} // namespace GenreOptions

namespace QueryOptions
{
const std::vector<juce::String>& dynamics();
const std::vector<juce::String>& texture();
const std::vector<juce::String>& decay();
const std::map<juce::String, juce::String>& canonicalDynamics();
const std::map<juce::String, juce::String>& canonicalTexture();
const std::map<juce::String, juce::String>& canonicalDecay();

// Attribute properties of the state tree: indices <-> comma-joined labels in list order.
juce::String indicesToText (const std::set<int>& indices, const std::vector<juce::String>& labels);
std::set<int> textToIndices (const juce::String& text, const std::vector<juce::String>& labels);
} // namespace QueryOptions

namespace SearchPreloading
{
struct SampleSpace
{
    std::vector<juce::String> subGenres, dynamics, textures, decays;
};

struct SampledQuery
{
    juce::String genre;
    juce::StringArray subGenres;
    double body = 0.5;
    juce::StringArray dynamics, textures;
    juce::String decay;
};

const std::map<juce::String, SampleSpace>& genreSampleSpaces();
SampledQuery sampleQuery (const juce::String& genre, juce::Random& random);

// One key of the sampling table, uniformly, in the table's sorted order.
juce::String pickRandomGenre (juce::Random& random);

namespace detail
{
    std::vector<juce::String> drawSome (const std::vector<juce::String>& list, int atLeast, int atMost, juce::Random& random);
}
} // namespace SearchPreloading

namespace IO
{
juce::StringArray getStringArrayFromQueryProperty (const juce::var& query, const juce::Identifier& key);
juce::var buildQueryFromState (const juce::ValueTree& state, const juce::String& genre, const juce::StringArray& subGenres);
juce::var buildPreloadQuery (const SearchPreloading::SampledQuery& sampled);
juce::var toApiQueryPayload (const juce::var& query);
} // namespace IO
