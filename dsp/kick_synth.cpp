#include "dsp/kick_synth.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace kick_synth
{
namespace
{
    constexpr double kTwoPi = 6.283185307179586;

    // Small deterministic generator so that a kick never depends on the platform's rand().
    struct Noise
    {
        std::uint32_t state;
        double next()
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return (double) state / 4294967295.0 * 2.0 - 1.0;
        }
    };

    struct Field
    {
        const char* name;
        double KickParams::*member;
    };

    const Field kFields[] = {
        { "lengthSeconds", &KickParams::lengthSeconds }, { "bodyEndHz", &KickParams::bodyEndHz },
        { "bodyStartHz", &KickParams::bodyStartHz },     { "sweepMs", &KickParams::sweepMs },
        { "attackMs", &KickParams::attackMs },           { "click", &KickParams::click },
        { "clickDecayMs", &KickParams::clickDecayMs },   { "clickToneHz", &KickParams::clickToneHz },
        { "noise", &KickParams::noise },                 { "noiseDecayMs", &KickParams::noiseDecayMs },
        { "drive", &KickParams::drive },                 { "sub", &KickParams::sub },
        { "toneHz", &KickParams::toneHz },
    };
} // namespace

juce::var KickParams::toVar() const
{
    auto* o = new juce::DynamicObject();
    for (const auto& f : kFields)
        o->setProperty (f.name, this->*(f.member));
    o->setProperty ("seed", (juce::int64) seed);
    return juce::var (o);
}

KickParams KickParams::fromVar (const juce::var& v)
{
    KickParams p;
    for (const auto& f : kFields)
        if (v.hasProperty (f.name))
            p.*(f.member) = (double) v.getProperty (f.name, p.*(f.member));
    p.seed = (std::uint32_t) (juce::int64) v.getProperty ("seed", (juce::int64) p.seed);
    return p;
}

juce::AudioBuffer<float> renderKick (const KickParams& p)
{
    const double length = juce::jlimit (0.05, 4.0, p.lengthSeconds);
    const int n = (int) std::lround (length * kSampleRate);
    juce::AudioBuffer<float> out (1, n);
    float* x = out.getWritePointer (0);

    Noise noise { p.seed != 0 ? p.seed : 1u };
    const double ampTau = length / 6.91; // -60 dB at the end
    const double sweepTau = std::max (p.sweepMs, 1.0) / 1000.0;
    const double attack = std::max (p.attackMs, 0.05) / 1000.0;
    const double clickTau = std::max (p.clickDecayMs, 0.3) / 1000.0;
    const double noiseTau = std::max (p.noiseDecayMs, 1.0) / 1000.0;
    const double toneCoef = 1.0 - std::exp (-kTwoPi * juce::jlimit (200.0, 20000.0, p.toneHz) / kSampleRate);
    const double noiseCoef = 1.0 - std::exp (-kTwoPi * 6000.0 / kSampleRate);

    double bodyPhase = 0.0, subPhase = 0.0, toneState = 0.0, noiseState = 0.0;
    double previousNoise = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / kSampleRate;
        const double f = p.bodyEndHz + (p.bodyStartHz - p.bodyEndHz) * std::exp (-t / sweepTau);
        bodyPhase += kTwoPi * f / kSampleRate;
        subPhase += kTwoPi * p.bodyEndHz / kSampleRate;

        const double rise = std::min (1.0, t / attack);
        const double env = rise * std::exp (-t / ampTau);
        const double subEnv = std::min (1.0, t / 0.012) * std::exp (-t / (ampTau * 1.25));
        const double white = noise.next();
        const double highNoise = white - previousNoise; // bright: a first difference
        previousNoise = white;
        noiseState += noiseCoef * (white - noiseState);

        double s = std::sin (bodyPhase) * env;
        s += p.sub * std::sin (subPhase) * subEnv;
        s += p.click * std::exp (-t / clickTau) * (0.6 * std::sin (kTwoPi * p.clickToneHz * t) + 0.4 * highNoise);
        s += p.noise * noiseState * 2.0 * std::exp (-t / noiseTau) * rise;

        toneState += toneCoef * (s - toneState);
        s = toneState;
        if (p.drive > 0.0)
        {
            const double g = 1.0 + p.drive;
            s = std::tanh (g * s) / std::tanh (g);
        }
        x[i] = (float) s;
    }

    const float peak = out.getMagnitude (0, 0, n);
    if (peak > 0.0f)
        out.applyGain (0.89f / peak);
    const int fade = std::min (n, (int) (0.003 * kSampleRate));
    out.applyGainRamp (0, n - fade, fade, 1.0f, 0.0f);
    return out;
}

double measureBodyHz (const juce::AudioBuffer<float>& kick, double fromSeconds, double toSeconds)
{
    const int start = juce::jlimit (0, kick.getNumSamples(), (int) (fromSeconds * kSampleRate));
    const int end = juce::jlimit (start, kick.getNumSamples(), (int) (toSeconds * kSampleRate));
    const int minLag = (int) (kSampleRate / 250.0), maxLag = (int) (kSampleRate / 25.0);
    const int span = end - start - maxLag;
    if (span < minLag)
        return 0.0;

    const float* x = kick.getReadPointer (0) + start;
    auto correlation = [&] (int lag) {
        double sum = 0.0, e0 = 0.0, e1 = 0.0;
        for (int i = 0; i < span; ++i)
        {
            const double a = x[i], b = x[i + lag];
            sum += a * b;
            e0 += a * a;
            e1 += b * b;
        }
        return e0 > 0.0 && e1 > 0.0 ? sum / std::sqrt (e0 * e1) : 0.0;
    };

    // The first strong peak after the correlation has dipped: the fundamental's period. Later
    // peaks (two or three periods) can score as high on a decaying tone, so the earliest peak
    // within 15 % of the best one wins.
    std::vector<double> values ((size_t) (maxLag + 2), -1.0); // the slot past maxLag stays below any peak
    for (int lag = minLag - 1; lag <= maxLag; ++lag)
        values[(size_t) lag] = correlation (lag);
    int firstDip = minLag;
    while (firstDip <= maxLag && values[(size_t) firstDip] >= 0.0)
        ++firstDip;
    double bestValue = 0.0;
    for (int lag = firstDip; lag <= maxLag; ++lag)
        bestValue = std::max (bestValue, values[(size_t) lag]);
    if (bestValue < 0.3)
        return 0.0;
    int best = 0;
    for (int lag = firstDip; lag <= maxLag && best == 0; ++lag)
        if (values[(size_t) lag] >= 0.85 * bestValue && values[(size_t) lag] >= values[(size_t) lag - 1]
            && values[(size_t) lag] >= values[(size_t) lag + 1])
            best = lag;
    if (best == 0)
        return 0.0;
    const double a = correlation (best - 1), b = correlation (best), c = correlation (best + 1);
    const double denominator = a - 2.0 * b + c;
    const double offset = std::abs (denominator) > 1.0e-12 ? 0.5 * (a - c) / denominator : 0.0;
    return kSampleRate / ((double) best + juce::jlimit (-0.5, 0.5, offset));
}

int measureRootNote (const juce::AudioBuffer<float>& kick, const KickParams& p)
{
    const double length = kick.getNumSamples() / kSampleRate;
    const double from = std::min (5.0 * p.sweepMs / 1000.0 + 0.01, length * 0.5);
    const double to = std::min (length, from + 0.12);
    double hz = measureBodyHz (kick, from, to);
    if (hz <= 0.0)
        hz = p.bodyEndHz; // too short or too noisy to measure: trust the design
    return juce::jlimit (0, 127, (int) std::lround (69.0 + 12.0 * std::log2 (hz / 440.0)));
}

juce::MemoryBlock encodeWav (const juce::AudioBuffer<float>& kick)
{
    juce::MemoryBlock block;
    {
        auto* stream = new juce::MemoryOutputStream (block, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream, kSampleRate, (unsigned int) kick.getNumChannels(), 16, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        writer->writeFromAudioSampleBuffer (kick, 0, kick.getNumSamples());
    }
    return block;
}
} // namespace kick_synth
