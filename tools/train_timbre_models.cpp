// Trains the compression, distortion and bitcrush classifiers of the timbre analysis.
//
// Labelled kicks are synthesised (the reference service's kick synthesiser), processed with
// known amounts of compression (the project's own compressor, labelled by the gain reduction
// it measured), distortion (the drive curves and hard clipping) and bitcrushing (bit depth
// and sample-and-hold), and measured with the project's own 62 features. Each model is a
// logistic regression whose intercept and telling weights are fixed; the remaining weights
// are fitted. Usage: train_timbre_models [output.cpp] [seed] [count]
#include "dsp/compressor.h"
#include "dsp/drive.h"
#include "gui/center_stage_3d/timbre_features.h"
#include "dsp/kick_synth.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>

using namespace gui::center_stage_3d;

namespace
{
struct Example
{
    std::array<float, kNumFeatures> features {};
    std::array<int, timbre_model::kNumModels> labels {};
};

juce::AudioBuffer<float> baseKick (juce::Random& r)
{
    kick_synth::KickParams p;
    p.lengthSeconds = 0.15 + 1.35 * r.nextDouble();
    p.bodyEndHz = 35.0 + 55.0 * r.nextDouble();
    p.bodyStartHz = p.bodyEndHz * (1.5 + 6.0 * r.nextDouble());
    p.sweepMs = 8.0 + 110.0 * r.nextDouble();
    p.attackMs = 0.2 + 3.0 * r.nextDouble() * r.nextDouble();
    p.click = 0.8 * r.nextDouble();
    p.clickDecayMs = 1.0 + 8.0 * r.nextDouble();
    p.clickToneHz = 1000.0 + 4000.0 * r.nextDouble();
    p.noise = 0.2 * r.nextDouble() * r.nextDouble();
    p.noiseDecayMs = 10.0 + 150.0 * r.nextDouble();
    p.drive = 0.4 * r.nextDouble() * r.nextDouble(); // a little warmth is still clean
    p.sub = r.nextDouble();
    p.toneHz = 2000.0 + 16000.0 * r.nextDouble();
    p.seed = (std::uint32_t) r.nextInt() | 1u;
    return kick_synth::renderKick (p);
}

void normalise (juce::AudioBuffer<float>& b, float peak)
{
    const float m = b.getMagnitude (0, 0, b.getNumSamples());
    if (m > 0.0f)
        b.applyGain (peak / m);
}

// Heavy compression, labelled by the reduction the compressor itself measured.
bool compress (juce::AudioBuffer<float>& b, juce::Random& r)
{
    normalise (b, 0.89f);
    const float largest = Compressor::apply (b, -36.0f + 18.0f * r.nextFloat(), 2 + r.nextInt (3), 0.05f + 2.0f * r.nextFloat(),
                                             20.0f + 180.0f * r.nextFloat(), 0.0f, kick_synth::kSampleRate);
    normalise (b, 0.89f);
    return largest >= 8.0f;
}

void distort (juce::AudioBuffer<float>& b, juce::Random& r)
{
    normalise (b, 0.89f);
    if (r.nextBool())
    {
        const float gain = 3.0f + 25.0f * r.nextFloat();
        const float ceiling = 0.2f + 0.5f * r.nextFloat();
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, juce::jlimit (-ceiling, ceiling, b.getSample (0, i) * gain));
    }
    else
    {
        Drive::apply (b, r.nextInt (7), 1.0f + 3.0f * r.nextFloat(), 1.0f, 0.02f, 20.0f, kick_synth::kSampleRate);
    }
    normalise (b, 0.89f);
}

void bitcrush (juce::AudioBuffer<float>& b, juce::Random& r)
{
    normalise (b, 0.89f);
    const int bits = 2 + r.nextInt (5);          // 2..6 bits
    const int hold = r.nextBool() ? 1 + r.nextInt (16) : 1;
    const float steps = (float) (1 << (bits - 1));
    float held = 0.0f;
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        if (i % hold == 0)
            held = std::round (b.getSample (0, i) * steps) / steps;
        b.setSample (0, i, held);
    }
    normalise (b, 0.89f);
}

std::vector<Example> makeExamples (int count, juce::Random& r)
{
    std::vector<Example> examples;
    for (int n = 0; n < count; ++n)
    {
        auto kick = baseKick (r);
        Example e;
        if (r.nextFloat() < 0.4f)
            e.labels[timbre_model::Compression] = compress (kick, r) ? 1 : 0;
        if (r.nextFloat() < 0.4f)
        {
            distort (kick, r);
            e.labels[timbre_model::Distortion] = 1;
        }
        if (r.nextFloat() < 0.4f)
        {
            bitcrush (kick, r);
            e.labels[timbre_model::Bitcrush] = 1;
        }
        normalise (kick, 0.2f + 0.69f * r.nextFloat());
        const auto features = computeTimbreFeatures (kick, kick_synth::kSampleRate);
        if (! features.valid)
            continue;
        e.features = features.featureVector();
        examples.push_back (e);
    }
    return examples;
}

// Fits the free weights of one model with Adam on scale-normalised features; the intercept
// and the fixed weights stay exactly as given.
timbre_model::Coefficients fit (int model, const std::vector<Example>& train)
{
    timbre_model::Coefficients c {};
    c[0] = timbre_model::fixedIntercept (model);
    std::set<int> fixed;
    for (const auto& [index, weight] : timbre_model::fixedWeights (model))
    {
        c[(size_t) index + 1] = weight;
        fixed.insert (index);
    }

    std::array<double, kNumFeatures> scale {};
    for (const auto& e : train)
        for (int j = 0; j < kNumFeatures; ++j)
            scale[(size_t) j] += (double) e.features[(size_t) j] * e.features[(size_t) j];
    for (auto& s : scale)
        s = std::sqrt (s / (double) train.size()) + 1.0e-9;

    std::array<double, kNumFeatures> w {}, m {}, v {};
    const double rate = 0.05, beta1 = 0.9, beta2 = 0.999, lambda = 1.0e-4;
    for (int step = 1; step <= 4000; ++step)
    {
        std::array<double, kNumFeatures> grad {};
        for (const auto& e : train)
        {
            double z = c[0];
            for (int j = 0; j < kNumFeatures; ++j)
                z += fixed.count (j) ? c[(size_t) j + 1] * e.features[(size_t) j] : w[(size_t) j] * e.features[(size_t) j] / scale[(size_t) j];
            const double error = timbre_model::sigmoid (z) - e.labels[(size_t) model];
            for (int j = 0; j < kNumFeatures; ++j)
                if (! fixed.count (j))
                    grad[(size_t) j] += error * e.features[(size_t) j] / scale[(size_t) j];
        }
        for (int j = 0; j < kNumFeatures; ++j)
        {
            if (fixed.count (j))
                continue;
            const double g = grad[(size_t) j] / (double) train.size() + lambda * w[(size_t) j];
            m[(size_t) j] = beta1 * m[(size_t) j] + (1 - beta1) * g;
            v[(size_t) j] = beta2 * v[(size_t) j] + (1 - beta2) * g * g;
            const double mh = m[(size_t) j] / (1 - std::pow (beta1, step)), vh = v[(size_t) j] / (1 - std::pow (beta2, step));
            w[(size_t) j] -= rate * mh / (std::sqrt (vh) + 1.0e-8);
        }
    }
    for (int j = 0; j < kNumFeatures; ++j)
        if (! fixed.count (j))
            c[(size_t) j + 1] = w[(size_t) j] / scale[(size_t) j];
    return c;
}

double accuracy (int model, const timbre_model::Coefficients& c, const std::vector<Example>& set)
{
    int right = 0;
    for (const auto& e : set)
    {
        double z = c[0];
        for (int j = 0; j < kNumFeatures; ++j)
            z += c[(size_t) j + 1] * e.features[(size_t) j];
        right += (z >= 0.0) == (e.labels[(size_t) model] == 1) ? 1 : 0;
    }
    return (double) right / (double) set.size();
}
} // namespace

int main (int argc, char** argv)
{
    const std::string output = argc > 1 ? argv[1] : "gui/center_stage_3d/timbre_model_weights.cpp";
    const juce::int64 seed = argc > 2 ? std::stoll (argv[2]) : 20261213;
    const int count = argc > 3 ? std::stoi (argv[3]) : 2000;

    juce::Random random (seed);
    auto examples = makeExamples (count, random);
    const size_t trainCount = examples.size() * 3 / 4;
    const std::vector<Example> train (examples.begin(), examples.begin() + (long) trainCount);
    const std::vector<Example> test (examples.begin() + (long) trainCount, examples.end());

    std::array<timbre_model::Coefficients, timbre_model::kNumModels> models {};
    std::array<double, timbre_model::kNumModels> heldOut {};
    for (int model = 0; model < timbre_model::kNumModels; ++model)
    {
        models[(size_t) model] = fit (model, train);
        heldOut[(size_t) model] = accuracy (model, models[(size_t) model], test);
        int positives = 0;
        for (const auto& e : test)
            positives += e.labels[(size_t) model];
        std::printf ("%-12s train %.3f  held-out %.3f  (%zu held-out kicks, %d positive)\n", timbre_model::modelName (model),
                     accuracy (model, models[(size_t) model], train), heldOut[(size_t) model], test.size(), positives);
    }

    std::ostringstream out;
    out << "// Generated by tools/train_timbre_models; do not edit by hand.\n"
        << "// Seed " << seed << ", " << examples.size() << " synthetic kicks (" << train.size() << " to train, " << test.size()
        << " held out). Held-out accuracy: compression " << std::fixed << std::setprecision (3) << heldOut[0]
        << ", distortion " << heldOut[1] << ", bitcrush " << heldOut[2] << ".\n"
        << "// Rebuild: build/tools/train_timbre_models gui/center_stage_3d/timbre_model_weights.cpp " << seed << " " << count << "\n"
        << "#include \"gui/center_stage_3d/timbre_features.h\"\n\n"
        << "namespace gui::center_stage_3d::timbre_model\n{\n"
        << "const std::array<Coefficients, kNumModels> kModels { {\n";
    out << std::setprecision (17) << std::defaultfloat;
    for (int model = 0; model < timbre_model::kNumModels; ++model)
    {
        out << "    // " << timbre_model::modelName (model) << "\n    {";
        for (size_t j = 0; j < models[(size_t) model].size(); ++j)
            out << (j % 4 == 0 ? "\n        " : " ") << models[(size_t) model][j] << (j + 1 < models[(size_t) model].size() ? "," : "");
        out << "\n    },\n";
    }
    out << "} };\n} // namespace gui::center_stage_3d::timbre_model\n";
    std::ofstream (output) << out.str();
    std::printf ("wrote %s\n", output.c_str());
    for (double a : heldOut)
        if (a < 0.9)
            return 1;
    return 0;
}
