#include "api/client.h"
#include "gui/center_stage.h"
#include "gui/save_favorite_choice_overlay.h"
#include "gui/scene_component.h"
#include "library/favorites.h"
#include "library/favorites_dock.h"
#include "library/generation_history.h"
#include "processor/app_settings.h"
#include "processor/editor.h"
#include "processor/processor.h"
#include "tests/support/local_service.h"
#include "tests/support/message_pump.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

namespace
{
using Mode = gui::SceneComponent::ShellMode;

ThumpforgeEditor::Options headless()
{
    ThumpforgeEditor::Options options;
    options.scene.stage.candidates = { { "CPU", gui::center_stage_3d::gfx::createCpuDevice } };
    options.scene.stage.startWorker = true;
    return options;
}

// One producer's session against the real local service, in windows that are never shown:
// the stage's frames are driven here, everything else runs as in the app.
struct Session
{
    LocalService service;
    juce::File downloads = juce::File::createTempFile ("session-downloads");
    juce::File favoritesFolder = juce::File::createTempFile ("session-favorites");

    Session()
    {
        downloads.createDirectory();
        favoritesFolder.createDirectory();
        AppSettings::instance().setDownloadDirectory (downloads);
        AppSettings::instance().setString ("serviceBaseUrl", service.baseUrl());
        FavoritesManager::setFavoritesFileOverrideForTests (favoritesFolder.getChildFile ("favorites.json"));
        Client (service.baseUrl()).logOut();
    }

    ~Session()
    {
        Client (service.baseUrl()).logOut();
        AppSettings::instance().setString ("serviceBaseUrl", Client::kDefaultBaseUrl);
        FavoritesManager::clearFavoritesFileOverrideForTests();
        favoritesFolder.deleteRecursively();
        downloads.deleteRecursively();
    }

    static bool pumpWithFrames (ThumpforgeEditor& editor, std::function<bool()> done, int timeoutMs = 60000)
    {
        return pumpMessagesUntil (
            [&] {
                if (auto* renderer = editor.getScene().getStage().getRenderer())
                    renderer->onVBlank (0.0);
                return done();
            },
            timeoutMs);
    }

    static bool settled (ThumpforgeEditor& editor)
    {
        auto& scene = editor.getScene();
        auto& dock = scene.getPromptDock();
        return ! dock.isGenerationInProgress() && ! dock.isSampleLoadPending() && ! dock.isFavoriteTogglePending()
               && scene.getPendingTimbreJobs() == 0;
    }

    static int generations (ThumpforgeProcessor& processor)
    {
        return processor.parameters.state.getChildWithName ("GenerationHistory").getNumChildren();
    }

    size_t favoritesOnService (ThumpforgeEditor& editor) { return service.svc->store().favorites (editor.getClient().readUserId().toStdString()).size(); }
};

juce::Array<juce::File> wavsIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*.wav");
}
} // namespace

TEST (SceneSession, AWholeSessionFromSignInToARestoredProject)
{
    Session s;
    ThumpforgeProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    auto editor = std::make_unique<ThumpforgeEditor> (processor, headless());
    auto& scene = editor->getScene();
    auto& dock = scene.getPromptDock();
    auto& stage = scene.getStage();
    auto& favorites = scene.getFavoritesDock();
    auto& card = favorites.getCard();
    stage.getRenderer()->setActiveForTesting (true);
    const auto pump = [&] (std::function<bool()> done) { return Session::pumpWithFrames (*editor, std::move (done)); };

    // Sign in: the main view, and the first-open preload fills the stage.
    auto& login = editor->getLoginView();
    dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_email"))->setText (LocalService::kEmail);
    dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_password"))->setText (LocalService::kPassword);
    login.attemptLogin();
    ASSERT_TRUE (pump ([&] { return editor->getShellState() == ThumpforgeEditor::ShellState::Main; }));
    ASSERT_TRUE (pump ([&] { return Session::generations (processor) == 1 && Session::settled (*editor); }));

    // GENERATE from the keyboard: five new spheres, each playable.
    ASSERT_TRUE (scene.keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::commandModifier, 0)));
    ASSERT_TRUE (pump ([&] { return Session::generations (processor) == 2 && Session::settled (*editor); }));
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_TRUE (stage.getRenderer()->slotHasPlayableSample (slot)) << slot;

    // Select a sphere by clicking it.
    const auto visible = dock.getVisibleWaveformState();
    stage.getRenderer()->onSlotClicked (3);
    ASSERT_TRUE (pump ([&] { return Session::settled (*editor) && dock.getSelectedSampleIndex() == visible.slots[3].sampleIndex; }));

    // A double click on the star makes one favourite, on both sides.
    stage.getFavoriteButton().triggerClick();
    stage.getFavoriteButton().triggerClick();
    ASSERT_TRUE (pump ([&] { return Session::settled (*editor) && FavoritesManager::loadFavorites().size() == 1; }));
    pumpMessagesFor (200);
    EXPECT_EQ (FavoritesManager::loadFavorites().size(), 1);
    EXPECT_EQ (s.favoritesOnService (*editor), 1u);
    EXPECT_TRUE (dock.isSelectedSampleFavorited());
    EXPECT_TRUE (stage.isFavoriteShownActive());
    const auto first = FavoritesManager::loadFavorites()[0];
    // Its picture is the selected sphere as the stage drew it.
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (FavoritesManager::thumbnailFileFor (first.id)).isValid());

    // A second kick becomes a favourite with F.
    stage.getRenderer()->onSlotClicked (1);
    ASSERT_TRUE (pump ([&] { return Session::settled (*editor) && dock.getSelectedSampleIndex() == visible.slots[1].sampleIndex; }));
    ASSERT_TRUE (scene.keyPressed (juce::KeyPress ('f')));
    ASSERT_TRUE (pump ([&] { return Session::settled (*editor) && FavoritesManager::loadFavorites().size() == 2; }));

    // Sculpt the first favourite from the grid, and save the edits over it.
    ASSERT_TRUE (scene.keyPressed (juce::KeyPress ('3')));
    ASSERT_EQ (scene.getMode(), Mode::Favorites);
    ASSERT_TRUE (pump ([&] { return card.getVisibleFavorites().size() == 2; }));
    card.handleTileMenuResult (card.makeTileMenuTarget (card.findFavoriteIndexById (first.id)), gui::FavoritesCard::kMenuSculpt);
    ASSERT_EQ (scene.getMode(), Mode::Sculpt);
    ASSERT_TRUE (pump ([&] { return Session::settled (*editor) && dock.isFavoriteSculptSessionActive(); }));
    auto* drive = processor.parameters.getParameter ("driveAmount");
    drive->setValueNotifyingHost (0.9f);
    stage.getFavoriteButton().triggerClick();
    ASSERT_TRUE (pump ([&] { return stage.getSaveFavoriteChoice().isVisible(); }));
    stage.getSaveFavoriteChoice().getSaveEditsButton().triggerClick();
    ASSERT_TRUE (pump ([&] { return stage.getToastText() == "Edits saved"; }));
    ASSERT_TRUE (pump ([&] { return Session::settled (*editor); }));
    {
        const auto saved = FavoritesManager::loadFavorites();
        ASSERT_EQ (saved.size(), 2);
        const auto& edited = saved[saved[0].id == first.id ? 0 : 1];
        EXPECT_EQ (edited.id, first.id);
        EXPECT_NEAR ((double) edited.dspSnapshot.getProperty ("driveAmount", -1.0), (double) drive->getValue(), 1.0e-6);
    }

    // Back to the grid: rename, search, download two.
    scene.setMode (Mode::Favorites);
    ASSERT_TRUE (pump ([&] { return card.getVisibleFavorites().size() == 2; }));
    const int firstIndex = card.findFavoriteIndexById (first.id);
    card.beginRenameAtIndex (firstIndex);
    card.getRenameEditor().setText ("Warehouse thump");
    card.applyRenameFromEditor();
    ASSERT_TRUE (pump ([&] {
        for (const auto& f : FavoritesManager::loadFavorites())
            if (f.id == first.id)
                return f.name == "Warehouse thump";
        return false;
    }));
    card.getSearchBar().setSearchText ("warehouse");
    ASSERT_TRUE (pump ([&] { return card.getVisibleFavorites().size() == 1; }));
    EXPECT_EQ (card.getVisibleFavorites()[0].id, first.id);
    card.getSearchBar().setSearchText ({});
    ASSERT_TRUE (pump ([&] { return card.getVisibleFavorites().size() == 2; }));

    juce::StringArray both;
    for (const auto& f : FavoritesManager::loadFavorites())
        both.add (f.id);
    card.downloadFavoritesByIds (both);
    ASSERT_TRUE (pump ([&] { return ! card.isDownloadRunning() && wavsIn (s.downloads).size() == 2; }));
    pumpMessagesFor (200);
    EXPECT_EQ (wavsIn (s.downloads).size(), 2);

    // Remove the renamed one with Delete; UNDO brings it back without a word to the service.
    card.selectAndAuditionFavoriteAtIndex (card.findFavoriteIndexById (first.id));
    ASSERT_TRUE (favorites.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    ASSERT_TRUE (favorites.getToast().hasAction());
    EXPECT_EQ (card.getVisibleFavorites().size(), 1);
    favorites.getToast().getActionButton().triggerClick();
    ASSERT_TRUE (pump ([&] { return card.getVisibleFavorites().size() == 2; }));
    EXPECT_EQ (FavoritesManager::loadFavorites().size(), 2);
    EXPECT_EQ (s.favoritesOnService (*editor), 2u);

    // Removed again and left alone: gone for good once the toast ends.
    card.selectAndAuditionFavoriteAtIndex (card.findFavoriteIndexById (first.id));
    ASSERT_TRUE (favorites.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    favorites.getToast().advance (3.0);
    ASSERT_TRUE (pump ([&] { return ! card.isRemovalRunning() && FavoritesManager::loadFavorites().size() == 1; }));
    EXPECT_EQ (s.favoritesOnService (*editor), 1u);
    // Its sample stays while the sculpt session that plays it is the active generation ...
    ASSERT_TRUE (dock.isFavoriteSculptSessionActive());
    EXPECT_TRUE (first.file.existsAsFile());

    // Generate similar kicks from the one left: PROMPT mode and a third generation.
    card.handleTileMenuResult (card.makeTileMenuTarget (0), gui::FavoritesCard::kMenuGenerateSimilar);
    EXPECT_EQ (scene.getMode(), Mode::Prompt);
    ASSERT_TRUE (pump ([&] { return Session::generations (processor) == 3 && Session::settled (*editor); }));
    // ... and goes with that session once a new generation replaces it.
    EXPECT_FALSE (dock.isFavoriteSculptSessionActive());
    EXPECT_FALSE (first.file.existsAsFile());

    // Save the project in SCULPT mode with the fourth sphere selected ...
    stage.getRenderer()->onSlotClicked (4);
    const auto latest = dock.getVisibleWaveformState();
    ASSERT_TRUE (pump ([&] { return Session::settled (*editor) && dock.getSelectedSampleIndex() == latest.slots[4].sampleIndex; }));
    const int selected = dock.getSelectedSampleIndex();
    scene.setMode (Mode::Sculpt);
    juce::MemoryBlock project;
    processor.getStateInformation (project);

    // ... and open it in a second instance beside the first: same mode, generations and kick.
    ThumpforgeProcessor reopened;
    reopened.prepareToPlay (44100.0, 512);
    reopened.setStateInformation (project.getData(), (int) project.getSize());
    auto second = std::make_unique<ThumpforgeEditor> (reopened, headless());
    EXPECT_EQ (second->getShellState(), ThumpforgeEditor::ShellState::Main);
    EXPECT_EQ (second->getScene().getMode(), Mode::Sculpt);
    EXPECT_EQ (Session::generations (reopened), 1); // a project keeps its active generation
    EXPECT_EQ (second->getScene().getPromptDock().getSelectedSampleIndex(), selected);
    ASSERT_TRUE (Session::pumpWithFrames (*second, [&] { return Session::settled (*second); }));

    // The two windows go their own ways.
    second->getScene().setMode (Mode::Favorites);
    EXPECT_EQ (scene.getMode(), Mode::Sculpt);
    auto& secondCard = second->getScene().getFavoritesDock().getCard();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return secondCard.getVisibleFavorites().size() == 1 && secondCard.hasThumbnail (secondCard.getVisibleFavorites()[0].id); }));
    ui_test::saveSnapshot (*editor, "session_sculpt.png");
    ui_test::saveSnapshot (*second, "session_favorites.png");
    scene.setMode (Mode::Prompt);
    ui_test::saveSnapshot (*editor, "session_prompt.png");

    second.reset();
    editor.reset();
    pumpMessagesFor (100);
}
