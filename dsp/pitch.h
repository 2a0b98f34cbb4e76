#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Pitch as playback speed: +12 semitones plays twice as fast and half as long.
namespace Pitch
{
float clampSemitones (float semitones);
float midiToHz (float midiNote);
juce::String relativeSemitoneLabel (int semitones);
juce::String relativeHzLabel (float hz);

// Offline resampler along a semitone curve; keeps its output vectors between calls.
class Stretcher
{
public:
    void apply (juce::AudioBuffer<float>& buffer, float semitones, double sampleRate,
                const std::vector<float>& semitoneCurve, bool quantize, bool curveIsFlat);

    // The same resampling into the stretcher's own output vectors. Returns the number of
    // samples produced, or -1 when the input needs no change.
    int process (const float* const* input, int numChannels, int numSamples, float semitones,
                 const std::vector<float>& semitoneCurve, bool quantize, bool curveIsFlat);
    const float* output (int channel) const { return outputs[(size_t) channel].data(); }

private:
    std::vector<std::vector<float>> outputs;
};
} // namespace Pitch
