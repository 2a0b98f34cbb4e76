#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gui
{
// The editor's default look: every font JUCE draws by itself (menus, tooltips, text editors)
// uses the embedded typeface, so no pixel depends on the machine's fonts, and the stock
// components take the dark palette.
class StyleLookAndFeel : public juce::LookAndFeel_V4
{
public:
    StyleLookAndFeel();

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyleLookAndFeel)
};
} // namespace gui
