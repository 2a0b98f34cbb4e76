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

    // The pill's fill, drawn over whatever surface holds the button.
    static juce::Colour fillColour (bool isMouseOverButton, bool isButtonDown);
    juce::Colour getTextColour() const noexcept { return textColour; }

private:
    juce::Colour textColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PillButton)
};
} // namespace gui
