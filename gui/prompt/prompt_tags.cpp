/*
 * Draws a titled group of clickable text options, lays them out in one row or in wrapped rows, and
 * holds the selection as a set of option indices. computeLayout turns the width and scale into a
 * header rectangle plus one rectangle per option. resized stores that result, and paint, hit
 * testing and the focus underline all read it. Mouse clicks and the Return key both go through
 * clickOption, the only path that fires onSelectionChanged and the accessibility value event.
 * setSelectedIndices only sanitises, stores and repaints.
 */
#include "gui/prompt/prompt_tags.h"

#include "gui/drawing_helpers.h"
#include "gui/keyboard_actions.h"

#include <cmath>

namespace gui
{
namespace
{
const juce::Colour kOptionHoverColour = juce::Colours::white.withAlpha (0.85f);

// Rounds a scaled size and never returns less than one pixel. At scale 0.04, for example, 11 *
// 0.04 = 0.44 rounds to 0 and becomes 1.
int atLeastOne (float v)
{
    return juce::jmax (1, juce::roundToInt (v));
}

// Exposes the selection to accessibility as read-only text; an empty selection reads "none" and
// attempts to set it do nothing.
class TagsValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit TagsValue (PromptTags& t) : tags (t) {}
    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override
    {
        const auto text = tags.getSelectionText();
        return text.isEmpty() ? juce::String ("none") : text;
    }
    void setValueAsString (const juce::String&) override {}

private:
    PromptTags& tags;
};
} // namespace

PromptTags::PromptTags (const juce::String& title, std::vector<juce::String> opts, bool multi, WidthMode mode)
    : titleText (title), options (std::move (opts)), multiSelect (multi), widthMode (mode)
{
    setTitle (title);
    setWantsKeyboardFocus (true);
    setOpaque (false);
}

void PromptTags::setScale (float newScale)
{
    // Returns early when updateStoredScale reports that nothing changed; otherwise the layout is
    // rebuilt at the new sizes.
    if (! UI::Scaling::updateStoredScale (scale, newScale))
        return;
    resized();
    repaint();
}

void PromptTags::setWidthMode (WidthMode mode)
{
    if (widthMode == mode)
        return;
    widthMode = mode;
    // The width mode decides whether options wrap, so the layout is rebuilt at the current width.
    resized();
    repaint();
}

std::set<int> PromptTags::sanitise (const std::set<int>& indices) const
{
    std::set<int> result;
    for (int i : indices)
        if (i >= 0 && i < (int) options.size())
            result.insert (i);
    // Single-select keeps only the lowest valid index, so {3, 1} becomes {1}.
    if (! multiSelect && result.size() > 1)
        result = { *result.begin() };
    return result;
}

void PromptTags::setSelectedIndex (int index)
{
    // Any out-of-range index, -1 included, clears the selection.
    setSelectedIndices (index >= 0 && index < (int) options.size() ? std::set<int> { index } : std::set<int> {});
}

void PromptTags::setSelectedIndices (const std::set<int>& indices)
{
    auto next = sanitise (indices);
    // Skips the repaint when sanitising leaves the selection as it was.
    if (next == selected)
        return;
    selected = std::move (next);
    repaint();
}

int PromptTags::getSelectedIndex() const
{
    // Returns -1 when nothing is selected; in multi-select it returns the lowest selected index.
    return selected.empty() ? -1 : *selected.begin();
}

PromptTags::Layout PromptTags::computeLayout (int width) const
{
    const float s = scale;
    const int headerHeight = atLeastOne (15.0f * s);
    const int rowHeight = atLeastOne (11.0f * s);
    const int gap = atLeastOne (7.0f * s);
    const int titleGap = atLeastOne (9.0f * s);
    // Unlike the sizes above, this can round to 0 at very small scales; the jmax with 1 below
    // keeps option widths positive.
    const int minimumWidth = juce::roundToInt (14.0f * s);

    Layout result;
    result.header = { 0, 0, juce::jmax (1, width), headerHeight };
    // With no options the group is only as tall as its header.
    if (options.empty())
    {
        result.totalHeight = headerHeight;
        return result;
    }

    const auto font = drawing::makeFont (UI::Typography::Size::Body, s);
    // The first row starts below the header and title gap; at scale 1 that is y = 15 + 9 = 24.
    int x = 0, y = headerHeight + titleGap;
    for (const auto& option : options)
    {
        // Width is the measured upper-case text plus one pixel, rounded up, and never below
        // minimumWidth or 1.
        const int w = juce::jmax (1, juce::jmax (minimumWidth, (int) std::ceil (drawing::measureTextWidth (font, option.toUpperCase()) + 1.0f)));
        // Wraps only an option that is not first on its row, so an option wider than the group
        // still gets a row of its own. At scale 1 with width 100 and option widths 40, 50 and 30,
        // the third starts at x = 104 and 104 + 30 > 100, so it moves to y = 24 + 11 + 7 = 42.
        if (widthMode == WidthMode::Wrap && x > 0 && x + w > width)
        {
            x = 0;
            y += rowHeight + gap;
        }
        // The rectangle is clipped to the group's width, but x still advances by the full measured
        // width.
        result.options.emplace_back (x, y, juce::jmin (juce::jmax (1, width), w), rowHeight);
        x += w + gap;
    }
    // Height runs to the bottom of the last row; one row at scale 1 gives 24 + 11 = 35.
    result.totalHeight = y + rowHeight;
    return result;
}

int PromptTags::getPreferredHeightForWidth (int width) const
{
    return computeLayout (width).totalHeight;
}

juce::Rectangle<int> PromptTags::computeBounds (int x, int y, int width) const
{
    return { x, y, juce::jmax (1, width), getPreferredHeightForWidth (width) };
}

int PromptTags::computeSharedRowHeightForWidths (const PromptTags& a, int widthA, const PromptTags& b, int widthB)
{
    // Two groups placed side by side both get the taller of their heights, so their rows line up.
    return juce::jmax (a.getPreferredHeightForWidth (widthA), b.getPreferredHeightForWidth (widthB));
}

void PromptTags::resized()
{
    layout = computeLayout (getWidth());
}

int PromptTags::getOptionIndexAt (juce::Point<int> point) const
{
    // Returns the first option containing the point, or -1 for the header and the gaps between
    // options.
    for (size_t i = 0; i < layout.options.size(); ++i)
        if (layout.options[i].contains (point))
            return (int) i;
    return -1;
}

void PromptTags::clickOption (int index)
{
    // A miss (-1) from the hit test is ignored.
    if (index < 0 || index >= (int) options.size())
        return;
    auto next = selected;
    if (multiSelect)
    {
        // Multi-select toggles the index: erase reports 0 when it was absent, and the index is
        // then added.
        if (! next.erase (index))
            next.insert (index);
    }
    else if (next.size() == 1 && *next.begin() == index)
    {
        // In single-select, clicking the one selected option clears the selection; clicking any
        // other option replaces it.
        next.clear();
    }
    else
    {
        next = { index };
    }
    if (next == selected)
        return;
    selected = std::move (next);
    repaint();
    // The accessibility event and onSelectionChanged are raised only on this path, never by
    // programmatic selection.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    if (onSelectionChanged)
        onSelectionChanged();
}

juce::String PromptTags::getSelectionText() const
{
    juce::StringArray names;
    // Names come in ascending index order because the set is sorted: {2, 0} joins as option 0,
    // then option 2.
    for (int i : selected)
        names.add (options[(size_t) i]);
    return names.joinIntoString (", ");
}

void PromptTags::setHovered (int index)
{
    if (hovered == index)
        return;
    hovered = index;
    setMouseCursor (index >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void PromptTags::mouseMove (const juce::MouseEvent& e)
{
    setHovered (getOptionIndexAt (e.getPosition()));
}

void PromptTags::mouseExit (const juce::MouseEvent&)
{
    setHovered (-1);
}

void PromptTags::mouseUp (const juce::MouseEvent& e)
{
    // Acts only on a click, not a drag, and only when the event's modifiers report the left
    // button.
    if (! e.mouseWasClicked() || ! e.mods.isLeftButtonDown())
        return;
    const int index = getOptionIndexAt (e.getPosition());
    // Keyboard focus follows the clicked option, so Up/Down continue from there. A miss keeps
    // focusedOption, and clickOption ignores the -1.
    if (index >= 0)
        focusedOption = index;
    clickOption (index);
}

bool PromptTags::keyPressed (const juce::KeyPress& key)
{
    // The keyboard table's keys (Space, Left, Right, ...) act on the view whatever has the focus.
    if (findKeyAction (key).has_value())
        return false;
    const int count = (int) options.size();
    // With no options the key is not consumed, so it passes to other handlers.
    if (count == 0)
        return false;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey)
    {
        // Wraps around: from 0 with four options, (0 + 3) % 4 = 3.
        focusedOption = (focusedOption + count - 1) % count;
        repaint();
        return true;
    }
    if (code == juce::KeyPress::downKey)
    {
        // From the last option, for example 3 of 4, (3 + 1) % 4 wraps to 0.
        focusedOption = (focusedOption + 1) % count;
        repaint();
        return true;
    }
    if (code == juce::KeyPress::returnKey)
    {
        clickOption (focusedOption);
        return true;
    }
    // Any other key is left for the parent.
    return false;
}

void PromptTags::focusGained (FocusChangeType)
{
    // Focus starts on the lowest selected option, or on 0 when nothing is selected, clamped into
    // the list; an empty list gives 0.
    focusedOption = juce::jlimit (0, juce::jmax (0, (int) options.size() - 1), selected.empty() ? 0 : *selected.begin());
    repaint();
}

void PromptTags::focusLost (FocusChangeType)
{
    repaint();
}

void PromptTags::paint (juce::Graphics& g)
{
    const float s = scale;
    g.setColour (UI::Prompt::kHeadingTextColour);
    g.setFont (drawing::makeFont (UI::Typography::Size::Heading, s));
    g.drawText (titleText.toUpperCase(), layout.header, juce::Justification::centredLeft, true);

    g.setFont (drawing::makeFont (UI::Typography::Size::Body, s));
    // false limits the check to this component, so the underline shows only while the group itself
    // has focus.
    const bool showFocus = hasKeyboardFocus (false);
    for (size_t i = 0; i < layout.options.size() && i < options.size(); ++i)
    {
        const int index = (int) i;
        const bool isSelected = selected.count (index) > 0;
        const bool isHovered = hovered == index;
        juce::Colour colour = UI::Prompt::kOptionTextColour;
        // Selected-and-hovered wins over selected, and selected wins over hovered.
        if (isSelected && isHovered)
            colour = UI::Prompt::kOptionSelectedHoverColour;
        else if (isSelected)
            colour = UI::kAccent;
        else if (isHovered)
            colour = kOptionHoverColour;
        g.setColour (colour);
        const auto box = layout.options[i];
        g.drawText (options[i].toUpperCase(), box, juce::Justification::centredLeft, true);

        if (showFocus && index == focusedOption)
        {
            // Keyboard focus: a thin underline beneath the option's text.
            g.setColour (UI::kAccent.withAlpha (0.7f));
            // The underline sits one pixel below the option box, and its thickness is 0.8 times
            // the scale but at least one pixel.
            g.fillRect (juce::Rectangle<float> ((float) box.getX(), (float) box.getBottom() + 1.0f, (float) box.getWidth(),
                                                juce::jmax (1.0f, 0.8f * s)));
        }
    }
}

std::unique_ptr<juce::AccessibilityHandler> PromptTags::createAccessibilityHandler()
{
    // Announced as a list with no actions; its value is the read-only selection text from
    // TagsValue.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::list, juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<TagsValue> (*this) });
}
} // namespace gui
