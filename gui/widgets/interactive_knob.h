#pragma once

#include "gui/style/typography.h"
#include "gui/widgets/typed_value.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace gui
{
// A rotary knob with a label and optional typed entry. It knows nothing of parameters: owners
// attach it (SliderParameterAttachment) and hear about edits that are not drags through
// onDiscreteEditStart / onDiscreteEditEnd, so each typed value or wheel step can be one host
// gesture and one undo step.
class InteractiveKnob : public juce::Slider
{
public:
    static constexpr float kStartAngle = 3.8553627f;
    static constexpr float kSweep = 4.855645f;

    InteractiveKnob (const juce::String& label, double defaultValue);

    void setKnobScale (float scale);
    void setLabelGapScale (float scale);
    float getKnobScale() const noexcept { return knobScale; }

    double getNormalizedValue() const;
    juce::String valueTextForDisplay() const;
    juce::String getTextFromValue (double value) override;
    // Opens the typed entry (double-click, or Return while focused); only with typedEntryEnabled.
    void openTypedEntry();
    // Back to the default value as one edit (right-click menu; Alt-click does the same).
    void resetToDefault();
    void cancelTypedValue();
    void commitTypedValue();
    bool isTyping() const noexcept { return entry.isActive(); }
    juce::String getTypedText() const { return entry.getText(); }
    juce::Rectangle<float> getArcCircle() const noexcept { return arcCircle; }
    bool isLit() const noexcept { return hovered || pressed || dragging; }

    // Options set by owners.
    bool typedEntryEnabled = false;
    bool showValueInDial = true;
    bool showLabel = true;
    bool labelAbove = false;
    bool showValueOnInteraction = false;
    bool labelWithValue = false;
    juce::String valueSuffix;
    // Shown instead of the label where the whole word does not fit its row (type stays legible).
    juce::String shortLabel;
    std::optional<juce::Colour> valueColour;
    float maxLabelWidth = 0.0f;
    std::optional<juce::Colour> labelColour;
    UI::Typography::Size labelFontSize = UI::Typography::Size::Body;
    std::optional<juce::Colour> arcGradientEndColour;
    bool showDot = false;

    std::function<juce::String (double)> valueToText;
    std::function<std::optional<double> (const juce::String&)> parseTypedValue;
    std::function<void()> onDisplayStateChanged;
    std::function<void()> onDiscreteEditStart;
    std::function<void()> onDiscreteEditEnd;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void valueChanged() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void startedDragging() override;
    void stoppedDragging() override;

private:
    void rebuildStaticPaths();
    void rebuildValueArc();
    void displayStateChanged();

    juce::String label;
    float knobScale = 1.0f, labelGapScale = 1.0f;
    bool hovered = false, pressed = false, dragging = false;
    TypedValueEntry entry;
    juce::String valueText;
    double arcValue = -1.0e300;

    juce::Path trackPath, valuePath;
    juce::Rectangle<float> arcCircle;
    juce::Point<float> centre;
    float arcStroke = 0.0f, trackStroke = 0.0f, dotDiameter = 0.0f, dialBottom = 0.0f;
    juce::Font valueFont, labelFont;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InteractiveKnob)
};
} // namespace gui
