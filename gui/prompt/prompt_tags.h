#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <set>
#include <vector>

namespace gui
{
// A titled group of text options (DYNAMICS, TEXTURE, DECAY, SUBGENRE): single- or
// multi-select, laid out in one row or wrapping. Option widths are measured with the font.
// Keyboard: Tab focuses the group, Up/Down move between options, Return toggles (Left, Right and
// Space belong to the keyboard table).
class PromptTags : public juce::Component
{
public:
    enum class WidthMode
    {
        SingleRow = 0,
        Wrap = 1
    };

    PromptTags (const juce::String& title, std::vector<juce::String> options, bool multiSelect, WidthMode widthMode);

    void setScale (float newScale);
    float getScale() const noexcept { return scale; }
    void setWidthMode (WidthMode mode);

    // Programmatic selection never fires onSelectionChanged.
    void setSelectedIndex (int index);
    void setSelectedIndices (const std::set<int>& indices);
    int getSelectedIndex() const;
    const std::set<int>& getSelectedIndices() const noexcept { return selected; }

    const juce::String& getTitleText() const noexcept { return titleText; }
    const std::vector<juce::String>& getOptions() const noexcept { return options; }
    bool isMultiSelect() const noexcept { return multiSelect; }

    int getPreferredHeightForWidth (int width) const;
    juce::Rectangle<int> computeBounds (int x, int y, int width) const;
    static int computeSharedRowHeightForWidths (const PromptTags& a, int widthA, const PromptTags& b, int widthB);

    // Option rectangles of the current layout (for tests and hit testing).
    const std::vector<juce::Rectangle<int>>& getOptionBounds() const noexcept { return layout.options; }
    int getOptionIndexAt (juce::Point<int> point) const;
    int getHoveredIndex() const noexcept { return hovered; }
    int getFocusedOption() const noexcept { return focusedOption; }

    // Applies a click on an option as the mouse would.
    void clickOption (int index);

    std::function<void()> onSelectionChanged;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::String getSelectionText() const;

private:
    struct Layout
    {
        juce::Rectangle<int> header;
        std::vector<juce::Rectangle<int>> options;
        int totalHeight = 0;
    };

    Layout computeLayout (int width) const;
    void setHovered (int index);
    std::set<int> sanitise (const std::set<int>& indices) const;

    juce::String titleText;
    std::vector<juce::String> options;
    bool multiSelect;
    WidthMode widthMode;
    float scale = 1.0f;
    std::set<int> selected;
    int hovered = -1;
    int focusedOption = 0;
    Layout layout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PromptTags)
};
} // namespace gui
