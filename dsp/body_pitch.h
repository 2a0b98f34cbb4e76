#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The pitch of a kick's body: what key follow transposes from. Shared by the synthesiser,
// which knows where its sweep settles, and by kicks from outside, which say nothing.
namespace body_pitch
{
// The bass range a kick's body lives in.
inline constexpr double kLowestHz = 25.0;
inline constexpr double kHighestHz = 250.0;

// Fundamental of samples [from, to) seconds of one channel by autocorrelation; 0 when the
// stretch is too short or holds no clear pitch in kLowestHz … kHighestHz.
double measureHz (const float* samples, int numSamples, double sampleRate, double fromSeconds, double toSeconds);

// The nearest MIDI note (0 … 127) of a frequency; -1 for none.
int midiNoteForHz (double hz);

// The root note of a kick of unknown making: the channels mixed, the pitch followed past the
// attack while the kick is audible, and the note where it settles. fallback when no stretch
// holds a pitch (a noise burst, a click, a few milliseconds of audio).
int estimateRootNote (const juce::AudioBuffer<float>& kick, double sampleRate, int fallback);
} // namespace body_pitch
