#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>

namespace kick_synth
{
// Everything that decides how one kick sounds. Stored with the kick, so a download by id
// renders the very same audio again.
struct KickParams
{
    double lengthSeconds = 0.55;
    double bodyEndHz = 52.0;      // where the pitch sweep settles: the kick's note
    double bodyStartHz = 220.0;
    double sweepMs = 40.0;        // time constant of the pitch sweep
    double attackMs = 0.6;
    double click = 0.3;           // level of the transient layer
    double clickDecayMs = 4.0;
    double clickToneHz = 3000.0;
    double noise = 0.02;          // level of the noise layer
    double noiseDecayMs = 60.0;
    double drive = 0.0;           // 0 clean .. 10 destroyed
    double sub = 0.4;             // level of the unswept sine under the body
    double toneHz = 16000.0;      // overall low-pass: lower is darker, woodier
    std::uint32_t seed = 1;

    juce::var toVar() const;
    static KickParams fromVar (const juce::var& v);
};

constexpr double kSampleRate = 44100.0;

juce::AudioBuffer<float> renderKick (const KickParams& params);

// The pitch of the settled body, measured from the audio by autocorrelation, as a MIDI note.
int measureRootNote (const juce::AudioBuffer<float>& kick, const KickParams& params);
double measureBodyHz (const juce::AudioBuffer<float>& kick, double fromSeconds, double toSeconds);

// A 16-bit mono WAV file in memory.
juce::MemoryBlock encodeWav (const juce::AudioBuffer<float>& kick);
} // namespace kick_synth
