/*
 * Draws up to five sample orbs across the strip, one per display position, each as a thumbnail
 * image or a gradient-filled circle, and reports clicks as sample indices. The
 * VisibleWaveformState says which slot sits at each position, whether that slot holds a sample,
 * and which sample is selected. Every drawing, hit-testing and key method maps a position to its
 * slot through slotAtPosition. While generating, the orbs are dimmed, hover is cleared and clicks
 * are ignored. The strip never changes the selection itself; it calls onSampleClicked and shows
 * the result once a new state is set.
 */
#include "gui/prompt/sample_orb_strip.h"

#include "gui/style/colours.h"

namespace gui
{
namespace
{
bool statesEqual (const VisibleWaveformState& a, const VisibleWaveformState& b)
{
    // Compares only what drawing and hit testing use; slots are compared by presence and sample
    // index alone.
    if (a.targetDir != b.targetDir || a.selectedIndex != b.selectedIndex || a.sampleCount != b.sampleCount
        || a.hasAnchorToSlotMap != b.hasAnchorToSlotMap || a.anchorToSlotMap != b.anchorToSlotMap)
        return false;
    for (size_t i = 0; i < a.slots.size(); ++i)
        if (a.slots[i].present != b.slots[i].present || a.slots[i].sampleIndex != b.slots[i].sampleIndex)
            return false;
    return true;
}

class OrbStripValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit OrbStripValue (SampleOrbStrip& s) : strip (s) {}
    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override
    {
        const auto& state = strip.getVisibleWaveformState();
        if (state.sampleCount <= 0)
            return "no samples";
        // The index is shown one-based, so selectedIndex 2 of 5 samples reads "sample 3 of 5".
        return "sample " + juce::String (state.selectedIndex + 1) + " of " + juce::String (state.sampleCount);
    }
    void setValueAsString (const juce::String&) override {}

private:
    SampleOrbStrip& strip;
};
} // namespace

SampleOrbStrip::SampleOrbStrip()
{
    setOpaque (false);
    setWantsKeyboardFocus (true);
    setTitle ("Samples");
}

void SampleOrbStrip::setVisibleWaveformState (const VisibleWaveformState& state)
{
    // An unchanged state causes no repaint.
    if (statesEqual (state, visibleState))
        return;
    visibleState = state;
    repaint();
}

void SampleOrbStrip::setGenerating (bool isGenerating)
{
    if (generating == isGenerating)
        return;
    generating = isGenerating;
    // Hover is cleared when generation starts, because mouseMove reports no orb while generating.
    if (generating)
        hovered = -1;
    repaint();
}

void SampleOrbStrip::setSlotThumbnails (const std::array<juce::Image, 5>& images)
{
    // The images are indexed by slot, not by display position; paint looks them up through the
    // slot.
    thumbnails = images;
    repaint();
}

int SampleOrbStrip::slotAtPosition (int displayPosition) const
{
    return slotAtDisplayPosition (visibleState, displayPosition);
}

float SampleOrbStrip::orbFitScale() const
{
    // Fits a 32-unit orb into each fifth of the width and 36 units into the height, whichever is
    // tighter, never below 0.25. For example, width 200 and height 36 give min(40 / 32, 36 / 36) =
    // 1.0.
    return juce::jmax (0.25f, juce::jmin (((float) getWidth() / 5.0f) / 32.0f, (float) getHeight() / 36.0f));
}

bool SampleOrbStrip::isDrawable (int position) const
{
    const int slot = slotAtPosition (position);
    // A position is drawable only when it maps to a slot and that slot holds a sample.
    return slot >= 0 && visibleState.slots[(size_t) slot].present;
}

bool SampleOrbStrip::isSelectedPosition (int position) const
{
    const int slot = slotAtPosition (position);
    // Selection is found by matching the slot's sample index against the state's selectedIndex.
    return slot >= 0 && visibleState.slots[(size_t) slot].present
           && visibleState.slots[(size_t) slot].sampleIndex == visibleState.selectedIndex;
}

juce::Rectangle<float> SampleOrbStrip::orbBounds (int position) const
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float f = orbFitScale();
    // A selected orb is 32 units across, any other 27, centred in its fifth. At width 200,
    // position 2 is centred at x = 40 * 2.5 = 100.
    const float d = (isSelectedPosition (position) ? 32.0f : 27.0f) * f;
    const juce::Point<float> centre (W / 5.0f * ((float) position + 0.5f), H * 0.5f);
    return juce::Rectangle<float> (d, d).withCentre (centre);
}

int SampleOrbStrip::orbIndexAt (juce::Point<float> point) const
{
    // Hit areas extend three scaled units beyond each orb, which makes small orbs easier to click.
    const float grow = 3.0f * orbFitScale();
    for (int position = 0; position < 5; ++position)
        if (isDrawable (position) && orbBounds (position).expanded (grow).contains (point))
            return position;
    return -1;
}

void SampleOrbStrip::paint (juce::Graphics& g)
{
    for (int position = 0; position < 5; ++position)
    {
        if (! isDrawable (position))
            continue;
        const int slot = slotAtPosition (position);
        const bool selected = isSelectedPosition (position);
        const bool isHovered = hovered == position;
        const auto orb = orbBounds (position);
        const auto& thumbnail = thumbnails[(size_t) slot];

        if (thumbnail.isValid())
        {
            // The image is sized so the orb covers 82% of it, capped at the strip's height; a
            // 32-unit orb asks for 39, so a 36-high strip gives 36.
            const float side = juce::jmin ((float) getHeight(), orb.getWidth() / 0.82f);
            const auto box = juce::Rectangle<float> (side, side).withCentre (orb.getCentre());
            // The stage's picture averaged down to the pixels it covers here, drawn about 1:1.
            const int pixels = juce::jmax (1, juce::roundToInt (side * g.getInternalContext().getPhysicalPixelScaleFactor()));
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            // Thumbnails show at 0.4 opacity while generating, full when hovered or selected, and
            // 0.72 otherwise.
            g.setOpacity (generating ? 0.4f : (isHovered || selected ? 1.0f : 0.72f));
            g.drawImage (scaledThumbnails.get (thumbnail, pixels, pixels), box, juce::RectanglePlacement::centred);
            g.setOpacity (1.0f);
            // A valid thumbnail replaces the gradient orb for that position.
            continue;
        }

        const float r = orb.getWidth() * 0.5f;
        const auto c = orb.getCentre();
        auto highlight = selected ? UI::Prompt::SampleOrbs::kSelectedOrbHighlight : UI::Prompt::SampleOrbs::kOrbHighlight;
        auto edge = selected ? UI::Prompt::SampleOrbs::kSelectedOrbEdge : UI::Prompt::SampleOrbs::kOrbEdge;
        // Hover brightens only unselected orbs; a selected orb keeps its colours.
        if (isHovered && ! selected)
        {
            highlight = highlight.brighter (0.18f);
            edge = edge.brighter (0.18f);
        }
        // A radial gradient from the highlight, up and left of centre, to the edge colour at the
        // lower right.
        juce::ColourGradient gradient (highlight, c.x - 0.35f * r, c.y - 0.45f * r, edge, c.x + r, c.y + r, true);
        g.setGradientFill (gradient);
        g.setOpacity (generating ? 0.4f : 1.0f);
        g.fillEllipse (orb);
        g.setOpacity (1.0f);
    }

    if (hasKeyboardFocus (false))
    {
        // Keyboard focus: a hairline ring around the selected orb.
        for (int position = 0; position < 5; ++position)
            if (isSelectedPosition (position))
            {
                g.setColour (UI::kAccent.withAlpha (0.8f));
                // The ring sits two scaled units outside the orb, with a line at least one pixel
                // wide.
                g.drawEllipse (orbBounds (position).expanded (2.0f * orbFitScale()), juce::jmax (1.0f, orbFitScale()));
            }
    }
}

void SampleOrbStrip::setHovered (int position)
{
    if (hovered == position)
        return;
    hovered = position;
    setMouseCursor (position >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void SampleOrbStrip::mouseMove (const juce::MouseEvent& e)
{
    // No orb is hovered while generating.
    setHovered (generating ? -1 : orbIndexAt (e.position));
}

void SampleOrbStrip::mouseExit (const juce::MouseEvent&)
{
    setHovered (-1);
}

void SampleOrbStrip::mouseUp (const juce::MouseEvent& e)
{
    // Only a click, not a drag, counts; a miss gives -1, which clickOrb ignores.
    if (e.mouseWasClicked())
        clickOrb (orbIndexAt (e.position));
}

void SampleOrbStrip::clickOrb (int position)
{
    if (generating || position < 0 || ! isDrawable (position))
        return;
    const int slot = slotAtPosition (position);
    const int sampleIndex = visibleState.slots[(size_t) slot].sampleIndex;
    // A slot carrying a negative sample index is not reported.
    if (sampleIndex >= 0 && onSampleClicked)
        onSampleClicked (sampleIndex);
}

bool SampleOrbStrip::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    // Only Left and Right are handled; other keys pass on.
    if (code != juce::KeyPress::leftKey && code != juce::KeyPress::rightKey)
        return false;
    // With nothing selected, current stays -1, so Right starts its search at position 0 and Left
    // finds nothing.
    int current = -1;
    for (int position = 0; position < 5; ++position)
        if (isSelectedPosition (position))
            current = position;
    const int step = code == juce::KeyPress::rightKey ? 1 : -1;
    // Skips empty positions. From position 1 moving right with 2 and 3 empty, for example, it
    // clicks position 4.
    for (int position = current + step; position >= 0 && position < 5; position += step)
        if (isDrawable (position))
        {
            clickOrb (position);
            return true;
        }
    // The arrow is consumed even when no drawable orb lies further on, for example at either end.
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> SampleOrbStrip::createAccessibilityHandler()
{
    // Announced as a group with no actions; its value is the read-only "sample n of m" text.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group, juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<OrbStripValue> (*this) });
}
} // namespace gui
