#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace gui
{
class GenreChooser;

// The genre card at the top of the prompt column: the chosen style's image, its name and its
// sub-genres. Clicking it (or Return) opens the chooser over the prompt rows; the chooser
// stays open while the window is resized and re-places itself, and closes with its confirm
// button, a click outside it or Escape.
class GenreMenu : public juce::Component,
                  public juce::SettableTooltipClient,
                  private juce::ComponentListener,
                  private juce::AsyncUpdater
{
public:
    // Receives every style index the menu selects (the plug-in writes it to its state tree).
    using GenreIndexSink = std::function<void (int)>;

    explicit GenreMenu (GenreIndexSink setSelectedGenreIndex);
    ~GenreMenu() override;

    void setSelectedStyle (const juce::String& styleName);
    void setSelectedStyleAndSubGenres (int styleIndex, const std::set<int>& subGenreIndices);
    void setSelectedStyleAndSubGenres (const juce::String& styleName, const juce::StringArray& subGenreNames);

    int getSelectedStyleIndex() const noexcept { return selectedStyle; }
    const std::set<int>& getSelectedSubGenreIndices() const noexcept { return selectedSubGenres; }
    juce::String getSelectedStyle() const;
    juce::StringArray getSelectedSubGenres() const;
    juce::String getSelectedSubGenre() const;
    juce::String getSelectedSubGenreDisplayText() const;

    void showStyleMenu();
    void dismissStyleMenu();
    void refreshOpenStyleMenuLayout();
    bool isStyleMenuOpen() const noexcept { return chooser != nullptr; }
    GenreChooser* getOpenChooser() const noexcept { return chooser.get(); }

    juce::Image getThumbnailImage() const;
    juce::Rectangle<float> getArrowBounds() const;

    static int findStyleIndex (const juce::String& styleName);
    static std::set<int> toSubGenreIndexSet (int styleIndex, const juce::StringArray& subGenreNames);
    static std::set<int> sanitizeSubGenreSelection (int styleIndex, const std::set<int>& indices);

    // Fires after any change of style or sub-genres (by the user or programmatically).
    std::function<void()> onSelectionChanged;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }
    void parentHierarchyChanged() override;
    void moved() override;
    void resized() override;
    void visibilityChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    struct Placement
    {
        juce::Component* overlayParent = nullptr;
        juce::Component* host = nullptr;
        juce::Rectangle<int> panel; // in the overlay parent's coordinates
        bool fixedHeight = false;
    };

    Placement computePlacement() const;
    void applyPlacement (const Placement& placement);
    void watchLayoutComponents (juce::Component* host, juce::Component* overlayParent);
    void stopWatching();
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component& component) override;
    void componentVisibilityChanged (juce::Component& component) override;
    bool isVisibleUpTo (const juce::Component* ancestor) const;
    void handleAsyncUpdate() override;

    GenreIndexSink genreIndexSink;
    int selectedStyle = 0;
    std::set<int> selectedSubGenres;
    std::unique_ptr<GenreChooser> chooser;
    juce::Component::SafePointer<juce::Component> watchedHost, watchedOverlayParent;
    // The menu's ancestors up to the overlay's parent: hiding any of them closes the chooser.
    std::vector<juce::Component::SafePointer<juce::Component>> watchedAncestors;
    bool placing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenreMenu)
};
} // namespace gui
