#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui
{
// The shared rules of every pop-over drawn inside the editor (genre chooser, settings card,
// choice box): it spans its parent so that a click outside the panel closes it and goes no
// further, Escape closes it, Tab stays within it, and the panel floats on a soft shadow.
// No desktop window and no modal loop, so it behaves the same in hosts and headless tests.
class OverlayPanel : public juce::Component
{
public:
    OverlayPanel();

    // The panel's rectangle in this component's coordinates; the rest is the click-catching scrim.
    void setPanelBounds (juce::Rectangle<int> panel);
    juce::Rectangle<int> getPanelBounds() const noexcept { return panel; }

    void setScale (float newScale);
    float getScale() const noexcept { return scale; }

    // Colour over everything outside the panel (transparent by default).
    void setScrimColour (juce::Colour colour);
    void setSurfaceColour (juce::Colour colour);

    // Called when the user asks to close (Escape, click outside). The owner closes it,
    // which may delete this component.
    std::function<void()> onDismissRequested;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;

protected:
    // Where content goes: the panel inset by its border.
    juce::Rectangle<int> getContentArea() const;
    int getBorderSize() const noexcept;
    virtual void panelBoundsChanged() {}

private:
    juce::Rectangle<int> panel;
    float scale = 1.0f;
    juce::Colour scrim { juce::Colours::transparentBlack };
    juce::Colour surface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverlayPanel)
};
} // namespace gui
