#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui
{
// The chooser's grid of genre tiles: three columns of image tiles with a label under each.
// The "no genre" entry (index 0) has no tile: clicking the selected tile returns to it.
// Keyboard: arrows move between tiles, Space/Return choose.
class GenreGrid : public juce::Component
{
public:
    explicit GenreGrid (juce::StringArray genreNames);

    void setScale (float newScale);
    float getScale() const noexcept { return scale; }
    void setSelectedEntry (int entryIndex);
    int getSelectedEntry() const noexcept { return selectedEntry; }

    static int computeHeight (int entryCount, int width, float scale);
    int getPreferredHeightForWidth (int width) const;

    // Tile rectangle of a display position (entry = position + 1).
    juce::Rectangle<int> getTileBounds (int displayPosition) const;
    int getDisplayPositionAt (juce::Point<int> point) const;
    int getDisplayCount() const noexcept { return juce::jmax (0, names.size() - 1); }

    // Called with the entry that becomes selected (0 when the selected tile was clicked again).
    std::function<void (int entryIndex)> onEntryClicked;
    void clickDisplayPosition (int displayPosition);

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::String getSelectedName() const;

private:
    struct Metrics
    {
        int gap, cell, left, top, labelGap, labelHeight, rowHeight;
    };
    static Metrics metricsFor (int width, float scale);
    void setHovered (int position);

    juce::StringArray names;
    float scale = 1.0f;
    int selectedEntry = 0;
    int hovered = -1;
    int focused = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenreGrid)
};

// The dark tile image of a grid display position; invalid past the sixth.
juce::Image genreTileImage (int displayPosition);

// The wide card image of a genre by name ("None" or empty for no genre); invalid for others.
juce::Image genreCardImage (const juce::String& styleName);
} // namespace gui
