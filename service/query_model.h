#pragma once

#include "dsp/kick_synth.h"

#include <optional>
#include <set>
#include <string>

namespace service
{
// The service renders its kicks with the plug-in's kick synthesiser.
using kick_synth::encodeWav;
using kick_synth::KickParams;
using kick_synth::measureRootNote;
using kick_synth::renderKick;

// What a search payload asks for: the known tokens of each group and the body amount.
// Unknown tokens are ignored.
struct QueryDesign
{
    std::string genre;               // "genre_techno", or empty
    std::set<std::string> styles, dynamics, textures;
    std::string decay;               // "decay_short_abrupt", ... or empty
    double body = 0.5;

    // Nullopt when the text (raw bytes from a request) is not a JSON object within the size,
    // nesting and number limits, or a group has the wrong shape.
    static std::optional<QueryDesign> parse (const std::string& payloadJson, std::string& error);

    static constexpr size_t kMaxQueryBytes = 4 * 1024;

    // The settings of one kick: the design plus a per-kick variation drawn from seed.
    KickParams makeParams (std::uint32_t seed) const;

    // A readable file name stem of [a-z0-9_] only, for example "techno_909".
    std::string nameStem() const;
};
} // namespace service
