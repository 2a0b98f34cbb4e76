#pragma once

#include "gui/center_stage_3d/stage_layout.h"
#include "gui/center_stage_3d/timbre_deformation_mapping.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>
#include <vector>

// Sphere shapes from the generation history: each slot's sample, its measured timbre and its
// sculpt settings give the shape the stage draws. Message thread.
namespace gui::stage_shapes
{
using center_stage_3d::ShapeParameters;
using center_stage_3d::timbre_mapping::ModulationInputs;
using center_stage_3d::timbre_mapping::TimbreBase;

// The history's active generation; invalid when there is none.
juce::ValueTree activeGenerationNode (const juce::ValueTree& state);

// The sample shown in a slot; invalid when the slot is empty or out of range.
juce::ValueTree sampleNodeForSlot (const juce::ValueTree& generation, const VisibleWaveformState& visible, int slot);

// The sample's timbre: the cached "sampleTimbreBase", or measured from its file once and
// cached. Nothing for a missing or unreadable file.
std::optional<TimbreBase> timbreBaseForSample (juce::ValueTree sampleNode);
// The cached timbre only; never reads the file.
std::optional<TimbreBase> cachedTimbreBase (const juce::ValueTree& sampleNode);
// Whether the sample has no cached timbre but a file that could be measured.
bool needsTimbreMeasurement (const juce::ValueTree& sampleNode);
// Measures a sample file; touches no tree, so it may run on any thread. Nothing and an error
// text for an unreadable file.
std::optional<TimbreBase> measureTimbreBase (const juce::File& file, juce::String& error);

// The sculpt values that push the timbre fields: live from the parameters, or as stored with
// the sample (defaults where nothing is stored).
ModulationInputs modulationInputsFor (const juce::ValueTree& sampleNode, bool live, juce::AudioProcessorValueTreeState& parameters);

// The sample's shape with its own twist.
ShapeParameters mapSampleShape (const juce::ValueTree& sampleNode, std::optional<TimbreBase> base, const ModulationInputs& inputs);

// Shapes for the five slots; empty slots keep the resting shape. The selected slot's timbre
// is handed back for live modulation.
// With unmeasuredOut, nothing is measured here: samples without a cached timbre keep the
// resting shape and are listed for measuring elsewhere.
std::array<ShapeParameters, 5> buildSphereShapes (juce::AudioProcessorValueTreeState& parameters, const VisibleWaveformState& visible,
                                                  std::optional<TimbreBase>* selectedBaseOut = nullptr,
                                                  std::vector<juce::ValueTree>* unmeasuredOut = nullptr);
} // namespace gui::stage_shapes
