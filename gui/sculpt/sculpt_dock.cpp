/*
 * Builds the SCULPT dock: four cards sit in three DockRow rows inside a content component scrolled
 * by a pass-through viewport. resized shares the viewport height among the rows. The sub-bass row
 * gets a fixed scaled height, the amplitude row 31% of what remains, and the split row the rest.
 * Rows shrink down to one pixel before the content starts to scroll. setScale pins a scale chosen
 * by an owner; otherwise each layout reads the editor's scale.
 */
#include "gui/sculpt/sculpt_dock.h"

#include "gui/drawing_helpers.h"
#include "processor/processor.h"

namespace gui
{
SculptDock::SculptDock (ThumpforgeProcessor& p)
    : processor (p), amplitudeCard (p), subBassCard (p), compressorCard (p), driveCard (p)
{
    setTitle ("Sculpt");
    // The dock itself ignores clicks, but its children still receive them.
    setInterceptsMouseClicks (false, true);
    setBufferedToImage (true);
    setWantsKeyboardFocus (false);
    content.setInterceptsMouseClicks (false, true);
    // false: the viewport does not take ownership, since content is a member of this dock.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (10);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, UI::kTextMuted.withAlpha (0.56f));
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::backgroundColourId, UI::kStrokeSoft.withAlpha (0.4f));
    addAndMakeVisible (viewport);
    amplitudeRow.addAndMakeVisible (amplitudeCard);
    subBassRow.addAndMakeVisible (subBassCard);
    splitRow.addAndMakeVisible (compressorCard);
    splitRow.addAndMakeVisible (driveCard);
    for (auto* row : { &amplitudeRow, &subBassRow, &splitRow })
        content.addAndMakeVisible (row);
}

// content is declared after viewport, so it is destroyed first; detaching here keeps the viewport
// from pointing at a destroyed component during its own teardown.
SculptDock::~SculptDock()
{
    viewport.setViewedComponent (nullptr, false);
}

void SculptDock::setScale (float s)
{
    scaleSetByOwner = true;
    // Relayout and repaint only when updateStoredScale reports a change.
    if (UI::Scaling::updateStoredScale (scale, s))
    {
        resized();
        repaint();
    }
}

void SculptDock::paint (juce::Graphics& g)
{
    drawing::drawDockBackground (g, getLocalBounds().toFloat());
}

void SculptDock::resized()
{
    // Without an owner's scale the dock follows the editor's interface scale.
    if (! scaleSetByOwner)
        scale = UI::Scaling::getScale (this);
    const float s = scale;
    auto r = [s] (float k) { return juce::roundToInt (k * s); };
    viewport.setBounds (getLocalBounds());
    for (auto* row : { &amplitudeRow, &subBassRow, &splitRow })
        row->setScale (s);
    amplitudeCard.setScale (s);
    subBassCard.setScale (s);
    compressorCard.setScale (s);
    driveCard.setScale (s);

    const int vh = juce::jmax (1, viewport.getHeight());
    // Scaled spacing: 8 plus two 7-unit gaps, the latter matching the r (7) gaps passed to the
    // rows below.
    const int fixed = r (8) + 2 * r (7);
    const int a = juce::jmax (1, vh - fixed);
    int h1 = juce::jmax (1, r (94));
    int h2 = juce::jmax (1, juce::roundToInt ((float) a * 0.31f));
    int h3 = juce::jmax (1, a - h1 - h2);
    // Excess appears only when the fixed sub-bass height plus the 31% share exceeds the space. It
    // is taken from h2 first, then h1, each kept at least 1. At scale 1 and vh 50: a = 28, h1 =
    // 94, h2 = 9, h3 = 1, excess 76; h2 drops to 1 and h1 to 26, summing to 28.
    int excess = h1 + h2 + h3 - a;
    if (excess > 0)
    {
        const int fromH2 = juce::jmin (excess, h2 - 1);
        h2 -= fromH2;
        excess -= fromH2;
        h1 -= juce::jmin (excess, h1 - 1);
    }
    // Content outgrows the viewport only when vh is below fixed plus three pixels, e.g. vh 10 at
    // scale 1 against 22 + 3 = 25; then the scroll bar's thickness is taken from the width.
    const int width = juce::jmax (1, viewport.getWidth() - (vh < fixed + h1 + h2 + h3 ? viewport.getScrollBarThickness() : 0));
    content.setBounds (0, 0, width, juce::jmax (vh, fixed + h1 + h2 + h3));

    auto cursor = DockRow::makeRowCursor (0, 0);
    amplitudeRow.addComponentRow (cursor, amplitudeCard, width, h2, 0, 0, -1);
    subBassRow.addComponentRow (cursor, subBassCard, width, h1, 0, 0, r (7));
    splitRow.addSplitComponentRow (cursor, compressorCard, driveCard, width, h3, r (7), 0.455f, 0, 0, r (7));
}

bool SculptDock::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! mods.isCommandDown() && ! mods.isCtrlDown())
        return false;
    const int code = key.getKeyCode();
    const bool z = code == 'z' || code == 'Z';
    // Shift+Z is tested before plain Z, since both match z. A false return, including when there
    // is nothing to undo or redo, leaves the key to other handlers.
    if (z && mods.isShiftDown())
        return processor.undoManager.redo();
    if (z)
        return processor.undoManager.undo();
    if (code == 'y' || code == 'Y')
        return processor.undoManager.redo();
    return false;
}
} // namespace gui
