#pragma once

#include "gui/widgets/tile_menu_look.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui
{
// The component pop-up menus of the browser are drawn into: the editor when there is one
// (hosts on Linux misplace separate menu windows), else nothing.
juce::Component* findMenuParent (juce::Component& from);

// The favourites search field: magnifier, one pill per selected tag (a click removes it), a
// plus button with the menu of remaining tags, and the query editor. Pills that would push the
// editor below its minimum width collapse into one "+N" pill.
class FavoritesSearchBar : public juce::Component
{
public:
    FavoritesSearchBar();
    ~FavoritesSearchBar() override;

    std::function<void()> onFilterChanged;

    juce::String getSearchText() const { return editor.getText(); }
    void setSearchText (const juce::String& text) { editor.setText (text, true); }
    const juce::StringArray& getSelectedTags() const noexcept { return selectedTags; }
    const juce::StringArray& getAvailableTags() const noexcept { return availableTags; }
    void setAvailableTags (const juce::StringArray& tags);
    // Adds a tag as the add-tag menu does (stored case kept); false when it is already selected.
    bool addSelectedTag (const juce::String& tag);
    void setScale (float newScale);
    float getScale() const noexcept { return scale; }

    void showAddTagMenu();
    void dismissAddTagMenu();
    bool isAddTagMenuOpen() const noexcept { return addMenuOpen; }
    void notifyFilterChanged();
    void layoutEditor();

    // The add-tag menu's candidates (available, not selected, natural order) and its items.
    juce::StringArray getAddTagCandidates() const;
    juce::PopupMenu buildAddTagMenu (int& columns) const;
    void handleAddTagMenuResult (const juce::StringArray& candidates, int result);

    juce::Rectangle<float> contentRow() const;
    juce::Rectangle<float> iconBounds() const;
    float pillWidth (const juce::String& tag) const;
    // Bounds of the shown pills (selected tags in order, possibly fewer than selected); the
    // collapsed "+N" pill, when present, is returned through overflowPill.
    juce::Array<juce::Rectangle<float>> buildPillBounds (juce::Rectangle<float>* overflowPill = nullptr) const;
    juce::Rectangle<float> addButtonBounds() const;
    juce::TextEditor& getEditor() noexcept { return editor; }
    float minimumEditorWidth() const { return 60.0f * scale; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;

private:
    juce::TextEditor editor;
    juce::StringArray availableTags, selectedTags;
    float scale = 1.0f;
    bool pressed = false, addMenuOpen = false;
    std::unique_ptr<juce::Drawable> magnifier;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FavoritesSearchBar)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FavoritesSearchBar)
};
} // namespace gui
