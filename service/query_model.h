#pragma once

#include "service/kick_synth.h"

#include <optional>
#include <set>
#include <string>

namespace service
{
// What a search payload asks for: the known tokens of each group and the body amount.
// Unknown tokens are ignored.
struct QueryDesign
{
    std::string genre;               // "genre_techno", or empty
    std::set<std::string> styles, dynamics, textures;
    std::string decay;               // "decay_short_abrupt", ... or empty
    double body = 0.5;

    // Nullopt when the text is not a JSON object or a group has the wrong shape.
    static std::optional<QueryDesign> parse (const juce::String& payloadJson, std::string& error);

    // The settings of one kick: the design plus a per-kick variation drawn from seed.
    KickParams makeParams (std::uint32_t seed) const;

    // A readable file name stem, for example "techno_909".
    std::string nameStem() const;
};
} // namespace service
