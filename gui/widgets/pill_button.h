#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gui
{
// A translucent pill with centred text; lighter under the mouse and when pressed.
class PillButton : public juce::Button
{
public:
    PillButton (const juce::String& text, juce::Colour textColour);

    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

    // The width the text needs at the current scale plus the pill's rounded ends.
    int getPreferredWidth() const;

private:
    juce::Colour textColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PillButton)
};
} // namespace gui
