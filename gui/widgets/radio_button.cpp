/*
 * Draws a ring sized to 80% of the button's shorter side, in accent colour with a filled centre
 * when on, and brighter under the mouse while off.
 */
#include "gui/widgets/radio_button.h"

#include "gui/style/colours.h"

namespace gui
{
RadioButton::RadioButton (const juce::String& accessibleTitle) : juce::Button ({})
{
    setTitle (accessibleTitle);
    setClickingTogglesState (true);
}

void RadioButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    // Example: a 20 by 30 button gives d = 16 and a stroke of 1.6; an empty button gives d = 0 and
    // draws nothing.
    const float d = 0.8f * juce::jmin (bounds.getWidth(), bounds.getHeight());
    if (d <= 0.0f)
        return;
    const bool on = getToggleState();
    const auto square = juce::Rectangle<float> (d, d).withCentre (bounds.getCentre());
    const float t = 0.1f * d;

    g.setColour (on ? UI::kAccent : (isMouseOverButton ? UI::kTextPrimary : UI::kTextMuted));
    // Reducing by half the stroke keeps the whole stroked ring inside the square.
    g.drawEllipse (square.reduced (t * 0.5f), t);
    if (on)
        g.fillEllipse (juce::Rectangle<float> (0.5f * d, 0.5f * d).withCentre (square.getCentre()));
}
} // namespace gui
