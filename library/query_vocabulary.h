#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace GenreOptions
{
struct Genre
{
    juce::String name;
    std::vector<juce::String> subGenres;
};

// Index 0 is "no genre"; the index is what the state tree stores as "selectedGenreIndex".
const std::vector<Genre>& genres();
} // namespace GenreOptions
