#pragma once

#include "dsp/sample_engine.h"

#include <vector>

class StreamingFxChain;

namespace Pitch
{
class Stretcher;
}

// The sculpting chain over a whole sample, off the audio thread. Both functions work
// in place and may change the buffer's length.
namespace FxChain
{
// The voice buffer: the source with only the amplitude envelope applied.
void applyEnvelopeOnly (juce::AudioBuffer<float>& buffer, const SampleEngine::DspState& state,
                        std::vector<float>& gainScratch);

// The full render used by exports, drag-outs and previews.
void applyTo (juce::AudioBuffer<float>& buffer, const SampleEngine::DspState& state, Pitch::Stretcher& stretcher,
              std::vector<float>& gainScratch, std::vector<float>& semitoneScratch, bool withPitch);

// Hands every live setting of a state to a streaming chain (sample rate excluded).
void configureLive (StreamingFxChain& chain, const SampleEngine::DspState& state);
} // namespace FxChain
