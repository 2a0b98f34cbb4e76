#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <array>

namespace gui
{
// Which samples of the active generation occupy the stage's five slots.
struct VisibleWaveformState
{
    struct Slot
    {
        int sampleIndex = -1;
        bool present = false;
    };

    juce::String targetDir;
    std::array<Slot, 5> slots {};
    int selectedIndex = 0;
    int sampleCount = 0;
    std::array<int, 5> anchorToSlotMap { { 0, 1, 2, 3, 4 } };
    bool hasAnchorToSlotMap = false;
};

// The anchor shown at each position of a left-to-right strip: the centre sits in the middle.
inline constexpr std::array<int, 5> kAnchorDisplayOrder { { 1, 2, 0, 3, 4 } };

std::array<int, 5> makeCanonicalSlotToAnchorMap();
VisibleWaveformState buildVisibleWaveformState (const juce::ValueTree& generationNode);
bool parseAnchorToSlotMap (const juce::String& text, std::array<int, 5>& map);
juce::String serializeAnchorToSlotMap (const std::array<int, 5>& map);
int normalizeVisibleWaveformSelectionIndex (int index, int count);
bool visibleWaveformSlotsMatch (const VisibleWaveformState& a, const VisibleWaveformState& b);
int slotAtDisplayPosition (const VisibleWaveformState& state, int position);

namespace center_stage_3d
{
struct SphereInstance
{
    float x = 0.0f, y = 0.0f, z = 0.0f, radius = 1.0f;
};

enum class SphereViewLayout
{
    PromptView = 0,
    SculptView = 1
};

// The five anchors of a layout, {x, y, z, radius} in stage units.
const std::array<SphereInstance, 5>& layoutAnchors (SphereViewLayout layout);
std::array<SphereInstance, 5> resolveLayoutInstances (SphereViewLayout layout, const std::array<int, 5>& anchorToSlotMap,
                                                      int selectedSlot);

struct StageChildLayout
{
    juce::Rectangle<int> content;
    juce::Rectangle<int> panel;
};

juce::Rectangle<float> makeStageBounds (juce::Rectangle<int> bounds);
StageChildLayout makeStageChildLayout (juce::Rectangle<float> bounds);
} // namespace center_stage_3d
} // namespace gui
