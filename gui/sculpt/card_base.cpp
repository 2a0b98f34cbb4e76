/*
 * Draws the frame shared by the cards and works out the header layout inside it. paint fills a
 * rounded background and then calls paintCardContent, and paintOverChildren strokes the border
 * after the children so it stays on top of them. setScale stores the new scale and lays out and
 * repaints only when the stored value changes; r() rounds lengths by that scale. computeHeader
 * pads the content bounds and splits the top row into a toggle square and a title strip, leaving
 * the remaining height in rest.
 */
#include "gui/sculpt/card_base.h"

#include "gui/drawing_helpers.h"
#include "gui/style/scaling.h"

namespace gui
{
void CardBase::setScale (float s)
{
    if (! UI::Scaling::updateStoredScale (scale, s))
        return;
    resized();
    repaint();
}

juce::Rectangle<int> CardBase::getCardContentBounds() const
{
    // Insets by one pixel on each side, clamped to zero, so a tiny card gives an empty rectangle
    // instead of a negative size.
    return { 1, 1, juce::jmax (0, getWidth() - 2), juce::jmax (0, getHeight() - 2) };
}

void CardBase::drawCardHeading (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, float s)
{
    g.setColour (UI::kTextMuted);
    g.setFont (drawing::makeFont (UI::Typography::Size::Heading, s));
    g.drawFittedText (text, area, juce::Justification::centredLeft, 1, 1.0f);
}

void CardBase::paint (juce::Graphics& g)
{
    g.setColour (UI::Sculpt::Cards::kBackgroundColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.6133599f * scale);
    paintCardContent (g);
}

void CardBase::paintOverChildren (juce::Graphics& g)
{
    g.setColour (UI::Sculpt::Cards::kBorderColour);
    // The half-pixel offset and the radius reduced by 0.5 centre the 1 px stroke on the edge of
    // the filled shape.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, (float) getWidth() - 1.0f), juce::jmax (0.0f, (float) getHeight() - 1.0f),
                            juce::jmax (0.0f, 4.6133599f * scale - 0.5f), 1.0f);
}

CardBase::Header CardBase::computeHeader() const
{
    Header h;
    const auto c = getCardContentBounds();
    const int pad = r (8);
    h.inner = { c.getX() + pad, c.getY() + pad, juce::jmax (0, c.getWidth() - 2 * pad), juce::jmax (0, c.getHeight() - 2 * pad) };
    h.headerHeight = juce::jmin (h.inner.getHeight(), r (12));
    const int hx = c.getX() + r (6);
    // The header runs from r(6) inside the content edge to the inner right edge; at scale 1 with a
    // 200 px card, 182 + 8 - 6 gives 184.
    const int hw = juce::jmax (0, h.inner.getWidth() + pad - r (6));
    // At scale 1, r(13) is 13 and 13 * 0.92 rounds to a 12 px toggle; it is never smaller than 1.
    const int t = juce::jmax (1, juce::roundToInt ((float) juce::jmax (1, r (13)) * 0.92f));
    const int slot = juce::jmin (hw, t);
    // The toggle is centred in the header row; when the header is narrower than the toggle, the
    // negative half-difference shifts it left.
    h.toggle = { hx + (slot - t) / 2, h.inner.getY() + (h.headerHeight - t) / 2, t, t };
    const int gap = juce::jmin (hw - slot, r (4));
    h.title = { hx + slot + gap, h.inner.getY(), hw - slot - gap, h.headerHeight };
    h.rest = h.inner.getHeight() - h.headerHeight;
    return h;
}
} // namespace gui
