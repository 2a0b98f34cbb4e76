#include "processor/dsp_snapshot.h"

#include <cmath>

namespace DspSnapshot
{
namespace
{
    const juce::Identifier kSnapshotType { "DspSnapshot" };

    // Stored values are clamped to 0..1; anything that is not a finite number is ignored.
    bool readNormalised (const juce::var& value, float& out)
    {
        if (! (value.isDouble() || value.isInt() || value.isInt64() || value.isBool()))
            return false;
        const double v = (double) value;
        if (! std::isfinite (v))
            return false;
        out = (float) juce::jlimit (0.0, 1.0, v);
        return true;
    }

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

    void setPoint (std::array<juce::Point<float>, 3>& points, const juce::String& id, const char* prefix, float value)
    {
        const int index = id.substring ((int) std::strlen (prefix), (int) std::strlen (prefix) + 1).getIntValue() - 1;
        if (index < 0 || index > 2)
            return;
        if (id.endsWithChar ('X'))
            points[(size_t) index].x = value;
        else
            points[(size_t) index].y = value;
    }

    void setStateField (SampleEngine::DspState& s, const juce::String& id, float v)
    {
        const bool on = v >= 0.5f;
        const int index = (int) std::lround (v);
        if (id.startsWith ("amplitudeEnvPoint"))          setPoint (s.envelopePoints, id, "amplitudeEnvPoint", v);
        else if (id.startsWith ("pitchEnvPoint"))         setPoint (s.pitchEnvelopePoints, id, "pitchEnvPoint", v);
        else if (id == "eqHpCutoff")                      s.eqHpCutoff = v;
        else if (id == "eqHpGain")                        s.eqHpGain = v;
        else if (id == "eqHpQ")                           s.eqHpQ = v;
        else if (id == "eqBell1Cutoff")                   s.eqBell1Cutoff = v;
        else if (id == "eqBell1Gain")                     s.eqBell1Gain = v;
        else if (id == "eqBell1Q")                        s.eqBell1Q = v;
        else if (id == "eqBell2Cutoff")                   s.eqBell2Cutoff = v;
        else if (id == "eqBell2Gain")                     s.eqBell2Gain = v;
        else if (id == "eqBell2Q")                        s.eqBell2Q = v;
        else if (id == "eqLpCutoff")                      s.eqLpCutoff = v;
        else if (id == "eqLpGain")                        s.eqLpGain = v;
        else if (id == "eqLpQ")                           s.eqLpQ = v;
        else if (id == "filterType")                      s.filterType = index;
        else if (id == "filterCutoff")                    s.filterCutoff = v;
        else if (id == "filterResonance")                 s.filterResonance = v;
        else if (id == "envelopeEnabled")                 s.envelopeEnabled = on;
        else if (id == "filterEnabled")                   s.filterEnabled = on;
        else if (id == "eqEnabled")                       s.eqEnabled = on;
        else if (id == "amplitudeSliderDb")               s.amplitudeSliderDb = v;
        else if (id == "amplitudeEnvAttackSlope")         s.envelopeAttackSlope = v;
        else if (id == "amplitudeEnvDecaySlope")          s.envelopeDecaySlope = v;
        else if (id == "pitchSemitones")                  s.pitchSemitones = v;
        else if (id == "pitchEnabled")                    s.pitchEnabled = on;
        else if (id == "pitchEnvAttackSlope")             s.pitchEnvAttackSlope = v;
        else if (id == "pitchEnvDecaySlope")              s.pitchEnvDecaySlope = v;
        else if (id == "pitchEnvQuantize")                s.pitchEnvQuantize = on;
        else if (id == "sampleRootNoteMidi")              s.sampleRootNoteMidi = index;
        else if (id == "compressorThreshold")             s.compressorThreshold = v;
        else if (id == "compressorRatio")                 s.compressorRatio = index;
        else if (id == "compressorAttack")                s.compressorAttack = v;
        else if (id == "compressorRelease")               s.compressorRelease = v;
        else if (id == "compressorMakeup")                s.compressorMakeup = v;
        else if (id == "compressorEnabled")               s.compressorEnabled = on;
        else if (id == "subBassMix")                      s.subBassMix = v;
        else if (id == "subBassTune")                     s.subBassTune = v;
        else if (id == "subBassDecay")                    s.subBassDecay = v;
        else if (id == "subBassTransient")                s.subBassTransient = v;
        else if (id == "subBassEnabled")                  s.subBassEnabled = on;
        else if (id == "driveType")                       s.driveType = index;
        else if (id == "driveAmount")                     s.driveAmount = v;
        else if (id == "driveMix")                        s.driveMix = v;
        else if (id == "driveHpFreq")                     s.driveHpFreq = v;
        else if (id == "driveLpFreq")                     s.driveLpFreq = v;
        else if (id == "driveEnabled")                    s.driveEnabled = on;
        else if (id == "effectsEnabled")                  s.effectsEnabled = on;
        else if (id == "shapeEnabled")                    s.shapeEnabled = on;
    }
} // namespace

const std::array<const char*, kNumParameters>& parameterIds()
{
    static const std::array<const char*, kNumParameters> ids {
        "eqHpCutoff", "eqHpGain", "eqHpQ", "eqBell1Cutoff", "eqBell1Gain", "eqBell1Q",
        "eqBell2Cutoff", "eqBell2Gain", "eqBell2Q", "eqLpCutoff", "eqLpGain", "eqLpQ",
        "filterType", "filterCutoff", "filterResonance", "envelopeEnabled", "filterEnabled", "eqEnabled",
        "amplitudeSliderDb", "amplitudeEnvPoint1X", "amplitudeEnvPoint1Y", "amplitudeEnvPoint2X",
        "amplitudeEnvPoint2Y", "amplitudeEnvPoint3X", "amplitudeEnvPoint3Y", "amplitudeEnvAttackSlope",
        "amplitudeEnvDecaySlope",
        "pitchSemitones", "pitchEnabled", "pitchEnvPoint1X", "pitchEnvPoint1Y", "pitchEnvPoint2X",
        "pitchEnvPoint2Y", "pitchEnvPoint3X", "pitchEnvPoint3Y", "pitchEnvAttackSlope", "pitchEnvDecaySlope",
        "pitchEnvQuantize", "sampleRootNoteMidi",
        "compressorThreshold", "compressorRatio", "compressorAttack", "compressorRelease", "compressorMakeup",
        "compressorEnabled",
        "subBassMix", "subBassTune", "subBassDecay", "subBassTransient", "subBassEnabled",
        "driveType", "driveAmount", "driveMix", "driveHpFreq", "driveLpFreq", "driveEnabled",
        "effectsEnabled", "shapeEnabled",
    };
    return ids;
}

void captureInto (juce::ValueTree node, juce::AudioProcessorValueTreeState& parameters)
{
    if (! node.isValid())
        return;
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

void applyDefaults (juce::AudioProcessorValueTreeState& parameters)
{
    for (const char* id : parameterIds())
        if (auto* parameter = parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

void populateDspStateOrDefaults (const juce::var& snapshot, juce::AudioProcessorValueTreeState& parameters,
                                 SampleEngine::DspState& state)
{
    auto* object = snapshot.getDynamicObject();
    for (const char* id : parameterIds())
    {
        auto* parameter = parameters.getParameter (id);
        if (parameter == nullptr)
            continue;
        float normalised = parameter->getDefaultValue();
        if (object != nullptr && object->hasProperty (id))
            readNormalised (object->getProperty (id), normalised);
        setStateField (state, id, parameter->convertFrom0to1 (normalised));
    }
}
} // namespace DspSnapshot
