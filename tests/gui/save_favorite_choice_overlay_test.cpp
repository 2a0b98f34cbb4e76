/*
 * Tests the save-favourite choice overlay inside an 800×500 root. The fixture adds it as a child
 * filling the root and counts calls to its two choice callbacks. The tests check that
 * computeLayout sizes each pill to its measured label plus padding at scales 1 and 2 and places
 * the box, that pressing a pill hides the overlay before reporting the choice, and that a press
 * outside the box or Escape hides it with no choice. Two free tests check text contrast for the
 * pills and menus, and that the small menus leave no white corner whether or not their window can
 * be transparent.
 */
#include "gui/save_favorite_choice_overlay.h"
#include "gui/drawing_helpers.h"
#include "gui/widgets/tile_menu_look.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

using gui::SaveFavoriteChoiceOverlay;

namespace
{
struct ChoiceFixture : ::testing::Test
{
    juce::Component root;
    SaveFavoriteChoiceOverlay overlay;
    int edits = 0, newFavorites = 0;

    void SetUp() override
    {
        root.setSize (800, 500);
        root.setVisible (true);
        // Added hidden, then shown only after bounds and callbacks are in place.
        root.addChildComponent (overlay);
        overlay.setBounds (root.getLocalBounds());
        overlay.onSaveEdits = [this] { ++edits; };
        overlay.onSaveNewFavorite = [this] { ++newFavorites; };
        overlay.setVisible (true);
    }
};
} // namespace

TEST_F (ChoiceFixture, PillsAreAsWideAsTheirMeasuredTextAndTheBoxHoldsThem)
{
    for (const float scale : { 1.0f, 2.0f })
    {
        UI::Scaling::setScale (root, scale);
        // Called after the scale changes so the buttons take their bounds at that scale before
        // being compared.
        overlay.resized();
        const auto layout = overlay.computeLayout();
        const auto font = gui::drawing::makeFont (UI::Typography::Size::Body, scale);
        // Each pill is its label's width plus 16 px of padding, both scaled: at scale 2, a 100 px
        // label gives a 132 px pill.
        const float a = gui::drawing::measureTextWidth (font, "SAVE EDITS") + 16.0f * scale;
        const float b = gui::drawing::measureTextWidth (font, "SAVE NEW FAVORITE") + 16.0f * scale;

        EXPECT_NEAR (layout.saveEdits.getWidth(), a, 1.0f) << scale;
        EXPECT_NEAR (layout.saveNewFavorite.getWidth(), b, 1.0f) << scale;
        // The box is the two pills plus two 22 px margins and a 10 px gap, all scaled, and 70 px
        // high. It is centred across the root and its middle sits at 62% of the height, 310 of
        // 500.
        EXPECT_NEAR (layout.box.getWidth(), (22 + 10 + 22) * scale + a + b, 1.0f) << scale;
        EXPECT_NEAR (layout.box.getHeight(), 70.0f * scale, 1.0f) << scale;
        EXPECT_NEAR (layout.box.getCentreX(), 400, 1) << scale;
        EXPECT_NEAR (layout.box.getCentreY(), 0.62 * 500, 1) << scale;
        EXPECT_NEAR (layout.saveNewFavorite.getX() - layout.saveEdits.getRight(), 10.0f * scale, 1.0f) << scale;
        // The text fits its pill with the padding to spare.
        EXPECT_GT ((float) layout.saveNewFavorite.getWidth(), gui::drawing::measureTextWidth (font, "SAVE NEW FAVORITE") + 12.0f * scale);
        EXPECT_TRUE (layout.box.contains (layout.saveNewFavorite)) << scale;
        // The real button must sit exactly where computeLayout puts it.
        EXPECT_EQ (overlay.getSaveNewFavoriteButton().getBounds(), layout.saveNewFavorite);
    }
}

TEST_F (ChoiceFixture, EachChoiceClosesTheBoxThenReportsItself)
{
    // Starts true, so the check below also fails if the callback never runs.
    bool visibleDuringCallback = true;
    overlay.onSaveEdits = [&] {
        ++edits;
        visibleDuringCallback = overlay.isVisible();
    };
    const auto layout = overlay.computeLayout();
    ui_test::pressAt (root, layout.saveEdits.getCentre());
    EXPECT_EQ (edits, 1);
    EXPECT_FALSE (visibleDuringCallback);
    EXPECT_FALSE (overlay.isVisible());

    // The earlier layout still holds because the overlay's bounds have not changed.
    overlay.setVisible (true);
    ui_test::pressAt (root, layout.saveNewFavorite.getCentre());
    EXPECT_EQ (newFavorites, 1);
    EXPECT_EQ (edits, 1);
    EXPECT_FALSE (overlay.isVisible());
}

TEST_F (ChoiceFixture, PressOutsideTheBoxOrEscapeCancelsWithoutAChoice)
{
    const auto box = overlay.computeLayout().box;
    ui_test::pressAt (root, { box.getX() + 3, box.getBottom() - 3 }); // inside the box, on no pill
    EXPECT_TRUE (overlay.isVisible());

    // Two pixels left of the box, level with its centre, lies outside it and cancels.
    ui_test::pressAt (root, { box.getX() - 2, box.getCentreY() });
    EXPECT_FALSE (overlay.isVisible());

    overlay.setVisible (true);
    // Escape is consumed and hides the overlay; none of the three cancels fired a callback.
    EXPECT_TRUE (overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (edits + newFavorites, 0);
}

// Text reads at 4.5:1 or better on what it is drawn over: the choice pills on the box, the
// small menus' items on the menu and on its highlight, and the main menus.
TEST (TextContrast, ChoiceButtonsAndMenusReadAtFourAndAHalfToOne)
{
    using gui::drawing::contrastRatio;
    gui::SaveFavoriteChoiceOverlay overlay;
    // Casting to a reference throws std::bad_cast if a button is not a PillButton, which fails the
    // test.
    auto& edits = dynamic_cast<gui::PillButton&> (overlay.getSaveEditsButton());
    auto& saveNew = dynamic_cast<gui::PillButton&> (overlay.getSaveNewFavoriteButton());
    struct Case
    {
        const char* what;
        juce::Colour text, ground;
    } cases[] = {
        { "SAVE EDITS", edits.getTextColour(), UI::kMenuSurface.overlaidWith (gui::PillButton::fillColour (false, false)) },
        { "SAVE EDITS, hovered", edits.getTextColour(), UI::kMenuSurface.overlaidWith (gui::PillButton::fillColour (true, false)) },
        { "SAVE EDITS, pressed", edits.getTextColour(), UI::kMenuSurface.overlaidWith (gui::PillButton::fillColour (true, true)) },
        { "SAVE NEW FAVORITE", saveNew.getTextColour(), UI::kMenuSurface.overlaidWith (gui::PillButton::fillColour (false, false)) },
        { "small menu item", gui::FavoriteTileMenuLookAndFeel::itemTextColour (true), gui::TileMenu::kBackground },
        { "small menu item, highlighted", gui::FavoriteTileMenuLookAndFeel::itemTextColour (true), gui::TileMenu::kHighlight },
        { "main menu item", UI::kTextPrimary, UI::kMenuSurface },
        { "toast message", UI::kTextMuted, UI::kMenuSurface },
    };
    // Pill grounds lay each hover and press fill over the menu surface, so a translucent fill is
    // judged by the colour actually seen.
    for (const auto& c : cases)
        EXPECT_GE (contrastRatio (c.text, c.ground), 4.5f) << c.what << ": " << contrastRatio (c.text, c.ground);
    // The ratio's own ends: black on white gives 21:1 and any colour on itself 1:1.
    EXPECT_NEAR (contrastRatio (juce::Colours::black, juce::Colours::white), 21.0f, 0.01f);
    EXPECT_NEAR (contrastRatio (UI::kAccent, UI::kAccent), 1.0f, 0.001f);
}

// Where the window system cannot show through a menu's corners, JUCE paints the menu's window
// white first: the small menus then fill to their square edge, leaving no white corner.
TEST (MenuCorners, NoWhiteCornerWhereMenusCannotBeTransparent)
{
    auto& look = gui::getFavoriteMenuLookAndFeel();
    for (const bool showThrough : { false, true })
    {
        juce::Image image (juce::Image::ARGB, 90, 60, true);
        {
            juce::Graphics g (image);
            if (! showThrough)
                g.fillAll (juce::Colours::white); // as JUCE does for an opaque menu window
            look.drawMenuBackground (g, 90, 60, showThrough);
        }
        // The top-left pixel decides. When the window can show through, it must stay mostly clear
        // (alpha under 40). Painted over white, it must be dark (brightness under 0.35), because
        // the fill then reaches the square edge.
        const auto corner = image.getPixelAt (0, 0);
        if (showThrough)
            EXPECT_LT (corner.getAlpha(), 40) << "rounded: the corner stays see-through";
        else
            EXPECT_LT (corner.getBrightness(), 0.35f) << "square: no white corner, " << corner.toDisplayString (true);
        // The centre must be exactly the menu background colour in both cases.
        EXPECT_EQ (image.getPixelAt (45, 30), gui::TileMenu::kBackground);
    }
}
