#pragma once

#include "gui/action_toast.h"
#include "library/favorites_card.h"
#include "library/kit_export.h"
#include "library/kit_export_view.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ThumpforgeProcessor;
class Client;

namespace gui
{
// The favourites browser of FAVORITES mode: the card in a vertically scrolling frame that
// remembers its position, a fade over its bottom edge, and the toast that tells what an action
// did. Removals made in the grid wait out the toast's few seconds with an UNDO button before
// they happen for real (see FavoritesCard::onUndoableRemoval). While favourites are selected a
// strip at the foot offers EXPORT KIT: a name, then the kit written off the message thread with
// its progress in the strip, and a toast that names the folder. Message thread only.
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
    // Hands a folder to the desktop and says whether it opened; tests replace it.
    std::function<void (const juce::String&, std::function<void (bool)>)> openExternally;

    void setScale (float newScale);
    float getScale() const noexcept { return scale; }
    void reload();
    void clearSelection();
    void setTrackedSampleKey (const juce::String& key);

    FavoritesCard& getCard() noexcept { return card; }
    ActionToast& getToast() noexcept { return toast; }
    ScrollViewport& getViewport() noexcept { return viewport; }
    KitExportBar& getKitBar() noexcept { return kitBar; }
    KitNamePrompt& getKitPrompt() noexcept { return kitPrompt; }

    // EXPORT KIT: asks for the name of a kit of the selected favourites.
    void beginKitExport();
    // Writes the kit of the selected favourites under that name (what the prompt's EXPORT does).
    void exportKit (const juce::String& name);
    void cancelKitExport();
    bool isKitExportRunning() const noexcept { return kitJob != nullptr; }
    // Tests replace the kicks' render (a failure midway); empty: the export chain.
    void setKitRenderForTests (KitExport::Render render) { kitRenderForTests = std::move (render); }
    int getRememberedScrollPosition() const noexcept { return rememberedScrollY; }

    void visibilityChanged() override;
    void resized() override;
    // Escape closes the toast; every other key goes to the grid (Delete, F2, Space).
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void showFeedback (const juce::String& title, const juce::String& message, ActionToast::Handlers handlers = {});
    void selectionChanged();
    void finishKitExport (const KitExport::Result& result, int kickCount);
    void layoutKitBar();
    void offerUndo (int count, std::uint64_t token);
    void showDeferredFeedback();

    ThumpforgeProcessor& processor;
    FavoritesCard card;
    ScrollViewport viewport;
    std::unique_ptr<juce::Component> fade; // over the grid's foot, under the strip and the toast
    KitExportBar kitBar;
    KitNamePrompt kitPrompt;
    ActionToast toast;
    std::shared_ptr<KitExport::Job> kitJob;
    KitExport::Render kitRenderForTests;
    int rememberedScrollY = 0;
    float scale = 1.0f;
    // Feedback that arrived while an UNDO toast was up; shown once that one ends, so that an
    // unrelated message never cuts an undo window short.
    juce::String deferredTitle, deferredMessage;
    ActionToast::Handlers deferredHandlers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FavoritesDock)
};
} // namespace gui
