#pragma once

#include "gui/widgets/typed_value.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace gui
{
// A thin vertical fader working in 0 .. 1 (1 at the top). Owners map the value to parameters;
// onDragStart / onDragEnd bracket every drag, typed value and wheel step, so an owner can make
// each of them one host gesture.
class VerticalSlider : public juce::Component
{
public:
    explicit VerticalSlider (const juce::String& accessibleTitle = {});

    void setValue (float newValue);
    float getValue() const noexcept { return value; }
    void setTrackPadding (float top, float bottom);
    void setVisualScale (float scale);
    void setFilledTrackEnabled (bool enabled);
    juce::String getTypedEntryText() const;
    // Opens the typed entry (double-click, or Return while focused); only with typedEntryEnabled.
    void openTypedEntry();
    void cancelTypedValue();
    void commitTypedValue();
    bool isDragging() const noexcept { return dragging; }
    bool isHovered() const noexcept { return hovered; }
    bool isTyping() const noexcept { return entry.isActive(); }
    float getTrackTop() const;
    float getTrackBottom() const;
    float thumbY() const;

    bool typedEntryEnabled = false;

    std::function<void (float)> onValueChange;
    std::function<void()> onDragStart;
    std::function<void()> onDragEnd;
    // The owner's reset to default: a double-click where no value can be typed, an Alt-click, or
    // "Reset to default" in the right-click menu.
    std::function<void (const juce::MouseEvent&)> onDoubleClick;
    std::function<void()> onDisplayStateChanged;
    std::function<std::optional<float> (const juce::String&)> parseTypedValue;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void displayStateChanged();
    void storeAndNotify (float n);
    float valueFromY (float y) const;

    float value = 0.0f;
    float padTop = 28.0f, padBottom = 18.0f;
    float visualScale = 1.0f;
    bool filledTrack = false;
    bool dragging = false, hovered = false, fine = false;
    float fineStartValue = 0.0f, fineStartY = 0.0f;
    TypedValueEntry entry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerticalSlider)
};
} // namespace gui
