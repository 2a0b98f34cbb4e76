#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace gui::sculpt
{
// The current plain value of a parameter, or the fallback when the id is unknown.
float readParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float fallback = 0.0f);

// Writes of one user gesture (a drag, a typed value, a wheel step): the first write to each
// parameter opens its host change gesture, end() closes them all, and begin() starts a new
// undo transaction so that the whole gesture is one undo step.
class ParameterGesture
{
public:
    ParameterGesture (juce::AudioProcessorValueTreeState& tree, juce::UndoManager* undo);
    ~ParameterGesture();

    void begin();
    void set (const juce::String& id, float plainValue);
    void end();
    bool isOpen() const noexcept { return ! open.empty(); }

    // One complete gesture around a single write.
    void setAsCompleteGesture (const juce::String& id, float plainValue);

private:
    juce::AudioProcessorValueTreeState& tree;
    juce::UndoManager* undoManager;
    std::vector<juce::RangedAudioParameter*> open;
};
} // namespace gui::sculpt

namespace gui
{
class InteractiveKnob;
}

namespace gui::sculpt
{
// A knob attached to a parameter: drags are host gestures through the attachment (one undo
// step each); typed values and wheel steps become complete gestures of their own.
class KnobAttachment
{
public:
    KnobAttachment (juce::AudioProcessorValueTreeState& tree, const juce::String& id, InteractiveKnob& knob,
                    juce::UndoManager* undo);
    ~KnobAttachment();

private:
    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    InteractiveKnob& knob;
};

// A button attached to a bool parameter; each click is one undo step.
class ToggleAttachment
{
public:
    ToggleAttachment (juce::AudioProcessorValueTreeState& tree, const juce::String& id, juce::Button& button,
                      juce::UndoManager* undo);

private:
    std::unique_ptr<juce::ButtonParameterAttachment> attachment;
};
} // namespace gui::sculpt
