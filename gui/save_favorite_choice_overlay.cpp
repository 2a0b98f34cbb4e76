/*
 * Builds a dialog box with two pill buttons that choose how a favourite is saved. The constructor
 * wires each pill to choose(), which hides the overlay and then runs the matching callback.
 * computeLayout sizes a box from the measured pill labels and places it around a fixed point of
 * the component. resized and paint both call computeLayout, so the panel bounds, the button bounds
 * and the drawn rounded box always agree. The scale is read from UI::Scaling on each call, so
 * nothing is cached between a scale change and the next layout.
 */
#include "gui/save_favorite_choice_overlay.h"

#include "gui/drawing_helpers.h"

namespace gui
{
SaveFavoriteChoiceOverlay::SaveFavoriteChoiceOverlay()
{
    // The component IDs give the overlay and each pill a fixed name that can be looked up.
    setComponentID ("save_favorite_choice");
    saveEditsButton.setComponentID ("save_edits");
    saveNewButton.setComponentID ("save_new_favorite");
    addAndMakeVisible (saveEditsButton);
    addAndMakeVisible (saveNewButton);
    saveEditsButton.onClick = [this] { choose (onSaveEdits); };
    saveNewButton.onClick = [this] { choose (onSaveNewFavorite); };
    onDismissRequested = [this] { setVisible (false); };
}

// Both pills go through here, so the two choices behave the same way; an empty callback still
// closes the overlay.
void SaveFavoriteChoiceOverlay::choose (const std::function<void()>& callback)
{
    // Copied first: the callback may replace or delete this overlay.
    auto call = callback;
    // The overlay is hidden before the call runs, so no member of this overlay is touched after a
    // callback that may delete it.
    setVisible (false);
    if (call)
        call();
}

SaveFavoriteChoiceOverlay::Layout SaveFavoriteChoiceOverlay::computeLayout() const
{
    const float s = UI::Scaling::getScale (this);
    // Each pill is its text, measured in the pill's own font, plus 16 px of padding.
    const auto font = drawing::makeFont (UI::Typography::Size::Body, s);
    // The widths are measured in the same body font at the same scale the pills are drawn with, so
    // each label fits its pill at any scale.
    const float a = drawing::measureTextWidth (font, saveEditsButton.getButtonText()) + 16.0f * s;
    const float b = drawing::measureTextWidth (font, saveNewButton.getButtonText()) + 16.0f * s;
    const float margin = 22.0f * s, gap = 10.0f * s, rowHeight = 26.0f * s;

    // At scale 1, with pill widths a = 80 and b = 140, the box is 22 + 80 + 10 + 140 + 22 = 274 px
    // wide and 22 + 26 + 22 = 70 px high.
    const float boxWidth = margin + a + gap + b + margin;
    const float boxHeight = margin + rowHeight + margin;
    // For a 400 by 300 component the box centres at (200, 186), below the middle of the height.
    const float centreX = (float) getWidth() * 0.5f, centreY = (float) getHeight() * 0.62f;
    const auto box = juce::Rectangle<float> (centreX - boxWidth * 0.5f, centreY - boxHeight * 0.5f, boxWidth, boxHeight);
    const auto inner = box.reduced (margin);

    Layout layout;
    layout.box = box.toNearestInt();
    // The inner row is a + gap + b wide. These clamps keep each pill inside the row and never
    // below zero width. The second pill starts one gap after the first and gets only what is left
    // of the row.
    const float firstWidth = juce::jmin (a, juce::jmax (0.0f, inner.getWidth()));
    layout.saveEdits = juce::Rectangle<float> (inner.getX(), inner.getY(), firstWidth, juce::jmin (rowHeight, inner.getHeight())).toNearestInt();
    const float secondX = inner.getX() + firstWidth + gap;
    const float secondWidth = juce::jmin (b, juce::jmax (0.0f, inner.getRight() - secondX));
    layout.saveNewFavorite = juce::Rectangle<float> (secondX, inner.getY(), secondWidth, juce::jmin (rowHeight, inner.getHeight())).toNearestInt();
    return layout;
}

void SaveFavoriteChoiceOverlay::resized()
{
    const auto layout = computeLayout();
    // The panel's scale and bounds come from the same layout that places the pills, so the panel
    // and its buttons stay aligned.
    setScale (UI::Scaling::getScale (this));
    setPanelBounds (layout.box);
    saveEditsButton.setBounds (layout.saveEdits);
    saveNewButton.setBounds (layout.saveNewFavorite);
}

void SaveFavoriteChoiceOverlay::paint (juce::Graphics& g)
{
    const float s = UI::Scaling::getScale (this);
    // The box is computed again here, not stored from resized, so paint uses the current size and
    // scale. An empty box draws nothing, not even its shadow.
    const auto box = computeLayout().box.toFloat();
    if (box.isEmpty())
        return;
    juce::Path shape;
    shape.addRoundedRectangle (box, 8.0f * s);
    // The shadow radius is at least 1 px. At scale 1 the radius is 21 and the shadow drops 18 px
    // (17.6 rounded).
    juce::DropShadow (juce::Colours::black.withAlpha (0.56f), juce::jmax (1, juce::roundToInt (21.0f * s)),
                      { 0, juce::roundToInt (17.6f * s) })
        .drawForPath (g, shape);
    g.setColour (UI::kMenuSurface);
    g.fillPath (shape);
}
} // namespace gui
