/*
 * Draws genres as a three-column grid of image tiles with labels, and turns mouse and keyboard
 * input into entry clicks. Entry 0 is the no-genre entry and has no tile, so display position p
 * shows entry p + 1. The grid never changes its own selection. clickDisplayPosition reports the
 * wanted entry through onEntryClicked, and the owner later calls setSelectedEntry. metricsFor is
 * the single layout formula, shared by computeHeight, getTileBounds, hit testing and paint. The
 * free functions map a display position or a genre name to an embedded image.
 */
#include "gui/prompt/genre_grid.h"

#include "BinaryData.h"
#include "gui/drawing_helpers.h"

namespace gui
{
namespace
{
const juce::Colour kOptionHoverColour = juce::Colours::white.withAlpha (0.85f);

int atLeastOne (float v)
{
    // Rounds, with a floor of 1, so that no gap or label height collapses to zero at small scales.
    return juce::jmax (1, juce::roundToInt (v));
}

juce::String displayName (const juce::String& name)
{
    // Blank names read as "None", matching how the chooser and menu show the no-genre entry.
    return name.trim().isEmpty() ? juce::String ("None") : name;
}

// Reports the selected genre's display name to assistive tech; the value is read-only and writes
// are ignored.
class GridValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit GridValue (GenreGrid& g) : grid (g) {}
    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return grid.getSelectedName(); }
    void setValueAsString (const juce::String&) override {}

private:
    GenreGrid& grid;
};
} // namespace

// Images are chosen by tile position, not by name, so they stay correct only while
// GenreOptions::genres() keeps its order.
juce::Image genreTileImage (int displayPosition)
{
    switch (displayPosition)
    {
        case 0: return juce::ImageCache::getFromMemory (BinaryData::genreelectronicthumbnaildark_png, BinaryData::genreelectronicthumbnaildark_pngSize);
        case 1: return juce::ImageCache::getFromMemory (BinaryData::genreacousticthumbnaildark_png, BinaryData::genreacousticthumbnaildark_pngSize);
        case 2: return juce::ImageCache::getFromMemory (BinaryData::genretechnothumbnaildark_png, BinaryData::genretechnothumbnaildark_pngSize);
        case 3: return juce::ImageCache::getFromMemory (BinaryData::genrehousethumbnaildark_png, BinaryData::genrehousethumbnaildark_pngSize);
        case 4: return juce::ImageCache::getFromMemory (BinaryData::genrehiphopthumbnaildark_png, BinaryData::genrehiphopthumbnaildark_pngSize);
        case 5: return juce::ImageCache::getFromMemory (BinaryData::genretrapthumbnaildark_png, BinaryData::genretrapthumbnaildark_pngSize);
        default: return {};
    }
}

juce::Image genreCardImage (const juce::String& styleName)
{
    // The name is trimmed and lowercased for matching, so "  House " finds the house card, and a
    // blank name counts as "none".
    const auto key = styleName.trim().isEmpty() ? juce::String ("none") : styleName.trim().toLowerCase();
    if (key == "none")
        return juce::ImageCache::getFromMemory (BinaryData::genrenonethumbnail_png, BinaryData::genrenonethumbnail_pngSize);
    if (key == "house")
        return juce::ImageCache::getFromMemory (BinaryData::genrehousethumbnail_png, BinaryData::genrehousethumbnail_pngSize);
    if (key == "techno")
        return juce::ImageCache::getFromMemory (BinaryData::genretechnothumbnail_png, BinaryData::genretechnothumbnail_pngSize);
    if (key == "hip-hop")
        return juce::ImageCache::getFromMemory (BinaryData::genrehiphopthumbnail_png, BinaryData::genrehiphopthumbnail_pngSize);
    if (key == "trap")
        return juce::ImageCache::getFromMemory (BinaryData::genretrapthumbnail_png, BinaryData::genretrapthumbnail_pngSize);
    if (key == "electronic")
        return juce::ImageCache::getFromMemory (BinaryData::genreelectronicthumbnail_png, BinaryData::genreelectronicthumbnail_pngSize);
    if (key == "acoustic")
        return juce::ImageCache::getFromMemory (BinaryData::genreacousticthumbnail_png, BinaryData::genreacousticthumbnail_pngSize);
    return {};
}

GenreGrid::GenreGrid (juce::StringArray genreNames) : names (std::move (genreNames))
{
    setTitle ("Genre");
    setWantsKeyboardFocus (true);
}

void GenreGrid::setScale (float newScale)
{
    // Repaints only when the stored scale actually changed.
    if (UI::Scaling::updateStoredScale (scale, newScale))
        repaint();
}

void GenreGrid::setSelectedEntry (int entryIndex)
{
    // The index is clamped to the valid entries, so -1 or a too-large value selects an end entry;
    // with no names it becomes 0.
    entryIndex = juce::jlimit (0, juce::jmax (0, names.size() - 1), entryIndex);
    if (entryIndex == selectedEntry)
        return;
    selectedEntry = entryIndex;
    repaint();
}

juce::String GenreGrid::getSelectedName() const
{
    // With an empty name list this reads past the end, which juce::StringArray answers with an
    // empty string, shown as "None".
    return displayName (names[selectedEntry]);
}

GenreGrid::Metrics GenreGrid::metricsFor (int width, float s)
{
    Metrics m {};
    // Example at width 300 and scale 1: gap 4, cell (300 - 8) / 3 = 97, left (300 - 291 - 8) / 2 =
    // 0, top 15 + 9 = 24, rowHeight 97 + 3 + 11 = 111.
    m.gap = atLeastOne (4.0f * s);
    m.cell = juce::jmax (1, (width - 2 * m.gap) / 3);
    m.left = juce::jmax (0, (width - 3 * m.cell - 2 * m.gap) / 2);
    // The top margin reserves the heading line, 15 scaled, plus 9 scaled of space before the first
    // row.
    m.top = atLeastOne (15.0f * s) + atLeastOne (9.0f * s);
    m.labelGap = atLeastOne (3.0f * s);
    m.labelHeight = atLeastOne (11.0f * s);
    m.rowHeight = m.cell + m.labelGap + m.labelHeight;
    return m;
}

int GenreGrid::computeHeight (int entryCount, int width, float s)
{
    // With no tiles, only the heading line is reserved.
    if (entryCount <= 1)
        return atLeastOne (15.0f * s);
    const auto m = metricsFor (width, s);
    // This gives the tile rows, ceil((entryCount - 1) / 3), because entry 0 has no tile. Seven
    // entries give 8 / 3 = 2 rows, so at width 300 and scale 1 the height is 24 + 2 * 111 + 4 =
    // 250.
    const int rows = (entryCount + 1) / 3;
    return m.top + rows * m.rowHeight + m.gap * (rows - 1);
}

int GenreGrid::getPreferredHeightForWidth (int width) const
{
    return computeHeight (names.size(), width, scale);
}

juce::Rectangle<int> GenreGrid::getTileBounds (int position) const
{
    const auto m = metricsFor (getWidth(), scale);
    const int column = position % 3, row = position / 3;
    // Tiles are square; label space below each tile is part of the row pitch but not of the
    // returned rectangle.
    return { m.left + column * (m.cell + m.gap), m.top + row * (m.rowHeight + m.gap), m.cell, m.cell };
}

int GenreGrid::getDisplayPositionAt (juce::Point<int> point) const
{
    // The point is tested against each tile in turn; gaps and labels return -1, which callers
    // treat as "no tile".
    for (int position = 0; position < getDisplayCount(); ++position)
        if (getTileBounds (position).contains (point))
            return position;
    return -1;
}

void GenreGrid::clickDisplayPosition (int position)
{
    if (position < 0 || position >= getDisplayCount())
        return;
    focused = position;
    // The entry is one past the position; clicking the already-selected tile asks for entry 0,
    // which clears the genre.
    const int entry = position + 1;
    const int next = entry == selectedEntry ? 0 : entry;
    if (onEntryClicked)
        onEntryClicked (next);
}

void GenreGrid::paint (juce::Graphics& g)
{
    const float s = scale;
    const auto m = metricsFor (getWidth(), s);

    g.setColour (UI::Prompt::kHeadingTextColour);
    g.setFont (drawing::makeFont (UI::Typography::Size::Heading, s));
    g.drawText ("GENRE", juce::Rectangle<int> (0, 0, getWidth(), atLeastOne (15.0f * s)), juce::Justification::centredLeft, true);

    const bool showFocus = hasKeyboardFocus (false);
    g.setFont (drawing::makeFont (UI::Typography::Size::Body, s));
    for (int position = 0; position < getDisplayCount(); ++position)
    {
        const int entry = position + 1;
        const bool isSelected = entry == selectedEntry;
        const bool isHovered = hovered == position;
        const auto tile = getTileBounds (position).toFloat();

        // The tile is clipped to a rounded rectangle so the surface fill, image and hover tint
        // share its corners.
        g.saveState();
        juce::Path clip;
        clip.addRoundedRectangle (tile, 4.0f * s);
        g.reduceClipRegion (clip);
        g.setColour (UI::kCardSurface);
        g.fillRect (tile);
        if (auto image = genreTileImage (position); image.isValid())
        {
            // Unselected tile images are drawn at half opacity.
            g.setOpacity (isSelected ? 1.0f : 0.5f);
            g.drawImage (image, tile, juce::RectanglePlacement::fillDestination);
            g.setOpacity (1.0f);
        }
        if (isHovered || isSelected)
        {
            g.setColour (juce::Colour::fromRGB (177, 177, 177).withAlpha (0.16f));
            g.fillRect (tile);
        }
        // The clip is restored before the outline, so the outline is not cut by the rounded clip.
        g.restoreState();

        // The accent outline of the selected tile wins over the focus ring, which is drawn only
        // for another, focused tile while the grid has keyboard focus.
        if (isSelected)
        {
            g.setColour (UI::kAccent);
            g.drawRoundedRectangle (tile.reduced (s * 0.5f), 3.5f * s, s);
        }
        else if (showFocus && position == focused)
        {
            g.setColour (UI::kTextPrimary.withAlpha (0.6f));
            g.drawRoundedRectangle (tile.reduced (s * 0.5f), 3.5f * s, s);
        }

        // The label colour takes hover first, then selection, then the default option colour.
        g.setColour (isHovered ? kOptionHoverColour : (isSelected ? UI::kAccent : UI::Prompt::kOptionTextColour));
        g.drawText (displayName (names[entry]).toUpperCase(),
                    juce::Rectangle<int> ((int) tile.getX(), (int) tile.getY() + m.cell + m.labelGap, m.cell, m.labelHeight),
                    juce::Justification::centredLeft, true);
    }
}

void GenreGrid::setHovered (int position)
{
    if (hovered == position)
        return;
    hovered = position;
    // The pointing cursor is shown only over a tile.
    setMouseCursor (position >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void GenreGrid::mouseMove (const juce::MouseEvent& e)
{
    setHovered (getDisplayPositionAt (e.getPosition()));
}

void GenreGrid::mouseExit (const juce::MouseEvent&)
{
    setHovered (-1);
}

void GenreGrid::mouseUp (const juce::MouseEvent& e)
{
    // mouseWasClicked ignores drags, so pressing on one tile and releasing after a drag chooses
    // nothing.
    if (e.mouseWasClicked())
        clickDisplayPosition (getDisplayPositionAt (e.getPosition()));
}

bool GenreGrid::keyPressed (const juce::KeyPress& key)
{
    const int count = getDisplayCount();
    // With no tiles, keys are left to other handlers.
    if (count == 0)
        return false;
    const int code = key.getKeyCode();
    int step = 0;
    if (code == juce::KeyPress::leftKey)
        step = -1;
    else if (code == juce::KeyPress::rightKey)
        step = 1;
    else if (code == juce::KeyPress::upKey)
        step = -3;
    else if (code == juce::KeyPress::downKey)
        step = 3;
    if (step != 0)
    {
        // Focus moves in reading order and is clamped at the ends. Up and Down move by one row of
        // 3, and Right from a row's last tile lands on the next row's first.
        focused = juce::jlimit (0, count - 1, focused + step);
        repaint();
        return true;
    }
    if (code == juce::KeyPress::spaceKey || code == juce::KeyPress::returnKey)
    {
        // Space and Return act like a click on the focused tile, including clearing the genre when
        // that tile is already selected.
        clickDisplayPosition (focused);
        return true;
    }
    return false;
}

std::unique_ptr<juce::AccessibilityHandler> GenreGrid::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::list, juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<GridValue> (*this) });
}
} // namespace gui
