/*
 * Tests the kick synthesizer through service query payloads. design parses a JSON query and turns
 * it into KickParams for a seed, and renderKick turns those into a mono buffer. Small measuring
 * helpers then compare renders of contrasting options: audible length, low-band share, spectral
 * flatness, crest factor and attack brightness. The root-note tests check that measureRootNote
 * reads the pitch from the rendered audio and uses the design's note only when the audio is too
 * short to measure.
 */
#include "dsp/kick_synth.h"
#include "service/query_model.h"
#include "tests/support/signals.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

namespace
{
kick_synth::KickParams design (const std::string& payload, std::uint32_t seed = 7)
{
    std::string error;
    const auto d = service::QueryDesign::parse (payload, error);
    // The parse error is streamed into the failure message, so a rejected payload shows why it was
    // refused.
    EXPECT_TRUE (d.has_value()) << error;
    return d->makeParams (seed);
}

// Seconds until the kick stays below -40 dB of its peak.
double audibleLength (const juce::AudioBuffer<float>& k)
{
    // A factor of 0.01 in amplitude is -40 dB below the peak magnitude of channel 0.
    const float limit = k.getMagnitude (0, 0, k.getNumSamples()) * 0.01f;
    // Scanning from the end finds the last sample above the limit, so quiet padding after the tail
    // does not count but any late spike does.
    for (int i = k.getNumSamples() - 1; i >= 0; --i)
        if (std::abs (k.getSample (0, i)) > limit)
            return i / kick_synth::kSampleRate;
    // Reached only when no sample exceeds the limit, for example an all-silent buffer, whose limit
    // is zero.
    return 0.0;
}

// Share of the energy below 100 Hz, and spectral flatness over 200 Hz..10 kHz.
struct Spectrum
{
    double lowShare = 0.0, flatness = 0.0;
};

Spectrum analyse (const juce::AudioBuffer<float>& k)
{
    // 1 << 15 is 32768 points: longer kicks are cut to that length and shorter ones are
    // zero-padded.
    constexpr int order = 15, size = 1 << order;
    // performFrequencyOnlyForwardTransform works in place on a buffer of twice the FFT size and
    // leaves magnitudes in the first half.
    std::vector<float> data ((size_t) size * 2, 0.0f);
    std::copy_n (k.getReadPointer (0), std::min (size, k.getNumSamples()), data.begin());
    juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (data.data());
    double low = 0.0, all = 0.0, logSum = 0.0, linSum = 0.0;
    int bands = 0;
    // Bin 0 (DC) is skipped, and bins stop below size / 2, the Nyquist bin.
    for (int b = 1; b < size / 2; ++b)
    {
        // Bin centre frequency is b times rate over size; at a 44100 Hz rate, bin 100 is about
        // 134.6 Hz.
        const double hz = b * kick_synth::kSampleRate / size;
        const double m = data[(size_t) b];
        // The tiny offset keeps log finite for bins whose magnitude is exactly zero.
        const double p = m * m + 1.0e-20;
        all += p;
        if (hz < 100.0)
            low += p;
        if (hz > 200.0 && hz < 10000.0)
        {
            logSum += std::log (p);
            linSum += p;
            ++bands;
        }
    }
    // Flatness is the geometric mean of power over its arithmetic mean: near 1 for broadband
    // noise, near 0 when a few tones dominate.
    return { low / all, std::exp (logSum / bands) / (linSum / bands) };
}

double crest (const juce::AudioBuffer<float>& k)
{
    // Crest factor is peak over RMS: about 1.41 for a sine, and lower when clipping flattens the
    // peaks.
    return k.getMagnitude (0, 0, k.getNumSamples()) / k.getRMSLevel (0, 0, k.getNumSamples());
}
} // namespace

TEST (KickSynth, DecayOptionsSetTheLength)
{
    const double shortKick = audibleLength (kick_synth::renderKick (design (R"({"decay":{"decay_short_abrupt":1}})")));
    const double medium = audibleLength (kick_synth::renderKick (design (R"({"decay":{"decay_medium_not_distinct":1}})")));
    const double longKick = audibleLength (kick_synth::renderKick (design (R"({"decay":{"decay_slow_long":1}})")));
    // Each option must last at least 1.5 times longer than the one before, so the three stay
    // clearly apart, not merely ordered.
    EXPECT_LT (shortKick * 1.5, medium);
    EXPECT_LT (medium * 1.5, longKick);
}

TEST (KickSynth, BodyAddsLowEnd)
{
    const auto thin = analyse (kick_synth::renderKick (design (R"({"body":{"body_slider":0.0}})")));
    const auto heavy = analyse (kick_synth::renderKick (design (R"({"body":{"body_slider":1.0}})")));
    // lowShare is a fraction of total power, so +0.1 means ten percentage points more energy below
    // 100 Hz.
    EXPECT_GT (heavy.lowShare, thin.lowShare + 0.1);
}

TEST (KickSynth, GenresAndTexturesMoveTheSoundTheExpectedWay)
{
    const auto clean = kick_synth::renderKick (design (R"({"texture":{"texture_clean":1}})"));
    const auto noisy = kick_synth::renderKick (design (R"({"texture":{"texture_noisy_distorted":1}})"));
    // The noisy texture must at least double flatness, which shows noise spread across the 200 Hz
    // to 10 kHz band.
    EXPECT_GT (analyse (noisy).flatness, analyse (clean).flatness * 2.0);

    const auto k808 = kick_synth::renderKick (design (R"({"style":{"style_808":1}})"));
    const auto k909 = kick_synth::renderKick (design (R"({"style":{"style_909":1}})"));
    EXPECT_GT (audibleLength (k808), audibleLength (k909) * 1.5);

    const auto gabber = kick_synth::renderKick (design (R"({"genre":{"genre_techno":1},"style":{"style_gabber":1}})"));
    const auto techno = kick_synth::renderKick (design (R"({"genre":{"genre_techno":1}})"));
    EXPECT_LT (crest (gabber), crest (techno) * 0.8); // distortion squashes the peaks

    const auto jazz = design (R"({"genre":{"genre_acoustic":1},"style":{"style_jazz":1}})");
    EXPECT_LT (audibleLength (kick_synth::renderKick (jazz)), audibleLength (techno));
    // Compares design parameters directly rather than audio: the trap-808 design must ask for more
    // sub than the acoustic-jazz one.
    EXPECT_LT (jazz.sub, design (R"({"genre":{"genre_trap":1},"style":{"style_808":1}})").sub);
}

TEST (KickSynth, DynamicsShapeTheAttack)
{
    // Energy above 1 kHz in the first 10 ms: the click that makes a kick hit.
    auto attackBrightness = [] (const juce::AudioBuffer<float>& k) {
        double high = 0.0, previous = 0.0;
        // The window is the first 10 ms, converted to samples with the synth's rate.
        for (int i = 0; i < (int) (0.01 * kick_synth::kSampleRate); ++i)
        {
            // A first difference has gain rising with frequency, so summing its square mostly
            // measures the high-frequency click rather than the low body.
            const double d = (double) k.getSample (0, i) - previous; // a first difference leans on the highs
            previous = k.getSample (0, i);
            high += d * d;
        }
        return high;
    };
    const auto explosive = kick_synth::renderKick (design (R"({"dynamics":{"dynamics_explosive_impact":1}})"));
    const auto soft = kick_synth::renderKick (design (R"({"dynamics":{"dynamics_subdued_soft":1}})"));
    EXPECT_GT (attackBrightness (explosive), attackBrightness (soft) * 2.0);

    const auto bouncy = design (R"({"dynamics":{"dynamics_bouncy_elastic":1}})");
    const auto rigid = design (R"({"dynamics":{"dynamics_stiff_rigid":1}})");
    // sweepMs is read from the designs, not from audio.
    EXPECT_GT (bouncy.sweepMs, rigid.sweepMs * 2.0); // a longer pitch drop bounces
}

TEST (KickSynth, DeterministicPerSeedAndDistinctAcrossSeeds)
{
    const std::string payload = R"({"genre":{"genre_house":1},"style":{"style_909":1}})";
    const auto a = kick_synth::renderKick (design (payload, 11));
    // Rebuilding the params through toVar and fromVar must give bit-identical samples, so the
    // serialised form keeps everything the renderer reads.
    const auto b = kick_synth::renderKick (kick_synth::KickParams::fromVar (design (payload, 11).toVar()));
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i));
    const auto c = kick_synth::renderKick (design (payload, 12));
    // With equal lengths sample 500 of both seeds is compared; with different lengths the seeds
    // already differ, and zero is compared with c's sample 500 instead.
    EXPECT_NE (a.getNumSamples() == c.getNumSamples() ? a.getSample (0, 500) : 0.0f, c.getSample (0, 500));
}

TEST (KickSynth, RootNoteIsMeasuredFromTheBody)
{
    for (const double hz : { 41.2, 49.0, 55.0, 65.4, 82.4 })
    {
        kick_synth::KickParams p;
        p.bodyEndHz = hz;
        p.lengthSeconds = 0.8;
        p.sub = 0.5;
        // MIDI note of hz: for 41.2 Hz, log2(41.2 / 440) ≈ -3.42, times 12 ≈ -41, so note 28.
        const int expected = (int) std::lround (69.0 + 12.0 * std::log2 (hz / 440.0));
        // A tolerance of 0 makes EXPECT_NEAR an exact match on the rounded note.
        EXPECT_NEAR (kick_synth::measureRootNote (kick_synth::renderKick (p), p), expected, 0) << hz;
    }
}

TEST (KickSynth, RootNoteComesFromTheAudioNotFromTheDesign)
{
    // A steady tone whose pitch differs from what the design says: the measurement must win.
    struct Case
    {
        double toneHz;
        int expectedNote; // 69 + 12 log2 (f / 440), rounded
    };
    // Traced: 110 Hz is 440 / 4, two octaves down, so 69 - 24 = 45.
    const Case cases[] = { { 110.0, 45 }, { 73.42, 38 }, { 41.2, 28 } };
    for (const auto& c : cases)
    {
        auto tone = testsignals::sine ((int) (0.5 * kick_synth::kSampleRate), c.toneHz, kick_synth::kSampleRate, 0.8f);
        kick_synth::KickParams design; // bodyEndHz 52 Hz: note 32
        design.sweepMs = 20.0;
        // The estimate must fall within 0.3 % of the tone, about 0.33 Hz at 110 Hz; 0.1 and 0.25
        // set the stretch of the tone that is measured.
        EXPECT_NEAR (kick_synth::measureBodyHz (tone, 0.1, 0.25), c.toneHz, c.toneHz * 0.003) << c.toneHz;
        EXPECT_EQ (kick_synth::measureRootNote (tone, design), c.expectedNote) << c.toneHz;
    }

    // Too short to measure: then, and only then, the design's note.
    auto blip = testsignals::sine (600, 110.0, kick_synth::kSampleRate, 0.8f);
    kick_synth::KickParams design;
    // A 600-sample blip is too short to measure, so the answer is the default design's note 32,
    // not the tone's 45.
    EXPECT_EQ (kick_synth::measureRootNote (blip, design), 32);
}
