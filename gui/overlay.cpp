/*
 * A shared pop-over base: show makes the overlay visible, raises it and takes keyboard focus, and
 * dismiss hides it and then runs onDismissed. A press outside the card that a subclass reports
 * through getCardBounds, or Escape, leads to dismiss; paintCard draws the shared rounded surface
 * over a scaled drop shadow.
 */
#include "gui/overlay.h"

#include "gui/drawing_helpers.h"

namespace gui
{
Overlay::Overlay()
{
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);
}

void Overlay::show()
{
    setVisible (true);
    toFront (true);
    // Focus is taken only when the overlay is on screen; under a hidden parent it still becomes
    // visible.
    if (isShowing())
        grabKeyboardFocus();
}

void Overlay::dismiss()
{
    // A second dismiss is ignored, so onDismissed runs once per showing.
    if (! isVisible())
        return;
    setVisible (false);
    if (onDismissed)
        onDismissed();
}

float Overlay::getScale() const noexcept
{
    return UI::Scaling::getScale (this);
}

void Overlay::mouseDown (const juce::MouseEvent& e)
{
    if (! getCardBounds().contains (e.position))
        dismiss();
}

bool Overlay::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        dismiss();
        return true;
    }
    return false;
}

void Overlay::visibilityChanged()
{
    if (onVisibilityChanged)
        onVisibilityChanged (isVisible());
}

void Overlay::paintCard (juce::Graphics& g, juce::Rectangle<float> card, float cornerRadius, float scale, float shadowAlpha,
                         float shadowRadius, float shadowOffset)
{
    juce::Path shape;
    shape.addRoundedRectangle (card, cornerRadius);
    juce::DropShadow (juce::Colours::black.withAlpha (shadowAlpha), juce::jmax (1, juce::roundToInt (shadowRadius * scale)),
                      { 0, juce::roundToInt (shadowOffset * scale) })
        .drawForPath (g, shape);
    g.setColour (UI::kMenuSurface);
    g.fillPath (shape);
}
} // namespace gui
