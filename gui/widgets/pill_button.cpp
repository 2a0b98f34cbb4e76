/*
 * Draws a rounded pill over its holder's surface, with a white fill that grows more opaque on
 * hover and press and centred text at half alpha when disabled, and measures the width its label
 * needs.
 */
#include "gui/widgets/pill_button.h"

#include "gui/drawing_helpers.h"

#include <cmath>

namespace gui
{
PillButton::PillButton (const juce::String& text, juce::Colour colour) : juce::Button (text), textColour (colour)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The pill never takes keyboard focus, so clicking it leaves the focus where it was.
    setWantsKeyboardFocus (false);
}

void PillButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (fillColour (isMouseOverButton, isButtonDown));
    // A corner radius of half the height turns both ends into semicircles.
    g.fillRoundedRectangle (bounds, bounds.getHeight() * 0.5f);

    g.setColour (isEnabled() ? textColour : textColour.withMultipliedAlpha (0.5f));
    g.setFont (drawing::makeFont (UI::Typography::Size::Body, *this));
    g.drawText (getButtonText(), bounds, juce::Justification::centred, false);
}

juce::Colour PillButton::fillColour (bool isMouseOverButton, bool isButtonDown)
{
    // The alpha is 0.17 at rest, 0.22 under the mouse and 0.28 while pressed; pressed wins when
    // both hold.
    return juce::Colours::white.withAlpha (isButtonDown ? 0.28f : (isMouseOverButton ? 0.22f : 0.17f));
}

int PillButton::getPreferredWidth() const
{
    const auto font = drawing::makeFont (UI::Typography::Size::Body, *this);
    const float text = drawing::measureTextWidth (font, getButtonText());
    // Room for the rounded ends: one font height in all.
    return (int) std::ceil (text + 2.0f * font.getHeight());
}
} // namespace gui
