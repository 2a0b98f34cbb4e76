#pragma once

#include "gui/style/colours.h"
#include "gui/widgets/overlay_panel.h"
#include "gui/widgets/pill_button.h"

#include <functional>

namespace gui
{
// Asks, while a favourite is being sculpted, whether the edits overwrite it or become a new
// favourite. A press outside the box (or Escape) cancels without calling either choice.
class SaveFavoriteChoiceOverlay : public OverlayPanel
{
public:
    SaveFavoriteChoiceOverlay();

    std::function<void()> onSaveEdits;
    std::function<void()> onSaveNewFavorite;

    struct Layout
    {
        juce::Rectangle<int> box, saveEdits, saveNewFavorite;
    };
    // The box centred at the middle of the width and 62 % down, the two pills inside it.
    Layout computeLayout() const;

    juce::Button& getSaveEditsButton() noexcept { return saveEditsButton; }
    juce::Button& getSaveNewFavoriteButton() noexcept { return saveNewButton; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void choose (const std::function<void()>& callback);

    // Primary text: 6.7:1 on the pill over the menu surface (muted grey read at 2.6:1).
    PillButton saveEditsButton { "SAVE EDITS", UI::kTextPrimary };
    PillButton saveNewButton { "SAVE NEW FAVORITE", UI::kTextPrimary };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaveFavoriteChoiceOverlay)
};
} // namespace gui
