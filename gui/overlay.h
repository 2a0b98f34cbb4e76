#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui
{
// A pop-over that covers its parent: transparent around a card, it catches every press,
// and a press outside the card or Escape closes it. The settings card, choice boxes, toasts
// and the genre chooser share these rules.
class Overlay : public juce::Component
{
public:
    Overlay();

    // Visible, in front and holding the keyboard focus (for Escape).
    void show();
    // Hidden; onDismissed follows.
    void dismiss();

    // The card within the overlay, in local coordinates.
    virtual juce::Rectangle<float> getCardBounds() const = 0;

    // The scale of the editor this overlay belongs to.
    float getScale() const noexcept;

    std::function<void (bool)> onVisibilityChanged;
    std::function<void()> onDismissed;

    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void visibilityChanged() override;

    // A floating surface with its drop shadow.
    static void paintCard (juce::Graphics& g, juce::Rectangle<float> card, float cornerRadius, float scale,
                           float shadowAlpha, float shadowRadius, float shadowOffset);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Overlay)
};
} // namespace gui
