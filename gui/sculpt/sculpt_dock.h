#pragma once

#include "gui/sculpt/amplitude_pitch_eq_card.h"
#include "gui/sculpt/effect_cards.h"
#include "gui/widgets/dock_row.h"
#include "gui/widgets/pass_through_viewport.h"

class ThumpforgeProcessor;

namespace gui
{
// SCULPT mode's scrollable column: the amplitude, pitch and EQ card, the sub-bass card, and
// the compressor and drive cards side by side. Ctrl+Z / Ctrl+Shift+Z undo and redo whole
// gestures on the processor's undo manager while focus is inside the dock.
class SculptDock : public juce::Component
{
public:
    explicit SculptDock (ThumpforgeProcessor& processor);
    ~SculptDock() override;

    void setScale (float scale);
    float getScale() const noexcept { return scale; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    AmplitudePitchEqCard& getAmplitudeCard() noexcept { return amplitudeCard; }
    SubBassCard& getSubBassCard() noexcept { return subBassCard; }
    CompressorCard& getCompressorCard() noexcept { return compressorCard; }
    DriveCard& getDriveCard() noexcept { return driveCard; }
    juce::Viewport& getViewport() noexcept { return viewport; }

private:
    ThumpforgeProcessor& processor;
    float scale = 1.0f;
    bool scaleSetByOwner = false;
    PassThroughViewport viewport;
    juce::Component content;
    DockRow amplitudeRow, subBassRow, splitRow;
    AmplitudePitchEqCard amplitudeCard;
    SubBassCard subBassCard;
    CompressorCard compressorCard;
    DriveCard driveCard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SculptDock)
};
} // namespace gui
