/*
 * Draws a stroked V-shaped chevron that points down or up. The mark is fitted inside a padded
 * inner area, so the clickable button stays larger than the drawing.
 */
#include "gui/widgets/chevron.h"

#include "gui/style/colours.h"

namespace gui
{
// The button name is empty; the accessible title is set separately.
Chevron::Chevron (const juce::String& accessibleTitle) : juce::Button ({})
{
    setTitle (accessibleTitle);
    setTooltip (accessibleTitle); // an icon-only button explains itself on hover
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void Chevron::setPointsUp (bool shouldPointUp)
{
    // A repeated value returns early and causes no repaint.
    if (up == shouldPointUp)
        return;
    up = shouldPointUp;
    repaint();
}

void Chevron::setHitPadding (float x, float y)
{
    x = juce::jmax (0.0f, x);
    y = juce::jmax (0.0f, y);
    if (juce::approximatelyEqual (x, padX) && juce::approximatelyEqual (y, padY))
        return;
    padX = x;
    padY = y;
    repaint();
}

void Chevron::paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // Each padding is capped at 45% of its side, which leaves at least 10% of the size for the
    // mark.
    const float px = juce::jmin (0.45f * w, padX), py = juce::jmin (0.45f * h, padY);
    const float iw = w - 2.0f * px, ih = h - 2.0f * py;
    if (iw <= 0.0f || ih <= 0.0f)
        return;
    const float m = juce::jmin (iw, ih);
    // The chevron spans 84% of the inner area's shorter side and is half as tall as it is wide. In
    // a 20×20 button with no padding, cw = 16.8, ch = 8.4, left = 1.6 and top = 5.8.
    const float cw = juce::jmax (1.0f, 0.84f * m), ch = juce::jmax (1.0f, cw * 0.5f);
    const float left = px + (iw - cw) * 0.5f, top = py + (ih - ch) * 0.5f;

    juce::Path path;
    if (up)
    {
        path.startNewSubPath (left, top + ch);
        path.lineTo (left + cw * 0.5f, top);
        path.lineTo (left + cw, top + ch);
    }
    else
    {
        path.startNewSubPath (left, top);
        path.lineTo (left + cw * 0.5f, top + ch);
        path.lineTo (left + cw, top);
    }
    g.setColour (isMouseOverButton || isButtonDown ? UI::kTextPrimary : UI::kTextMuted);
    // The stroke is 11% of the chevron's smaller dimension, at least 1 px. In the 20×20 case,
    // 0.924 is raised to 1.
    g.strokePath (path, juce::PathStrokeType (juce::jmax (1.0f, 0.11f * juce::jmin (cw, ch)), juce::PathStrokeType::curved,
                                              juce::PathStrokeType::rounded));
}
} // namespace gui
