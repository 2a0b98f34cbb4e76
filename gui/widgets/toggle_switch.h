#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gui
{
// An OFF | ON capsule; the lit half is the current state. Clicking toggles it.
class ToggleSwitch : public juce::Button
{
public:
    explicit ToggleSwitch (const juce::String& accessibleTitle = {});

    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleSwitch)
};
} // namespace gui
