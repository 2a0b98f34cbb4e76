#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gui
{
// The frame every sculpt card shares: an invisible body, a thin border drawn over the
// children, and a heading style.
class CardBase : public juce::Component
{
public:
    CardBase() = default;

    void setScale (float scale);
    float getScale() const noexcept { return scale; }
    juce::Rectangle<int> getCardContentBounds() const;
    static void drawCardHeading (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, float scale);

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    virtual void paintCardContent (juce::Graphics&) {}

    // The common header: the enable toggle at the left, the title after it.
    struct Header
    {
        juce::Rectangle<int> inner, toggle, title;
        int headerHeight = 0, rest = 0;
    };
    Header computeHeader() const;

protected:
    float scale = 1.0f;
    int r (float k) const { return juce::roundToInt (k * scale); }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CardBase)
};
} // namespace gui
