/*
 * Builds simple test buffers (constant, ramp, single-channel sine) and measures rendered output by
 * magnitude against a threshold.
 */
#include "tests/support/signals.h"

#include <cmath>

namespace testsignals
{
juce::AudioBuffer<float> constant (int numSamples, float value, int numChannels)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, numSamples);
    return b;
}

juce::AudioBuffer<float> ramp (int numSamples, int numChannels)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, (float) i / (float) numSamples);
    return b;
}

juce::AudioBuffer<float> sine (int numSamples, double frequency, double sampleRate, float amplitude)
{
    juce::AudioBuffer<float> b (1, numSamples);
    for (int i = 0; i < numSamples; ++i)
        b.setSample (0, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
    return b;
}

int lastAbove (const juce::AudioBuffer<float>& buffer, int channel, float threshold)
{
    // Scanning from the end returns the latest loud sample as soon as it is met. A result of -1
    // means no sample exceeds the threshold, which includes an empty buffer.
    for (int i = buffer.getNumSamples() - 1; i >= 0; --i)
        if (std::abs (buffer.getSample (channel, i)) > threshold)
            return i;
    return -1;
}

int countAbove (const juce::AudioBuffer<float>& buffer, int channel, float threshold)
{
    int count = 0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        count += std::abs (buffer.getSample (channel, i)) > threshold ? 1 : 0;
    return count;
}
} // namespace testsignals
