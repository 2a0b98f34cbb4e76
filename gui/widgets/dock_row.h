#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace gui
{
// One row of a dock column: a fixed design width, centred in wider space, taking the whole
// width in narrower space. It does not take clicks itself; its children do.
class DockRow : public juce::Component
{
public:
    static constexpr float kDesignWidth = 219.43999f;

    struct RowCursor
    {
        int y = 0;
        int height = 0;
        int defaultGap = 0;
        bool placed = false;
    };

    struct SplitBounds
    {
        juce::Rectangle<int> left, right;
    };

    DockRow();

    void setScale (float newScale);
    float getScale() const noexcept { return scale; }
    int getScaledWidth() const noexcept;

    void setRowHeight (int height);
    int getRowHeight() const noexcept { return rowHeight; }

    juce::Rectangle<int> computeRowBounds (int x, int y, int availableWidth) const;
    juce::Rectangle<int> getContentBounds (int padX, int padY) const;

    static RowCursor makeRowCursor (int start, int defaultGap);

    // Advances the cursor over a rectangle of the given height, returning it placed at the
    // cursor. A negative gap means the cursor's default; the first row never gets a gap.
    static juce::Rectangle<int> addRow (RowCursor& cursor, juce::Rectangle<int> rectangle, int gap = -1);

    // Places this row at the cursor and returns its bounds.
    juce::Rectangle<int> placeRow (RowCursor& cursor, int availableWidth, int height, int gap = -1, int xOffset = 0);

    // Places this row and gives the component the row's inside, inset by the padding.
    // Returns (row bounds, component bounds in row coordinates).
    std::pair<juce::Rectangle<int>, juce::Rectangle<int>> addComponentRow (RowCursor& cursor, juce::Component& component,
                                                                             int availableWidth, int height, int padX = 0,
                                                                             int padY = 0, int gap = -1, int xOffset = 0);

    // Splits a row of the given size into a left and a right part.
    static SplitBounds splitBounds (int rowWidth, int rowHeight, int splitGap, float fraction, int padX = 0, int padY = 0);

    // Advances a cursor over a split row of the given width (no components involved).
    static SplitBounds addSplitRow (RowCursor& cursor, int rowWidth, int height, int splitGap, float fraction,
                                    int padX = 0, int padY = 0, int gap = -1);

    SplitBounds addSplitComponentRow (RowCursor& cursor, juce::Component& left, juce::Component& right, int availableWidth,
                                      int height, int splitGap, float fraction, int padX = 0, int padY = 0, int gap = -1,
                                      int xOffset = 0);

private:
    static int advance (RowCursor& cursor, int height, int gap);

    float scale = 1.0f;
    int rowHeight = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DockRow)
};
} // namespace gui
