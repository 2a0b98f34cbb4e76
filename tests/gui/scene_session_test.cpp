/*
 * Runs whole sessions of the editor against a local service, in windows that are never shown. The
 * signed-in run goes through sign-in, generating, selecting, favouriting, sculpting a favourite
 * and saving the edits, renaming, searching, downloading, removing with undo, and reopening a
 * saved project in a second instance. The guest run imports its own kicks, then signs in. Session
 * points the app settings and the favourites file at temporary folders and logs out before and
 * after each test. pumpWithFrames ticks the renderer on every pump, because no display drives its
 * vblank. The tests wait on settled, the dock's pending flags together with the timbre jobs,
 * before each assertion.
 */
#include "api/client.h"
#include "gui/center_stage.h"
#include "gui/save_favorite_choice_overlay.h"
#include "gui/scene_component.h"
#include "library/favorites.h"
#include "library/favorites_dock.h"
#include "library/generation_history.h"
#include "library/prompt_dock_view.h"
#include "processor/app_settings.h"
#include "processor/editor.h"
#include "processor/io_helpers.h"
#include "processor/processor.h"
#include "tests/support/local_service.h"
#include "tests/support/message_pump.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

namespace
{
using Mode = gui::SceneComponent::ShellMode;

// The editor's options with a CPU-only stage and the worker started, so sphere frames and
// thumbnails are really drawn.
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

    // AppSettings is a shared singleton. The service URL and the favourites override are set
    // before any Client or editor exists, and logOut makes every test start signed out.
    Session()
    {
        downloads.createDirectory();
        favoritesFolder.createDirectory();
        AppSettings::instance().setDownloadDirectory (downloads);
        AppSettings::instance().setString ("serviceBaseUrl", service.baseUrl());
        FavoritesManager::setFavoritesFileOverrideForTests (favoritesFolder.getChildFile ("favorites.json"));
        Client (service.baseUrl()).logOut();
    }

    // Restores the default base URL and clears the override so that later tests see the normal
    // settings, then removes the temporary folders.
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
                // The renderer may be null, so a frame is driven only when one exists.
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
        // True only when nothing is in flight: no generation, no sample load, no favourite toggle
        // and no timbre measurement.
        return ! dock.isGenerationInProgress() && ! dock.isSampleLoadPending() && ! dock.isFavoriteTogglePending()
               && scene.getPendingTimbreJobs() == 0;
    }

    static int generations (ThumpforgeProcessor& processor)
    {
        // Returns 0 when there is no GenerationHistory child yet, because the missing child comes
        // back as an invalid tree with no children.
        return processor.parameters.state.getChildWithName ("GenerationHistory").getNumChildren();
    }

    // Counts the favourites the service stores for the user id the client has recorded.
    size_t favoritesOnService (ThumpforgeEditor& editor) { return service.svc->store().favorites (editor.getClient().readUserId().toStdString()).size(); }
};

juce::Array<juce::File> wavsIn (const juce::File& folder)
{
    // Not recursive: only .wav files directly in the folder.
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
    // The first open after sign-in preloads exactly one generation.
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
    // Waits another 200 ms and checks the count again, so a late second toggle would show up as a
    // change.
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
    // 'f' favourites the selected kick.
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
    // While a favourite's sculpt session is active, the star opens the save choice instead of
    // toggling.
    stage.getFavoriteButton().triggerClick();
    ASSERT_TRUE (pump ([&] { return stage.getSaveFavoriteChoice().isVisible(); }));
    stage.getSaveFavoriteChoice().getSaveEditsButton().triggerClick();
    ASSERT_TRUE (pump ([&] { return stage.getToastText() == "Edits saved"; }));
    ASSERT_TRUE (pump ([&] { return Session::settled (*editor); }));
    {
        const auto saved = FavoritesManager::loadFavorites();
        ASSERT_EQ (saved.size(), 2);
        // The saved list's order is not relied on, so the edited entry is picked by id.
        const auto& edited = saved[saved[0].id == first.id ? 0 : 1];
        EXPECT_EQ (edited.id, first.id);
        // The stored drive must equal the parameter's normalised value. The default of -1 makes a
        // missing property fail.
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
    // The lowercase query finds "Warehouse thump", so the search ignores case.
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
    // Waits 200 ms and checks again that no extra file arrives after the first two.
    pumpMessagesFor (200);
    EXPECT_EQ (wavsIn (s.downloads).size(), 2);

    // Remove the renamed one with Delete; UNDO brings it back without a word to the service.
    card.selectAndAuditionFavoriteAtIndex (card.findFavoriteIndexById (first.id));
    ASSERT_TRUE (favorites.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    ASSERT_TRUE (favorites.getToast().hasAction());
    // The tile leaves the grid at once, while the toast still offers undo.
    EXPECT_EQ (card.getVisibleFavorites().size(), 1);
    favorites.getToast().getActionButton().triggerClick();
    ASSERT_TRUE (pump ([&] { return card.getVisibleFavorites().size() == 2; }));
    EXPECT_EQ (FavoritesManager::loadFavorites().size(), 2);
    // Undo left the service count at 2.
    EXPECT_EQ (s.favoritesOnService (*editor), 2u);

    // Removed again and left alone: gone for good once the toast ends.
    card.selectAndAuditionFavoriteAtIndex (card.findFavoriteIndexById (first.id));
    ASSERT_TRUE (favorites.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    // Advancing the toast by 3 s lets it expire, and only then is the removal carried out.
    favorites.getToast().advance (3.0);
    ASSERT_TRUE (pump ([&] { return ! card.isRemovalRunning() && FavoritesManager::loadFavorites().size() == 1; }));
    EXPECT_EQ (s.favoritesOnService (*editor), 1u);
    // Its sample stays while the sculpt session that plays it is the active generation ...
    ASSERT_TRUE (dock.isFavoriteSculptSessionActive());
    // The removed favourite's file is still on disk while its sculpt session is the active
    // generation.
    EXPECT_TRUE (first.file.existsAsFile());

    // Generate similar kicks from the one left: PROMPT mode and a third generation.
    card.handleTileMenuResult (card.makeTileMenuTarget (0), gui::FavoritesCard::kMenuGenerateSimilar);
    EXPECT_EQ (scene.getMode(), Mode::Prompt);
    ASSERT_TRUE (pump ([&] { return Session::generations (processor) == 3 && Session::settled (*editor); }));
    // ... and goes with that session once a new generation replaces it.
    EXPECT_FALSE (dock.isFavoriteSculptSessionActive());
    // The file is deleted once the new generation replaces the session.
    EXPECT_FALSE (first.file.existsAsFile());

    // Save the project in SCULPT mode with the fourth sphere selected ...
    stage.getRenderer()->onSlotClicked (4);
    const auto latest = dock.getVisibleWaveformState();
    ASSERT_TRUE (pump ([&] { return Session::settled (*editor) && dock.getSelectedSampleIndex() == latest.slots[4].sampleIndex; }));
    const int selected = dock.getSelectedSampleIndex();
    scene.setMode (Mode::Sculpt);
    juce::MemoryBlock project;
    // The saved project holds the mode, the active generation and the selected sample.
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
    // The second instance has its own renderer, so its frames are driven separately.
    ASSERT_TRUE (Session::pumpWithFrames (*second, [&] { return Session::settled (*second); }));

    // The two windows go their own ways.
    second->getScene().setMode (Mode::Favorites);
    // Changing the second window's mode leaves the first window's mode unchanged.
    EXPECT_EQ (scene.getMode(), Mode::Sculpt);
    auto& secondCard = second->getScene().getFavoritesDock().getCard();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return secondCard.getVisibleFavorites().size() == 1 && secondCard.hasThumbnail (secondCard.getVisibleFavorites()[0].id); }));
    ui_test::saveSnapshot (*editor, "session_sculpt.png");
    ui_test::saveSnapshot (*second, "session_favorites.png");
    scene.setMode (Mode::Prompt);
    ui_test::saveSnapshot (*editor, "session_prompt.png");

    // The editors are destroyed one after another, then the loop is pumped so that callbacks still
    // pending can run.
    second.reset();
    editor.reset();
    pumpMessagesFor (100);
}

namespace
{
// A kick file of the producer's own: a sine body settling on midiNote.
juce::File writeOwnKick (const juce::File& file, int midiNote)
{
    // 22050 samples is 0.5 s at 44.1 kHz.
    juce::AudioBuffer<float> kick (1, 22050);
    double phase = 0.0;
    for (int i = 0; i < kick.getNumSamples(); ++i)
    {
        const double t = i / 44100.0;
        // The phase is accumulated, so the falling pitch has no jumps. Note 36 gives
        // 440·2^(−33/12) ≈ 65.4 Hz, starting near 185.4 Hz because of the 120 Hz sweep with a 20
        // ms decay.
        phase += 2.0 * juce::MathConstants<double>::pi * (440.0 * std::pow (2.0, (midiNote - 69) / 12.0) + 120.0 * std::exp (-t / 0.02)) / 44100.0;
        // A peak of 0.8 with a 150 ms amplitude decay.
        kick.setSample (0, i, (float) (0.8 * std::exp (-t / 0.15) * std::sin (phase)));
    }
    IO::bufferToFile (kick, 44100.0, file);
    return file;
}
} // namespace

// Without an account: the producer imports their own kicks, sculpts one, keeps it as a
// favourite and exports it; GENERATE stays off and says why. Signing in later keeps it all.
TEST (SceneSession, WithoutAnAccountOwnKicksWorkAndSigningInLaterKeepsThem)
{
    Session s;
    const auto own = juce::File::createTempFile ("own-kicks");
    own.createDirectory();
    ThumpforgeProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    auto editor = std::make_unique<ThumpforgeEditor> (processor, headless());
    auto& scene = editor->getScene();
    auto& dock = scene.getPromptDock();
    auto& stage = scene.getStage();
    stage.getRenderer()->setActiveForTesting (true);
    const auto pump = [&] (std::function<bool()> done) { return Session::pumpWithFrames (*editor, std::move (done)); };
    // The import and generate buttons are reached through the concrete dock view.
    auto* view = dynamic_cast<gui::PromptDockView*> (&dock.getControls());
    ASSERT_NE (view, nullptr);
    auto& generate = view->getGenerateButton();

    ASSERT_EQ (editor->getShellState(), ThumpforgeEditor::ShellState::SignedOut);
    auto* guest = dynamic_cast<juce::Button*> (ui_test::findById (editor->getLoginView(), "login_continue_without_account"));
    ASSERT_NE (guest, nullptr);
    EXPECT_TRUE (guest->isVisible());
    guest->triggerClick();
    ASSERT_TRUE (pump ([&] { return editor->getShellState() == ThumpforgeEditor::ShellState::Main; }));
    EXPECT_TRUE (editor->isWithoutAccount());

    // GENERATE is off and says why; neither its key nor the first-open preload generates.
    EXPECT_FALSE (generate.getPrimaryButton().isEnabled());
    EXPECT_EQ (generate.getPrimaryButton().getTooltip(), gui::PromptDock::kGenerateNeedsAccount);
    EXPECT_TRUE (generate.getImportButton().isEnabled());
    // The shortcut is consumed even though generation is off.
    EXPECT_TRUE (scene.keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::commandModifier, 0)));
    pumpMessagesFor (300);
    EXPECT_FALSE (dock.isGenerationInProgress());
    // No generation exists: without an account, neither the preload nor the key generated
    // anything.
    EXPECT_EQ (Session::generations (processor), 0);
    EXPECT_NE (ui_test::findById (scene.getSettingsOverlay(), "settings_sign_in"), nullptr);

    // IMPORT: the chooser's answer becomes a generation of the producer's own kicks.
    juce::Array<juce::File> chosen { writeOwnKick (own.getChildFile ("Mine A.wav"), 36), writeOwnKick (own.getChildFile ("Mine B.wav"), 41) };
    // Replaces the file chooser with one that answers at once with the two kicks, so no dialog
    // opens.
    view->setFilesChooser ([&] (std::function<void (const juce::Array<juce::File>&)> done) { done (chosen); });
    generate.getImportButton().triggerClick();
    ASSERT_TRUE (pump ([&] { return Session::generations (processor) == 1 && Session::settled (*editor); }));
    const auto generation = dock.getActiveGeneration();
    ASSERT_EQ (generation.getNumChildren(), 2);
    // The second kick keeps the root note it was written at.
    EXPECT_EQ ((int) generation.getChild (1).getProperty ("sampleRootNoteMidi"), 41);
    // Two samples in five slots. Each slot is playable exactly when the visible state marks it
    // present.
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_EQ (stage.getRenderer()->slotHasPlayableSample (slot), dock.getVisibleWaveformState().slots[(size_t) slot].present) << slot;

    // Sculpt it, keep it as a favourite (here only), export it and drag it out.
    processor.parameters.getParameter ("driveMix")->setValueNotifyingHost (0.7f);
    ASSERT_TRUE (scene.keyPressed (juce::KeyPress ('f')));
    ASSERT_TRUE (pump ([&] { return Session::settled (*editor) && FavoritesManager::loadFavorites().size() == 1; }));
    // Without an account, the favourite is kept locally only.
    EXPECT_TRUE (FavoritesManager::loadFavorites()[0].localOnly);
    // The name comes from the file name without its extension.
    EXPECT_EQ (FavoritesManager::loadFavorites()[0].name, "Mine A");
    EXPECT_TRUE (stage.isFavoriteShownActive());
    // 'd' exports the selected kick to the downloads folder.
    ASSERT_TRUE (scene.keyPressed (juce::KeyPress ('d')));
    ASSERT_TRUE (pump ([&] { return wavsIn (s.downloads).size() == 1; }));
    EXPECT_TRUE (wavsIn (s.downloads)[0].getFileName().contains ("Mine A"));
    const auto dragged = dock.prepareStageDragFile();
    EXPECT_TRUE (dragged.existsAsFile());
    // The drag file's temporary folder is removed once its existence has been checked.
    dragged.getParentDirectory().deleteRecursively();
    ui_test::saveSnapshot (*editor, "session_without_account.png");

    // SIGN IN from the settings card; afterwards everything is still there and GENERATE works.
    scene.getSettingsOverlay().show();
    auto* signIn = dynamic_cast<juce::Button*> (ui_test::findById (scene.getSettingsOverlay(), "settings_sign_in"));
    ASSERT_NE (signIn, nullptr);
    signIn->triggerClick();
    // Signing in from settings returns the editor to the login view.
    ASSERT_TRUE (pump ([&] { return editor->getShellState() == ThumpforgeEditor::ShellState::SignedOut; }));
    auto& login = editor->getLoginView();
    dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_email"))->setText (LocalService::kEmail);
    dynamic_cast<juce::TextEditor*> (ui_test::findById (login, "login_password"))->setText (LocalService::kPassword);
    login.attemptLogin();
    ASSERT_TRUE (pump ([&] { return editor->getShellState() == ThumpforgeEditor::ShellState::Main; }));
    EXPECT_FALSE (editor->isWithoutAccount());
    EXPECT_TRUE (generate.getPrimaryButton().isEnabled());
    pumpMessagesFor (300);
    EXPECT_EQ (Session::generations (processor), 1); // no preload over the producer's own kicks
    EXPECT_EQ (FavoritesManager::loadFavorites().size(), 1);
    EXPECT_EQ (dock.getActiveGeneration(), generation);
    // Signing in does not upload the local-only favourite.
    EXPECT_EQ (s.favoritesOnService (*editor), 0u);

    generate.getPrimaryButton().triggerClick();
    ASSERT_TRUE (pump ([&] { return Session::generations (processor) == 2 && Session::settled (*editor); }));

    editor.reset();
    pumpMessagesFor (100);
    own.deleteRecursively();
}
