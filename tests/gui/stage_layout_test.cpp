/*
 * Checks the stage-layout helpers on fixed inputs: reading and writing the anchor-to-slot map
 * string, building the visible waveform state from a Generation value tree, resolving sphere
 * positions and radii per layout, and splitting stage bounds into content and panel rectangles.
 * Each test calls the free functions directly with no renderer, so every expected number follows
 * from the inputs shown.
 */
#include "gui/center_stage_3d/stage_layout.h"

#include <gtest/gtest.h>

using namespace gui;
using namespace gui::center_stage_3d;

TEST (StageLayout, AnchorMapStringIsStrict)
{
    // One map is reused for every parse, so the equality check reads what the spaced second string
    // produced: spaces around entries are accepted. The rejected strings below are checked only by
    // their return value.
    std::array<int, 5> map {};
    EXPECT_TRUE (parseAnchorToSlotMap ("0,1,2,3,4", map));
    EXPECT_TRUE (parseAnchorToSlotMap (" 4, 3 ,2,1,0 ", map));
    EXPECT_EQ (map, (std::array<int, 5> { { 4, 3, 2, 1, 0 } }));
    // The rejected strings are an empty string, four entries, six entries, a duplicate, a plus
    // sign, a minus sign, a 5 outside 0..4, two numbers split by a space, and an empty entry. Each
    // is streamed into the failure message so a failing case names itself.
    for (const char* bad : { "", "0,1,2,3", "0,1,2,3,4,0", "0,1,1,3,4", "0,1,2,3,+4", "0,1,2,3,-4", "0,1,2,3,5", "0,1,2,3,4 4", "0,1,,3,4" })
        EXPECT_FALSE (parseAnchorToSlotMap (bad, map)) << bad;
    // The canonical slot-to-anchor map writes out in identity order.
    EXPECT_EQ (serializeAnchorToSlotMap (makeCanonicalSlotToAnchorMap()), "0,1,2,3,4");
}

TEST (StageLayout, VisibleStateFollowsTheGeneration)
{
    // The stored selectedIndex of 7 lies past the three samples; the state is expected to hold 2,
    // the last sample.
    juce::ValueTree generation ("Generation");
    generation.setProperty ("targetDir", "/tmp/gen", nullptr);
    generation.setProperty ("selectedIndex", 7, nullptr);
    for (int i = 0; i < 3; ++i)
        generation.appendChild (juce::ValueTree ("Sample"), nullptr);

    const auto state = buildVisibleWaveformState (generation);
    EXPECT_EQ (state.sampleCount, 3);
    EXPECT_EQ (state.selectedIndex, 2);
    EXPECT_TRUE (state.slots[2].present);
    EXPECT_FALSE (state.slots[3].present);
    // Slots past the sample count are absent and carry sampleIndex −1.
    EXPECT_EQ (state.slots[4].sampleIndex, -1);
    EXPECT_FALSE (state.hasAnchorToSlotMap);
    // Without a stored map, display position 2 shows slot 0, and position 5 lies past the five
    // positions, so it gives −1.
    EXPECT_EQ (slotAtDisplayPosition (state, 2), 0);
    EXPECT_EQ (slotAtDisplayPosition (state, 5), -1);

    // The copy differs only in selectedIndex, and the two still match. Changing targetDir breaks
    // the match.
    auto other = state;
    other.selectedIndex = 0;
    EXPECT_TRUE (visibleWaveformSlotsMatch (state, other));
    other.targetDir = "/tmp/else";
    EXPECT_FALSE (visibleWaveformSlotsMatch (state, other));

    generation.setProperty ("anchorToSlotMap", "4,3,2,1,0", nullptr);
    const auto mapped = buildVisibleWaveformState (generation);
    EXPECT_TRUE (mapped.hasAnchorToSlotMap);
    EXPECT_EQ (slotAtDisplayPosition (mapped, 0), 3); // anchor 1 shows slot 3

    // Both calls are expected to give 0, one of them with a negative argument.
    EXPECT_EQ (normalizeVisibleWaveformSelectionIndex (6, 9), 0);
    EXPECT_EQ (normalizeVisibleWaveformSelectionIndex (-3, 2), 0);
    // A default, invalid ValueTree gives zero samples rather than failing.
    EXPECT_EQ (buildVisibleWaveformState ({}).sampleCount, 0);
}

TEST (StageLayout, LayoutsResolveToSphereInstances)
{
    const auto canonical = makeCanonicalSlotToAnchorMap();
    // With slot 3 selected in the prompt view, its radius 1.305 is 1.45 times the 0.9 of an
    // unselected sphere.
    const auto prompt = resolveLayoutInstances (SphereViewLayout::PromptView, canonical, 3);
    EXPECT_FLOAT_EQ (prompt[3].radius, 1.305f);
    EXPECT_FLOAT_EQ (prompt[0].radius, 0.9f);
    EXPECT_FLOAT_EQ (prompt[1].x, 2.34f);

    // Selecting the centre sphere in the sculpt view moves nothing; only the radii change.
    const auto centred = resolveLayoutInstances (SphereViewLayout::SculptView, canonical, 0);
    for (size_t k = 0; k < 5; ++k)
    {
        EXPECT_FLOAT_EQ (centred[k].x, layoutAnchors (SphereViewLayout::SculptView)[k].x);
        EXPECT_FLOAT_EQ (centred[k].radius, k == 0 ? 1.71f : 0.6f);
    }

    // Selecting the top-right sphere brings it 42 % towards the middle; the others gather
    // towards the bottom-left one, the most opposite.
    const auto moved = resolveLayoutInstances (SphereViewLayout::SculptView, canonical, 1);
    // Traced: anchor 1 starts at (2.16, 2.16) and keeps 0.58 = 1 − 0.42 of its offset, so it ends
    // at about 1.2528 on each axis. Slot 4 stays at x −2.16. Slot 0 starts at the middle and moves
    // 0.42 of the way to −2.16.
    EXPECT_NEAR (moved[1].x, 2.16f * 0.58f, 1.0e-5f);
    EXPECT_NEAR (moved[1].y, 2.16f * 0.58f, 1.0e-5f);
    EXPECT_NEAR (moved[4].x, -2.16f, 1.0e-5f);
    EXPECT_NEAR (moved[0].x, 0.42f * -2.16f, 1.0e-5f);
    EXPECT_FLOAT_EQ (moved[1].radius, 1.71f);
}

TEST (StageLayout, ChildLayoutOfTheStage)
{
    const auto layout = makeStageChildLayout (makeStageBounds ({ 0, 0, 1055, 655 }));
    // The content drops 8 at the top and 41 at the bottom: 655 − 49 = 606, ending at y 614, which
    // the panel's position is measured from.
    EXPECT_EQ (layout.content, juce::Rectangle<int> (0, 8, 1055, 606));
    // Top 8, bottom 41, margin 16; the panel's 284 width and 320 height are the clamps' floors.
    EXPECT_EQ (layout.panel, juce::Rectangle<int> (22, 614 - 16 - 320, 284, 320));
    const auto small = makeStageChildLayout (makeStageBounds ({ 10, 20, 500, 300 }));
    // The 300-high stage loses 4 at the top and 34 at the bottom (300 − 38 = 262), not 8 and 41,
    // so the insets depend on the stage size.
    EXPECT_EQ (small.content, juce::Rectangle<int> (10, 24, 500, 262));
    EXPECT_EQ (small.panel.getHeight(), 246); // 262 - 2 x 8
    // Empty bounds give empty content rather than negative sizes.
    EXPECT_TRUE (makeStageChildLayout ({}).content.isEmpty());
}
