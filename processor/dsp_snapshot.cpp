/*
 * Saves and restores the sculpt parameters as normalised values keyed by parameter id, either in a
 * "DspSnapshot" child of a ValueTree node or in a DynamicObject var. Capture reads getValue() for
 * each id in parameterIds(). Apply goes through applyValues, which sets only the parameters the
 * snapshot holds a readable value for. storeVarInto copies a var into a node and
 * parametersMatchVar only compares. populateDspStateOrDefaults fills an engine state without
 * touching the parameters; there a missing value falls back to the parameter's default.
 */
#include "processor/dsp_snapshot.h"

#include "dsp/parameter_table.h"

#include <cmath>

namespace DspSnapshot
{
namespace
{
    const juce::Identifier kSnapshotType { "DspSnapshot" };

    // Stored values are clamped to 0..1; anything that is not a finite number is ignored.
    bool readNormalised (const juce::var& value, float& out)
    {
        // Only numbers and booleans are read, so a string such as "0.5" is refused, not parsed. A
        // finite value is clamped, so 1.7 stores 1.0 and -0.2 stores 0.0; out is written only on
        // success, so callers may preset it to a fallback.
        if (! (value.isDouble() || value.isInt() || value.isInt64() || value.isBool()))
            return false;
        const double v = (double) value;
        if (! std::isfinite (v))
            return false;
        out = (float) juce::jlimit (0.0, 1.0, v);
        return true;
    }

    // Ids without a parameter, or without a readable stored value, keep their current setting; the
    // result is true whenever the snapshot was found, however many values it set.
    template <typename Lookup>
    bool applyValues (juce::AudioProcessorValueTreeState& parameters, Lookup&& lookup)
    {
        for (const char* id : parameterIds())
        {
            auto* parameter = parameters.getParameter (id);
            float normalised = 0.0f;
            if (parameter != nullptr && lookup (id, normalised))
                parameter->setValueNotifyingHost (normalised);
        }
        return true;
    }
} // namespace

const std::vector<const char*>& parameterIds()
{
    // Built once on first use; keeps the ParameterTable row order and only rows flagged sculpt.
    static const std::vector<const char*> ids = [] {
        std::vector<const char*> list;
        for (const auto& row : ParameterTable::rows())
            if (row.sculpt)
                list.push_back (row.id);
        return list;
    }();
    return ids;
}

void captureInto (juce::ValueTree node, juce::AudioProcessorValueTreeState& parameters)
{
    if (! node.isValid())
        return;
    // An existing child is reused, so capturing again overwrites its properties instead of adding
    // a second snapshot child.
    auto snapshot = node.getChildWithName (kSnapshotType);
    if (! snapshot.isValid())
    {
        snapshot = juce::ValueTree (kSnapshotType);
        node.appendChild (snapshot, nullptr);
    }
    for (const char* id : parameterIds())
        if (auto* parameter = parameters.getParameter (id))
            snapshot.setProperty (id, parameter->getValue(), nullptr);
}

bool applyFrom (const juce::ValueTree& node, juce::AudioProcessorValueTreeState& parameters)
{
    if (! node.isValid())
        return false;
    const auto snapshot = node.getChildWithName (kSnapshotType);
    if (! snapshot.isValid())
        return false;
    return applyValues (parameters, [&] (const char* id, float& out) {
        return snapshot.hasProperty (id) && readNormalised (snapshot.getProperty (id), out);
    });
}

juce::var captureToVar (juce::AudioProcessorValueTreeState& parameters)
{
    auto* object = new juce::DynamicObject();
    for (const char* id : parameterIds())
        if (auto* parameter = parameters.getParameter (id))
            object->setProperty (id, parameter->getValue());
    return juce::var (object);
}

bool applyFromVar (const juce::var& snapshot, juce::AudioProcessorValueTreeState& parameters)
{
    // getDynamicObject gives nullptr for a var that is not an object, so such a snapshot applies
    // nothing and returns false.
    auto* object = snapshot.getDynamicObject();
    if (object == nullptr)
        return false;
    return applyValues (parameters, [&] (const char* id, float& out) {
        return object->hasProperty (id) && readNormalised (object->getProperty (id), out);
    });
}

void storeVarInto (juce::ValueTree node, const juce::var& snapshot)
{
    auto* object = snapshot.getDynamicObject();
    if (! node.isValid() || object == nullptr)
        return;
    auto child = node.getChildWithName (kSnapshotType);
    if (! child.isValid())
    {
        child = juce::ValueTree (kSnapshotType);
        node.appendChild (child, nullptr);
    }
    for (const char* id : parameterIds())
    {
        float value = 0.0f;
        // The root note belongs to the sample, not to the sculpt settings.
        if (juce::String (id) != "sampleRootNoteMidi" && object->hasProperty (id)
            && readNormalised (object->getProperty (id), value))
            child.setProperty (id, value, nullptr);
    }
}

// Example: stored 0.25 against a parameter at 0.250004 differs by 4e-6 and still matches; an id
// the object lacks, or holds unreadably, is compared with the parameter's default.
bool parametersMatchVar (const juce::var& snapshot, juce::AudioProcessorValueTreeState& parameters)
{
    auto* object = snapshot.getDynamicObject();
    for (const char* id : parameterIds())
    {
        auto* parameter = parameters.getParameter (id);
        if (parameter == nullptr)
            continue;
        float stored = parameter->getDefaultValue();
        if (object != nullptr && object->hasProperty (id))
            readNormalised (object->getProperty (id), stored);
        // Far below any step a control can make; a text round trip of a float stays within it.
        if (std::abs (parameter->getValue() - stored) > 1.0e-5f)
            return false;
    }
    return true;
}

void applyDefaults (juce::AudioProcessorValueTreeState& parameters)
{
    for (const char* id : parameterIds())
        if (auto* parameter = parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

// Walks every table row, not only the sculpt ones. Each value is the snapshot's if readable, else
// the parameter's default, never its current value, and is converted from 0..1 to the parameter's
// own range before it is written into state.
void populateDspStateOrDefaults (const juce::var& snapshot, juce::AudioProcessorValueTreeState& parameters,
                                 SampleEngine::DspState& state)
{
    auto* object = snapshot.getDynamicObject();
    for (const auto& row : ParameterTable::rows())
    {
        auto* parameter = parameters.getParameter (row.id);
        if (parameter == nullptr)
            continue;
        float normalised = parameter->getDefaultValue();
        if (object != nullptr && object->hasProperty (row.id))
            readNormalised (object->getProperty (row.id), normalised);
        ParameterTable::write (row, state, parameter->convertFrom0to1 (normalised));
    }
}
} // namespace DspSnapshot
