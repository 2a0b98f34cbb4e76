#pragma once

#include "dsp/sample_engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Sculpt settings stored as normalised parameter values keyed by parameter id: as a
// "DspSnapshot" child of a sample node, or as a plain object inside a favourite.
namespace DspSnapshot
{
// The ids of the sculpt settings, in the order the processor creates them (every parameter
// but the listening aids such as A/B).
const std::vector<const char*>& parameterIds();

void captureInto (juce::ValueTree node, juce::AudioProcessorValueTreeState& parameters);
bool applyFrom (const juce::ValueTree& node, juce::AudioProcessorValueTreeState& parameters);
juce::var captureToVar (juce::AudioProcessorValueTreeState& parameters);
bool applyFromVar (const juce::var& snapshot, juce::AudioProcessorValueTreeState& parameters);
void storeVarInto (juce::ValueTree node, const juce::var& snapshot);
// True when the parameters hold what applying snapshot gives (the default where it has no
// value): storing them again would change nothing.
bool parametersMatchVar (const juce::var& snapshot, juce::AudioProcessorValueTreeState& parameters);
void applyDefaults (juce::AudioProcessorValueTreeState& parameters);
void populateDspStateOrDefaults (const juce::var& snapshot, juce::AudioProcessorValueTreeState& parameters,
                                 SampleEngine::DspState& state);
} // namespace DspSnapshot
