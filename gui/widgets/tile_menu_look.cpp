/*
 * Draws the small pop-up menus: a dark card, upper-case caption items with a highlight band and an
 * accent dot on the ticked one, and item sizes and borders that follow menuScale. One look is
 * shared by all callers, made on first use on the message thread and deleted with JUCE's other
 * shutdown objects.
 */
#include "gui/widgets/tile_menu_look.h"

#include "gui/drawing_helpers.h"

namespace gui
{
FavoriteTileMenuLookAndFeel::FavoriteTileMenuLookAndFeel()
{
    // The menu's background colour id is transparent; drawMenuBackground paints the card itself.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
}

void FavoriteTileMenuLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    drawMenuBackground (g, width, height, juce::Desktop::canUseSemiTransparentWindows());
}

void FavoriteTileMenuLookAndFeel::drawMenuBackground (juce::Graphics& g, int width, int height, bool cornersShowThrough) const
{
    // Example: at scale 1.5 the corner radius is 12; without see-through windows it is 0 and the
    // whole area is filled first, so no corner is left unpainted.
    const float radius = cornersShowThrough ? 8.0f * menuScale : 0.0f;
    if (cornersShowThrough)
        g.fillAll (juce::Colours::transparentBlack);
    else
        g.fillAll (TileMenu::kBackground);
    g.setColour (TileMenu::kBackground);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, radius);
    g.setColour (TileMenu::kOutline);
    // Inset by half a pixel so the 1-pixel outline falls on whole pixels inside the edge.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, radius, 1.0f);
}

juce::Colour FavoriteTileMenuLookAndFeel::itemTextColour (bool isActive)
{
    return isActive ? UI::kTextPrimary : UI::kTextMuted;
}

void FavoriteTileMenuLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                                     bool isActive, bool isHighlighted, bool isTicked, bool, const juce::String& text,
                                                     const juce::String&, const juce::Drawable*, const juce::Colour*)
{
    const float m = menuScale;
    if (isSeparator)
    {
        // A separator is at least one pixel thick, centred in its row.
        const float h = juce::jmax (1.0f, m);
        g.setColour (TileMenu::kSeparator);
        g.fillRect (juce::Rectangle<float> ((float) area.getX(), area.getCentreY() - h * 0.5f, (float) area.getWidth(), h));
        return;
    }
    // Disabled items get no highlight even under the mouse.
    if (isHighlighted && isActive)
    {
        g.setColour (TileMenu::kHighlight);
        g.fillRect (area);
    }
    g.setColour (itemTextColour (isActive));
    g.setFont (drawing::makeFont (UI::Typography::Size::Caption, m).withExtraKerningFactor (0.06f));
    // Text starts 12 scaled pixels in and is cut with an ellipsis when too long.
    auto textArea = area.withTrimmedLeft (juce::roundToInt (12.0f * m));
    g.drawText (text.toUpperCase(), textArea, juce::Justification::centredLeft, true);
    if (isTicked)
    {
        // A small accent mark at the right end shows the current choice.
        const float d = 4.0f * m;
        g.setColour (UI::kAccent);
        // The dot is 4 pixels across at scale 1, centred 8 pixels in from the item's right edge.
        g.fillEllipse (juce::Rectangle<float> (d, d).withCentre ({ area.getRight() - 8.0f * m, (float) area.getCentreY() }));
    }
}

void FavoriteTileMenuLookAndFeel::getIdealPopupMenuItemSize (const juce::String&, bool isSeparator, int, int& idealWidth,
                                                             int& idealHeight)
{
    const float m = menuScale;
    // The two borders come off the item width, so items plus borders make up the fixed width or 90
    // scaled pixels. Example: scale 1 with no fixed width gives 90 minus 2 times 9, so 72.
    idealWidth = (fixedItemWidth > 0 ? fixedItemWidth : juce::roundToInt (90.0f * m)) - 2 * juce::roundToInt (9.0f * m);
    // At scale 1 items are 16 pixels high and separators 10.
    idealHeight = isSeparator ? juce::roundToInt (10.0f * m) : juce::roundToInt (16.0f * m);
}

int FavoriteTileMenuLookAndFeel::getPopupMenuBorderSize()
{
    return juce::roundToInt (9.0f * menuScale);
}

namespace
{
// Deleted with JUCE's other shutdown objects, not after them at static destruction.
struct MenuLookHolder : juce::DeletedAtShutdown
{
    // Clearing the pointer lets a later call make a new holder instead of using a deleted one.
    ~MenuLookHolder() override { instance = nullptr; }
    FavoriteTileMenuLookAndFeel look;
    static MenuLookHolder* instance;
};
MenuLookHolder* MenuLookHolder::instance = nullptr;
} // namespace

FavoriteTileMenuLookAndFeel& getFavoriteMenuLookAndFeel()
{
    // Message thread only: the check and creation below take no lock.
    JUCE_ASSERT_MESSAGE_THREAD
    if (MenuLookHolder::instance == nullptr)
        MenuLookHolder::instance = new MenuLookHolder();
    return MenuLookHolder::instance->look;
}
} // namespace gui
