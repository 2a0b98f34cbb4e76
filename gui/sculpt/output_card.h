#pragma once

#include "gui/sculpt/card_base.h"
#include "gui/sculpt/parameter_access.h"
#include "gui/widgets/interactive_knob.h"
#include "gui/widgets/radio_button.h"
#include "gui/widgets/timer_pacer.h"

#include <functional>
#include <limits>
#include <memory>

class ThumpforgeProcessor;

namespace gui
{
// A/B: lit while the unprocessed kick plays in place of the processed one.
class CompareButton : public juce::Button
{
public:
    CompareButton();
    void setButtonScale (float s);
    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    float scale = 1.0f;
};

// OUTPUT: what leaves the instrument. The whole chain's switch in the header with A/B beside
// it, the shaping switch (envelopes, pitch and filter), the output meter with a peak hold and a
// clip light, and the output level. The clip light comes on when the output ceiling had to
// hold the output back and stays on until clicked.
class OutputCard : public CardBase, private juce::Timer
{
public:
    struct Reading
    {
        float peakDb = -std::numeric_limits<float>::infinity();
        bool clipped = false;
    };

    explicit OutputCard (ThumpforgeProcessor& processor);
    ~OutputCard() override;

    void resized() override;
    void paintCardContent (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void visibilityChanged() override;

    // Where the meter reads from: the loudest peak since the last read, and whether the
    // ceiling had to act meanwhile. Replaceable for tests.
    std::function<Reading()> meterSource;
    void tick() { timerCallback(); }

    RadioButton& getMasterSwitch() noexcept { return master; }
    RadioButton& getShapingSwitch() noexcept { return shaping; }
    CompareButton& getCompareButton() noexcept { return compare; }
    InteractiveKnob& getLevelKnob() noexcept { return level; }
    float getMeterDb() const noexcept { return levelDb; }
    float getHeldPeakDb() const noexcept { return heldDb; }
    bool isClipLit() const noexcept { return clipLit; }
    juce::Rectangle<int> getClipLightBounds() const noexcept { return clipLight; }
    const juce::String& getPeakText() const noexcept { return peakText; }
    // Nothing to show: the meter reads a few times per second only.
    bool isAtRest() const noexcept { return pacer.isResting(); }

    // Ticks (at 20 Hz) a peak stays held before it falls.
    static constexpr int kHoldTicks = 30;
    static constexpr float kFloorDb = -60.0f;

private:
    void timerCallback() override;
    float xForDb (float db) const;

    RadioButton master { "Sculpt chain on" }, shaping { "Shaping on" };
    CompareButton compare;
    InteractiveKnob level { "LEVEL", 0.5 };
    std::unique_ptr<sculpt::ToggleAttachment> masterAttachment, shapingAttachment, compareAttachment;
    std::unique_ptr<sculpt::KnobAttachment> levelAttachment;
    float levelDb = kFloorDb, heldDb = kFloorDb;
    int holdLeft = 0;
    bool clipLit = false;
    TimerPacer pacer { 20, 5 };
    juce::String peakText { "-inf" };
    juce::Rectangle<int> titleArea, shapingLabel, meterArea, clipLight, peakArea;
};
} // namespace gui
