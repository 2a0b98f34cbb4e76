/*
 * Fills its bounds with an optional scrim and draws a rounded, shadowed panel at a rectangle set
 * by the owner. It calls onDismissRequested on Escape or on a click outside the panel. A bounds or
 * scale change calls panelBoundsChanged, so layout inside can follow getContentArea. Being a
 * keyboard focus container keeps focus traversal within its children.
 */
#include "gui/widgets/overlay_panel.h"

#include "gui/style/colours.h"
#include "gui/style/scaling.h"

namespace gui
{
OverlayPanel::OverlayPanel() : surface (UI::kMenuSurface)
{
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
}

void OverlayPanel::setPanelBounds (juce::Rectangle<int> newPanel)
{
    panel = newPanel;
    panelBoundsChanged();
    repaint();
}

void OverlayPanel::setScale (float newScale)
{
    // Layout and repaint happen only when the scale really changed.
    if (UI::Scaling::updateStoredScale (scale, newScale))
    {
        panelBoundsChanged();
        repaint();
    }
}

void OverlayPanel::setScrimColour (juce::Colour colour)
{
    scrim = colour;
    repaint();
}

void OverlayPanel::setSurfaceColour (juce::Colour colour)
{
    surface = colour;
    repaint();
}

int OverlayPanel::getBorderSize() const noexcept
{
    // The border is 8 scaled pixels, never below 5: scale 0.5 would give 4, so 5 is used.
    return juce::jmax (5, juce::roundToInt (8.0f * scale));
}

juce::Rectangle<int> OverlayPanel::getContentArea() const
{
    const int border = getBorderSize();
    // Width and height never drop below 1, even for a panel narrower than two borders.
    return { panel.getX() + border, panel.getY() + border, juce::jmax (1, panel.getWidth() - 2 * border),
             juce::jmax (1, panel.getHeight() - 2 * border) };
}

void OverlayPanel::paint (juce::Graphics& g)
{
    // A transparent scrim is not filled at all.
    if (! scrim.isTransparent())
    {
        g.setColour (scrim);
        g.fillAll();
    }
    if (panel.isEmpty())
        return;
    const float corner = 8.0f * scale;
    juce::Path shape;
    shape.addRoundedRectangle (panel.toFloat(), corner);
    // A tight shadow is drawn first, then the wide one; both sit under the surface fill, so only
    // the parts outside the panel show.
    juce::DropShadow (juce::Colours::black.withAlpha (0.31f), juce::jmax (1, juce::roundToInt (2.3f * scale)),
                      { 0, juce::roundToInt (1.58f * scale) })
        .drawForPath (g, shape);
    // A second, wider and fainter shadow lifts the panel off the busy stage behind it.
    juce::DropShadow (juce::Colours::black.withAlpha (0.35f), juce::jmax (1, juce::roundToInt (18.0f * scale)),
                      { 0, juce::roundToInt (6.0f * scale) })
        .drawForPath (g, shape);
    g.setColour (surface);
    g.fillPath (shape);
    g.setColour (UI::kStrokeSoft);
    g.strokePath (shape, juce::PathStrokeType (1.0f));
}

void OverlayPanel::mouseDown (const juce::MouseEvent& e)
{
    // Clicks inside the panel are ignored here.
    if (! panel.contains (e.getPosition()) && onDismissRequested)
        onDismissRequested();
}

bool OverlayPanel::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        if (onDismissRequested)
            onDismissRequested();
        // Escape is consumed even when there is no callback; every other key returns false.
        return true;
    }
    return false;
}
} // namespace gui
