#pragma once

#include "gui/center_stage_3d/bgfx_renderer.h"
#include "gui/center_stage_3d/stage_layout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace gui
{
// Five orbs, one per stage slot in display order; the selected sample's orb is larger.
// Each orb shows the stage's thumbnail of its sphere when one is available.
// Keyboard: Left/Right select the neighbouring orb's sample.
class SampleOrbStrip : public juce::Component
{
public:
    SampleOrbStrip();

    void setVisibleWaveformState (const VisibleWaveformState& state);
    const VisibleWaveformState& getVisibleWaveformState() const noexcept { return visibleState; }
    void setGenerating (bool isGenerating);
    void setSlotThumbnails (const std::array<juce::Image, 5>& images);

    int slotAtPosition (int displayPosition) const;
    float orbFitScale() const;
    juce::Rectangle<float> orbBounds (int displayPosition) const;
    int orbIndexAt (juce::Point<float> point) const;
    int getHoveredPosition() const noexcept { return hovered; }

    // Clicks the orb at a display position as the mouse would.
    void clickOrb (int displayPosition);

    std::function<void (int sampleIndex)> onSampleClicked;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    bool isDrawable (int displayPosition) const;
    bool isSelectedPosition (int displayPosition) const;
    void setHovered (int position);

    VisibleWaveformState visibleState;
    std::array<juce::Image, 5> thumbnails;
    center_stage_3d::ScaledSnapshotCache scaledThumbnails;
    int hovered = -1;
    bool generating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleOrbStrip)
};
} // namespace gui
