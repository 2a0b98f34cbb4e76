#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>

namespace gui
{
// A thin level bar: from the bottom for levels, hanging from the top for gain reduction.
class Meter : public juce::Component
{
public:
    enum class Direction
    {
        FromBottom,
        FromTop
    };

    Meter (Direction direction, juce::Colour colour, const juce::String& accessibleTitle = {});

    void setRangeDb (float minDb, float maxDb);
    void setTrackPadding (float top, float bottom);
    void setBarWidth (float width);
    void setLeadingEdgeColour (juce::Colour colour);
    void setValueDb (float valueDb);
    float getValueDb() const noexcept { return value; }

    // The bar's rectangle for the current value; empty when nothing is drawn.
    juce::Rectangle<float> getBarBounds() const;

    void paint (juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    float levelToY (float db) const;

    Direction direction;
    juce::Colour colour;
    juce::Colour leadingEdge;
    bool hasLeadingEdge = false;
    float lo = -60.0f, hi = 0.0f;
    float padTop = 28.0f, padBottom = 0.0f;
    float barWidth = 3.0f;
    float value = -std::numeric_limits<float>::infinity();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Meter)
};
} // namespace gui
