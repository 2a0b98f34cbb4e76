#include "dsp/compressor.h"
#include "gui/center_stage_3d/timbre_features.h"
#include "dsp/kick_synth.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

using namespace gui::center_stage_3d;

namespace
{
constexpr double kRate = 44100.0;

juce::AudioBuffer<float> whiteNoise (int n, float amplitude, int seed = 3)
{
    juce::Random r (seed);
    juce::AudioBuffer<float> b (1, n);
    for (int i = 0; i < n; ++i)
        b.setSample (0, i, amplitude * (2.0f * r.nextFloat() - 1.0f));
    return b;
}

// A kick the classifiers never saw in training (a seed outside the trainer's stream).
juce::AudioBuffer<float> heldOutKick()
{
    kick_synth::KickParams p;
    p.lengthSeconds = 0.6;
    p.bodyEndHz = 52.0;
    p.bodyStartHz = 230.0;
    p.sweepMs = 35.0;
    p.click = 0.3;
    p.noise = 0.02;
    p.sub = 0.5;
    p.seed = 987654321u;
    return kick_synth::renderKick (p);
}
} // namespace

TEST (TimbreFeatures, FramingFollowsTheHop)
{
    struct Case
    {
        int samples;
        double rate;
        double duration;
    };
    const Case cases[] = { { 100, kRate, 100 / kRate }, { 4096, kRate, 4096 / kRate }, { 4097, kRate, 4097 / kRate }, { 48000, 48000.0, 1.0 } };
    for (const auto& c : cases)
    {
        const auto f = computeTimbreFeatures (testsignals::sine (c.samples, 440.0, c.rate, 0.5f), c.rate);
        EXPECT_TRUE (f.valid) << c.samples;
        EXPECT_NEAR (f.durationSeconds, c.duration, 1.0e-6) << c.samples;
    }
    // The analysis window covers the whole sine, so its pitch reads the same at any length.
    const auto shortSine = computeTimbreFeatures (testsignals::sine (2000, 1000.0, kRate, 0.5f), kRate);
    EXPECT_NEAR (shortSine.means[SpectralPeak], std::log1p (1001.3), 0.05);
}

TEST (TimbreFeatures, SilenceAndBadInputGiveNoTimbre)
{
    juce::AudioBuffer<float> zeros (1, 10000);
    zeros.clear();
    const auto silent = computeTimbreFeatures (zeros, kRate);
    EXPECT_FALSE (silent.valid);
    EXPECT_EQ (silent.means[SpectralHfFlatness], -80.0);
    EXPECT_NEAR (silent.means[AmpKurtosis], std::log (3.0), 1.0e-12);
    EXPECT_EQ (silent.envelope[EnvCrest], 0.0);
    EXPECT_EQ (silent.compressionProbability, 0.0f);

    auto poisoned = testsignals::sine (8000, 100.0, kRate);
    poisoned.setSample (0, 400, std::numeric_limits<float>::quiet_NaN());
    const auto bad = computeTimbreFeatures (poisoned, kRate);
    EXPECT_FALSE (bad.valid);
    EXPECT_EQ (bad.means[SpectralHfFlatness], 0.0); // the all-zero record, not the silent one
    EXPECT_EQ (bad.durationSeconds, 0.0f);

    EXPECT_FALSE (computeTimbreFeatures (juce::AudioBuffer<float>(), kRate).valid);
    EXPECT_FALSE (computeTimbreFeatures (testsignals::sine (8000, 100.0, kRate), 0.0).valid);
}

TEST (TimbreFeatures, KnownSignalsHaveKnownDescriptors)
{
    // A sine centred on bin 93 (1001.3 Hz): centroid and peak there, crest near 3 dB, tonal.
    const double hz = 93.0 * kRate / 4096.0;
    const auto sine = computeTimbreFeatures (testsignals::sine (44100, hz, kRate, 0.5f), kRate);
    EXPECT_NEAR (std::exp (sine.means[SpectralPeak]) - 1.0, hz, 1.0);
    EXPECT_NEAR (sine.centroidHz, hz, hz * 0.03); // the window's skirts pull it up slightly
    EXPECT_NEAR (sine.means[AmpCrestFactor], 3.01, 0.05);
    EXPECT_LT (sine.flatness, 0.1f);

    const auto noise = computeTimbreFeatures (whiteNoise (44100, 0.5f), kRate);
    EXPECT_GT (noise.flatness, 0.3f);
    EXPECT_GT (noise.flatness, 5.0f * sine.flatness);
    EXPECT_GT (noise.entropy, 0.9f);
    EXPECT_GT (noise.centroidHz, 8000.0f);
    EXPECT_GT (noise.noisiness, sine.noisiness);
}

TEST (TimbreFeatures, NamesAndShapes)
{
    EXPECT_STREQ (featureName (0), "amp_peak_mean");
    EXPECT_STREQ (featureName (1), "amp_peak_std");
    EXPECT_STREQ (featureName (54), "spectral_bandratio10k_mean");
    EXPECT_STREQ (featureName (61), "env_centroid");
    EXPECT_EQ (featureName (62), nullptr);
    EXPECT_EQ (descriptorName (28), nullptr);
    EXPECT_EQ (envelopeName (6), nullptr);
    EXPECT_EQ (descriptorShape (28), 0);
    EXPECT_EQ (descriptorShape (SpectralHfFlatness), Decibel);
    EXPECT_EQ (timbre_model::probability (7, {}), 0.5);
    EXPECT_EQ (timbre_model::modelName (3), nullptr);
}

TEST (TimbreModels, FixedPartsAreKeptAndHeldOutKicksAreRecognised)
{
    for (int m = 0; m < timbre_model::kNumModels; ++m)
    {
        EXPECT_EQ (timbre_model::kModels[(size_t) m][0], timbre_model::fixedIntercept (m));
        for (const auto& [index, weight] : timbre_model::fixedWeights (m))
            EXPECT_EQ (timbre_model::kModels[(size_t) m][(size_t) index + 1], weight) << timbre_model::modelName (m);
    }

    const auto clean = computeTimbreFeatures (heldOutKick(), kRate);
    EXPECT_LT (clean.compressionProbability, 0.5f);
    EXPECT_LT (clean.distortionProbability, 0.5f);
    EXPECT_LT (clean.bitcrushProbability, 0.5f);

    auto clipped = heldOutKick();
    for (int i = 0; i < clipped.getNumSamples(); ++i)
        clipped.setSample (0, i, juce::jlimit (-0.3f, 0.3f, clipped.getSample (0, i) * 12.0f));
    EXPECT_GT (computeTimbreFeatures (clipped, kRate).distortionProbability, 0.5f);

    auto crushed = heldOutKick();
    for (int i = 0; i < crushed.getNumSamples(); ++i)
        crushed.setSample (0, i, std::round (crushed.getSample (0, i) * 8.0f) / 8.0f); // 4 bits
    EXPECT_GT (computeTimbreFeatures (crushed, kRate).bitcrushProbability, 0.5f);

    auto squashed = heldOutKick();
    Compressor::apply (squashed, -35.0f, 4, 0.1f, 60.0f, 0.0f, kRate);
    squashed.applyGain (0.89f / squashed.getMagnitude (0, 0, squashed.getNumSamples()));
    EXPECT_GT (computeTimbreFeatures (squashed, kRate).compressionProbability, 0.5f);
}

TEST (TimbreFeatures, SpectralMomentsOfTwoBinCentredSines)
{
    // One 4096-sample frame holding sines on bins 200 and 1400 with amplitudes 0.5 and 0.25. A
    // periodic Hann window turns each into three bins weighted a/8, a/4, a/8, so the magnitude
    // spectrum is, to within a bin, two points carrying 2/3 and 1/3 of the weight. For a
    // two-point distribution with p = 1/3 the skewness is (1 - 2p) / sqrt (p (1 - p)) = 0.70711
    // and the excess kurtosis 1 / (p (1 - p)) - 6 = -1.5; the mean sits at bin 600 (6459.96 Hz)
    // and the spread is 1200 sqrt (p (1 - p)) bins = 6090.5 Hz (bins are 44100 / 4096 Hz wide).
    constexpr int n = 4096;
    auto twoSines = [] (double low, double high) {
        juce::AudioBuffer<float> frame (1, n);
        for (int i = 0; i < n; ++i)
            frame.setSample (0, i, (float) (low * std::sin (2.0 * M_PI * 200.0 * i / n) + high * std::sin (2.0 * M_PI * 1400.0 * i / n)));
        return frame;
    };
    const auto f = computeTimbreFeatures (twoSines (0.5, 0.25), kRate);
    ASSERT_TRUE (f.valid);
    EXPECT_NEAR (f.centroidHz, 6459.96, 2.0);
    EXPECT_NEAR (f.means[SpectralSpread], 6090.5, 2.0);
    EXPECT_NEAR (f.means[SpectralSkewness], 0.70711, 0.002);
    EXPECT_NEAR (f.means[SpectralKurtosis], std::log (1.0 + (-1.5 + 2.0)), 0.002); // stored as log (1 + (k + 2))
    EXPECT_NEAR (std::exp (f.means[SpectralPeak]) - 1.0, 200.0 * kRate / n, 0.01);

    // The louder sine on top mirrors the distribution: the skewness changes sign.
    EXPECT_NEAR (computeTimbreFeatures (twoSines (0.25, 0.5), kRate).means[SpectralSkewness], -0.70711, 0.002);
}
