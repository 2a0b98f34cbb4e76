/*
 * Draws the switch as a capsule split into OFF and ON halves: the half naming the current state is
 * lit in accent with black text, and the other half stays inactive with dimmed text.
 */
#include "gui/widgets/toggle_switch.h"

#include "gui/drawing_helpers.h"

namespace gui
{
ToggleSwitch::ToggleSwitch (const juce::String& accessibleTitle) : juce::Button ({})
{
    setTitle (accessibleTitle);
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ToggleSwitch::paintButton (juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    // Empty bounds return before any path or clip is made.
    if (bounds.isEmpty())
        return;
    const bool on = getToggleState();

    juce::Path capsule;
    capsule.addRoundedRectangle (bounds, bounds.getHeight() * 0.5f);
    g.saveState();
    // Clipping to the capsule lets both halves be plain rectangles yet keep round ends;
    // restoreState at the end removes the clip.
    g.reduceClipRegion (capsule);

    auto left = bounds.withWidth (bounds.getWidth() * 0.5f);
    auto right = bounds.withTrimmedLeft (bounds.getWidth() * 0.5f);
    const auto inactive = UI::Components::ToggleSwitch::kInactiveBackground;
    // Off lights the left half, on lights the right half.
    g.setColour (on ? inactive : UI::kAccent);
    g.fillRect (left);
    g.setColour (on ? UI::kAccent : inactive);
    g.fillRect (right);

    g.setFont (drawing::makeFont (UI::Typography::Size::Body, *this));
    const auto dimmed = juce::Colours::white.withAlpha (0.5f);
    g.setColour (on ? dimmed : juce::Colours::black);
    g.drawText ("OFF", left, juce::Justification::centred, false);
    g.setColour (on ? juce::Colours::black : dimmed);
    g.drawText ("ON", right, juce::Justification::centred, false);
    g.restoreState();
}
} // namespace gui
