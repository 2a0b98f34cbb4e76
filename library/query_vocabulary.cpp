#include "library/query_vocabulary.h"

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
} // namespace GenreOptions
