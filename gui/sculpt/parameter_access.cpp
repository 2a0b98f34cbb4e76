/*
 * Routes UI writes to parameters as host change gestures with undo grouping. ParameterGesture
 * keeps a list of parameters whose gesture it has opened: set opens each one once, end closes them
 * all, and begin closes any left open before starting a new undo transaction. KnobAttachment and
 * ToggleAttachment wrap the library's slider and button attachments and do nothing for an unknown
 * id. KnobAttachment also brackets the knob's discrete edits in a transaction and a host gesture.
 */
#include "gui/sculpt/parameter_access.h"

#include <algorithm>
#include <cmath>

namespace gui::sculpt
{
float readParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float fallback)
{
    // An unknown id gives a null pointer, and so the fallback.
    if (auto* raw = tree.getRawParameterValue (id))
        return raw->load();
    return fallback;
}

ParameterGesture::ParameterGesture (juce::AudioProcessorValueTreeState& t, juce::UndoManager* u) : tree (t), undoManager (u) {}

ParameterGesture::~ParameterGesture()
{
    end();
}

void ParameterGesture::begin()
{
    // Closes any previous gesture first, so host gestures never nest.
    end();
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();
}

void ParameterGesture::set (const juce::String& id, float plainValue)
{
    auto* p = tree.getParameter (id);
    // Unknown ids and NaN or infinite values are ignored without opening a gesture.
    if (p == nullptr || ! std::isfinite (plainValue))
        return;
    if (std::find (open.begin(), open.end(), p) == open.end())
    {
        p->beginChangeGesture();
        open.push_back (p);
    }
    // Clamps the value to the range, snaps it to a legal value, then normalises it; for a 0–100
    // range, 150 becomes 100 and then 1.0.
    const float n = p->convertTo0to1 (p->getNormalisableRange().snapToLegalValue (
        juce::jlimit (p->getNormalisableRange().start, p->getNormalisableRange().end, plainValue)));
    // An unchanged value skips the write and the notification it would send.
    if (std::abs (p->getValue() - n) > 0.0f)
        p->setValueNotifyingHost (n);
}

void ParameterGesture::end()
{
    for (auto* p : open)
        p->endChangeGesture();
    open.clear();
}

void ParameterGesture::setAsCompleteGesture (const juce::String& id, float plainValue)
{
    // Inside an open gesture the write joins it; otherwise it gets its own begin and end.
    const bool wasOpen = isOpen();
    if (! wasOpen)
        begin();
    set (id, plainValue);
    if (! wasOpen)
        end();
}
} // namespace gui::sculpt

#include "gui/widgets/interactive_knob.h"

namespace gui::sculpt
{
KnobAttachment::KnobAttachment (juce::AudioProcessorValueTreeState& tree, const juce::String& id, InteractiveKnob& k,
                                juce::UndoManager* undo)
    : knob (k)
{
    parameter = tree.getParameter (id);
    if (parameter == nullptr)
        return;
    attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, knob, undo);
    auto* p = parameter;
    knob.onDiscreteEditStart = [p, undo] {
        if (undo != nullptr)
            undo->beginNewTransaction();
        p->beginChangeGesture();
    };
    knob.onDiscreteEditEnd = [p] { p->endChangeGesture(); };
}

KnobAttachment::~KnobAttachment()
{
    // Clears the callbacks, which hold the parameter pointer, so the knob cannot call them after
    // this attachment is gone.
    knob.onDiscreteEditStart = nullptr;
    knob.onDiscreteEditEnd = nullptr;
}

ToggleAttachment::ToggleAttachment (juce::AudioProcessorValueTreeState& tree, const juce::String& id, juce::Button& button,
                                    juce::UndoManager* undo)
{
    if (auto* p = tree.getParameter (id))
        attachment = std::make_unique<juce::ButtonParameterAttachment> (*p, button, undo);
}
} // namespace gui::sculpt
