/*
 * Tests for the favourites browser dock. The fixture fills a temporary favourites library with
 * four sine-wave favourites and sphere thumbnails, replaces the service's create and delete calls
 * with hooks (the delete hook counts its calls), and builds the dock over a fake host's processor.
 * The tests drive the card through synthetic clicks, key presses, tile-menu results and toast
 * buttons, then check files on disk, the library list and the delete count. Most of them cover the
 * undo window: a removal hides tiles at once, but disk and service are untouched until the toast
 * ends, and UNDO restores them. The rest cover download batches, layout at two scales, scroll
 * memory and saved snapshots.
 */
#include "api/client.h"
#include "gui/style/colours.h"
#include "library/external_file_drag.h"
#include "library/favorites_dock.h"
#include "library/generation_history.h"
#include "processor/app_settings.h"
#include "processor/io_helpers.h"
#include "tests/support/fake_host.h"
#include "tests/support/message_pump.h"
#include "tests/support/signals.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

namespace
{
// Builds the query stored with each favourite, with only the texture varying, so SetUp gives
// even-indexed favourites "Clean" and odd-indexed ones "Gritty".
juce::var techno (const juce::String& texture = "Clean")
{
    return juce::JSON::parse (R"({"genre":"Techno","subgenre":[],"body":0.5,"dynamics":["Punchy"],"decay":["Short"],"texture":[")" + texture
                              + "\"]}");
}

// A 96x96 transparent image with a radially shaded disc inset 6 px, so each favourite gets a
// thumbnail of its own colour that later checks can tell apart.
juce::Image sphere (juce::Colour colour)
{
    juce::Image picture (juce::Image::ARGB, 96, 96, true);
    juce::Graphics g (picture);
    g.setGradientFill (juce::ColourGradient (colour.brighter (0.6f), 30.0f, 20.0f, colour.darker (0.7f), 70.0f, 90.0f, true));
    g.fillEllipse (6.0f, 6.0f, 84.0f, 84.0f);
    return picture;
}

// A favourites library in a temp folder, the service answered by a hook that counts its calls,
// and the browser dock over it with a real processor.
struct FavoritesDockTest : ::testing::Test
{
    // createTempFile only names a unique path; the createDirectory calls in SetUp make the folder
    // exist, and TearDown deletes all of it.
    juce::File folder = juce::File::createTempFile ("favdock");
    juce::File favorites = folder.getChildFile ("fav");
    juce::File downloads = folder.getChildFile ("downloads");
    FakeHost host;
    Client client { "http://127.0.0.1:9/api/" };
    std::unique_ptr<gui::FavoritesDock> dock;
    // The delete hook holds its own reference to this counter, so counting does not depend on the
    // fixture's lifetime; it is atomic so the test's reads are race-free on whatever thread the
    // hook runs.
    std::shared_ptr<std::atomic<int>> serviceDeletes = std::make_shared<std::atomic<int>> (0);
    // Ids in creation order, so ids[i] is tile i until something is hidden or removed.
    juce::StringArray ids;

    void SetUp() override
    {
        favorites.createDirectory();
        downloads.createDirectory();
        // Every override must be in place before the first createFavorite, so the library file and
        // the service calls all go to the test's replacements.
        FavoritesManager::setFavoritesFileOverrideForTests (favorites.getChildFile ("favorites.json"));
        FavoritesManager::setCreateFavoriteApiOverrideForTests ([] (const juce::String&) { return true; });
        FavoritesManager::setDeleteFavoriteApiOverrideForTests ([calls = serviceDeletes] (const juce::String&) {
            ++*calls;
            return true;
        });
        AppSettings::instance().setDownloadDirectory (downloads);
        const juce::Colour colours[] = { juce::Colour (236, 226, 120), juce::Colour (120, 180, 236), juce::Colour (236, 130, 120),
                                         juce::Colour (150, 220, 140) };
        const char* names[] = { "Deep Rumble", "Clicky", "Long Boom", "Dusty" };
        // Four favourites; on a failed add the entry is an empty id, which makes the first
        // ASSERT_EQ against visibleIds fail.
        for (int i = 0; i < 4; ++i)
            ids.add (add ("k" + juce::String (i), names[i], techno (i % 2 == 0 ? "Clean" : "Gritty"), i, sphere (colours[i])));
        // The dock is built only after the library is filled, so its first load sees all four
        // favourites.
        dock = std::make_unique<gui::FavoritesDock> (host.processor(), client);
        dock->setBounds (0, 0, 900, 560);
        dock->setVisible (true); // shown: the card loads
    }

    void TearDown() override
    {
        // The dock goes first because destroying it ends any pending removal; pumping then lets
        // that work run while the hooks and the folder still exist.
        dock.reset();
        pumpMessagesFor (50);
        AppSettings::instance().resetDownloadDirectory();
        FavoritesManager::clearFavoritesFileOverrideForTests();
        FavoritesManager::clearCreateFavoriteApiOverrideForTests();
        FavoritesManager::clearDeleteFavoriteApiOverrideForTests();
        folder.deleteRecursively();
    }

    // Writes a source wave file for the favourite, creates the favourite asynchronously and pumps
    // messages until the callback reports, returning the new id, or an empty one on failure.
    juce::String add (const juce::String& base, const juce::String& name, const juce::var& q, int pattern, const juce::Image& thumb)
    {
        const auto source = folder.getChildFile (base + ".wav");
        IO::bufferToFile (testsignals::sine (4000 + 500 * pattern, 55.0 + 5 * pattern, 44100.0, 0.8f), 44100.0, source);
        bool done = false;
        juce::String id;
        FavoritesManager::createFavorite (source, q, juce::var(), client, thumb, base, name, 0.0f, [&] (bool ok, juce::String newId) {
            done = true;
            id = ok ? newId : juce::String();
        });
        EXPECT_TRUE (pumpMessagesUntil ([&] { return done; }));
        return id;
    }

    gui::FavoritesCard& card() { return dock->getCard(); }
    gui::ActionToast& toast() { return dock->getToast(); }

    juce::StringArray visibleIds()
    {
        juce::StringArray out;
        for (const auto& f : card().getVisibleFavorites())
            out.add (f.id);
        return out;
    }

    juce::StringArray libraryIds() const
    {
        juce::StringArray out;
        for (const auto& f : FavoritesManager::loadFavorites())
            out.add (f.id);
        return out;
    }

    // Every file of the favourites folder with its bytes: what "nothing changed" means.
    juce::StringPairArray folderContents() const
    {
        juce::StringPairArray out;
        for (const auto& f : favorites.findChildFiles (juce::File::findFiles, false))
        {
            juce::MemoryBlock bytes;
            f.loadFileAsData (bytes);
            // Each value is the size, the hex of at most the first 64 bytes, then the MD5 of the
            // whole file; e.g. a 10-byte file gives "10:", 20 hex digits and a 32-digit digest,
            // and an empty file gives just "0:".
            out.set (f.getFileName(), juce::String (bytes.getSize()) + ":" + juce::String::toHexString (bytes.getData(), juce::jmin (64, (int) bytes.getSize()))
                                          + (bytes.isEmpty() ? juce::String() : juce::MD5 (bytes).toHexString()));
        }
        return out;
    }

    // Sends a press and release straight to the card at the tile's centre, bypassing hit testing;
    // passing shift extends the selection instead of replacing it.
    void click (int tile, juce::ModifierKeys mods = {})
    {
        const auto p = card().getTileBounds (tile).getCentre();
        const auto now = juce::Time::getCurrentTime();
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent e (source, p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &card(), &card(), now, p, now, 1, false);
        card().mouseDown (e);
        card().mouseUp (e);
    }

    // Selects tiles 1 and 2 (click, then shift-click) and removes both with Delete; the ASSERT
    // only returns from this helper, so callers run on after a failure.
    void removeTiles12WithTheDeleteKey()
    {
        click (1);
        click (2, juce::ModifierKeys::shiftModifier);
        ASSERT_TRUE (card().keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    }
};
} // namespace

TEST_F (FavoritesDockTest, UndoBringsRemovedFavouritesBackExactlyAndCallsNoService)
{
    ASSERT_EQ (visibleIds(), ids);
    // Waits for the thumbnails so the "before" snapshot is taken once loading is complete and UNDO
    // can be checked to bring them back.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return card().hasThumbnail (ids[1]) && card().hasThumbnail (ids[2]); }));
    const auto before = folderContents();

    // Clicking auditions the favourite; waiting for the processor to record a favourite as the
    // audition source is what lets the end of the test expect ids[1] to be selected again.
    click (1);
    ASSERT_TRUE (pumpMessagesUntil ([this] {
        return host.processor().parameters.state.getProperty (GenerationHistory::Ids::lastAuditionSource).toString() == "favorite";
    }));
    removeTiles12WithTheDeleteKey();
    EXPECT_EQ (visibleIds(), juce::StringArray (ids[0], ids[3])) << "gone from the grid at once";
    EXPECT_TRUE (toast().isShowingToast());
    EXPECT_EQ (toast().getTitle(), "REMOVED");
    EXPECT_EQ (toast().getMessage(), "2 favorites removed");
    EXPECT_TRUE (toast().hasAction());
    EXPECT_EQ (toast().getActionButton().getButtonText(), "UNDO");
    // During the window no removal work has started; the work begins only when the toast ends.
    EXPECT_FALSE (card().isRemovalRunning());

    // In the window nothing on disk has changed: a crash here loses nothing.
    pumpMessagesFor (100);
    EXPECT_EQ (folderContents(), before);
    EXPECT_EQ (libraryIds(), ids);
    EXPECT_EQ (serviceDeletes->load(), 0);
    // A reload (the scene reports a change elsewhere) keeps them hidden.
    dock->reload();
    EXPECT_EQ (visibleIds(), juce::StringArray (ids[0], ids[3]));

    // Calls the handler directly rather than simulating a press on the button.
    toast().getActionButton().onClick(); // UNDO
    EXPECT_FALSE (toast().isShowingToast());
    EXPECT_EQ (visibleIds(), ids) << "back in their places";
    EXPECT_TRUE (card().hasThumbnail (ids[1]) && card().hasThumbnail (ids[2]));
    EXPECT_EQ (card().getSelectedFavoriteId(), ids[1]) << "the favourite that was playing is selected again";
    pumpMessagesFor (100);
    EXPECT_EQ (folderContents(), before);
    EXPECT_EQ (serviceDeletes->load(), 0);
}

TEST_F (FavoritesDockTest, TheRemovalBecomesFinalWhenTheToastEnds)
{
    // Each case is one way of ending the toast; all of them must make the removal final.
    struct Case
    {
        const char* how;
        std::function<void (FavoritesDockTest&)> end;
    };
    const Case cases[] = {
        { "time out", [] (FavoritesDockTest& t) { t.toast().advance (t.toast().getEndSeconds()); } },
        { "OK", [] (FavoritesDockTest& t) { t.toast().getOkButton().onClick(); } },
        { "Escape", [] (FavoritesDockTest& t) { EXPECT_TRUE (t.dock->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); } },
        { "dock hidden", [] (FavoritesDockTest& t) { t.dock->setVisible (false); } },
        { "dock destroyed", [] (FavoritesDockTest& t) { t.dock.reset(); } },
    };
    // The fifth favourite makes one victim per case, so after the last case the library is empty,
    // as the final check expects.
    add ("k4", "Fifth", techno(), 4, sphere (juce::Colours::orange));
    dock->reload();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        // Re-shows the dock each round because the "dock hidden" case leaves it hidden; "dock
        // destroyed" must stay last because later rounds would use the null dock.
        dock->setVisible (true);
        const auto victim = visibleIds()[0];
        const auto victimFile = card().getVisibleFavorites()[0].file;
        const auto victimThumb = FavoritesManager::thumbnailFileFor (victim);
        ASSERT_TRUE (victimFile.existsAsFile() && victimThumb.existsAsFile());
        int selectionChanged = 0;
        // Reassigned each round so the count only covers this round's removal.
        dock->onSelectionChanged = [&] { ++selectionChanged; };
        const int callsBefore = serviceDeletes->load();

        // The tile menu's REMOVE.
        card().handleTileMenuResult (card().makeTileMenuTarget (0), gui::FavoritesCard::kMenuRemove);
        ASSERT_TRUE (toast().hasAction());
        c.end (*this);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! libraryIds().contains (victim) && ! victimFile.exists(); }));
        pumpMessagesFor (50);
        EXPECT_EQ (serviceDeletes->load(), callsBefore + 1) << "one service call, after the window";
        EXPECT_FALSE (victimThumb.exists());
        // The dock is null only after the "dock destroyed" case, where no card or toast remains to
        // check.
        if (dock != nullptr)
        {
            ASSERT_TRUE (pumpMessagesUntil ([&] { return ! card().isRemovalRunning(); }));
            EXPECT_EQ (selectionChanged, 1);
            EXPECT_FALSE (visibleIds().contains (victim));
            EXPECT_FALSE (toast().isShowingToast()) << "success is not announced twice";
        }
    }
    EXPECT_EQ (libraryIds().size(), 0);
}

TEST_F (FavoritesDockTest, PressesBesideTheToastReachTheGridAndFeedbackWaitsForTheUndoWindow)
{
    removeTiles12WithTheDeleteKey();
    ASSERT_TRUE (toast().isShowingToast());
    // The toast covers the whole dock (see the layout test), so only presses outside this box may
    // reach the grid.
    const auto box = toast().computeLayout().box;

    // The last tile lies beside the box: a press there selects it and the toast stays.
    const auto tile = card().getTileBounds (1).getCentre().toInt();
    // Tile 1 now shows ids[3], since tiles 1 and 2 are hidden; its centre is mapped from card to
    // dock coordinates to compare it with the box.
    const auto inDock = dock->getLocalPoint (&card(), tile);
    ASSERT_FALSE (box.contains (inDock));
    ui_test::pressAt (*dock, inDock);
    EXPECT_EQ (card().getSelectedFavoriteId(), ids[3]);
    EXPECT_TRUE (toast().hasAction());

    // A rename during the window is announced after the window, never in its place.
    card().beginRenameAtIndex (0);
    card().getRenameEditor().setText ("Renamed", false);
    // Calls the focus-lost handler directly, which commits the name at once, as the next check
    // confirms.
    card().getRenameEditor().onFocusLost(); // leaving the field commits
    EXPECT_EQ (FavoritesManager::loadFavorites()[0].name, "Renamed");
    EXPECT_TRUE (toast().hasAction());
    EXPECT_EQ (toast().getMessage(), "2 favorites removed");

    // A second removal joins the first: one window, one undo for all three.
    card().removeFavoriteAtIndex (1);
    EXPECT_EQ (toast().getMessage(), "3 favorites removed");
    EXPECT_EQ (visibleIds(), juce::StringArray (ids[0]));
    EXPECT_EQ (serviceDeletes->load(), 0);

    // OK ends the window, and only then does the held-back rename announcement take the toast.
    toast().getOkButton().onClick();
    EXPECT_EQ (toast().getTitle(), "RENAMED");
    // Three service deletes, one per favourite removed in the single window.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! card().isRemovalRunning() && serviceDeletes->load() == 3; }));
    EXPECT_EQ (libraryIds(), juce::StringArray (ids[0]));
}

TEST_F (FavoritesDockTest, TheMenuActsOnItsFavouriteWhileOthersAreHidden)
{
    // The menu target is taken before anything is hidden, so it must keep naming ids[2] even after
    // the indices shift.
    const auto target = card().makeTileMenuTarget (2); // ids[2]
    card().removeFavoriteAtIndex (0);                   // tile 2 now shows ids[3]
    ASSERT_EQ (visibleIds()[2], ids[3]);
    card().handleTileMenuResult (target, gui::FavoritesCard::kMenuRemove);
    // After hiding ids[0] the grid shows ids[1], ids[2], ids[3]; the target removes ids[2] rather
    // than tile 2, which is now ids[3].
    EXPECT_EQ (visibleIds(), juce::StringArray (ids[1], ids[3]));
    toast().advance (toast().getEndSeconds());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! card().isRemovalRunning() && libraryIds().size() == 2; }));
    EXPECT_EQ (libraryIds(), juce::StringArray (ids[1], ids[3]));
}

TEST_F (FavoritesDockTest, ReloadsWhileADownloadBatchRunsExportEachIdOnce)
{
    // ids[0] appears twice, so four distinct favourites must give exactly four exported files.
    card().downloadFavoritesByIds ({ ids[0], ids[1], ids[0], ids[2], ids[3] });
    // Switching away from FAVORITES and back reloads the card each time.
    for (int i = 0; i < 6 && card().isDownloadRunning(); ++i)
    {
        dock->setVisible (false);
        dock->setVisible (true);
        pumpMessagesFor (5);
    }
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! card().isDownloadRunning(); }));
    pumpMessagesFor (100);
    EXPECT_EQ (downloads.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 4);
}

TEST_F (FavoritesDockTest, LayoutAtTwoScalesKeepsTheScrollPosition)
{
    // 4 from SetUp plus 9 here makes 13; these have no thumbnail.
    for (int i = 0; i < 9; ++i) // 13 favourites: three rows
        add ("extra" + juce::String (i), "Extra " + juce::String (i), techno(), i, {});
    dock->reload();
    ASSERT_EQ (card().getVisibleFavorites().size(), 13);

    struct Case
    {
        float scale;
        int width, height;
        int cardWidth, cardX; // expected
    };
    // Width limit [820 s]; the scroll bar ([10 s]) takes its share when the content is taller.
    const Case cases[] = {
        { 1.0f, 1000, 400, 820, 85 },  // limit 820, centred in 1000 - 10
        { 1.5f, 1000, 400, 985, 0 },   // limit 1230 > 1000 - 15: fills what is left
        { 1.0f, 700, 2000, 700, 0 },   // tall enough: no scroll bar
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.scale) + " " + juce::String (c.width) + "x" + juce::String (c.height));
        // Worked example for the first case: the viewport has 1000 - 10 = 990 px for content, and
        // the 820 px card is centred at (990 - 820) / 2 = 85.
        dock->setScale (c.scale);
        dock->setSize (c.width, c.height);
        EXPECT_EQ (dock->getViewport().getScrollBarThickness(), juce::roundToInt (10.0f * c.scale));
        EXPECT_EQ (card().getWidth(), c.cardWidth);
        EXPECT_EQ (card().getX(), c.cardX);
        // The card is the grid's preferred height plus a 56 px margin at this scale, but never
        // shorter than the viewport, so it fills a tall dock.
        const int content = card().getPreferredHeightForWidth (c.cardWidth) + juce::roundToInt (56.0f * c.scale);
        EXPECT_EQ (card().getHeight(), juce::jmax (content, c.height));
        EXPECT_EQ (toast().getBounds(), dock->getLocalBounds());
        EXPECT_FLOAT_EQ (card().getScale(), c.scale);
    }

    // The user scrolls; a re-layout (a reload, a scale change) scrolls back to where they were.
    dock->setScale (1.0f);
    dock->setSize (1000, 400);
    // Scrolling is remembered, and the reload and resize below must restore it rather than jump to
    // the top.
    dock->getViewport().setViewPosition (0, 120);
    EXPECT_EQ (dock->getRememberedScrollPosition(), 120);
    dock->reload();
    dock->setSize (1000, 420);
    EXPECT_EQ (dock->getViewport().getViewPositionY(), 120);
    EXPECT_EQ (dock->getRememberedScrollPosition(), 120);

    // A look at the scrolled frame: scroll bar and the fade over the bottom edge.
    struct Background : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (UI::kEditorBackground); }
    } background;
    background.setBounds (dock->getLocalBounds());
    background.addAndMakeVisible (*dock);
    const auto image = ui_test::saveSnapshot (background, "favorites_dock_scrolled.png");
    // Removes the dock from the temporary parent again so it is not left inside a component that
    // is about to go out of scope.
    background.removeChildComponent (dock.get());
    // The last rows of pixels are the editor's background: the band fades the grid out.
    EXPECT_EQ (image.getPixelAt (dock->getWidth() / 2, dock->getHeight() - 1).withAlpha (1.0f), UI::kEditorBackground);
}

TEST_F (FavoritesDockTest, SnapshotWithTheUndoToast)
{
    add ("k4", "Tape Thump", techno ("Dusty"), 4, sphere (juce::Colour (200, 150, 230)));
    // An empty name and no thumbnail, so the snapshot shows how a favourite without either is
    // drawn.
    add ("k5", "", techno(), 5, {});
    dock->reload();
    dock->setSize (900, 520);
    // Waits until every tile has its waveform, and every favourite with a thumbnail file has its
    // thumbnail loaded, so the snapshot never catches a tile still loading.
    ASSERT_TRUE (pumpMessagesUntil ([this] {
        for (const auto& f : card().getVisibleFavorites())
            if (! card().hasWaveformPreview (f.id) || (FavoritesManager::thumbnailFileFor (f.id).existsAsFile() && ! card().hasThumbnail (f.id)))
                return false;
        return true;
    }));
    removeTiles12WithTheDeleteKey();
    toast().advance (0.5); // fully in

    struct Background : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (UI::kEditorBackground); }
    } background;
    background.setBounds (dock->getLocalBounds());
    background.addAndMakeVisible (*dock);
    const auto image = ui_test::saveSnapshot (background, "favorites_dock_undo.png");
    background.removeChildComponent (dock.get());
    ASSERT_TRUE (image.isValid());
    // The toast's box is drawn in the menu surface colour, with its accent title.
    const auto box = toast().computeLayout().box;
    // A point 12 px inside the box's left edge at its vertical centre is expected to be plain
    // surface, clear of the title text.
    EXPECT_EQ (image.getPixelAt (box.getX() + 12, box.getCentreY()).withAlpha (1.0f), UI::kMenuSurface);
}

TEST_F (FavoritesDockTest, KeysInTheGrid)
{
    // Selects ids[2], the favourite the keys below act on.
    click (2);
    const auto counter = host.processor().auditionSelectionCounter.load();
    EXPECT_TRUE (card().keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (host.processor().auditionSelectionCounter.load(), counter + 1) << "Space plays the selection again";

    EXPECT_TRUE (dock->keyPressed (juce::KeyPress (juce::KeyPress::F2Key))) << "the dock hands grid keys on";
    // The dock forwards F2 to the grid, which starts renaming the selected tile.
    EXPECT_EQ (card().getRenameIndex(), 2);
    EXPECT_FALSE (card().keyPressed (juce::KeyPress (juce::KeyPress::deleteKey))) << "no removal while renaming";
    card().getRenameEditor().setText ("Not kept", false);
    // Escape drops the edit, so the stored name stays as created in SetUp.
    card().getRenameEditor().onEscapeKey();
    EXPECT_EQ (card().getRenameIndex(), -1);
    EXPECT_EQ (FavoritesManager::loadFavorites()[2].name, "Long Boom");

    // Ctrl+Z takes a pending removal back, as UNDO would.
    EXPECT_TRUE (card().keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_FALSE (visibleIds().contains (ids[2]));
    // commandModifier is Ctrl on Windows and Linux and Cmd on macOS, so this is the platform's
    // undo shortcut.
    EXPECT_TRUE (dock->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE (visibleIds().contains (ids[2]));
    EXPECT_FALSE (toast().isShowingToast());
    EXPECT_FALSE (dock->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0))) << "nothing pending";

    click (2);
    EXPECT_TRUE (card().keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (toast().getMessage(), "1 favorite removed");
    EXPECT_FALSE (visibleIds().contains (ids[2]));
    // Escape closes the toast and so ends the window, making the removal final; with no toast, a
    // second Escape is not handled.
    EXPECT_TRUE (dock->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))) << "Escape closes the toast";
    EXPECT_FALSE (dock->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! card().isRemovalRunning() && ! libraryIds().contains (ids[2]); }));
}
