#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui
{
// The BODY control: a heading, a thin horizontal slider from LIGHT to HEAVY and its end labels.
class BodySlider : public juce::Component
{
public:
    BodySlider();
    ~BodySlider() override;

    void setScale (float newScale);
    float getScale() const noexcept { return scale; }
    int getPreferredHeight() const;
    juce::Rectangle<int> computeBounds (int x, int y, int width) const;

    // Clamped to 0..1; never fires onValueChange.
    void setValue (double value);
    double getValue() const;

    juce::Slider& getSlider() noexcept { return slider; }
    std::function<void (double)> onValueChange;

    void resized() override;

    class SliderLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        float scale = 1.0f;
        void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                               float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
        int getSliderThumbRadius (juce::Slider&) override { return 0; }
    };

private:
    // Up and Down nudge the value; the keyboard table's keys (Left, Right, ...) go on to the view.
    struct Track : juce::Slider
    {
        bool keyPressed (const juce::KeyPress& key) override;
    };

    float scale = 1.0f;
    SliderLookAndFeel sliderLookAndFeel;
    juce::Label heading, lightLabel, heavyLabel;
    Track slider;
    bool notifying = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BodySlider)
};
} // namespace gui
