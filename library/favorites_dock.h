#pragma once

#include "gui/action_toast.h"
#include "library/favorites_card.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ThumpforgeProcessor;
class Client;

namespace gui
{
// The favourites browser of FAVORITES mode: the card in a vertically scrolling frame that
// remembers its position, a fade over its bottom edge, and the toast that tells what an action
// did. Removals made in the grid wait out the toast's few seconds with an UNDO button before
// they happen for real (see FavoritesCard::onUndoableRemoval). Message thread only.
class FavoritesDock : public juce::Component
{
public:
    // A viewport that reports where the user scrolled to, unless the dock itself is moving it.
    class ScrollViewport : public juce::Viewport
    {
    public:
        std::function<void (int)> onScrolled;
        bool suppressScrollCallback = false;

        void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override;
    };

    FavoritesDock (ThumpforgeProcessor& processor, Client& client);
    ~FavoritesDock() override;

    // Set by the scene.
    std::function<void()> onSelectionChanged; // after favourites were removed for good
    std::function<void (const Favorite&)> onGenerateSimilar;
    std::function<void (const Favorite&)> onSculptFavorite;

    void setScale (float newScale);
    float getScale() const noexcept { return scale; }
    void reload();
    void clearSelection();
    void setTrackedSampleKey (const juce::String& key);

    FavoritesCard& getCard() noexcept { return card; }
    ActionToast& getToast() noexcept { return toast; }
    ScrollViewport& getViewport() noexcept { return viewport; }
    int getRememberedScrollPosition() const noexcept { return rememberedScrollY; }

    void visibilityChanged() override;
    void resized() override;
    void paintOverChildren (juce::Graphics& g) override;
    // Escape closes the toast; every other key goes to the grid (Delete, F2, Space).
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void showFeedback (const juce::String& title, const juce::String& message);
    void offerUndo (int count, std::uint64_t token);
    void showDeferredFeedback();

    FavoritesCard card;
    ScrollViewport viewport;
    ActionToast toast;
    int rememberedScrollY = 0;
    float scale = 1.0f;
    // Feedback that arrived while an UNDO toast was up; shown once that one ends, so that an
    // unrelated message never cuts an undo window short.
    juce::String deferredTitle, deferredMessage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FavoritesDock)
};
} // namespace gui
