#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gui
{
namespace TileMenu
{
inline const juce::Colour kBackground = juce::Colour::fromRGB (50, 50, 50);
inline const juce::Colour kOutline = juce::Colours::white.withAlpha (0.04f);
inline const juce::Colour kHighlight = juce::Colour::fromRGB (97, 97, 91);
inline const juce::Colour kSeparator = juce::Colours::white.withAlpha (0.1f);
} // namespace TileMenu

// The look shared by the small pop-up menus (tile, add-tag, compressor ratio, drive type).
class FavoriteTileMenuLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FavoriteTileMenuLookAndFeel();

    void setMenuScale (float scale) noexcept { menuScale = juce::jmax (0.5f, scale); }
    float getMenuScale() const noexcept { return menuScale; }
    void setFixedItemWidth (int width) noexcept { fixedItemWidth = width; }

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    // The background with rounded corners where the window system shows what lies behind a
    // menu, and square ones filled to the edge where it cannot (JUCE paints such a menu's
    // window white first, which would show in the corners).
    void drawMenuBackground (juce::Graphics& g, int width, int height, bool cornersShowThrough) const;
    // Item text: at least 4.5:1 against the menu and against the highlight.
    static juce::Colour itemTextColour (bool isActive);
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    int getPopupMenuBorderSize() override;

private:
    float menuScale = 1.0f;
    int fixedItemWidth = -1;
};

// One process-wide instance, made on first use (message thread).
FavoriteTileMenuLookAndFeel& getFavoriteMenuLookAndFeel();
} // namespace gui
