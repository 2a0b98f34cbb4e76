/*
 * Tests `PromptTags` alone on made-up option lists. Clicks toggle options under single- and
 * multi-select rules and fire one callback. Programmatic selection drops invalid indices and fires
 * none. Layout measures option text, wraps or keeps one row, and scales. Up and Down move a focus
 * that Return toggles, and the accessible value lists the selected names. A mouse click hits the
 * measured box and paints it in the accent colour.
 */
#include "gui/drawing_helpers.h"
#include "gui/prompt/prompt_tags.h"
#include "tests/gui/support/ui_test_support.h"

#include <gtest/gtest.h>

namespace
{
using gui::PromptTags;

std::vector<juce::String> options()
{
    return { "Explosive", "Soft", "Bouncy", "Rigid", "Basic" };
}

// Counts callback invocations. The lambda captures the `Counter`, so it must outlive any call.
struct Counter
{
    int calls = 0;
    std::function<void()> callback()
    {
        return [this] { ++calls; };
    }
};

TEST (PromptTags, ClicksFollowSingleAndMultiSelectRules)
{
    struct Case
    {
        bool multi;
        std::set<int> start;
        int clicked;
        std::set<int> expected;
        bool fires;
    };
    // Each case starts from `start`, clicks once, and expects the resulting selection and whether
    // the callback fired.
    const Case cases[] = {
        { true, { 1 }, 3, { 1, 3 }, true },  // multi: add
        { true, { 1, 3 }, 1, { 3 }, true },  // multi: remove
        { false, { 1 }, 1, {}, true },       // single: clicking the selection clears it
        { false, { 1 }, 4, { 4 }, true },    // single: another option replaces it
        { false, {}, 7, {}, false },         // outside the options: nothing
    };
    for (const auto& c : cases)
    {
        PromptTags tags ("DYNAMICS", options(), c.multi, PromptTags::WidthMode::Wrap);
        tags.setSelectedIndices (c.start);
        Counter counter;
        tags.onSelectionChanged = counter.callback();
        tags.clickOption (c.clicked);
        EXPECT_EQ (tags.getSelectedIndices(), c.expected) << c.clicked;
        EXPECT_EQ (counter.calls, c.fires ? 1 : 0) << c.clicked;
    }
}

TEST (PromptTags, ProgrammaticSelectionIsSanitisedAndSilent)
{
    // A single-select group keeps only the lowest of several indices. From {2, 0} it keeps 0.
    PromptTags single ("DECAY", { "Short", "Medium", "Long" }, false, PromptTags::WidthMode::Wrap);
    Counter counter;
    single.onSelectionChanged = counter.callback();
    single.setSelectedIndices ({ 2, 0 });
    EXPECT_EQ (single.getSelectedIndices(), std::set<int> { 0 });
    // An out-of-range index clears the selection, and `getSelectedIndex` then reports −1.
    single.setSelectedIndex (9);
    EXPECT_TRUE (single.getSelectedIndices().empty());
    EXPECT_EQ (single.getSelectedIndex(), -1);

    PromptTags multi ("TEXTURE", { "Clean", "Smooth", "Noisy", "Rough" }, true, PromptTags::WidthMode::Wrap);
    multi.onSelectionChanged = counter.callback();
    // −1 and 8 fall outside the four options and are dropped. 1 and 3 stay.
    multi.setSelectedIndices ({ -1, 1, 3, 8 });
    EXPECT_EQ (multi.getSelectedIndices(), (std::set<int> { 1, 3 }));
    EXPECT_EQ (counter.calls, 0);
}

TEST (PromptTags, LayoutMeasuresOptionsAndWraps)
{
    // With no options, the preferred height is 15. The one-row case below adds 9 + 11 to that.
    PromptTags empty ("EMPTY", {}, true, PromptTags::WidthMode::Wrap);
    EXPECT_EQ (empty.getPreferredHeightForWidth (200), 15);

    PromptTags tags ("DYNAMICS", options(), true, PromptTags::WidthMode::Wrap);
    tags.setBounds (tags.computeBounds (0, 0, 400));
    const auto& boxes = tags.getOptionBounds();
    ASSERT_EQ (boxes.size(), 5u);
    EXPECT_EQ (tags.getHeight(), 15 + 9 + 11); // one row at 400 px
    const auto font = gui::drawing::makeFont (UI::Typography::Size::Body, 1.0f);
    for (size_t i = 0; i < boxes.size(); ++i)
        EXPECT_GE ((float) boxes[i].getWidth(), gui::drawing::measureTextWidth (font, options()[i].toUpperCase())) << i;
    for (size_t i = 1; i < boxes.size(); ++i)
        EXPECT_EQ (boxes[i].getX(), boxes[i - 1].getRight() + 7);

    // Narrow: rows wrap; narrower than one option: it sits alone on its row, clipped to the width.
    tags.setBounds (tags.computeBounds (0, 0, 90));
    EXPECT_GT (tags.getHeight(), 15 + 9 + 11);
    for (const auto& box : tags.getOptionBounds())
        EXPECT_LE (box.getRight(), 90);
    // At 20 px no option fits, so each starts its own row at x = 0 and is cut to 20.
    tags.setBounds (tags.computeBounds (0, 0, 20));
    for (const auto& box : tags.getOptionBounds())
    {
        EXPECT_EQ (box.getX(), 0);
        EXPECT_LE (box.getWidth(), 20);
    }

    // Single row never wraps; doubling the scale doubles the height.
    PromptTags row ("DYNAMICS", options(), true, PromptTags::WidthMode::SingleRow);
    EXPECT_EQ (row.getPreferredHeightForWidth (40), 35);
    row.setScale (2.0f);
    EXPECT_EQ (row.getPreferredHeightForWidth (40), 70);
    // Two groups sharing a row use the taller of their two preferred heights.
    EXPECT_EQ (PromptTags::computeSharedRowHeightForWidths (row, 40, tags, 20), juce::jmax (70, tags.getPreferredHeightForWidth (20)));
}

TEST (PromptTags, KeyboardReachesAndTogglesOptions)
{
    PromptTags tags ("TEXTURE", { "Clean", "Smooth", "Noisy", "Rough" }, true, PromptTags::WidthMode::Wrap);
    EXPECT_TRUE (tags.getWantsKeyboardFocus()); // Tab reaches the group
    Counter counter;
    tags.onSelectionChanged = counter.callback();
    // Left, Right and Space belong to the keyboard table: they pass through untouched.
    for (auto code : { juce::KeyPress::leftKey, juce::KeyPress::rightKey, juce::KeyPress::spaceKey })
        EXPECT_FALSE (tags.keyPressed (juce::KeyPress (code)));
    EXPECT_TRUE (tags.getSelectedIndices().empty());
    // Two Down presses put the focus on index 2, and Return toggles it on.
    tags.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    tags.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    tags.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (tags.getSelectedIndices(), std::set<int> { 2 });
    // Up moves the focus to 1. Return adds it, and since this group is multi-select, 2 stays
    // selected.
    tags.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    tags.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (tags.getSelectedIndices(), (std::set<int> { 1, 2 }));
    EXPECT_EQ (counter.calls, 2);

    auto handler = ui_test::accessibility (tags);
    ASSERT_NE (handler->getValueInterface(), nullptr);
    // The accessible value joins the selected option names with ", " in index order.
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Smooth, Noisy");
    EXPECT_EQ (handler->getTitle(), "TEXTURE");
}

TEST (PromptTags, MouseClicksHitTheMeasuredOptionAndColourIt)
{
    PromptTags tags ("DYNAMICS", options(), true, PromptTags::WidthMode::Wrap);
    tags.setBounds (tags.computeBounds (0, 0, 300));
    const auto target = tags.getOptionBounds()[2];
    ui_test::click (tags, target.getCentre().toFloat());
    EXPECT_EQ (tags.getSelectedIndices(), std::set<int> { 2 });
    // The pointer moves to the far corner so only selection, not hover, colours the clicked box.
    ui_test::hover (tags, { 299.0f, 1.0f });
    auto image = ui_test::snapshotOnBackground (tags);
    // The selected box shows accent pixels, and unselected option 0 shows none.
    EXPECT_GT (ui_test::countPixelsNear (image, target, UI::kAccent, 30), 3);
    EXPECT_EQ (ui_test::countPixelsNear (image, tags.getOptionBounds()[0], UI::kAccent, 30), 0);
}
} // namespace
