/*
 * Runs the prompt harness at three editor sizes and checks layout rules on real bounds. Controls
 * must be non-empty, inside the column and never overlap. The largest size must be the smallest
 * one doubled, within rounding. The genre chooser must cover the prompt rows and follow resizes,
 * and its parts must fit even for the longest sub-genre list. Snapshots are saved of the closed,
 * hovered and open states.
 */
#include "gui/prompt/genre_chooser.h"
#include "tests/gui/prompt/prompt_column.h"
#include "tests/gui/support/ui_test_support.h"

#include <gtest/gtest.h>

namespace
{
using ui_test::PromptColumnHarness;

struct EditorSize
{
    int width, height;
};
// The editor sizes are 844x524 and that size times 1.5 and times 2.
const EditorSize kSizes[] = { { 844, 524 }, { 1266, 786 }, { 1688, 1048 } };

// Gives names such as "844x524" for traces and snapshot names.
juce::String sizeName (const EditorSize& size)
{
    return juce::String (size.width) + "x" + juce::String (size.height);
}

// Fills the orb strip with five occupied slots and the third one selected, so snapshots show a
// populated strip.
void showSomeSamples (PromptColumnHarness& harness)
{
    gui::VisibleWaveformState state;
    state.targetDir = "/tmp/generation";
    state.sampleCount = 5;
    state.selectedIndex = 2;
    for (int i = 0; i < 5; ++i)
        state.slots[(size_t) i] = { i, true };
    harness.orbs.setVisibleWaveformState (state);
    harness.generate.setGenerationNavigationAvailability (true, false);
}

TEST (PromptLayout, ControlsNeverOverlapAndStayInTheirColumn)
{
    // Each size gets a fresh harness, so one size's layout cannot affect the next.
    for (const auto& size : kSizes)
    {
        SCOPED_TRACE (sizeName (size).toStdString());
        PromptColumnHarness harness;
        harness.setSize (size.width, size.height);
        const auto controls = harness.controlBounds();
        const auto column = harness.column.getBounds();
        for (size_t i = 0; i < controls.size(); ++i)
        {
            EXPECT_FALSE (controls[i].second.isEmpty()) << controls[i].first;
            // The column's bounds and `controlBounds` are both in harness coordinates, so
            // `contains` compares like with like.
            EXPECT_TRUE (column.contains (controls[i].second)) << controls[i].first << " " << controls[i].second.toString();
            // Starting j at i + 1 checks each pair once. The seven controls make 21 pairs.
            for (size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE (controls[i].second.intersects (controls[j].second))
                    << controls[i].first << " / " << controls[j].first;
        }
        // Every option of every tag group lies inside its group.
        for (auto* tags : { &harness.dynamics, &harness.texture, &harness.decay })
            for (const auto& option : tags->getOptionBounds())
                EXPECT_TRUE (tags->getLocalBounds().contains (option)) << tags->getTitleText();
    }
}

// The 3 px tolerance covers each scaled length being rounded on its own at both sizes.
TEST (PromptLayout, TheLargestEditorIsTheSmallestScaledByTwo)
{
    PromptColumnHarness small, large;
    small.setSize (844, 524);
    large.setSize (1688, 1048);
    const auto a = small.controlBounds(), b = large.controlBounds();
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        // Rounding each scaled length separately may move an edge by a pixel or two.
        EXPECT_NEAR (b[i].second.getX(), 2 * a[i].second.getX(), 3) << a[i].first;
        EXPECT_NEAR (b[i].second.getY(), 2 * a[i].second.getY(), 3) << a[i].first;
        EXPECT_NEAR (b[i].second.getWidth(), 2 * a[i].second.getWidth(), 3) << a[i].first;
        EXPECT_NEAR (b[i].second.getHeight(), 2 * a[i].second.getHeight(), 3) << a[i].first;
    }
}

TEST (PromptLayout, SnapshotsOfThePromptControls)
{
    for (const auto& size : kSizes)
    {
        PromptColumnHarness harness;
        harness.setSize (size.width, size.height);
        showSomeSamples (harness);
        harness.genreMenu.setSelectedStyleAndSubGenres ("Techno", juce::StringArray { "909", "Hypnotic" });
        const auto closed = harness.createComponentSnapshot (harness.getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (ui_test::saveSnapshot (closed, "prompt_controls_" + sizeName (size)));

        // Hover states: an unselected and a selected option, an orb.
        ui_test::hover (harness.dynamics, harness.dynamics.getOptionBounds()[3].getCentre().toFloat());
        ui_test::hover (harness.texture, harness.texture.getOptionBounds()[2].getCentre().toFloat());
        ui_test::hover (harness.orbs, harness.orbs.orbBounds (3).getCentre());
        // Confirms the hovers registered before the snapshot is taken.
        EXPECT_EQ (harness.dynamics.getHoveredIndex(), 3);
        EXPECT_EQ (harness.orbs.getHoveredPosition(), 3);
        const auto hovered = harness.createComponentSnapshot (harness.getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (ui_test::saveSnapshot (hovered, "prompt_controls_hover_" + sizeName (size)));

        // The chooser opens after the hover snapshot so that shot shows the closed card. Tile 4 is
        // hovered in the open shot.
        harness.genreMenu.showStyleMenu();
        ASSERT_TRUE (harness.genreMenu.isStyleMenuOpen());
        auto& grid = harness.genreMenu.getOpenChooser()->getContent().getGrid();
        ui_test::hover (grid, grid.getTileBounds (4).getCentre().toFloat());
        const auto open = harness.createComponentSnapshot (harness.getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (ui_test::saveSnapshot (open, "prompt_genre_chooser_" + sizeName (size)));
    }
}

TEST (PromptLayout, ChooserCoversThePromptRowsAndStaysOpenAcrossResizes)
{
    PromptColumnHarness harness;
    harness.setSize (844, 524);
    harness.genreMenu.showStyleMenu();
    auto* chooser = harness.genreMenu.getOpenChooser();
    ASSERT_NE (chooser, nullptr);

    // The panel bounds are in harness coordinates, and the chooser fills the whole harness. They
    // are mapped into the column to compare with the rows.
    const auto panelInColumn = [&] { return harness.column.getLocalArea (&harness, harness.genreMenu.getOpenChooser()->getPanelBounds()); };
    // The rows run from body to decay, so the union of those two rows spans all four.
    const auto rowsArea = [&]
    {
        auto area = harness.column.getLocalArea (&harness.content, harness.bodyRow.getBounds());
        return area.getUnion (harness.column.getLocalArea (&harness.content, harness.decayRow.getBounds()));
    };
    // Shrinking the rows by one pixel at top and bottom allows for rounding at the panel edges.
    EXPECT_TRUE (panelInColumn().contains (rowsArea().reduced (0, 1))) << panelInColumn().toString() << " vs " << rowsArea().toString();
    EXPECT_GE (panelInColumn().getY(), harness.column.getLocalArea (&harness.content, harness.headerRow.getBounds()).getY());
    EXPECT_LE (panelInColumn().getBottom(), harness.column.getHeight());

    // The window grows: the chooser stays open and follows the rows.
    harness.setSize (1688, 1048);
    ASSERT_TRUE (harness.genreMenu.isStyleMenuOpen());
    EXPECT_TRUE (panelInColumn().contains (rowsArea().reduced (0, 1))) << panelInColumn().toString() << " vs " << rowsArea().toString();
    // After the resize the chooser still covers the whole harness, not its old size.
    EXPECT_EQ (harness.genreMenu.getOpenChooser()->getBounds(), harness.getLocalBounds());

    // Its content fits inside the panel at the new scale.
    auto& content = harness.genreMenu.getOpenChooser()->getContent();
    // Checks each direct child of the chooser content against the content's own bounds at the new
    // scale.
    for (auto* child : content.getChildren())
        EXPECT_TRUE (content.getLocalBounds().contains (child->getBounds())) << child->getTitle();
}
TEST (PromptLayout, ChooserFitsTheLongestSubGenreListAtEverySize)
{
    for (const auto& size : kSizes)
    {
        SCOPED_TRACE (sizeName (size).toStdString());
        PromptColumnHarness harness;
        harness.setSize (size.width, size.height);
        // The style is chosen before opening, so the chooser opens with that style's sub-genre
        // tags.
        harness.genreMenu.setSelectedStyle ("Electronic"); // eighteen sub-genres
        harness.genreMenu.showStyleMenu();
        auto& content = harness.genreMenu.getOpenChooser()->getContent();
        ASSERT_NE (content.getSubGenreTags(), nullptr);
        const juce::Component* parts[] = { &content.getGrid(), content.getSubGenreTags(), &content.getConfirmButton() };
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_TRUE (content.getLocalBounds().contains (parts[i]->getBounds())) << i;
            for (size_t j = i + 1; j < 3; ++j)
                EXPECT_FALSE (parts[i]->getBounds().intersects (parts[j]->getBounds())) << i << "/" << j;
        }
        // Only the smallest size is saved, where the long list has the least room.
        if (size.width == 844)
        {
            EXPECT_TRUE (ui_test::saveSnapshot (harness.createComponentSnapshot (harness.getLocalBounds(), true, 1.0f),
                                                "prompt_genre_chooser_electronic_" + sizeName (size)));
        }
    }
}
} // namespace
