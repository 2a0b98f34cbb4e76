/*
 * Tests the favourites browser card against a real processor, with a favourites library of its
 * own. The fixture makes a temp folder and points the favourites file and the download directory
 * into it. It stubs the service's create and delete calls with hooks, so every test starts from an
 * empty library that `add` fills through `FavoritesManager::createFavorite`. Tests reload the
 * card, drive it with synthetic mouse events, menu results and direct calls, then check the
 * favourites file, the downloads folder, the feedback strings and the processor's audition state.
 * The audition tests use `HeldDecodes` to choose when each sample decode finishes, so they can
 * check which load wins a race. `TearDown` undoes each override made in `SetUp` and deletes the
 * folder.
 */
#include "api/client.h"
#include "library/favorites_card.h"
#include "library/generation_history.h"
#include "library/prompt_dock.h"
#include "library/prompt_dock_wiring.h"
#include "processor/dsp_snapshot.h"
#include "processor/io_helpers.h"
#include "processor/settings.h"
#include "tests/support/fake_host.h"
#include "tests/support/held_decodes.h"
#include "tests/support/message_pump.h"
#include "tests/support/signals.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

namespace
{
// Builds a query object with every field the tests read. Search tags are collected from the genre
// and from the one-element dynamics, texture and decay arrays. The subgenre array is empty, so it
// adds nothing.
juce::var query (const juce::String& genre, const juce::String& dynamics, const juce::String& texture)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("genre", genre);
    o->setProperty ("subgenre", juce::Array<juce::var> {});
    o->setProperty ("body", 0.5);
    o->setProperty ("dynamics", juce::Array<juce::var> { dynamics });
    o->setProperty ("texture", juce::Array<juce::var> { texture });
    o->setProperty ("decay", juce::Array<juce::var> { "Short" });
    // The var takes its own reference to the object, so it stays alive after `o` goes out of
    // scope.
    return juce::var (o.get());
}

// A favourites library of its own in a temp folder, the service answered by hooks, and a
// browser card over it with a real processor.
struct FavoritesCardTest : ::testing::Test
{
    // Only a name at first; `sources.createDirectory()` in `SetUp` creates this folder as the
    // parent of `sources`.
    juce::File folder = juce::File::createTempFile ("favcard");
    juce::File sources = folder.getChildFile ("sources");
    juce::File downloads = folder.getChildFile ("downloads");
    FakeHost host;
    // Passed to the card, the prompt docks and `createFavorite`; the favourite create and delete
    // calls themselves are answered by the hooks set in `SetUp`.
    Client client { "http://127.0.0.1:9/api/" };
    std::unique_ptr<gui::FavoritesCard> card;
    // One "title|message" entry per `onActionFeedback` call. The tests compare the whole array, so
    // an extra or repeated message fails them.
    juce::StringArray feedback;
    // Ids that reached the delete hook. Batches need not delete in request order, so tests sort
    // this before comparing.
    juce::StringArray deletedOnService;

    void SetUp() override
    {
        sources.createDirectory();
        downloads.createDirectory();
        // The override names a file inside "fav", and that folder is created on the next line,
        // before anything writes the file.
        FavoritesManager::setFavoritesFileOverrideForTests (folder.getChildFile ("fav").getChildFile ("favorites.json"));
        folder.getChildFile ("fav").createDirectory();
        // Every create succeeds, so `add` gets an id without a server.
        FavoritesManager::setCreateFavoriteApiOverrideForTests ([] (const juce::String&) { return true; });
        // Records the id and reports success, so a removal batch goes on to delete the local
        // record and its file.
        FavoritesManager::setDeleteFavoriteApiOverrideForTests ([this] (const juce::String& id) {
            juce::MessageManager::callAsync ([] {});
            deletedOnService.add (id);
            return true;
        });
        // Exports land in the temp `downloads` folder, where `downloaded()` looks for them;
        // `TearDown` restores the setting.
        AppSettings::instance().setDownloadDirectory (downloads);
        // Built after the overrides, so the card's first loads already see the temp library.
        card = std::make_unique<gui::FavoritesCard> (host.processor(), client);
        // Each feedback call is stored as "title|message", the form the tests' expected arrays
        // use.
        card->onActionFeedback = [this] (const juce::String& title, const juce::String& message) { feedback.add (title + "|" + message); };
        card->setSize (820, 600);
    }

    void TearDown() override
    {
        // The card goes first, while the overrides and the folder it may still use are in place.
        card.reset();
        gui::setExternalFileDragForTests ({});
        AppSettings::instance().resetDownloadDirectory();
        FavoritesManager::clearFavoritesFileOverrideForTests();
        FavoritesManager::clearCreateFavoriteApiOverrideForTests();
        FavoritesManager::clearDeleteFavoriteApiOverrideForTests();
        folder.deleteRecursively();
    }

    // Adds one favourite and returns its id, or an empty string if creation failed. `pattern`
    // varies the test signal so favourites differ. For example, pattern 0 writes 4000 samples at
    // 55 Hz and pattern 2 writes 5000 samples at 65 Hz, which is what the audition tests use to
    // tell favourites apart by length.
    juce::String add (const juce::String& fileBase, const juce::String& name, const juce::var& q, int pattern = 0,
                      const juce::Image& thumbnail = {}, const juce::var& sculpt = {})
    {
        const auto source = sources.getChildFile (fileBase + ".wav");
        IO::bufferToFile (testsignals::sine (4000 + 500 * pattern, 55.0 + 5 * pattern, 44100.0, 0.8f), 44100.0, source);
        bool done = false;
        juce::String id;
        // The callback fires later on the message thread, so the captured locals are read only
        // after the pump below has seen `done`.
        FavoritesManager::createFavorite (source, q, sculpt, client, thumbnail, fileBase, name, 0.0f, [&] (bool ok, juce::String newId) {
            done = true;
            id = ok ? newId : juce::String();
        });
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return done; }));
        return id;
    }

    // Raw bytes of the favourites file, for byte-for-byte checks that listening wrote nothing.
    juce::MemoryBlock favoritesFileBytes() const
    {
        juce::MemoryBlock bytes;
        FavoritesManager::favoritesFile().loadFileAsData (bytes);
        return bytes;
    }

    juce::Array<juce::File> downloaded() const { return downloads.findChildFiles (juce::File::findFiles, false, "*.wav"); }

    // Reads the library from disk rather than from the card, so it shows what a removal actually
    // wrote.
    juce::StringArray libraryIds() const
    {
        juce::StringArray ids;
        for (const auto& f : FavoritesManager::loadFavorites())
            ids.add (f.id);
        return ids;
    }

    // `at` and `down` are in card coordinates. Drags measure their distance from `down`. The card
    // is both the event and the originating component, and the click count is 1.
    juce::MouseEvent event (juce::Point<float> at, juce::Point<float> down, juce::ModifierKeys mods = {}, bool dragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f,
                 0.0f, card.get(), card.get(), now, down, now, 1, dragged };
    }

    // Press and release at the tile's centre with no movement, so the card treats it as a click,
    // not a drag. Shift extends the selection as a range.
    void click (int tile, juce::ModifierKeys mods = {})
    {
        const auto p = card->getTileBounds (tile).getCentre();
        card->mouseDown (event (p, p, mods));
        card->mouseUp (event (p, p, mods));
    }
};
} // namespace

TEST_F (FavoritesCardTest, SearchMatchesTextIgnoringCaseAndTagsMustAllMatch)
{
    card->reload();
    EXPECT_TRUE (card->getVisibleFavorites().isEmpty());
    // With no favourites the preferred height still covers one row.
    EXPECT_EQ (card->getPreferredHeightForWidth (820), 176 + 79); // one row's worth at the smallest tile height

    add ("low_thud", "Warm One", query ("Techno", "Punchy", "Clean"));
    // An empty name, so the displayed name is derived from the query as "House_Soft_Short_Gritty".
    const auto second = add ("unused", "", query ("House", "Soft", "Gritty"), 1);
    // Renames this favourite's file on disk and in its record, so the "schranz" case can only
    // match through the file name.
    ASSERT_TRUE (FavoritesManager::modifyFavoritesArray ([&] (juce::Array<juce::var>& list) {
        for (auto& record : list)
            if (record["id"].toString() == second)
            {
                const juce::File old (record["file"].toString());
                const auto renamed = old.getSiblingFile ("SCHRANZ_hit.wav");
                EXPECT_TRUE (old.moveFileTo (renamed));
                record.getDynamicObject()->setProperty ("file", renamed.getFullPathName());
            }
        return true;
    }));
    add ("other", "Third", query ("Trance", "Punchy", "Gritty"), 2);
    card->reload();
    ASSERT_EQ (card->getVisibleFavorites().size(), 3);
    // Tags in first-seen order with duplicates dropped. The first favourite gives Techno, Short,
    // Punchy and Clean; the second adds House, Soft and Gritty; the third adds only Trance.
    EXPECT_EQ (card->getSearchBar().getAvailableTags(),
               juce::StringArray ({ "Techno", "Short", "Punchy", "Clean", "House", "Soft", "Gritty", "Trance" }));

    // Display names of the visible favourites in order, joined with "|", so each case's whole
    // result, order included, is compared at once.
    auto names = [this] {
        juce::StringArray out;
        for (int i = 0; i < card->getVisibleFavorites().size(); ++i)
            out.add (gui::FavoritesCard::resolveFavoriteDisplayName (card->getVisibleFavorites()[i], i));
        return out.joinIntoString ("|");
    };
    struct Case
    {
        const char* text;
        juce::StringArray tags;
        juce::StringArray expected;
    };
    const Case cases[] = {
        { "techno", {}, { "Warm One" } },                   // genre, capitalised
        { "schranz", {}, { "House_Soft_Short_Gritty" } },   // file name in capitals (the name comes from the query)
        { "  gritty ", {}, { "House_Soft_Short_Gritty", "Third" } },    // trimmed query, texture
        { "", { "punchy" }, { "Warm One", "Third" } },      // tag ignoring case
        { "", { "Punchy", "Gritty" }, { "Third" } },        // both tags must match
        { "warm", { "Gritty" }, {} },                       // text and tag together
    };
    // Each case starts from no selected tags. Clearing the available tags drops the selection, and
    // the list is then put back unchanged.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto available = card->getSearchBar().getAvailableTags();
        card->getSearchBar().setAvailableTags ({}); // drops every selected tag
        card->getSearchBar().setAvailableTags (available);
        for (const auto& tag : c.tags)
            card->getSearchBar().addSelectedTag (tag);
        card->getSearchBar().setSearchText (c.text);
        // Called explicitly after the text and tags are set; the expectations read
        // `getVisibleFavorites` right after it.
        card->applyFilter();
        EXPECT_EQ (names(), c.expected.joinIntoString ("|"));
    }

    // A selected tag that no favourite carries any more disappears at the next reload.
    card->getSearchBar().setSearchText ({});
    card->getSearchBar().setAvailableTags ({ "Techno", "Gone" });
    card->getSearchBar().addSelectedTag ("Gone");
    card->reload();
    EXPECT_FALSE (card->getSearchBar().getSelectedTags().contains ("Gone"));
}

TEST_F (FavoritesCardTest, ThreeDownloadsWithOneFileMissingGiveTwoFiles)
{
    const auto a = add ("a", "Alpha", query ("Techno", "Punchy", "Clean"));
    const auto b = add ("b", "Bravo", query ("Techno", "Punchy", "Clean"));
    const auto c = add ("c", "", query ("Techno", "Punchy", "Clean"));
    card->reload();
    // The second favourite's file is deleted before the batch, so its export can only fail.
    ASSERT_TRUE (card->getVisibleFavorites()[1].file.deleteFile());
    // The third favourite has no name. Its expected export name is taken from its copy's file
    // name.
    const auto copyName = card->getVisibleFavorites()[2].file.getFileNameWithoutExtension() + ".wav";

    card->downloadFavoritesByIds ({ a, b, c });
    EXPECT_TRUE (card->isDownloadRunning());
    // The final feedback counts only two kicks, so this call adds neither files nor a message.
    card->downloadFavoritesByIds ({ a }); // refused while a batch runs
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! card->isDownloadRunning(); }));

    juce::StringArray files;
    for (const auto& f : downloaded())
        files.add (f.getFileName());
    files.sort (false);
    juce::StringArray expectedFiles ("Alpha.wav", copyName);
    expectedFiles.sort (false);
    EXPECT_EQ (files.joinIntoString ("|"), expectedFiles.joinIntoString ("|")); // an empty name downloads under the copy's file name
    for (const auto& f : downloaded())
        EXPECT_GT (f.getSize(), 44);
    EXPECT_EQ (feedback, juce::StringArray ({ "DOWNLOADED|2 kicks were downloaded successfully" }));

    // Once more: the same names are taken, the copies get fresh ones.
    feedback.clear();
    // "Alpha.wav" already exists from the batch, so this export is expected under the next free
    // name, "Alpha(1).wav".
    card->downloadFavoriteAtIndex (0);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! card->isDownloadRunning(); }));
    EXPECT_TRUE (downloads.getChildFile ("Alpha(1).wav").existsAsFile());
    EXPECT_EQ (feedback, juce::StringArray ({ "DOWNLOADED|Kick was downloaded successfully" }));
}

TEST_F (FavoritesCardTest, AReloadDuringADownloadBatchExportsEachIdOnce)
{
    juce::StringArray ids;
    for (int i = 0; i < 4; ++i)
        ids.add (add ("k" + juce::String (i), "Kick " + juce::String (i), query ("Techno", "Punchy", "Clean"), i));
    card->reload();
    // Five requests with ids[0] twice: the checks below expect four files and "4 kicks". A
    // duplicate exported twice would leave five files or a higher count.
    card->downloadFavoritesByIds ({ ids[0], ids[1], ids[0], ids[2], ids[3] });
    // Reloads while exports are running (the browser reloads whenever it is shown again).
    for (int i = 0; i < 6 && card->isDownloadRunning(); ++i)
    {
        card->reload();
        pumpMessagesFor (5);
    }
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! card->isDownloadRunning(); }));
    // Extra pumping, so an export queued late would still show up in the count below.
    pumpMessagesFor (100);
    EXPECT_EQ (downloaded().size(), 4);
    EXPECT_EQ (feedback, juce::StringArray ({ "DOWNLOADED|4 kicks were downloaded successfully" }));
}

TEST_F (FavoritesCardTest, RemovalQueueRemovesTheRangeSelectionAndStopsTheAudition)
{
    juce::StringArray ids;
    for (int i = 0; i < 5; ++i)
        ids.add (add ("r" + juce::String (i), "R" + juce::String (i), query ("Techno", "Punchy", "Clean"), i));
    int selectionChanged = 0;
    card->onSelectionChanged = [&] { ++selectionChanged; };
    card->reload();

    // A plain click selects tile 1 and starts its audition. The wait confirms the audition was
    // recorded before the removal checks that it gets cleared.
    click (1);
    EXPECT_EQ (card->getSelectedFavoriteId(), ids[1]);
    ASSERT_TRUE (pumpMessagesUntil ([this] {
        return host.processor().parameters.state.getProperty (GenerationHistory::Ids::lastAuditionSource).toString() == "favorite";
    }));
    // Shift-click from tile 1 to tile 3 makes a range. The selected id stays ids[1]; the other two
    // are listed as extra.
    click (3, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (card->getExtraSelectedIds(), juce::StringArray (ids[2], ids[3]));
    EXPECT_TRUE (card->isPartOfMultiSelection (2));
    EXPECT_FALSE (card->isPartOfMultiSelection (4));

    // A multi-selection menu: RENAME, SCULPT and GENERATE SIMILAR are disabled; REMOVE takes all three.
    const auto menu = card->buildTileMenu (2);
    juce::PopupMenu::MenuItemIterator it (menu);
    juce::StringArray enabled;
    while (it.next())
        if (! it.getItem().isSeparator && it.getItem().isEnabled)
            enabled.add (it.getItem().text);
    EXPECT_EQ (enabled, juce::StringArray ({ "DOWNLOAD", "REMOVE" }));

    // The menu target is tile 2, one member of the range, yet the removal takes the whole
    // selection of three.
    card->handleTileMenuResult (card->makeTileMenuTarget (2), gui::FavoritesCard::kMenuRemove);
    EXPECT_TRUE (card->isRemovalRunning());
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! card->isRemovalRunning(); }));
    EXPECT_EQ (libraryIds(), juce::StringArray (ids[0], ids[4]));
    deletedOnService.sort (false);
    auto expected = juce::StringArray (ids[1], ids[2], ids[3]);
    expected.sort (false);
    EXPECT_EQ (deletedOnService, expected);
    EXPECT_EQ (card->getVisibleFavorites().size(), 2);
    // Removing the selected favourite clears the selection and the recorded audition.
    // `onSelectionChanged` fires once, not once per removed favourite.
    EXPECT_TRUE (card->getSelectedFavoriteId().isEmpty());
    EXPECT_EQ (host.processor().parameters.state.getProperty (GenerationHistory::Ids::lastAuditionSource).toString(), "");
    EXPECT_EQ (selectionChanged, 1);
    EXPECT_EQ (feedback, juce::StringArray ({ "REMOVED|3 favorites were removed successfully" }));

    // Releasing on a star that was pressed removes that one; moving off the star first does nothing.
    const auto star = card->computeTileLayout (card->getTileBounds (1)).star.getCentre();
    card->mouseDown (event (star, star));
    card->mouseUp (event (star + juce::Point<float> (0.0f, 60.0f), star));
    EXPECT_FALSE (card->isRemovalRunning());
    card->mouseDown (event (star, star));
    card->mouseUp (event (star, star));
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! card->isRemovalRunning(); }));
    EXPECT_EQ (libraryIds(), juce::StringArray (ids[0]));
}

TEST_F (FavoritesCardTest, TheTileMenuActsOnItsFavouriteAfterAReload)
{
    const auto a = add ("a", "Alpha", query ("Techno", "Punchy", "Clean"));
    const auto b = add ("b", "Bravo", query ("House", "Soft", "Clean"), 1);
    const auto c = add ("c", "Charlie", query ("Trance", "Punchy", "Clean"), 2);
    card->reload();

    // The menu opens on tile 1 (Bravo); meanwhile Alpha is removed elsewhere and the list reloads,
    // so position 1 now shows Charlie.
    const auto target = card->makeTileMenuTarget (1);
    ASSERT_TRUE (FavoritesManager::modifyFavoritesArray ([&] (juce::Array<juce::var>& list) {
        for (int i = list.size(); --i >= 0;)
            if (list[i].getProperty ("id", {}).toString() == a)
                list.remove (i);
        return true;
    }));
    card->reload();
    ASSERT_EQ (card->getVisibleFavorites()[1].id, c);

    card->handleTileMenuResult (target, gui::FavoritesCard::kMenuRemove);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! card->isRemovalRunning(); }));
    // Alpha went through the external edit and Bravo through the stale menu, leaving only Charlie.
    EXPECT_EQ (libraryIds(), juce::StringArray (c));

    // A menu whose favourite is gone does nothing at all.
    card->handleTileMenuResult (target, gui::FavoritesCard::kMenuRemove);
    // A rename on a vanished favourite must not open the editor; `getRenameIndex` stays -1.
    card->handleTileMenuResult (target, gui::FavoritesCard::kMenuRename);
    pumpMessagesFor (50);
    EXPECT_EQ (libraryIds(), juce::StringArray (c));
    EXPECT_EQ (card->getRenameIndex(), -1);

    // SCULPT and GENERATE SIMILAR hand over the favourite the menu was opened for.
    juce::String sculpted, similar;
    card->onSculptFavorite = [&] (const Favorite& f) { sculpted = f.id; };
    card->onGenerateSimilar = [&] (const Favorite& f) { similar = f.id; };
    // Charlie is now the only favourite, at tile 0, so both callbacks should receive its id.
    card->handleTileMenuResult (card->makeTileMenuTarget (0), gui::FavoritesCard::kMenuSculpt);
    card->handleTileMenuResult (card->makeTileMenuTarget (0), gui::FavoritesCard::kMenuGenerateSimilar);
    EXPECT_EQ (sculpted, c);
    EXPECT_EQ (similar, c);
    juce::ignoreUnused (b);
}

TEST_F (FavoritesCardTest, ADragStartsOncePerPressWithTheRenderedFile)
{
    add ("drag_me", "Dragged", query ("Techno", "Punchy", "Clean"));
    card->reload();
    juce::StringArray dragged;
    gui::setExternalFileDragForTests ([&] (const juce::StringArray& files) {
        dragged.addArray (files);
        return true;
    });

    const auto p = card->getTileBounds (0).getCentre();
    card->mouseDown (event (p, p));
    // 3 pixels is below the 5-pixel threshold, so no drag starts yet.
    card->mouseDrag (event (p + juce::Point<float> (3.0f, 0.0f), p, {}, true)); // under the 5-pixel threshold
    EXPECT_EQ (dragged.size(), 0);
    // Moves of 6 to 30 pixels cross the threshold. Only the first should start a drag, which the
    // count of 1 below confirms.
    for (int step = 1; step <= 5; ++step)
        card->mouseDrag (event (p + juce::Point<float> (6.0f * (float) step, 0.0f), p, {}, true));
    card->mouseUp (event (p + juce::Point<float> (30.0f, 0.0f), p, {}, true));
    ASSERT_EQ (dragged.size(), 1);
    const juce::File file (dragged[0]);
    // The dragged file is named after the favourite, not after its stored file.
    EXPECT_EQ (file.getFileName(), "Dragged.wav");
    EXPECT_GT (file.getSize(), 44);
    EXPECT_TRUE (card->getSelectedFavoriteId().isEmpty()) << "a drag does not select";

    // The next press may drag again.
    card->mouseDown (event (p, p));
    // A new press resets the one-drag-per-press rule; a 10-pixel move drags again.
    card->mouseDrag (event (p + juce::Point<float> (10.0f, 0.0f), p, {}, true));
    EXPECT_EQ (dragged.size(), 2);
    card->mouseUp (event (p, p));
}

TEST_F (FavoritesCardTest, RenameWritesTrimmedNamesOnlyWhenChanged)
{
    const auto id = add ("plain", "Original", query ("Techno", "Punchy", "Clean"));
    card->reload();

    // Opening the editor fills it with the current name and hides tile 0's menu button while
    // editing.
    card->beginRenameAtIndex (0);
    EXPECT_EQ (card->getRenameEditor().getText(), "Original");
    EXPECT_FALSE (card->getTileMenuButton (0)->isVisible());
    // Applying an unchanged name writes nothing and gives no feedback.
    card->applyRenameFromEditor(); // unchanged: nothing written
    EXPECT_TRUE (feedback.isEmpty());

    card->beginRenameAtIndex (0);
    card->getRenameEditor().setText ("  New Name  ", false);
    // Cancelling discards the edited text; the stored name is unchanged.
    card->cancelRename(); // Escape abandons it
    EXPECT_EQ (FavoritesManager::loadFavorites()[0].name, "Original");

    card->beginRenameAtIndex (0);
    card->getRenameEditor().setText ("  New Name  ", false);
    // The text is trimmed before it is stored, and both the file and the card's list show the new
    // name.
    card->applyRenameFromEditor();
    EXPECT_EQ (FavoritesManager::loadFavorites()[0].name, "New Name");
    EXPECT_EQ (card->getVisibleFavorites()[0].name, "New Name");
    EXPECT_EQ (feedback, juce::StringArray ({ "RENAMED|Favorite was renamed successfully" }));
    EXPECT_TRUE (card->getTileMenuButton (0)->isVisible());

    // A rename is refused while a batch runs.
    card->removeFavoritesByIds ({ id });
    card->beginRenameAtIndex (0);
    EXPECT_EQ (card->getRenameIndex(), -1);
    // Waits for the batch to finish before the test ends, so `TearDown` does not destroy the card
    // mid-batch.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! card->isRemovalRunning(); }));
}

TEST_F (FavoritesCardTest, SearchBarKeepsItsPillsAndFieldInsideTheBar)
{
    auto& bar = card->getSearchBar();
    juce::StringArray tags;
    for (int i = 0; i < 45; ++i)
        tags.add ("Tag number " + juce::String (i));
    bar.setAvailableTags (tags);
    int columns = 0;
    // With 45 available tags the add-tag menu reports 3 columns.
    bar.buildAddTagMenu (columns);
    EXPECT_EQ (columns, 3);

    // Twelve selected tags do not all fit. Fewer pills are shown, and the overflow rectangle for
    // the "+N" pill is not empty.
    for (int i = 0; i < 12; ++i)
        bar.addSelectedTag (tags[i]);
    juce::Rectangle<float> overflow;
    const auto pills = bar.buildPillBounds (&overflow);
    EXPECT_LT (pills.size(), 12);
    EXPECT_FALSE (overflow.isEmpty());
    EXPECT_LE (bar.addButtonBounds().getRight(), bar.contentRow().getRight());
    EXPECT_GE ((float) bar.getEditor().getWidth(), bar.minimumEditorWidth() - 1.0f);

    // However narrow the bar, pills, the "+N" pill and the plus button stay inside it and do not
    // overlap; the field keeps its minimum width while the bar has room for it.
    for (const int width : { 820, 380, 200, 120, 60 })
    {
        SCOPED_TRACE (width);
        bar.setBounds (0, 0, width, 33);
        const auto row = bar.contentRow();
        juce::Rectangle<float> more;
        const auto shown = bar.buildPillBounds (&more);
        auto items = shown;
        if (! more.isEmpty())
            items.add (more);
        const auto plus = bar.addButtonBounds();
        for (const auto& r : items)
        {
            EXPECT_LE (r.getRight(), row.getRight() + 0.01f);
            EXPECT_LE (r.getRight(), plus.getX() + 0.01f) << "a pill under the plus button";
        }
        EXPECT_GE (plus.getX(), row.getX() - 0.01f);
        EXPECT_LE (plus.getRight(), row.getRight() + 0.01f);
        EXPECT_LE (bar.getEditor().getRight(), juce::roundToInt (row.getRight()));
        // The editor's minimum width is only checked at 200 pixels and wider.
        if (width >= 200)
        {
            EXPECT_GE ((float) bar.getEditor().getWidth(), bar.minimumEditorWidth() - 1.0f);
        }
    }

    // With no tags, the menu's first item is a disabled "NO TAGS" and it reports a single column.
    bar.setAvailableTags ({});
    const auto emptyMenu = bar.buildAddTagMenu (columns);
    juce::PopupMenu::MenuItemIterator it (emptyMenu);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "NO TAGS");
    EXPECT_FALSE (it.getItem().isEnabled);
    EXPECT_EQ (columns, 1);

    // Menu item sizes follow the menu scale.
    auto& look = gui::getFavoriteMenuLookAndFeel();
    // At scale 1.5 an item is 24 high. Its width is 135 less twice the rounded 13.5, that is 135 -
    // 2 * 14 = 107. A separator is 15 high.
    look.setMenuScale (1.5f);
    look.setFixedItemWidth (-1);
    int w = 0, h = 0;
    look.getIdealPopupMenuItemSize ("X", false, 0, w, h);
    EXPECT_EQ (h, 24);
    EXPECT_EQ (w, juce::roundToInt (135.0f) - 2 * juce::roundToInt (13.5f));
    look.getIdealPopupMenuItemSize ("", true, 0, w, h);
    EXPECT_EQ (h, 15);
    look.setMenuScale (1.0f);
}

TEST_F (FavoritesCardTest, GridGeometryAndSnapshot)
{
    // One favourite with a picture of its sphere, decoded off the message thread.
    juce::Image picture (juce::Image::ARGB, 96, 96, true);
    {
        juce::Graphics g (picture);
        juce::ColourGradient gradient (juce::Colour::fromRGB (236, 226, 120), 30.0f, 20.0f, juce::Colour::fromRGB (120, 110, 40), 70.0f, 90.0f, true);
        g.setGradientFill (gradient);
        g.fillEllipse (6.0f, 6.0f, 84.0f, 84.0f);
    }
    // Only this favourite gets a thumbnail, so it alone should report one once it has been
    // decoded.
    const auto pictured = add ("k0", "Deep Rumble", query ("Techno", "Punchy", "Clean"), 0, picture);
    add ("k1", "Clicky", query ("House", "Soft", "Gritty"), 1);
    add ("k2", "", query ("Trance", "Hard", "Airy"), 2);
    for (int i = 3; i < 7; ++i)
        add ("k" + juce::String (i), "Kick " + juce::String (i), query ("Hardstyle", "Punchy", "Distorted"), i);
    card->reload();
    ASSERT_EQ (card->getVisibleFavorites().size(), 7);
    card->setSize (820, card->getPreferredHeightForWidth (820));
    // At 820 pixels wide, seven tiles fill one row of six and start a second row (tile 6 under
    // tile 0). The preferred height is therefore 15 + 2 * 176 + 79 = 446.
    EXPECT_EQ (card->getHeight(), juce::roundToInt (15.0f + 2.0f * 176.0f + 79.0f));
    EXPECT_EQ (card->getTileBounds (6).getX(), card->getTileBounds (0).getX());
    EXPECT_GT (card->getTileBounds (6).getY(), card->getTileBounds (5).getBottom());
    EXPECT_EQ (card->getNumTileMenuButtons(), 7);
    // Waveform previews and thumbnails arrive later on the message thread, so the test pumps until
    // they are there.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return card->hasWaveformPreview (card->getVisibleFavorites()[6].id); }));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return card->hasThumbnail (pictured); }));
    EXPECT_FALSE (card->hasThumbnail (card->getVisibleFavorites()[1].id));

    click (1);
    // The click starts an animation; 400 ms of pumping lets it finish before the snapshot.
    pumpMessagesFor (400); // the sweep ends

    juce::Component frame;
    frame.setOpaque (true);
    struct Background : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour::fromRGB (30, 30, 30)); }
    } background;
    // A dark background sized to the card gives the snapshot an opaque backdrop.
    background.setBounds (0, 0, 820, card->getHeight());
    background.addAndMakeVisible (*card);
    card->setTopLeftPosition (0, 0);
    const auto image = ui_test::saveSnapshot (background, "favorites_browser.png");
    EXPECT_TRUE (image.isValid());
    // Detaches the card before the local background is destroyed, because the fixture still owns
    // the card.
    background.removeChildComponent (card.get());

    // The search bar with pills, narrow enough that some collapse.
    gui::FavoritesSearchBar bar;
    bar.setAvailableTags ({ "Techno", "Punchy", "Distorted", "Hardstyle", "Gritty", "Airy" });
    for (const auto& tag : { "Techno", "Punchy", "Distorted", "Hardstyle" })
        bar.addSelectedTag (tag);
    // At 380 pixels wide, four pills do not all fit, so the snapshot shows some of them collapsed.
    bar.setBounds (0, 0, 380, 33);
    Background barBackground;
    barBackground.setBounds (0, 0, 400, 53);
    barBackground.addAndMakeVisible (bar);
    bar.setTopLeftPosition (10, 10);
    EXPECT_TRUE (ui_test::saveSnapshot (barBackground, "favorites_search_bar.png").isValid());
}

TEST_F (FavoritesCardTest, AuditionLoadsTheFavouriteWithItsSettingsAndReplaysWithoutDecoding)
{
    const auto id = add ("aud", "Audition", query ("Techno", "Punchy", "Clean"));
    card->reload();
    int decodes = 0;
    // Counts every decode. The file is read at once, but the completion is delivered later on the
    // message thread.
    IO::setDecodeSampleFileAsyncOverrideForTests ([&] (const juce::File& file, IO::DecodeCompletion completion) {
        ++decodes;
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        const bool ok = IO::readSampleFileToBuffer (file, buffer, rate);
        juce::MessageManager::callAsync ([completion, ok, buffer, rate] { completion (ok, buffer, rate); });
    });
    auto& state = host.processor().parameters.state;

    click (0);
    // The click applies the favourite's settings but holds them back from the sound until its
    // sample has been decoded.
    EXPECT_TRUE (host.processor().dspSyncSuspended.load()) << "parameters are held back until the sample is in";
    ASSERT_TRUE (pumpMessagesUntil ([&] { return state.getProperty (GenerationHistory::Ids::lastAuditionSource).toString() == "favorite"; }));
    EXPECT_FALSE (host.processor().dspSyncSuspended.load());
    EXPECT_EQ (state.getProperty (GenerationHistory::Ids::lastAuditionSamplePath).toString(),
               card->getVisibleFavorites()[0].file.getFullPathName());
    EXPECT_EQ (card->getSelectedFavoriteId(), id);

    // The same favourite again replays the loaded sample, so the decode count stays at 1.
    click (0); // the same favourite again: played from the loaded sample
    pumpMessagesFor (50);
    EXPECT_EQ (decodes, 1);

    // A new card over the same state picks the selection up from the last audition.
    gui::FavoritesCard reopened (host.processor(), client);
    reopened.setSize (820, 600);
    reopened.reload();
    EXPECT_EQ (reopened.getSelectedTileIndex(), 0);

    // A click on empty space clears the selection and empties the audition.
    const juce::Point<float> empty (400.0f, 590.0f);
    card->mouseDown (event (empty, empty));
    card->mouseUp (event (empty, empty));
    EXPECT_TRUE (card->getSelectedFavoriteId().isEmpty());
    EXPECT_EQ (state.getProperty (GenerationHistory::Ids::lastAuditionSource).toString(), "");
    IO::setDecodeSampleFileAsyncOverrideForTests ({});
}

TEST_F (FavoritesCardTest, ARemovalBatchRunsToItsEndWhenTheBrowserCloses)
{
    juce::StringArray ids;
    for (int i = 0; i < 3; ++i)
        ids.add (add ("c" + juce::String (i), "C" + juce::String (i), query ("Techno", "Punchy", "Clean"), i));
    card->reload();
    juce::Array<juce::File> files;
    for (const auto& f : card->getAllFavorites())
        files.add (f.file);

    card->removeFavoritesByIds (ids);
    // The card is destroyed right after the batch starts. The pump below only ends once every
    // favourite's file is gone.
    card.reset(); // the editor closes while the first deletion is on its way
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        for (const auto& f : files)
            if (f.exists())
                return false;
        return true;
    }));
    EXPECT_TRUE (libraryIds().isEmpty());
    // All three deletions reached the service even though the card was already gone.
    EXPECT_EQ (deletedOnService.size(), 3);
}

// Auditions from the browser and from the stage share one engine: whichever was asked for last
// is what the engine holds, whatever order their decodes finish in, and the parameters are
// held back only while that last load is pending.
TEST_F (FavoritesCardTest, TheLastAuditionWinsWhicheverDecodeFinishesFirst)
{
    add ("fa", "A", query ("Techno", "Punchy", "Clean"), 0);
    add ("fb", "B", query ("House", "Soft", "Warm"), 2);
    card->reload();
    ASSERT_EQ (card->getVisibleFavorites().size(), 2);
    auto& p = host.processor();
    auto& state = p.parameters.state;
    auto lengthOf = [] (const juce::File& file) {
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        return IO::readSampleFileToBuffer (file, buffer, rate) ? buffer.getNumSamples() : -1;
    };
    // Turns the engine's duration in milliseconds back into samples at 44.1 samples per
    // millisecond. For example, 1000 samples last about 22.68 ms and give back 1000.
    auto engineLength = [&] { return (int) std::lround (host.engine().getSampleDurationMs() * 44.1); };
    // Each favourite's sample length read from its own file. The assert makes sure the two can be
    // told apart in the engine.
    const int favorite0 = lengthOf (card->getVisibleFavorites()[0].file), favorite1 = lengthOf (card->getVisibleFavorites()[1].file);
    ASSERT_NE (favorite0, favorite1);

    // A fresh generation folder with two samples of 1000 and 2000 samples. Loading it puts the
    // first one into the engine.
    const auto generation = Config::tempDir().getChildFile (juce::Uuid().toString());
    generation.createDirectory();
    IO::bufferToFile (testsignals::sine (1000, 60.0, 44100.0, 0.5f), 44100.0, generation.getChildFile ("g0.wav"));
    IO::bufferToFile (testsignals::sine (2000, 60.0, 44100.0, 0.5f), 44100.0, generation.getChildFile ("g1.wav"));
    gui::PromptDock dock (p, client);
    dock.onGenerateComplete (generation, query ("Techno", "Punchy", "Clean"));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! dock.isSampleLoadPending(); }));
    ASSERT_EQ (engineLength(), 1000);

    const juce::Point<float> empty (400.0f, 590.0f);
    struct Case
    {
        const char* what;
        std::function<void()> start; // asks for two auditions (or one, then takes it back)
        int expectedLength; // 0: whatever the engine holds once emptied, but not a favourite
        const char* expectedSource;
    };
    const Case cases[] = {
        { "a favourite over a generation sample", [&] { dock.selectWaveformSample (1, false); click (0); }, favorite0, "favorite" },
        { "a generation sample over a favourite", [&] { click (0); dock.sampleClicked (1); }, 2000, "generation" },
        { "a favourite over another", [&] { click (0); click (1); }, favorite1, "favorite" },
        { "a favourite whose selection was cleared",
          [&] {
              click (0);
              card->mouseDown (event (empty, empty));
              card->mouseUp (event (empty, empty));
          },
          0, "" },
    };
    for (const auto& c : cases)
    {
        for (const bool newestFirst : { false, true })
        {
            SCOPED_TRACE (std::string (c.what) + (newestFirst ? ", newest decode first" : ", oldest decode first"));
            // A known start: the generation's first sample, no audition recorded, a neutral sound.
            {
                // Selects the generation's first sample and finishes its decodes. The
                // `HeldDecodes` is destroyed at the end of this block, before the case's own is
                // made.
                HeldDecodes settle;
                dock.selectWaveformSample (0, false);
                for (size_t i = 0; i < settle.pending.size(); ++i)
                    settle.finish (i);
            }
            // Clears the recorded audition and loads a 777-sample constant. No case expects that
            // length, so a superseded load that reached the engine would show.
            GenerationHistory::setLastAuditionState (state, {}, {});
            host.engine().loadSample (testsignals::constant (777, 0.5f), 44100.0, false);

            HeldDecodes decodes;
            c.start();
            ASSERT_GE (decodes.pending.size(), 1u);
            ASSERT_LE (decodes.pending.size(), 2u);
            // Two pending loads means two auditions were asked for. The older one may finish first
            // (and must change nothing) or second (and must be ignored).
            if (decodes.pending.size() == 2)
            {
                EXPECT_TRUE (p.dspSyncSuspended.load());
                decodes.finish (newestFirst ? 1 : 0);
                if (! newestFirst)
                {
                    // With the oldest decode done first, the engine still holds the 777-sample
                    // sound and the parameters stay held back until the newer load lands.
                    EXPECT_TRUE (p.dspSyncSuspended.load()) << "the newer load is still pending";
                    EXPECT_EQ (engineLength(), 777) << "the superseded sample reached the engine";
                }
                decodes.finish (newestFirst ? 0 : 1);
            }
            else
            {
                // Only one decode pending: the cleared-selection case, or a second request that
                // needed no decode.
                decodes.finish (0);
            }
            // A length of 0 is only checked to be neither favourite, since emptying the audition
            // may load anything else.
            if (c.expectedLength > 0)
                EXPECT_EQ (engineLength(), c.expectedLength);
            else
                EXPECT_TRUE (engineLength() != favorite0 && engineLength() != favorite1) << engineLength();
            EXPECT_EQ (state.getProperty (GenerationHistory::Ids::lastAuditionSource).toString(), c.expectedSource);
            EXPECT_FALSE (p.dspSyncSuspended.load()) << "the parameters reach the sound again";
        }
    }
    generation.deleteRecursively();
}

// A favourite's settings go onto the parameters at the click, its sound comes later. Leaving
// the browser before the sound arrives must not leave those settings on the generation's
// selected kick (neither sounding with it nor stored with it), nor the kick's on the favourite.
TEST_F (FavoritesCardTest, AnAuditionLeftBeforeItsSoundArrivesLeavesNoSettingsOnTheGenerationsKick)
{
    auto& p = host.processor();
    const juce::String id = DspSnapshot::parameterIds()[0];
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr);
    // Picks a value on the far side of 0.5 from the parameter's default, so the favourite's
    // setting differs from the default. The assert below checks it also differs from the
    // generation's kick.
    const float sculpted = parameter->getDefaultValue() > 0.5f ? 0.1f : 0.9f;
    juce::DynamicObject::Ptr chain (new juce::DynamicObject());
    chain->setProperty (id, sculpted);
    // The favourite stores this value in its settings snapshot, so clicking it puts that value on
    // the parameter.
    add ("sculpted", "Sculpted", query ("Trap", "Punchy", "Clean"), 0, {}, juce::var (chain.get()));
    card->reload();
    ASSERT_EQ (card->getVisibleFavorites().size(), 1);

    const auto generation = Config::tempDir().getChildFile (juce::Uuid().toString());
    generation.createDirectory();
    IO::bufferToFile (testsignals::sine (1000, 60.0, 44100.0, 0.5f), 44100.0, generation.getChildFile ("g0.wav"));
    IO::bufferToFile (testsignals::sine (2000, 60.0, 44100.0, 0.5f), 44100.0, generation.getChildFile ("g1.wav"));
    gui::PromptDock dock (p, client);
    dock.onGenerateComplete (generation, query ("Trap", "Punchy", "Clean"));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! dock.isSampleLoadPending(); }));
    const float fresh = parameter->getValue();
    ASSERT_NE (fresh, sculpted);
    // The file's bytes before any case. Each case must leave them exactly as they were.
    const auto library = favoritesFileBytes();

    const juce::Point<float> empty (400.0f, 590.0f);
    struct Case
    {
        const char* how;
        std::function<void()> leave;
    };
    const Case cases[] = {
        // The mode keys and tabs: the selection ends, the generation's kick is loaded again.
        { "mode switch", [&] { card->clearSelection(); } },
        // A click on empty space first empties the audition.
        { "empty space, then mode switch",
          [&] {
              card->mouseDown (event (empty, empty));
              card->mouseUp (event (empty, empty));
              card->clearSelection();
          } },
        // Clicked twice while its sound is on its way.
        { "second click, then mode switch",
          [&] {
              click (0);
              card->clearSelection();
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        {
            HeldDecodes decodes;
            click (0);
            EXPECT_FLOAT_EQ (parameter->getValue(), sculpted);
            c.leave();
            // Reloads the generation's selected kick, as the dock does when the browser is left,
            // before the favourite's decode is finished.
            dock.restoreActiveGenerationSample (false);
            for (size_t i = 0; i < decodes.pending.size(); ++i)
                decodes.finish (i);
        }
        pumpMessagesFor (20);
        EXPECT_FLOAT_EQ (parameter->getValue(), fresh) << "the generation's kick sounds with its own settings";
        EXPECT_FALSE (p.dspSyncSuspended.load());
        // Stores the current parameters onto the active kick. Defaults are then applied and the
        // kick's stored values re-applied, to prove what was saved is the kick's own value, not
        // the favourite's.
        p.captureActiveAuditionDsp();
        const auto kick = dock.getActiveGeneration().getChild (0);
        DspSnapshot::applyDefaults (p.parameters);
        ASSERT_TRUE (DspSnapshot::applyFrom (kick, p.parameters));
        EXPECT_FLOAT_EQ (parameter->getValue(), fresh) << "and keeps them: " << kick.toXmlString();
        EXPECT_TRUE (favoritesFileBytes() == library) << "the favourite's record is untouched";
        // The favourite's stored snapshot still holds the sculpted value.
        EXPECT_FLOAT_EQ ((float) (double) FavoritesManager::loadFavorites()[0].dspSnapshot[juce::Identifier (id)], sculpted);
    }
    generation.deleteRecursively();
}

// Listening through favourites rewrites none of them; an edit made while one plays is kept
// with that one when the next is auditioned.
TEST_F (FavoritesCardTest, AuditioningRewritesNoFavouriteAndAnEditStaysWithItsOwn)
{
    auto& p = host.processor();
    const juce::String id = DspSnapshot::parameterIds()[0];
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr);
    juce::DynamicObject::Ptr chain (new juce::DynamicObject());
    chain->setProperty (id, 0.25f);
    add ("a", "A", query ("Techno", "Punchy", "Clean"), 0, {}, juce::var (chain.get()));
    // No snapshot stored, so auditioning B leaves the parameters at their defaults.
    add ("b", "B", query ("House", "Soft", "Warm"), 2); // no settings stored: the defaults
    card->reload();
    ASSERT_EQ (card->getVisibleFavorites().size(), 2);
    auto& state = p.parameters.state;
    // Clicks a tile, finishes its decodes and reports whether the recorded audition path is that
    // tile's file.
    auto heard = [&] (int tile) {
        HeldDecodes decodes;
        click (tile);
        for (size_t i = 0; i < decodes.pending.size(); ++i)
            decodes.finish (i);
        return state.getProperty (GenerationHistory::Ids::lastAuditionSamplePath).toString()
               == card->getVisibleFavorites()[tile].file.getFullPathName();
    };
    const auto library = favoritesFileBytes();
    ASSERT_TRUE (heard (0));
    EXPECT_FLOAT_EQ (parameter->getValue(), 0.25f);
    ASSERT_TRUE (heard (1));
    ASSERT_TRUE (heard (0));
    ASSERT_TRUE (heard (0)); // played again from the loaded sound
    // Captures the parameters as a host save would. Then a click on empty space ends the audition;
    // after all that the file must be unchanged.
    p.captureActiveAuditionDsp(); // what a host's save does
    const juce::Point<float> empty (400.0f, 590.0f);
    card->mouseDown (event (empty, empty));
    card->mouseUp (event (empty, empty));
    EXPECT_TRUE (favoritesFileBytes() == library) << "nothing but listening happened";

    ASSERT_TRUE (heard (1));
    // An edit made while B plays. Auditioning A next stores it in B's record and brings back A's
    // own 0.25.
    parameter->setValueNotifyingHost (0.75f);
    ASSERT_TRUE (heard (0));
    EXPECT_FLOAT_EQ (parameter->getValue(), 0.25f);
    const auto favorites = FavoritesManager::loadFavorites();
    EXPECT_FLOAT_EQ ((float) (double) favorites[1].dspSnapshot[juce::Identifier (id)], 0.75f) << "B keeps its edit";
    EXPECT_FLOAT_EQ ((float) (double) favorites[0].dspSnapshot[juce::Identifier (id)], 0.25f) << "A keeps its own";
}
