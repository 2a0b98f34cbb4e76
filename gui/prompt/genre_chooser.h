#pragma once

#include "gui/prompt/genre_grid.h"
#include "gui/prompt/prompt_tags.h"
#include "gui/widgets/overlay_panel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace gui
{
class GenreMenu;

// The chooser's pill-shaped confirm button ("LET'S GO!").
class ChooserConfirmButton : public juce::Button
{
public:
    ChooserConfirmButton();
    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;
};

// What the chooser shows: the genre grid, the selected genre's sub-genres and the confirm
// button. Every click is applied to the menu at once; the button only closes the chooser.
class GenreChooserContent : public juce::Component
{
public:
    GenreChooserContent (GenreMenu& owner, float scale);

    void refreshSelectionsFromOwner();
    int getAutoHeight (int width) const;
    void setFixedHeight (bool fixed) noexcept { fixedHeight = fixed; }

    GenreGrid& getGrid() noexcept { return grid; }
    PromptTags* getSubGenreTags() noexcept { return subGenreTags.get(); }
    ChooserConfirmButton& getConfirmButton() noexcept { return confirm; }

    void resized() override;

private:
    void rebuildSubGenreTags();
    int sidePadding() const;

    GenreMenu& menu;
    float scale;
    GenreGrid grid;
    std::unique_ptr<PromptTags> subGenreTags;
    ChooserConfirmButton confirm;
    bool fixedHeight = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenreChooserContent)
};

// The open chooser: a floating panel over the prompt rows, with the overlay rules of the kit.
class GenreChooser : public OverlayPanel
{
public:
    GenreChooser (GenreMenu& owner, float scale);

    void setPanelBounds (juce::Rectangle<int> panelInParent, bool fixedHeight);
    using OverlayPanel::getBorderSize;
    GenreChooserContent& getContent() noexcept { return content; }

private:
    void panelBoundsChanged() override;

    GenreChooserContent content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenreChooser)
};

} // namespace gui
