#pragma once

#include "gui/center_stage_3d/bgfx_renderer.h"
#include "gui/widgets/chevron.h"
#include "library/download_button.h"
#include "library/favorite_downloads.h"
#include "library/favorite_previews.h"
#include "library/favorite_removals.h"
#include "library/favorites.h"
#include "library/favorites_search_bar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

class ThumpforgeProcessor;
class Client;

namespace gui
{
// The favourites grid: a search bar over six columns of tiles (thumbnail, waveform, star,
// menu chevron, title, attributes). It selects, auditions, renames, downloads, removes and
// drags favourites into the host. Menu actions and queues work by favourite id, so a reload
// in between never lands on another favourite. Message thread only.
class FavoritesCard : public juce::Component,
                      public juce::TooltipClient,
                      private juce::Timer
{
public:
    FavoritesCard (ThumpforgeProcessor& processor, Client& client);
    ~FavoritesCard() override;

    std::function<void()> onSelectionChanged, onContentChanged;
    std::function<void (const Favorite&)> onGenerateSimilar, onSculptFavorite;
    std::function<void (const juce::String&, const juce::String&)> onActionFeedback;
    // Set by an owner that can offer an undo: interactive removals (tile menu, star, Delete)
    // then only hide the favourites and report how many are waiting, with a token for
    // undoPendingRemoval / commitPendingRemoval. Unset, they are removed at once.
    std::function<void (int count, std::uint64_t token)> onUndoableRemoval;
    // After any change of which favourites are selected (click, range, toggle, select all, a
    // reload that dropped some); getMultiSelectionIds tells which.
    std::function<void()> onSelectedIdsChanged;

    void reload();
    void applyFilter();
    void setScale (float newScale);
    float getScale() const noexcept { return scale; }
    void clearSelection();
    void setTrackedSampleKey (const juce::String& key);

    int getPreferredHeightForWidth (int width) const;
    float layoutScale() const;
    juce::Rectangle<float> getTileBounds (int index) const;
    int findTileAt (juce::Point<float> p) const;
    int findStarTileAt (juce::Point<float> p) const;

    struct TileLayout
    {
        juce::Rectangle<float> inner, thumbnail, strip, star, starHit, chevronCell, chevron, waveform, title, attr1, attr2;
    };
    TileLayout computeTileLayout (juce::Rectangle<float> tile) const;

    void selectAndAuditionFavoriteAtIndex (int index);
    void clearAuditionBuffer();
    void restoreSelectionFromAuditionState();
    void reconcileSelectionAfterFavoritesReload();
    void extendSelectionToTile (int index);
    void toggleTileInSelection (int index);
    bool isPartOfMultiSelection (int index) const;
    juce::StringArray getMultiSelectionIds() const;
    // Every visible favourite (Ctrl+A); the primary stays, or the first tile becomes it unheard.
    void selectAllVisible();
    // The selection in the order of the library (the grid's order), for exports.
    juce::StringArray getSelectedIdsInLibraryOrder() const;

    // What a tile menu acts on, captured when it opens: ids, never list positions.
    struct TileMenuTarget
    {
        juce::String favoriteId;
        juce::StringArray ids; // the multi-selection, empty for a single tile
    };
    enum MenuItem
    {
        kMenuRename = 1,
        kMenuDownload,
        kMenuRemove,
        kMenuSculpt,
        kMenuGenerateSimilar
    };
    TileMenuTarget makeTileMenuTarget (int index) const;
    juce::PopupMenu buildTileMenu (int index) const;
    void showTileMenuForIndex (int index);
    void handleTileMenuResult (const TileMenuTarget& target, int result);
    bool isMenuOpen() const noexcept { return menuOpen; }

    void refreshTileMenuButtons();
    void layoutTileMenuButtons();
    int getNumTileMenuButtons() const { return (int) chevrons.size(); }
    Chevron* getTileMenuButton (int index) const;

    void beginRenameAtIndex (int index);
    void applyRenameFromEditor();
    void cancelRename();
    void hideRenameEditor();
    void updateRenameEditorBounds();
    juce::TextEditor& getRenameEditor() noexcept { return renameEditor; }
    int getRenameIndex() const noexcept { return renameIndex; }

    void updateSearchBarBounds();
    void startPlaybackSweep (const juce::String& id);
    void advancePlaybackSweep();
    void repaintSweepingTile();

    int findFavoriteIndexById (const juce::String& id) const;
    bool favoriteExistsInLibrary (const juce::String& id) const;
    static juce::String resolveFavoriteDisplayName (const Favorite& favorite, int position);
    // What tells alike names apart on a tile: the root note and the end of the kick's id ("C1  #4F2A").
    static juce::String tileTag (const Favorite& favorite);
    void reportActionFeedback (const juce::String& title, const juce::String& message);

    // Removals. removeFavoriteAtIndex and removeFavoritesUndoably are the user's removals
    // (undoable when onUndoableRemoval is set); removeFavoritesByIds removes for good.
    void removeFavoriteAtIndex (int index);
    void removeFavoritesUndoably (const juce::StringArray& ids);
    void removeFavoritesByIds (const juce::StringArray& ids);

    // Removals waiting for their undo window to end. Until then nothing on disk changes: the
    // list file, the samples and the thumbnails stay as they are and the grid only hides them,
    // so a crash or quit in the window loses nothing. Tokens of older offers are ignored.
    void undoPendingRemoval (std::uint64_t token);
    void commitPendingRemoval (std::uint64_t token);
    bool hasPendingRemoval() const noexcept { return removals.hasWaiting(); }
    const juce::StringArray& getPendingUndoIds() const noexcept { return removals.getWaitingIds(); }
    // Downloads, one after another.
    void downloadFavoriteAtIndex (int index);
    void downloadFavoritesByIds (const juce::StringArray& ids);

    bool isRemovalRunning() const noexcept { return removals.isRunning(); }
    bool isDownloadRunning() const noexcept { return downloads.isRunning(); }

    const juce::Array<Favorite>& getAllFavorites() const noexcept { return allFavorites; }
    const juce::Array<Favorite>& getVisibleFavorites() const noexcept { return visibleFavorites; }
    int getSelectedTileIndex() const noexcept { return selectedTileIndex; }
    const juce::String& getSelectedFavoriteId() const noexcept { return selectedFavoriteId; }
    const juce::StringArray& getExtraSelectedIds() const noexcept { return extraSelectedIds; }
    FavoritesSearchBar& getSearchBar() noexcept { return searchBar; }
    bool hasWaveformPreview (const juce::String& id) const { return previews.hasWaveform (id); }
    bool hasThumbnail (const juce::String& id) const { return previews.hasThumbnail (id); }
    int getDragCount() const noexcept { return dragCount; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    // What the pointer is over: a star removes, a tile plays and drags.
    juce::String getTooltip() override;

private:
    void timerCallback() override;
    void updatePreviews();
    void repaintFavorite (const juce::String& id);
    void paintTile (juce::Graphics& g, int index);
    void paintPlaceholderDisc (juce::Graphics& g, juce::Rectangle<float> area, int index) const;
    juce::String searchTextFor (const Favorite& f, int libraryIndex) const;
    bool matchesTag (const Favorite& f, const juce::String& tag) const;
    juce::ValueTree auditionState() const;
    juce::String activeSculptFavoriteId() const;
    FavoriteRemovals::DeleteOne deletion() const;
    void prepareRemoval (const juce::StringArray& ids);
    void finishRemoval (const FavoriteRemovals::Result& result);
    const Favorite* findKnownFavorite (const juce::String& id) const;
    bool exportFavorite (const juce::String& id, std::function<void (bool)> done);
    void finishDownloads (int written);
    bool batchRunning() const noexcept { return removals.isRunning() || downloads.isRunning(); }
    void notifySelectedIds();

    ThumpforgeProcessor& processor;
    Client& client;

    juce::Array<Favorite> allFavorites, visibleFavorites;
    FavoritePreviews previews;
    center_stage_3d::ScaledSnapshotCache scaledThumbnails;   // the tiles' pictures at their drawn size
    int selectedTileIndex = -1;
    juce::String selectedFavoriteId;
    juce::StringArray extraSelectedIds;
    juce::StringArray notifiedSelection;

    // Hidden from the grid: favourites waiting out their undo window and those being deleted.
    FavoriteRemovals removals;
    // An undo window that ended while a batch ran: its removal follows when the batch is done.
    std::uint64_t deferredCommit = 0;
    FavoriteDownloads downloads;
    juce::File exportSourceFile;
    juce::var exportSourceSnapshot;
    DownloadButton downloadButton;

    juce::String trackedSampleKey;
    int hoveredStarIndex = -1, pressedTileIndex = -1, pressedStarIndex = -1;
    bool dragStarted = false, dragAttempted = false;
    int dragCount = 0;
    int renameIndex = -1;
    bool menuOpen = false;
    std::int64_t auditionToken = 0;
    juce::String pendingFavoritePath; // the favourite whose settings are on, its sound still decoding
    juce::String sweepFavoriteId;
    float sweepProgress = 1.0f;
    double sweepLastTick = 0.0;

    juce::TextEditor renameEditor;
    std::vector<std::unique_ptr<Chevron>> chevrons;
    FavoritesSearchBar searchBar;
    float scale = 1.0f;
    std::unique_ptr<juce::Drawable> starIcon, starIconHover;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FavoritesCard)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FavoritesCard)
};
} // namespace gui
