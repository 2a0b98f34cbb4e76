#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace testsignals
{
juce::AudioBuffer<float> constant (int numSamples, float value, int numChannels = 1);
// x[i] = i / numSamples: the value tells where the voice is reading.
juce::AudioBuffer<float> ramp (int numSamples, int numChannels = 1);
juce::AudioBuffer<float> sine (int numSamples, double frequency, double sampleRate, float amplitude = 1.0f);

// Index of the last sample whose magnitude exceeds threshold, or -1.
int lastAbove (const juce::AudioBuffer<float>& buffer, int channel, float threshold);
int countAbove (const juce::AudioBuffer<float>& buffer, int channel, float threshold);
} // namespace testsignals
