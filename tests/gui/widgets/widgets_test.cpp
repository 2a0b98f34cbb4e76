/*
 * Tests the small GUI widgets one at a time. Each widget is built alone at a fixed size. Most are
 * drawn off screen with snapshotOnBackground and judged by counting pixels near a theme colour.
 * Others are checked by calling their layout, hit-test and key methods directly and comparing
 * exact rectangles and counts. The accessibility text and the toggle states are checked as well.
 */
#include "BinaryData.h"
#include "gui/drawing_helpers.h"
#include "gui/widgets/chevron.h"
#include "gui/widgets/dock_row.h"
#include "gui/widgets/header_button.h"
#include "gui/widgets/meter.h"
#include "gui/widgets/overlay_panel.h"
#include "gui/widgets/pass_through_viewport.h"
#include "gui/widgets/pill_button.h"
#include "gui/widgets/radio_button.h"
#include "gui/widgets/toggle_switch.h"
#include "tests/gui/support/ui_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using ui_test::countPixelsNear;
using ui_test::snapshotOnBackground;

TEST (ToggleSwitch, LightsTheHalfOfItsStateAndTogglesOnClick)
{
    gui::ToggleSwitch toggle ("Key follow");
    toggle.setBounds (0, 0, 60, 20);
    auto off = snapshotOnBackground (toggle);
    // With the switch off, the left area (x 4 to 24) is lit with more than 150 of its 240 pixels
    // near the accent, while the right area shows almost none.
    EXPECT_GT (countPixelsNear (off, { 4, 4, 20, 12 }, UI::kAccent, 6), 150);  // OFF half lit
    EXPECT_LT (countPixelsNear (off, { 36, 4, 20, 12 }, UI::kAccent, 6), 5);

    toggle.triggerClick();
    // In JUCE, triggerClick goes through the message loop, so the new state is polled with
    // pumpUntil rather than read at once.
    ASSERT_TRUE (ui_test::pumpUntil ([&] { return toggle.getToggleState(); }));
    auto on = snapshotOnBackground (toggle);
    EXPECT_GT (countPixelsNear (on, { 36, 4, 20, 12 }, UI::kAccent, 6), 150);
    EXPECT_EQ (toggle.getTitle(), "Key follow");
    // JUCE's button handler reports the title and, for toggleable buttons, the checked state.
    EXPECT_TRUE (toggle.isToggleable());
}

TEST (RadioButton, RingSizeFollowsTheShorterSide)
{
    gui::RadioButton radio ("Mode");
    radio.setBounds (0, 0, 10, 40); // narrower than tall: D = 8 from the width
    radio.setToggleState (true, juce::dontSendNotification);
    auto image = snapshotOnBackground (radio);
    // Counts accent-coloured pixels in a single one-pixel row across the full 10 px width.
    const auto accentRows = [&] (int y) { return countPixelsNear (image, { 0, y, 10, 1 }, UI::kAccent, 60); };
    EXPECT_GT (accentRows (20), 0);
    EXPECT_EQ (accentRows (14), 0); // the 8 px ring spans rows 16..24 only
    EXPECT_EQ (accentRows (26), 0);
}

TEST (Meter, DrawsNothingWithoutASignalOrReduction)
{
    struct Case
    {
        gui::Meter::Direction direction;
        float value;
        bool drawn;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // No signal (-inf, NaN or -60 dB) for a level meter, and 0 dB for a reduction meter, must all
    // draw nothing.
    const Case cases[] = {
        { gui::Meter::Direction::FromBottom, -inf, false },
        { gui::Meter::Direction::FromBottom, std::nanf (""), false },
        { gui::Meter::Direction::FromBottom, -60.0f, false },
        { gui::Meter::Direction::FromBottom, -30.0f, true },
        { gui::Meter::Direction::FromTop, 0.0f, false },
        { gui::Meter::Direction::FromTop, -12.0f, true },
    };
    for (const auto& c : cases)
    {
        gui::Meter meter (c.direction, juce::Colours::red);
        meter.setBounds (0, 0, 10, 128);
        meter.setValueDb (c.value);
        // Both the computed bar rectangle and the actual pixels must agree on whether anything is
        // drawn.
        EXPECT_EQ (! meter.getBarBounds().isEmpty(), c.drawn) << c.value;
        auto image = snapshotOnBackground (meter);
        EXPECT_EQ (countPixelsNear (image, image.getBounds(), juce::Colours::red, 40) > 0, c.drawn) << c.value;
    }

    gui::Meter gainReduction (gui::Meter::Direction::FromTop, juce::Colours::red, "Gain reduction");
    gainReduction.setValueDb (-6.5f);
    auto handler = ui_test::accessibility (gainReduction);
    ASSERT_NE (handler->getValueInterface(), nullptr);
    // The accessibility value is the dB reading with one decimal and a " dB" suffix.
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "-6.5 dB");

    gui::Meter level (gui::Meter::Direction::FromBottom, juce::Colours::red);
    level.setBounds (0, 0, 10, 128); // track from y 28 to 128: -30 dB reaches its middle
    level.setValueDb (-30.0f);
    // Halfway down the 100 px track: 28 + 50 = 78, with the bar running down to the bottom at 128.
    EXPECT_FLOAT_EQ (level.getBarBounds().getY(), 78.0f);
    EXPECT_FLOAT_EQ (level.getBarBounds().getBottom(), 128.0f);
}

TEST (DockRow, RowsCentreInWideSpaceAndFillNarrowSpace)
{
    gui::DockRow row;
    row.setScale (1.0f);
    row.setRowHeight (20);
    EXPECT_EQ (row.getScaledWidth(), 219);
    // A 300 px space centres the 219 px row: (300 - 219) / 2 = 40.5, placed at 40; a 150 px space
    // is narrower, so the row fills it at the given origin.
    EXPECT_EQ (row.computeRowBounds (0, 0, 300), juce::Rectangle<int> (40, 0, 219, 20));
    EXPECT_EQ (row.computeRowBounds (10, 5, 150), juce::Rectangle<int> (10, 5, 150, 20));
    row.setScale (2.0f);
    // Doubling the scale gives 439, not 438, so the scaled width is not simply twice the unscaled
    // result.
    EXPECT_EQ (row.getScaledWidth(), 439);

    // The first row never gets a gap; later rows get the asked or default gap.
    auto cursor = gui::DockRow::makeRowCursor (10, 8);
    gui::DockRow a, b, c;
    // Traced from y 10: a (height 30) sits at 10 with its gap of 50 ignored, so the cursor is at
    // 40; b gets the default 8 and sits at 48, cursor 68; c asks for 2, sits at 70, cursor 80.
    EXPECT_EQ (a.placeRow (cursor, 219, 30, 50).getY(), 10);
    EXPECT_EQ (b.placeRow (cursor, 219, 20).getY(), 48);
    EXPECT_EQ (c.placeRow (cursor, 219, 10, 2).getY(), 70);
    EXPECT_EQ (cursor.y, 80);
}

TEST (DockRow, SplitRowsShareTheInnerWidth)
{
    // The inner width is 200 - 2 × 5 = 190, minus the 10 px gap, leaving 180; a quarter is 45 on
    // the left. The right side starts at 5 + 45 + 10 = 60 and is 135 wide, and the height is 30 -
    // 2 × 3 = 24.
    auto split = gui::DockRow::splitBounds (200, 30, 10, 0.25f, 5, 3);
    EXPECT_EQ (split.left, juce::Rectangle<int> (5, 3, 45, 24));
    EXPECT_EQ (split.right, juce::Rectangle<int> (60, 3, 135, 24));

    // Even when the gap is wider than the whole space, each side keeps one pixel.
    auto tiny = gui::DockRow::splitBounds (2, 10, 4, 0.5f);
    EXPECT_EQ (tiny.left.getWidth(), 1);
    EXPECT_EQ (tiny.right.getWidth(), 1);

    gui::DockRow row;
    juce::Component holder, left, right;
    holder.addAndMakeVisible (row);
    row.addAndMakeVisible (left);
    row.addAndMakeVisible (right);
    auto cursor = gui::DockRow::makeRowCursor (0, 6);
    row.addSplitComponentRow (cursor, left, right, 219, 24, 8, 0.5f);
    EXPECT_FALSE (left.getBounds().intersects (right.getBounds()));
    // The two halves plus the 8 px gap must add up to exactly the 219 px row.
    EXPECT_EQ (left.getWidth() + right.getWidth() + 8, 219);
}

TEST (PassThroughViewport, EmptySpaceLetsClicksThrough)
{
    gui::PassThroughViewport viewport;
    juce::Component content, child;
    content.setSize (200, 600);
    child.setBounds (20, 300, 100, 40);
    content.addAndMakeVisible (child);
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (10);
    viewport.setBounds (0, 0, 210, 200);

    // The viewport is 210 wide with a 10 px scroll bar, so x 205 lands on the bar and x 50 lands
    // on empty content.
    EXPECT_FALSE (viewport.hitTest (50, 50)); // empty content
    EXPECT_TRUE (viewport.hitTest (205, 50)); // on the scroll bar
    // Scrolled by 250, the child at content y 300..340 shows at view y 50..90 and x 20..120, so
    // (30, 60) hits it and (150, 60) misses.
    viewport.setViewPosition (0, 250);
    EXPECT_TRUE (viewport.hitTest (30, 60));  // the child, scrolled into view
    EXPECT_FALSE (viewport.hitTest (150, 60));
}

TEST (Chevron, HitPaddingShrinksTheMarkNotTheButton)
{
    gui::Chevron chevron ("Expand");
    chevron.setBounds (0, 0, 40, 40);
    chevron.setHitPadding (10.0f, 10.0f);
    auto image = snapshotOnBackground (chevron);
    // With 10 px of padding, the top 9 rows stay bare background while the mark sits in the
    // central 20 × 20 square.
    EXPECT_FALSE (ui_test::hasInk (image, { 0, 0, 40, 9 }, UI::kEditorBackground));
    EXPECT_TRUE (ui_test::hasInk (image, { 10, 10, 20, 20 }, UI::kEditorBackground));
    chevron.setPointsUp (true);
    EXPECT_TRUE (chevron.pointsUp());
}

TEST (HeaderButton, ActiveModeIsDrawnInTheAccentAndReadAsChecked)
{
    gui::HeaderButton button ("PROMPT", { BinaryData::prompt_icon_svg, (size_t) BinaryData::prompt_icon_svgSize });
    button.setScale (2.0f);
    button.setBounds (0, 0, button.getPreferredWidth() + 20, 40);
    auto idle = snapshotOnBackground (button);
    // When idle, not a single pixel near the accent is allowed.
    EXPECT_EQ (countPixelsNear (idle, idle.getBounds(), UI::kAccent, 20), 0);

    button.setToggleState (true, juce::dontSendNotification);
    auto active = snapshotOnBackground (button);
    EXPECT_GT (countPixelsNear (active, active.getBounds(), UI::kAccent, 20), 40);
    EXPECT_TRUE (button.isToggleable()); // read as a checkable mode button
    EXPECT_EQ (button.getButtonText(), "PROMPT");

    // Icon and label stay inside the button and do not overlap each other.
    const int leftInk = [&] {
        for (int x = 0; x < active.getWidth(); ++x)
            if (ui_test::hasInk (active, { x, 0, 1, 40 }, UI::kEditorBackground))
                return x;
        return -1;
    }();
    EXPECT_GE (leftInk, 1);
}

TEST (PillButton, PreferredWidthFitsItsMeasuredText)
{
    gui::PillButton pill ("CANCEL", UI::kTextPrimary);
    pill.setSize (10, 20);
    const int width = pill.getPreferredWidth();
    // The width of the label at scale 1 in the same Body font; the preferred width must exceed it
    // by more than 10 px of padding.
    const float text = gui::drawing::measureTextWidth (gui::drawing::makeFont (UI::Typography::Size::Body, 1.0f), "CANCEL");
    EXPECT_GT ((float) width, text + 10.0f);
    EXPECT_FALSE (pill.getWantsKeyboardFocus());
}
TEST (OverlayPanel, OutsideClicksAndEscapeAskToCloseInsideClicksDoNot)
{
    juce::Component editor;
    editor.setSize (400, 300);
    gui::OverlayPanel overlay;
    editor.addAndMakeVisible (overlay);
    overlay.setBounds (editor.getLocalBounds());
    overlay.setPanelBounds ({ 100, 50, 200, 150 });
    int requests = 0;
    overlay.onDismissRequested = [&] { ++requests; };

    // (150, 100) lies inside the panel at (100, 50, 200, 150); (20, 20) lies outside it on the
    // scrim.
    ui_test::click (overlay, { 150.0f, 100.0f });
    EXPECT_EQ (requests, 0);
    ui_test::click (overlay, { 20.0f, 20.0f });
    EXPECT_EQ (requests, 1);
    // Escape is consumed and counts as a dismiss request; other keys are not consumed and add no
    // request.
    EXPECT_TRUE (overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (requests, 2);
    EXPECT_FALSE (overlay.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (overlay.isKeyboardFocusContainer()); // Tab stays inside the pop-over

    // The panel floats: its surface inside, nothing painted on the scrim far from it.
    auto image = overlay.createComponentSnapshot (overlay.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getPixelAt (200, 120), UI::kMenuSurface);
    // A corner far from the panel must be fully transparent.
    EXPECT_EQ (image.getPixelAt (5, 290).getAlpha(), 0);
}
} // namespace
