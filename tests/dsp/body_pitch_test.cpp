#include "dsp/body_pitch.h"
#include "dsp/kick_synth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
double hzOf (int midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

// A kick as a producer's sample library holds it: a sine body sweeping down from startHz to
// bodyHz with time constant sweepMs, a click of noise on top, an exponential fade; any rate,
// any number of channels (the right one a little quieter), a little silence before the hit.
juce::AudioBuffer<float> syntheticKick (double sampleRate, double bodyHz, double startHz, double sweepMs, double decayMs,
                                        double seconds, int channels, double leadSeconds = 0.004)
{
    const int n = (int) (seconds * sampleRate);
    const int lead = (int) (leadSeconds * sampleRate);
    juce::AudioBuffer<float> kick (channels, n);
    kick.clear();
    juce::Random random (7);
    double phase = 0.0;
    for (int i = lead; i < n; ++i)
    {
        const double t = (i - lead) / sampleRate;
        const double hz = bodyHz + (startHz - bodyHz) * std::exp (-t * 1000.0 / sweepMs);
        phase += 2.0 * juce::MathConstants<double>::pi * hz / sampleRate;
        const double click = t < 0.004 ? 0.5 * (random.nextDouble() * 2.0 - 1.0) * (1.0 - t / 0.004) : 0.0;
        const double attack = std::min (1.0, t / 0.001);
        const double value = attack * std::exp (-t * 1000.0 / decayMs) * 0.9 * std::sin (phase) + click;
        for (int c = 0; c < channels; ++c)
            kick.setSample (c, i, (float) (value * (c == 0 ? 1.0 : 0.8)));
    }
    return kick;
}
} // namespace

// Kicks of known pitch at the rates, lengths and channel counts files come in: the note where
// the body settles, never the sweep's start, the click or a harmonic.
TEST (BodyPitch, TheRootNoteIsWhereTheBodySettles)
{
    struct Case
    {
        double sampleRate;
        int note;
        double startHz, sweepMs, decayMs, seconds;
        int channels;
    };
    const Case cases[] = {
        { 44100.0, 36, 200.0, 30.0, 180.0, 0.6, 1 },  // C1, the usual kick
        { 48000.0, 28, 180.0, 25.0, 250.0, 0.8, 2 },  // E0, a deep 808-like tail
        { 96000.0, 33, 300.0, 20.0, 150.0, 0.5, 2 },  // A0 at a high rate
        { 22050.0, 43, 250.0, 15.0, 120.0, 0.4, 1 },  // G1 at a low rate
        { 192000.0, 40, 220.0, 35.0, 200.0, 0.7, 1 }, // E1
        { 44100.0, 47, 400.0, 10.0, 80.0, 0.25, 2 },  // B1, short and tight
        { 88200.0, 31, 160.0, 60.0, 400.0, 1.5, 8 },  // G0, a long sweep over eight channels
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, note " + juce::String (c.note));
        const auto kick = syntheticKick (c.sampleRate, hzOf (c.note), c.startHz, c.sweepMs, c.decayMs, c.seconds, c.channels);
        EXPECT_EQ (body_pitch::estimateRootNote (kick, c.sampleRate, -1), c.note);
    }
}

TEST (BodyPitch, TheSynthesisersKicksMeasureAsTheirDesignedNote)
{
    for (const int note : { 28, 31, 33, 36, 38, 40 })
    {
        kick_synth::KickParams p;
        p.bodyEndHz = hzOf (note);
        p.lengthSeconds = 0.7;
        p.click = 0.5;
        p.noise = 0.05;
        EXPECT_EQ (body_pitch::estimateRootNote (kick_synth::renderKick (p), kick_synth::kSampleRate, -1), note) << note;
    }
}

TEST (BodyPitch, WithoutAPitchTheFallbackStands)
{
    juce::Random random (3);
    juce::AudioBuffer<float> noise (1, 22050);
    for (int i = 0; i < noise.getNumSamples(); ++i)
        noise.setSample (0, i, (float) (random.nextDouble() * 2.0 - 1.0) * std::exp (-i / 4000.0f));
    juce::AudioBuffer<float> silence (2, 44100);
    silence.clear();
    juce::AudioBuffer<float> blip (1, 64);
    blip.clear();
    blip.setSample (0, 10, 1.0f);
    juce::AudioBuffer<float> none;

    EXPECT_EQ (body_pitch::estimateRootNote (noise, 44100.0, 36), 36);
    EXPECT_EQ (body_pitch::estimateRootNote (silence, 44100.0, 36), 36);
    EXPECT_EQ (body_pitch::estimateRootNote (blip, 44100.0, 36), 36);
    EXPECT_EQ (body_pitch::estimateRootNote (none, 44100.0, 36), 36);
    EXPECT_EQ (body_pitch::estimateRootNote (blip, 0.0, 36), 36);
}

// A body at the lowest pitch searched peaks at the longest lag, whose interpolation looks one
// sample further; with the stretch ending at the buffer's end that sample does not exist.
TEST (BodyPitch, ALowestPitchAtTheBuffersEndIsMeasuredFromItsOwnSamples)
{
    const double rate = 44100.0;
    std::vector<float> tone ((size_t) (0.2 * rate)); // exactly as long as the stretch
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * body_pitch::kLowestHz * (double) i / rate);
    const double hz = body_pitch::measureHz (tone.data(), (int) tone.size(), rate, 0.0, 0.2);
    EXPECT_NEAR (hz, body_pitch::kLowestHz, 0.2);
}
