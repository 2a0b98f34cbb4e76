/*
 * Turns a JSON query of tagged tokens into KickParams for one kick. parse reads five token groups
 * from untrusted JSON into a QueryDesign, keeping only tokens found in the tables here; makeParams
 * starts from the genre's base kick, applies the blended modifiers of the styles, dynamics and
 * textures, sets the length from the decay and the body slider, then varies and clamps the values
 * from the seed. nameStem builds a file-name stem from the same tokens. The tables are built once
 * on first use and only read afterwards.
 */
#include "service/query_model.h"

#include "api/untrusted_text.h"

#include <cmath>
#include <map>
#include <vector>

namespace service
{
namespace
{
    // How a token bends the genre's base kick. Factors multiply, amounts add.
    struct Mod
    {
        // Factors default to 1 and amounts to 0, so a default Mod leaves KickParams unchanged
        // under apply.
        double length = 1, endHz = 1, startHz = 1, sweep = 1, tone = 1;
        double click = 0, noise = 0, drive = 0, sub = 0, attackMs = 0;
    };

    const std::map<std::string, KickParams>& genreBases()
    {
        // The empty key and "genre_electronic" both map to default KickParams, so a query without
        // a genre still finds a base in makeParams.
        static const std::map<std::string, KickParams> bases = [] {
            std::map<std::string, KickParams> m;
            KickParams p;
            m[""] = p;
            m["genre_electronic"] = p;
            // Each entry starts again from defaults and sets only what differs, so fields it does
            // not name keep the KickParams defaults.
            p = {}; p.lengthSeconds = 0.5; p.bodyEndHz = 55; p.bodyStartHz = 240; p.sweepMs = 35; p.click = 0.45;
            m["genre_house"] = p;
            p = {}; p.lengthSeconds = 0.55; p.bodyEndHz = 50; p.bodyStartHz = 260; p.sweepMs = 30; p.click = 0.45; p.drive = 0.8;
            m["genre_techno"] = p;
            p = {}; p.lengthSeconds = 0.6; p.bodyEndHz = 55; p.bodyStartHz = 200; p.sweepMs = 45; p.click = 0.35; p.noise = 0.05;
            m["genre_hip_hop"] = p;
            p = {}; p.lengthSeconds = 1.1; p.bodyEndHz = 45; p.bodyStartHz = 150; p.sweepMs = 70; p.click = 0.15; p.sub = 0.8;
            m["genre_trap"] = p;
            p = {}; p.lengthSeconds = 0.32; p.bodyEndHz = 72; p.bodyStartHz = 140; p.sweepMs = 18; p.click = 0.5;
            p.clickToneHz = 1800; p.noise = 0.12; p.sub = 0.1; p.toneHz = 3000;
            m["genre_acoustic"] = p;
            return m;
        }();
        return bases;
    }

    const std::map<std::string, Mod>& modifiers()
    {
        static const std::map<std::string, Mod> mods = [] {
            std::map<std::string, Mod> m;
            // Starts every entry from a default Mod, so each line below lists only the fields it
            // changes.
            auto mod = [&] (const char* token, auto edit) {
                Mod x;
                edit (x);
                m[token] = x;
            };
            mod ("style_808", [] (Mod& x) { x.length = 2.0; x.endHz = 0.9; x.sweep = 1.6; x.click = -0.2; x.sub = 0.45; });
            mod ("style_909", [] (Mod& x) { x.length = 0.85; x.startHz = 1.3; x.click = 0.35; x.noise = 0.05; });
            mod ("style_industrial", [] (Mod& x) { x.drive = 2.5; x.noise = 0.15; });
            mod ("style_experimental", [] (Mod& x) { x.startHz = 1.6; x.sweep = 0.6; x.noise = 0.08; });
            mod ("style_electro", [] (Mod& x) { x.click = 0.15; x.sweep = 0.8; });
            mod ("style_gabber", [] (Mod& x) { x.drive = 8.0; x.length = 1.1; x.startHz = 1.4; x.click = 0.2; });
            mod ("style_hardstyle", [] (Mod& x) { x.drive = 5.0; x.length = 1.3; x.sweep = 1.8; x.click = 0.3; });
            mod ("style_minimal", [] (Mod& x) { x.length = 0.7; x.click = 0.05; x.noise = -0.02; x.drive = -0.5; });
            mod ("style_hardgroove", [] (Mod& x) { x.drive = 1.5; x.noise = 0.08; x.length = 0.8; });
            mod ("style_dub", [] (Mod& x) { x.length = 1.8; x.endHz = 0.85; x.click = -0.15; x.sub = 0.3; x.tone = 0.5; });
            mod ("style_idm", [] (Mod& x) { x.sweep = 0.5; x.startHz = 1.5; });
            mod ("style_trance_psy_prog", [] (Mod& x) { x.length = 0.7; x.click = 0.25; x.endHz = 1.05; });
            mod ("style_pop", [] (Mod& x) { x.click = 0.1; });
            mod ("style_indie", [] (Mod& x) { x.noise = 0.05; x.tone = 0.8; });
            mod ("style_ambient", [] (Mod& x) { x.attackMs = 4.0; x.click = -0.25; x.length = 1.4; x.tone = 0.5; });
            mod ("style_edm", [] (Mod& x) { x.click = 0.25; x.drive = 1.0; x.sub = 0.15; });
            mod ("style_hyperpop", [] (Mod& x) { x.drive = 3.0; x.startHz = 1.6; x.click = 0.3; });
            mod ("style_dnb", [] (Mod& x) { x.length = 0.6; x.endHz = 1.15; x.click = 0.3; x.sweep = 0.7; });
            mod ("style_afro_house", [] (Mod& x) { x.endHz = 1.1; x.length = 0.8; x.noise = 0.03; });
            mod ("style_rnb", [] (Mod& x) { x.length = 1.1; x.click = -0.1; x.tone = 0.7; x.sub = 0.1; });
            mod ("style_hypnotic", [] (Mod& x) { x.length = 1.2; x.drive = 0.5; x.tone = 0.7; });
            mod ("style_boombap", [] (Mod& x) { x.length = 0.7; x.noise = 0.08; x.click = 0.2; x.drive = 0.5; });
            mod ("style_drill", [] (Mod& x) { x.length = 1.8; x.sweep = 1.5; x.sub = 0.4; x.endHz = 0.92; });
            mod ("style_jazz", [] (Mod& x) { x.length = 0.6; x.endHz = 1.3; x.sub = -0.3; x.click = 0.2; x.noise = 0.1; x.tone = 0.6; });
            mod ("style_rock", [] (Mod& x) { x.length = 0.7; x.endHz = 1.2; x.sub = -0.2; x.click = 0.35; x.noise = 0.08; });
            mod ("style_funk_disco", [] (Mod& x) { x.length = 0.7; x.endHz = 1.15; x.click = 0.2; });
            mod ("dynamics_explosive_impact", [] (Mod& x) { x.click = 0.4; x.startHz = 1.4; x.drive = 0.5; });
            mod ("dynamics_subdued_soft", [] (Mod& x) { x.click = -0.3; x.attackMs = 5.0; x.startHz = 0.8; x.drive = -0.5; });
            mod ("dynamics_bouncy_elastic", [] (Mod& x) { x.sweep = 1.8; });
            mod ("dynamics_stiff_rigid", [] (Mod& x) { x.sweep = 0.5; x.click = 0.1; });
            // Accepted but neutral; it still counts in blend, so it pulls its group's mean toward
            // no change.
            mod ("dynamics_basic_standard", [] (Mod&) {});
            mod ("texture_clean", [] (Mod& x) { x.noise = -0.1; x.drive = -1.0; });
            mod ("texture_smooth", [] (Mod& x) { x.tone = 0.5; x.click = -0.15; });
            mod ("texture_noisy_distorted", [] (Mod& x) { x.noise = 0.3; x.drive = 2.0; });
            mod ("texture_rough", [] (Mod& x) { x.drive = 3.5; x.noise = 0.1; });
            return m;
        }();
        return mods;
    }

    // Fixed kick lengths in seconds that a decay token sets in makeParams.
    const std::map<std::string, double> kDecayLengths = {
        { "decay_short_abrupt", 0.28 }, { "decay_medium_not_distinct", 0.6 }, { "decay_slow_long", 1.3 }
    };

    // The mean of a group's modifiers: several styles blend rather than stack.
    Mod blend (const std::set<std::string>& tokens)
    {
        Mod sum;
        int count = 0;
        // The five factors start at 0 here because logarithms are summed; the amounts of this Mod
        // stay unused.
        Mod logs { 0, 0, 0, 0, 0 };
        for (const auto& t : tokens)
        {
            const auto it = modifiers().find (t);
            // Unknown tokens are skipped and do not count; every factor in the table is positive,
            // so each logarithm is defined.
            if (it == modifiers().end())
                continue;
            const Mod& m = it->second;
            logs.length += std::log (m.length);
            logs.endHz += std::log (m.endHz);
            logs.startHz += std::log (m.startHz);
            logs.sweep += std::log (m.sweep);
            logs.tone += std::log (m.tone);
            sum.click += m.click;
            sum.noise += m.noise;
            sum.drive += m.drive;
            sum.sub += m.sub;
            sum.attackMs += m.attackMs;
            ++count;
        }
        // A group with no known token returns the default Mod, which apply treats as no change.
        if (count == 0)
            return {};
        Mod mean;
        // Factors take the geometric mean, amounts the plain mean: style_808 with style_909 gives
        // length exp((ln 2 + ln 0.85) / 2) = √1.7 ≈ 1.30 and click (−0.2 + 0.35) / 2 = 0.075.
        mean.length = std::exp (logs.length / count);
        mean.endHz = std::exp (logs.endHz / count);
        mean.startHz = std::exp (logs.startHz / count);
        mean.sweep = std::exp (logs.sweep / count);
        mean.tone = std::exp (logs.tone / count);
        mean.click = sum.click / count;
        mean.noise = sum.noise / count;
        mean.drive = sum.drive / count;
        mean.sub = sum.sub / count;
        mean.attackMs = sum.attackMs / count;
        return mean;
    }

    void apply (KickParams& p, const Mod& m)
    {
        p.lengthSeconds *= m.length;
        p.bodyEndHz *= m.endHz;
        p.bodyStartHz *= m.startHz;
        p.sweepMs *= m.sweep;
        p.toneHz *= m.tone;
        p.click += m.click;
        p.noise += m.noise;
        p.drive += m.drive;
        p.sub += m.sub;
        p.attackMs += m.attackMs;
    }

    // Only tokens this service knows, of the group's own kind, are kept: names and settings
    // are built from them alone.
    bool isKnownToken (const std::string& token, const char* prefix)
    {
        // rfind at position 0 tests whether token starts with prefix, so "texture_clean" inside
        // the "style" object is dropped even though it is in the modifiers table.
        if (token.rfind (prefix, 0) != 0)
            return false;
        if (std::string (prefix) == "genre_")
            return genreBases().count (token) != 0;
        if (std::string (prefix) == "decay_")
            return kDecayLengths.count (token) != 0;
        return modifiers().count (token) != 0;
    }

    bool readGroup (const juce::var& payload, const char* key, const char* prefix, std::set<std::string>& into, std::string& error)
    {
        // A missing key means an empty group, not an error; a present value that is not an object
        // fails the whole parse.
        const auto group = payload.getProperty (key, {});
        if (group.isVoid())
            return true;
        auto* object = group.getDynamicObject();
        if (object == nullptr)
        {
            error = std::string ("'") + key + "' must be an object";
            return false;
        }
        for (const auto& property : object->getProperties())
        {
            const auto token = property.name.toString().toStdString();
            if (! isKnownToken (token, prefix))
                continue;
            // A token is selected when its value converts to a number above 0, so {"style_808": 1}
            // selects it while 0, false or a negative value leaves it out.
            if ((double) property.value > 0.0)
                into.insert (token);
        }
        return true;
    }
} // namespace

std::optional<QueryDesign> QueryDesign::parse (const std::string& payloadJson, std::string& error)
{
    juce::var payload;
    juce::String why;
    if (! Untrusted::parseJson (payloadJson.data(), payloadJson.size(), payload, why, { kMaxQueryBytes, 8 })
        || payload.getDynamicObject() == nullptr) // arrays count as objects to juce::var
    {
        error = "query must be a JSON object" + (why.isEmpty() ? std::string() : " (" + why.toStdString() + ")");
        return std::nullopt;
    }

    QueryDesign d;
    std::set<std::string> genres, decays;
    // Stops at the first group that fails, leaving the error readGroup set.
    if (! readGroup (payload, "genre", "genre_", genres, error) || ! readGroup (payload, "style", "style_", d.styles, error)
        || ! readGroup (payload, "dynamics", "dynamics_", d.dynamics, error)
        || ! readGroup (payload, "texture", "texture_", d.textures, error) || ! readGroup (payload, "decay", "decay_", decays, error))
        return std::nullopt;

    // Only one genre and one decay are used; the sets are ordered, so with several the
    // alphabetically first wins, for example "genre_house" over "genre_techno".
    if (! genres.empty())
        d.genre = *genres.begin();
    if (! decays.empty())
        d.decay = *decays.begin();

    // A missing body object or body_slider gives 0.5, a non-finite value also falls back to 0.5,
    // and the result is clamped to 0..1.
    const auto body = payload.getProperty ("body", {}).getProperty ("body_slider", 0.5);
    d.body = juce::jlimit (0.0, 1.0, std::isfinite ((double) body) ? (double) body : 0.5);
    return d;
}

KickParams QueryDesign::makeParams (std::uint32_t seed) const
{
    // A genre set by parse is always "" or a key of genreBases, so at finds it. Order matters:
    // base, the three groups, then decay, which replaces the length with its own times (length /
    // 0.55)^0.3, so decay_short_abrupt over a 1.1 s trap kick gives 0.28 × 2^0.3 ≈ 0.345 s.
    KickParams p = genreBases().at (genre);
    apply (p, blend (styles));
    apply (p, blend (dynamics));
    apply (p, blend (textures));

    // Decay names an explicit length; the styles only lean on it.
    if (const auto it = kDecayLengths.find (decay); it != kDecayLengths.end())
        p.lengthSeconds = it->second * std::pow (p.lengthSeconds / 0.55, 0.3);

    // Body: thin kicks sit higher with no sub, heavy ones low with a strong sub.
    p.sub = std::max (0.0, p.sub) * (0.2 + 1.6 * body) + 0.35 * body;
    // With body 0.5, a sub of 0.8 becomes 0.8 × 1.0 + 0.175 = 0.975 on the line above, bodyEndHz
    // is multiplied by 1.05 and the length by 1.0; body 0 gives 1.25 and 0.85, body 1 gives 0.85
    // and 1.15.
    p.bodyEndHz *= 1.25 - 0.4 * body;
    p.lengthSeconds *= 0.85 + 0.3 * body;

    // The same seed always yields the same draws in the same order, so a design and seed reproduce
    // one kick; adding or reordering a vary call changes every value drawn after it.
    juce::Random random ((juce::int64) seed);
    // Returns a factor spread evenly around 1: a spread of 0.08 gives a value from 0.92 up to
    // 1.08.
    auto vary = [&] (double spread) { return 1.0 + spread * (2.0 * random.nextDouble() - 1.0); };
    p.bodyEndHz = juce::jlimit (30.0, 110.0, p.bodyEndHz * vary (0.08));
    // The start frequency is kept at least 1.2 times the end frequency, so the body always sweeps
    // downward.
    p.bodyStartHz = juce::jlimit (p.bodyEndHz * 1.2, 900.0, p.bodyStartHz * vary (0.15));
    p.sweepMs = juce::jlimit (5.0, 200.0, p.sweepMs * vary (0.2));
    p.lengthSeconds = juce::jlimit (0.12, 3.0, p.lengthSeconds * vary (0.1));
    p.click = juce::jlimit (0.0, 1.5, p.click * vary (0.25) + 0.03 * (random.nextDouble() - 0.5));
    p.clickToneHz *= vary (0.2);
    // Noise, sub, tone and attack are only clamped here and take no random draw.
    p.noise = juce::jlimit (0.0, 1.0, p.noise);
    p.drive = juce::jlimit (0.0, 12.0, p.drive * vary (0.15));
    p.sub = juce::jlimit (0.0, 2.0, p.sub);
    p.toneHz = juce::jlimit (500.0, 18000.0, p.toneHz);
    p.attackMs = juce::jlimit (0.1, 20.0, p.attackMs);
    p.seed = seed;
    return p;
}

std::string QueryDesign::nameStem() const
{
    // Keeps what follows the first underscore: "genre_hip_hop" gives "hip_hop".
    auto withoutPrefix = [] (const std::string& token) { return token.substr (token.find ('_') + 1); };
    std::string stem = genre.empty() ? "kick" : withoutPrefix (genre);
    // Only the alphabetically first style joins the stem: genre_techno with style_gabber and
    // style_industrial gives "techno_gabber".
    if (! styles.empty())
        stem += "_" + withoutPrefix (*styles.begin());
    // File names carry only [a-z0-9_], whatever a token table holds.
    for (auto& c : stem)
        if (! ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            c = '_';
    return stem;
}
} // namespace service
