/*
 * Synthesises a mono kick from KickParams at a fixed 44.1 kHz, saves and restores those params as
 * a juce::var, measures the settled body pitch as a MIDI note and encodes the audio as 16-bit WAV.
 * renderKick sums a pitch-swept body sine, an unswept sub sine, a click and filtered noise, then
 * low-passes, optionally saturates, normalises and fades the tail.
 */
#include "dsp/kick_synth.h"

#include "dsp/body_pitch.h"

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
        // A zero state stays zero under xorshift, so renderKick never starts it at 0.
        std::uint32_t state;
        double next()
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Maps the 32-bit state onto [-1, 1].
            return (double) state / 4294967295.0 * 2.0 - 1.0;
        }
    };

    struct Field
    {
        const char* name;
        double KickParams::*member;
    };

    // toVar and fromVar both walk this list, so a field missing here is neither saved nor
    // restored; seed is handled on its own as an integer.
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
    // A property absent from v keeps the struct's default.
    for (const auto& f : kFields)
        if (v.hasProperty (f.name))
            p.*(f.member) = (double) v.getProperty (f.name, p.*(f.member));
    // Read as a 64-bit integer, then truncated to 32 bits.
    p.seed = (std::uint32_t) (juce::int64) v.getProperty ("seed", (juce::int64) p.seed);
    return p;
}

juce::AudioBuffer<float> renderKick (const KickParams& p)
{
    // At the default 0.55 s, n = lround (0.55 * 44100) = 24255 samples.
    const double length = juce::jlimit (0.05, 4.0, p.lengthSeconds);
    const int n = (int) std::lround (length * kSampleRate);
    juce::AudioBuffer<float> out (1, n);
    float* x = out.getWritePointer (0);

    Noise noise { p.seed != 0 ? p.seed : 1u };
    const double ampTau = length / 6.91; // -60 dB at the end
    // Floors keep each time constant above zero before it divides t.
    const double sweepTau = std::max (p.sweepMs, 1.0) / 1000.0;
    const double attack = std::max (p.attackMs, 0.05) / 1000.0;
    const double clickTau = std::max (p.clickDecayMs, 0.3) / 1000.0;
    const double noiseTau = std::max (p.noiseDecayMs, 1.0) / 1000.0;
    // One-pole low-pass coefficient for a cutoff clamped to 200 .. 20000 Hz.
    const double toneCoef = 1.0 - std::exp (-kTwoPi * juce::jlimit (200.0, 20000.0, p.toneHz) / kSampleRate);
    const double noiseCoef = 1.0 - std::exp (-kTwoPi * 6000.0 / kSampleRate);

    double bodyPhase = 0.0, subPhase = 0.0, toneState = 0.0, noiseState = 0.0;
    double previousNoise = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / kSampleRate;
        // Exponential glide from bodyStartHz to bodyEndHz: with the defaults, after 40 ms f = 52 +
        // 168 * e^-1, about 113.8 Hz.
        const double f = p.bodyEndHz + (p.bodyStartHz - p.bodyEndHz) * std::exp (-t / sweepTau);
        bodyPhase += kTwoPi * f / kSampleRate;
        subPhase += kTwoPi * p.bodyEndHz / kSampleRate;

        const double rise = std::min (1.0, t / attack);
        const double env = rise * std::exp (-t / ampTau);
        // The sub fades in over 12 ms and decays 1.25 times slower than the body.
        const double subEnv = std::min (1.0, t / 0.012) * std::exp (-t / (ampTau * 1.25));
        const double white = noise.next();
        const double highNoise = white - previousNoise; // bright: a first difference
        previousNoise = white;
        noiseState += noiseCoef * (white - noiseState);

        double s = std::sin (bodyPhase) * env;
        s += p.sub * std::sin (subPhase) * subEnv;
        // A sine at clickToneHz plus first-differenced noise, decaying with clickTau.
        s += p.click * std::exp (-t / clickTau) * (0.6 * std::sin (kTwoPi * p.clickToneHz * t) + 0.4 * highNoise);
        s += p.noise * noiseState * 2.0 * std::exp (-t / noiseTau) * rise;

        // One-pole low-pass over the summed layers, set by toneHz.
        toneState += toneCoef * (s - toneState);
        s = toneState;
        if (p.drive > 0.0)
        {
            const double g = 1.0 + p.drive;
            // Dividing by tanh (g) keeps an input of ±1 at ±1 whatever the drive.
            s = std::tanh (g * s) / std::tanh (g);
        }
        x[i] = (float) s;
    }

    const float peak = out.getMagnitude (0, 0, n);
    // Silence is left unscaled rather than divided by zero.
    if (peak > 0.0f)
        out.applyGain (0.89f / peak);
    // 0.003 * 44100 gives a 132-sample fade, shortened to n for a shorter buffer.
    const int fade = std::min (n, (int) (0.003 * kSampleRate));
    out.applyGainRamp (0, n - fade, fade, 1.0f, 0.0f);
    return out;
}

double measureBodyHz (const juce::AudioBuffer<float>& kick, double fromSeconds, double toSeconds)
{
    if (kick.getNumChannels() < 1)
        return 0.0;
    return body_pitch::measureHz (kick.getReadPointer (0), kick.getNumSamples(), kSampleRate, fromSeconds, toSeconds);
}

int measureRootNote (const juce::AudioBuffer<float>& kick, const KickParams& p)
{
    const double length = kick.getNumSamples() / kSampleRate;
    // Starts after five sweep time constants plus 10 ms, capped at half the length: with the
    // defaults, from 0.21 s to 0.33 s.
    const double from = std::min (5.0 * p.sweepMs / 1000.0 + 0.01, length * 0.5);
    const double to = std::min (length, from + 0.12);
    double hz = measureBodyHz (kick, from, to);
    if (hz <= 0.0)
        hz = p.bodyEndHz; // too short or too noisy to measure: trust the design
    return body_pitch::midiNoteForHz (hz);
}

juce::MemoryBlock encodeWav (const juce::AudioBuffer<float>& kick)
{
    juce::MemoryBlock block;
    {
        auto* stream = new juce::MemoryOutputStream (block, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream, kSampleRate, (unsigned int) kick.getNumChannels(), 16, {}, 0));
        // On failure the stream was not taken over by a writer, so it is deleted here.
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        writer->writeFromAudioSampleBuffer (kick, 0, kick.getNumSamples());
    }
    // The writer was destroyed at the end of the inner scope, which finishes the WAV data in block
    // before it is returned.
    return block;
}
} // namespace kick_synth
