/*
 * Turns the samples shown in the five stage slots into sphere shapes. buildSphereShapes finds the
 * active generation, maps each visible slot to its sample node, takes a timbre base from the
 * node's stored "sampleTimbreBase" text or by decoding the sample's file, and combines it with
 * sculpt inputs and the sample's own twist. The selected slot reads the live parameters, and the
 * others read the values stored in their "DspSnapshot" child. measureTimbreBase decodes and
 * measures a file without touching any tree. That lets a caller list unmeasured samples first and
 * measure them elsewhere.
 */
#include "gui/stage_shapes.h"

#include "gui/center_stage_3d/renderer.h"
#include "gui/center_stage_3d/timbre_features.h"
#include "processor/app_logger.h"
#include "processor/io_helpers.h"

namespace gui::stage_shapes
{
namespace
{
// Kicks are short; anything longer is not measured.
constexpr double kMaxMeasuredSeconds = 30.0;

// Fills the buffer and rate through the shared reader, then refuses audio longer than 30 seconds
// at the file's own rate. At 48000 Hz the limit is 1,440,000 samples.
bool readWave (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error)
{
    // The shared reader bounds the allocation by what the file really holds.
    if (! IO::readSampleFileToBuffer (file, buffer, sampleRate, &error))
        return false;
    if ((double) buffer.getNumSamples() > sampleRate * kMaxMeasuredSeconds)
    {
        // Drops the decoded audio, so a refused file leaves an empty buffer next to its error
        // text.
        buffer = {};
        error = "too long to measure";
        return false;
    }
    return true;
}
} // namespace

juce::ValueTree activeGenerationNode (const juce::ValueTree& state)
{
    const auto history = state.getChildWithName ("GenerationHistory");
    if (! history.isValid() || history.getNumChildren() == 0)
        return {};
    // A stored index out of range is clamped, not rejected. With three generations, an index of 7
    // picks the last one and -2 picks the first. A missing property counts as 0.
    const int index = juce::jlimit (0, history.getNumChildren() - 1, (int) history.getProperty ("activeGenerationIndex", 0));
    return history.getChild (index);
}

juce::ValueTree sampleNodeForSlot (const juce::ValueTree& generation, const VisibleWaveformState& visible, int slot)
{
    // An invalid generation or a slot outside visible.slots gives an invalid node, which callers
    // treat as an empty slot.
    if (! generation.isValid() || slot < 0 || slot >= (int) visible.slots.size())
        return {};
    const auto& s = visible.slots[(size_t) slot];
    // The slot must be marked present, and its sampleIndex must name an existing child of the
    // generation.
    if (! s.present || s.sampleIndex < 0 || s.sampleIndex >= generation.getNumChildren())
        return {};
    return generation.getChild (s.sampleIndex);
}

std::optional<TimbreBase> cachedTimbreBase (const juce::ValueTree& sampleNode)
{
    if (! sampleNode.isValid())
        return std::nullopt;
    return center_stage_3d::timbre_mapping::decodeTimbreBase (sampleNode.getProperty ("sampleTimbreBase").toString());
}

bool needsTimbreMeasurement (const juce::ValueTree& sampleNode)
{
    // A sample that already has a decodable cached timbre has nothing left to measure.
    if (! sampleNode.isValid() || cachedTimbreBase (sampleNode).has_value())
        return false;
    const auto path = sampleNode.getProperty ("filePath", "").toString();
    // Only an absolute path to an existing file qualifies; a relative path is never resolved.
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

std::optional<TimbreBase> measureTimbreBase (const juce::File& file, juce::String& error)
{
    using namespace center_stage_3d::timbre_mapping;
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    if (! readWave (file, audio, sampleRate, error))
        return std::nullopt;
    return reduceToBase (center_stage_3d::computeTimbreFeatures (audio, sampleRate));
}

std::optional<TimbreBase> timbreBaseForSample (juce::ValueTree sampleNode)
{
    using namespace center_stage_3d::timbre_mapping;
    if (! sampleNode.isValid())
        return std::nullopt;
    // The file is read only when the stored text decodes to nothing.
    if (const auto cached = decodeTimbreBase (sampleNode.getProperty ("sampleTimbreBase").toString()))
        return cached;

    const auto path = sampleNode.getProperty ("filePath", "").toString();
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
        return std::nullopt;

    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    juce::String error;
    if (! readWave (juce::File (path), audio, sampleRate, error))
    {
        // A file longer than 30 seconds also lands here, with the text "too long to measure".
        AppLogger::log (LogLevel::WARN, "SceneComponent::timbreBaseForSample: decode failed for " + path + " (" + error + ")");
        return std::nullopt;
    }
    return sampleTimbreBase (sampleNode, audio, sampleRate);
}

ModulationInputs modulationInputsFor (const juce::ValueTree& sampleNode, bool live, juce::AudioProcessorValueTreeState& parameters)
{
    using center_stage_3d::timbre_mapping::kModulationParameterIds;
    ModulationInputs inputs;
    const auto snapshot = sampleNode.getChildWithName ("DspSnapshot");
    // Each id fills the same index in defaults and current. An id that the parameter set lacks is
    // skipped, so that index keeps ModulationInputs' initial value.
    for (size_t i = 0; i < kModulationParameterIds.size(); ++i)
    {
        auto* parameter = parameters.getParameter (kModulationParameterIds[i]);
        if (parameter == nullptr)
            continue;
        inputs.defaults[i] = parameter->getDefaultValue();
        // The stored values are clamped to 0..1, and an id missing from the snapshot falls back to
        // the parameter's default.
        if (live)
            inputs.current[i] = parameter->getValue();
        else if (snapshot.isValid() && snapshot.hasProperty (kModulationParameterIds[i]))
            inputs.current[i] = juce::jlimit (0.0f, 1.0f, (float) snapshot.getProperty (kModulationParameterIds[i]));
        else
            inputs.current[i] = inputs.defaults[i];
    }
    return inputs;
}

ShapeParameters mapSampleShape (const juce::ValueTree& sampleNode, std::optional<TimbreBase> base, const ModulationInputs& inputs)
{
    auto shape = center_stage_3d::timbre_mapping::mapShapeParameters (base, inputs);
    const float twist = sampleNode.hasProperty ("sampleSphereTwist") ? (float) sampleNode.getProperty ("sampleSphereTwist") : 0.0f;
    // A missing or non-finite twist becomes 0, and others are clamped: 0.8 gives 0.5 and -2 gives
    // -0.5.
    shape.twist = std::isfinite (twist) ? juce::jlimit (-0.5f, 0.5f, twist) : 0.0f;
    return shape;
}

std::array<ShapeParameters, 5> buildSphereShapes (juce::AudioProcessorValueTreeState& parameters, const VisibleWaveformState& visible,
                                                  std::optional<TimbreBase>* selectedBaseOut,
                                                  std::vector<juce::ValueTree>* unmeasuredOut)
{
    std::array<ShapeParameters, 5> shapes;
    // Every slot starts at the resting shape, so a skipped slot needs no further handling.
    shapes.fill (center_stage_3d::defaultStageShape());
    if (selectedBaseOut != nullptr)
        selectedBaseOut->reset();

    const auto generation = activeGenerationNode (parameters.state);
    for (int slot = 0; slot < 5; ++slot)
    {
        const auto node = sampleNodeForSlot (generation, visible, slot);
        if (! node.isValid())
            continue;
        std::optional<TimbreBase> base;
        // Without a list, timbreBaseForSample may decode the file on this thread. With a list,
        // only the cache is consulted, and needsTimbreMeasurement is checked only when the cache
        // gave nothing.
        if (unmeasuredOut == nullptr)
            base = timbreBaseForSample (node);
        else if (! (base = cachedTimbreBase (node)).has_value() && needsTimbreMeasurement (node))
            unmeasuredOut->push_back (node);
        const bool selected = slot == visible.selectedIndex;
        // The selected slot's base is handed back even when it is empty.
        if (selected && selectedBaseOut != nullptr)
            *selectedBaseOut = base;
        if (! base.has_value())
            continue; // an unreadable sample keeps the resting shape
        // Only the selected slot follows the live parameters; the others use their stored
        // snapshot.
        shapes[(size_t) slot] = mapSampleShape (node, base, modulationInputsFor (node, selected, parameters));
    }
    return shapes;
}
} // namespace gui::stage_shapes
