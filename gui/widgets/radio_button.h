#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gui
{
// A round radio mark: a ring, filled in its centre when on. Clicking toggles it.
class RadioButton : public juce::Button
{
public:
    explicit RadioButton (const juce::String& accessibleTitle = {});

    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RadioButton)
};
} // namespace gui
