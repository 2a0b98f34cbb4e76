/*
 * A horizontally centred row of one design width times the scale, plus static helpers that stack
 * rows down a RowCursor. advance adds a gap only between rows, and placeRow also positions this
 * component. The component variants give children either row-local bounds or parent bounds,
 * depending on whether the child belongs to this row.
 */
#include "gui/widgets/dock_row.h"

#include "gui/style/scaling.h"

namespace gui
{
DockRow::DockRow()
{
    // The row itself takes no clicks, but its children still receive them.
    setInterceptsMouseClicks (false, true);
    setAccessible (false);
}

void DockRow::setScale (float newScale)
{
    // The returned change flag is ignored here; a new scale takes effect at the next placement.
    UI::Scaling::updateStoredScale (scale, newScale);
}

int DockRow::getScaledWidth() const noexcept
{
    return juce::jmax (1, juce::roundToInt (kDesignWidth * scale));
}

void DockRow::setRowHeight (int height)
{
    rowHeight = juce::jmax (1, height);
}

juce::Rectangle<int> DockRow::computeRowBounds (int x, int y, int availableWidth) const
{
    const int a = juce::jmax (1, availableWidth);
    const int w = juce::jmin (a, getScaledWidth());
    // A row narrower than the space is centred. With 500 px available and a 400 px row, it sits 50
    // px right of x.
    return { x + juce::jmax (0, (a - w) / 2), y, w, rowHeight };
}

juce::Rectangle<int> DockRow::getContentBounds (int padX, int padY) const
{
    return getLocalBounds().reduced (juce::jmax (0, padX), juce::jmax (0, padY));
}

DockRow::RowCursor DockRow::makeRowCursor (int start, int defaultGap)
{
    RowCursor cursor;
    cursor.y = start;
    // The height starts at the start offset, so it measures the extent from the top rather than
    // the sum of the rows.
    cursor.height = start;
    cursor.defaultGap = juce::jmax (0, defaultGap);
    return cursor;
}

int DockRow::advance (RowCursor& cursor, int height, int gap)
{
    if (gap < 0)
        gap = cursor.defaultGap;
    // A negative gap means the default. The first row never gets a gap. With start 10, gap 8 and
    // rows of 20 and 30, the tops are 10 and 38, and the height ends at 68.
    gap = cursor.placed ? juce::jmax (0, gap) : 0;
    const int top = cursor.y + gap;
    cursor.y = top + height;
    cursor.height += height + gap;
    cursor.placed = true;
    return top;
}

juce::Rectangle<int> DockRow::addRow (RowCursor& cursor, juce::Rectangle<int> rectangle, int gap)
{
    const int top = advance (cursor, rectangle.getHeight(), gap);
    return rectangle.withY (top);
}

juce::Rectangle<int> DockRow::placeRow (RowCursor& cursor, int availableWidth, int height, int gap, int xOffset)
{
    setRowHeight (height);
    const int top = advance (cursor, rowHeight, gap);
    const auto bounds = computeRowBounds (xOffset, top, availableWidth);
    setBounds (bounds);
    return bounds;
}

std::pair<juce::Rectangle<int>, juce::Rectangle<int>> DockRow::addComponentRow (RowCursor& cursor, juce::Component& component,
                                                                                  int availableWidth, int height, int padX,
                                                                                  int padY, int gap, int xOffset)
{
    const auto row = placeRow (cursor, availableWidth, height, gap, xOffset);
    const auto inside = getContentBounds (padX, padY);
    // A child of this row gets row-local bounds. Any other component is shifted by the row's
    // position into the parent's coordinates.
    component.setBounds (component.getParentComponent() == this ? inside : inside + row.getPosition());
    return { row, inside };
}

DockRow::SplitBounds DockRow::splitBounds (int rowWidth, int rowHeight, int splitGap, float fraction, int padX, int padY)
{
    padX = juce::jmax (0, padX);
    padY = juce::jmax (0, padY);
    const int u = rowWidth - 2 * padX;
    // The gap is clamped so that at least 2 px of usable width remain.
    const int g = juce::jlimit (0, juce::jmax (0, u - 2), splitGap);
    const int usable = juce::jmax (1, u) - g;
    const int h = juce::jmax (0, rowHeight - 2 * padY);

    SplitBounds split;
    // When there is too little width, both halves collapse to one pixel at the same spot.
    if (usable < 2)
    {
        split.left = { padX, padY, 1, h };
        split.right = { padX, padY, 1, h };
        return split;
    }
    // With a row width of 200, padX 10, a gap of 8 and a fraction of 0.25, usable is 172. The left
    // half is 43 wide, the right half 129, and the right half starts at x = 61.
    const int leftWidth = juce::jlimit (1, usable - 1, juce::roundToInt ((float) usable * juce::jlimit (0.0f, 1.0f, fraction)));
    const int rightWidth = juce::jmax (1, usable - leftWidth);
    split.left = { padX, padY, leftWidth, h };
    split.right = { padX + leftWidth + g, padY, rightWidth, h };
    return split;
}

DockRow::SplitBounds DockRow::addSplitRow (RowCursor& cursor, int rowWidth, int height, int splitGap, float fraction,
                                           int padX, int padY, int gap)
{
    height = juce::jmax (1, height);
    const int top = advance (cursor, height, gap);
    auto split = splitBounds (rowWidth, height, splitGap, fraction, padX, padY);
    // Moves the halves from row-relative to cursor coordinates; this variant positions no
    // component.
    split.left.translate (0, top);
    split.right.translate (0, top);
    return split;
}

DockRow::SplitBounds DockRow::addSplitComponentRow (RowCursor& cursor, juce::Component& left, juce::Component& right,
                                                    int availableWidth, int height, int splitGap, float fraction, int padX,
                                                    int padY, int gap, int xOffset)
{
    const auto row = placeRow (cursor, availableWidth, height, gap, xOffset);
    // Passes the row height already clamped by placeRow, so the split matches the bounds just set.
    const auto split = splitBounds (row.getWidth(), rowHeight, splitGap, fraction, padX, padY);
    left.setBounds (left.getParentComponent() == this ? split.left : split.left + row.getPosition());
    right.setBounds (right.getParentComponent() == this ? split.right : split.right + row.getPosition());
    return split;
}
} // namespace gui
