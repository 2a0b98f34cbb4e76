/*
 * Draws a mode button as an icon followed by its label, with the pair centred as one group across
 * the button. The icon is built once from the raw resource bytes. Each paint recolours a copy of
 * its white ink to the state colour: accent when toggled on, primary when hovered, muted
 * otherwise. getPreferredWidth and paintButton use the same measure: an icon side of 0.78 of the
 * label's ink height, then a gap of 4 scaled pixels, then the label.
 */
#include "gui/widgets/header_button.h"

#include "gui/drawing_helpers.h"

#include <cmath>

namespace gui
{
HeaderButton::HeaderButton (const juce::String& label, IconResource resource)
    : juce::Button (label), icon (drawing::createDrawable (resource.data, resource.size))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Reported as checkable so that assistive tools read which mode is active.
    setToggleable (true);
}

void HeaderButton::setScale (float newScale)
{
    // Repaints only when updateStoredScale reports that the stored scale changed.
    if (UI::Scaling::updateStoredScale (scale, newScale))
        repaint();
}

void HeaderButton::setNudge (float groupXOffset, float iconXOffset, float iconGrowth)
{
    groupX = groupXOffset;
    iconX = iconXOffset;
    growth = iconGrowth;
    // The nudges are read only in paint, so a repaint is needed; getPreferredWidth ignores them.
    repaint();
}

int HeaderButton::getPreferredWidth() const
{
    const auto font = drawing::makeFont (UI::Typography::Size::Heading, scale);
    const auto text = drawing::glyphBounds (font, getButtonText());
    // The icon side follows the label's ink height; jmax keeps it at least 0.78 even for an empty
    // label.
    const float i = juce::jmax (1.0f, text.getHeight()) * 0.78f;
    // Example at scale 1 with ink 50 wide and 10 high: 50 + 4 + 7.8 + 2 = 63.8, rounded up to 64;
    // the extra 2 leaves slack for the text box drawn in paint.
    return (int) std::ceil (juce::jmax (1.0f, text.getWidth()) + 4.0f * scale + i + 2.0f);
}

void HeaderButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool)
{
    const float s = scale;
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto colour = getToggleState() ? UI::kAccent : (isMouseOverButton ? UI::kTextPrimary : UI::kTextMuted);
    const auto font = drawing::makeFont (UI::Typography::Size::Heading, s);
    const auto label = getButtonText();

    const auto textBox = drawing::glyphBounds (font, label);
    const float tw = juce::jmax (1.0f, textBox.getWidth());
    const float i = juce::jmax (1.0f, textBox.getHeight()) * 0.78f;
    const float groupWidth = tw + 4.0f * s + i;
    // Left edge of the icon-and-label group: centred in the width, then shifted by the groupX
    // nudge.
    const float gl = (w - groupWidth) * 0.5f + groupX;

    // Vertical centre of the capitals as drawText will place them.
    const float baseline = (h - font.getHeight()) * 0.5f + font.getAscent();
    // The glyph box is measured from the baseline, so adding its centre to the baseline gives the
    // ink's vertical centre.
    const float c = baseline + textBox.getCentreY();

    if (icon != nullptr)
    {
        // If no recoloured copy is returned, the label is drawn alone.
        if (auto tinted = drawing::recolouredCopy (*icon, juce::Colours::white, colour))
        {
            const float side = i + growth;
            // growth enlarges the box by the same amount on every side around the same centre,
            // which sits half a scaled pixel above the ink centre.
            const juce::Rectangle<float> box (gl + iconX - growth * 0.5f, c - 0.5f * s - i * 0.5f - growth * 0.5f, side, side);
            tinted->drawWithin (g, box, juce::RectanglePlacement::centred, 1.0f);
        }
    }

    g.setColour (colour);
    g.setFont (font);
    // Place the ink (not the advance box) after the icon: shift back by the first glyph's bearing.
    const float textLeft = gl + i + 4.0f * s - textBox.getX();
    // The box is the measured advance plus 2, so the label is neither clipped nor elided.
    g.drawText (label, juce::Rectangle<float> (textLeft, 0.0f, drawing::measureTextWidth (font, label) + 2.0f, h),
                juce::Justification::centredLeft, false);
}
} // namespace gui
