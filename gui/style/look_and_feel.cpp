/*
 * Gives the stock JUCE widgets the interface palette and font. The constructor first recolours the
 * dark scheme, then overrides individual colour ids for tooltips, menus, text editors, labels and
 * scroll bars. The tooltip methods measure and draw the same upper-cased text at one fixed height,
 * so the computed box fits what is painted.
 */
#include "gui/style/look_and_feel.h"

#include "gui/drawing_helpers.h"

#include <cmath>

namespace gui
{
namespace
{
// The tooltip text height is 9 × 1.4 = 12.6 px.
constexpr float kTooltipHeight = 9.0f * 1.4f;
constexpr float kTooltipPadding = 7.0f;
} // namespace

StyleLookAndFeel::StyleLookAndFeel()
{
    // Starts from the dark scheme, so any entry not set here keeps its stock dark value.
    auto scheme = getDarkColourScheme();
    scheme.setUIColour (ColourScheme::windowBackground, UI::kEditorBackground);
    scheme.setUIColour (ColourScheme::widgetBackground, UI::kCardSurface);
    scheme.setUIColour (ColourScheme::menuBackground, UI::kMenuSurface);
    scheme.setUIColour (ColourScheme::outline, UI::kStrokeStrong);
    scheme.setUIColour (ColourScheme::defaultText, UI::kTextPrimary);
    scheme.setUIColour (ColourScheme::defaultFill, UI::kAccent);
    scheme.setUIColour (ColourScheme::highlightedText, juce::Colours::black);
    scheme.setUIColour (ColourScheme::highlightedFill, UI::kAccent);
    scheme.setUIColour (ColourScheme::menuText, UI::kTextPrimary);
    setColourScheme (scheme);

    // Per-component colour ids take precedence over the scheme for these widgets.
    setColour (juce::TooltipWindow::backgroundColourId, UI::kMenuSurface);
    setColour (juce::TooltipWindow::textColourId, UI::kTextPrimary);
    setColour (juce::TooltipWindow::outlineColourId, UI::kStrokeSoft);
    setColour (juce::PopupMenu::backgroundColourId, UI::kMenuSurface);
    setColour (juce::PopupMenu::textColourId, UI::kTextPrimary);
    // A faint accent wash behind the highlighted row, with the row's text drawn in full accent.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, UI::kAccent.withAlpha (0.16f));
    setColour (juce::PopupMenu::highlightedTextColourId, UI::kAccent);
    setColour (juce::TextEditor::backgroundColourId, juce::Colours::black.withAlpha (0.35f));
    setColour (juce::TextEditor::textColourId, UI::kTextPrimary);
    setColour (juce::TextEditor::outlineColourId, UI::kStrokeSoft);
    setColour (juce::TextEditor::focusedOutlineColourId, UI::kAccent.withAlpha (0.7f));
    setColour (juce::TextEditor::highlightColourId, UI::kAccent.withAlpha (0.3f));
    setColour (juce::CaretComponent::caretColourId, UI::kAccent);
    setColour (juce::Label::textColourId, UI::kTextPrimary);
    setColour (juce::ScrollBar::thumbColourId, UI::kTextMuted.withAlpha (0.56f));
    setColour (juce::ScrollBar::trackColourId, UI::kStrokeSoft.withAlpha (0.4f));
}

juce::Typeface::Ptr StyleLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    juce::ignoreUnused (font);
    // The embedded typeface is used when it exists; otherwise the lookup falls back to the stock
    // behaviour.
    if (auto typeface = drawing::getInterfaceTypeface())
        return typeface;
    return LookAndFeel_V4::getTypefaceForFont (font);
}

void StyleLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto bounds = juce::Rectangle<int> (width, height).toFloat();
    // The rectangle is inset half a pixel so the one-pixel outline falls on pixel centres inside
    // the window.
    drawing::drawSurface (g, bounds.reduced (0.5f), 4.0f, UI::kMenuSurface, UI::kStrokeSoft, 1.0f);
    g.setColour (UI::kTextPrimary);
    g.setFont (drawing::makeFontWithHeight (kTooltipHeight));
    // Upper-cased here and again in getTooltipBounds, so the measured width matches the drawn
    // text.
    g.drawText (text.toUpperCase(), bounds.reduced (kTooltipPadding, 0.0f), juce::Justification::centred, true);
}

juce::Rectangle<int> StyleLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                         juce::Rectangle<int> parentArea)
{
    const auto font = drawing::makeFontWithHeight (kTooltipHeight);
    // The width is the text width plus 7 px on each side, rounded up. The height is 2 × 12.6 =
    // 25.2, which rounds up to 26.
    const int w = (int) std::ceil (drawing::measureTextWidth (font, tipText.toUpperCase()) + 2.0f * kTooltipPadding);
    const int h = (int) std::ceil (kTooltipHeight * 2.0f);
    // The tip opens away from the nearer edge. On the right half of the area it sits w + 12 px
    // left of the pointer, otherwise 24 px right. On the lower half it sits above, otherwise 6 px
    // below. The result is then kept within parentArea.
    const int x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24;
    const int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6;
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void StyleLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (UI::kMenuSurface);
    g.setColour (UI::kStrokeSoft);
    // A one-pixel soft stroke around the menu.
    g.drawRect (0, 0, width, height, 1);
}

juce::Font StyleLookAndFeel::getPopupMenuFont()
{
    return drawing::makeFontWithHeight (13.0f);
}
} // namespace gui
