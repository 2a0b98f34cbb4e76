#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gui
{
// A small stroked chevron, pointing down (or up); the hit padding keeps a larger click area
// than the drawn mark.
class Chevron : public juce::Button
{
public:
    explicit Chevron (const juce::String& accessibleTitle = {});

    void setPointsUp (bool shouldPointUp);
    bool pointsUp() const noexcept { return up; }
    void setHitPadding (float x, float y);

    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    bool up = false;
    float padX = 0.0f, padY = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Chevron)
};
} // namespace gui
