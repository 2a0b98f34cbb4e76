/*
 * An end-to-end run against a local reference service. It signs in, generates through PromptDock
 * and checks each of the five samples against the kick of the same name in metadata.json. It then
 * turns a favourite on and off on the service and in the local list, and sculpts and exports the
 * third sample twice. Finally it saves the state, closes the host, restores into a new one and
 * requires the processed kick to match within 1e-6.
 */
#include "library/generation_history.h"
#include "library/prompt_dock.h"
#include "processor/app_settings.h"
#include "processor/io_helpers.h"
#include "tests/support/fake_host.h"
#include "tests/support/local_service.h"
#include "tests/support/message_pump.h"

#include <gtest/gtest.h>

namespace Ids = GenerationHistory::Ids;

// GENERATE against the real reference service, pick a kick, sculpt it, export it twice, save
// the project, reopen it in a new instance and hear the same processed kick.
TEST (GenerationRoundTrip, GenerateSelectExportSaveAndRestore)
{
    LocalService service;
    Client client (service.baseUrl());
    // Starting logged out makes getTokens the call that signs in.
    client.logOut();
    ASSERT_TRUE (client.getTokens (LocalService::kEmail, LocalService::kPassword));

    const auto downloads = juce::File::createTempFile ("round-trip-downloads");
    ASSERT_TRUE (downloads.createDirectory().wasOk());
    // Exports land in this folder, which is reset and deleted at the end.
    AppSettings::instance().setDownloadDirectory (downloads);

    auto host = std::make_unique<FakeHost>();
    auto dock = std::make_unique<gui::PromptDock> (host->processor(), client);
    juce::StringArray failures;
    dock->onGenerationFailed = [&] (const juce::String& reason) { failures.add (reason); };

    // The "stage" takes over the end of the generation and never reports back: the flow
    // must still end it.
    int started = 0;
    dock->onGenerationStarted = [&] { ++started; };
    dock->generatePressed();
    // Waits for both the generation and the loading of its sample, up to 60 seconds, because the
    // flow has to end the generation even though the stage never reports back.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! dock->isGenerationInProgress() && ! dock->isSampleLoadPending(); }, 60000));
    ASSERT_TRUE (failures.isEmpty()) << failures.joinIntoString ("; ");
    EXPECT_EQ (started, 1);

    const auto generation = dock->getActiveGeneration();
    ASSERT_EQ (generation.getNumChildren(), 5);
    const juce::File folder (generation.getProperty (Ids::targetDir).toString());
    const auto metadata = juce::JSON::parse (folder.getChildFile ("metadata.json"));
    ASSERT_EQ (metadata["kicks"].size(), 5);
    // Each sample is matched to the kick whose name equals its file stem; its metadata id and root
    // note must come from that kick.
    for (const auto& sample : generation)
    {
        const auto stem = juce::File (sample.getProperty (Ids::filePath).toString()).getFileNameWithoutExtension();
        bool matched = false;
        for (const auto& kick : *metadata["kicks"].getArray())
        {
            if (kick["name"].toString() != stem)
                continue;
            matched = true;
            EXPECT_EQ (sample.getProperty (Ids::sampleMetadataId).toString(), kick["id"].toString());
            EXPECT_EQ ((int) sample.getProperty (Ids::sampleRootNoteMidi), (int) kick["rootNoteMidi"]);
        }
        EXPECT_TRUE (matched) << stem;
    }

    // A favourite is registered with the service under the kick's id, and unregistered again.
    {
        const auto favoritesFolder = juce::File::createTempFile ("round-trip-favorites");
        // The favourite list goes to a temp file for this block only, cleared before that folder
        // is deleted.
        FavoritesManager::setFavoritesFileOverrideForTests (favoritesFolder.getChildFile ("favorites.json"));
        const auto userId = client.readUserId().toStdString();
        dock->toggleSelectedSampleFavorite();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! dock->isFavoriteTogglePending(); }, 30000));
        // The service keeps favourites per user, so the count is read for the signed-in user's id.
        const auto onService = service.svc->store().favorites (userId);
        ASSERT_EQ (onService.size(), 1u);
        EXPECT_EQ (juce::String (onService[0].kickId), generation.getChild (0).getProperty (Ids::sampleMetadataId).toString());
        // The local record takes the id the service gave the favourite.
        EXPECT_EQ (juce::String (onService[0].favoriteId), FavoritesManager::loadFavorites()[0].id);
        dock->toggleSelectedSampleFavorite();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! dock->isFavoriteTogglePending(); }, 30000));
        EXPECT_TRUE (service.svc->store().favorites (userId).empty());
        EXPECT_TRUE (FavoritesManager::loadFavorites().isEmpty());
        FavoritesManager::clearFavoritesFileOverrideForTests();
        favoritesFolder.deleteRecursively();
    }

    dock->selectWaveformSample (2, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! dock->isSampleLoadPending(); }));
    // Changes the drive mix and an EQ gain, then waits until the engine has applied the drive mix
    // and finished its rebuilds.
    host->setParameter ("driveMix", 0.6f);
    host->setParameter ("eqBell1Gain", 0.5f);
    ASSERT_TRUE (waitUntil ([&] { return std::abs (host->engine().getDspState().driveMix - 0.6f) < 1.0e-4f; }));
    host->waitForRebuilds();

    int exported = 0;
    dock->onSampleExported = [&] (bool, const juce::File&) { ++exported; };
    dock->downloadSelectedProcessedSample();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return exported == 1; }));
    // Exporting the same sample again adds "(1)" to the name instead of overwriting the first
    // file.
    dock->downloadSelectedProcessedSample();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return exported == 2; }));
    const auto name = dock->getSelectedSampleBaseFileName();
    EXPECT_TRUE (downloads.getChildFile (name + ".wav").existsAsFile());
    EXPECT_TRUE (downloads.getChildFile (name + "(1).wav").existsAsFile());

    // The processed buffer is captured before the state is saved so it can be compared after the
    // restore.
    const auto heard = host->engine().buildProcessedBuffer();
    const auto selectedName = juce::File (generation.getChild (2).getProperty (Ids::filePath).toString()).getFileName();
    juce::MemoryBlock blob;
    host->processor().getStateInformation (blob);
    // The dock is destroyed before the host that owns the processor it was built from.
    dock.reset();
    host.reset(); // the project is closed

    FakeHost reopened;
    // The restored state must select index 2, name the same audition sample and carry the drive
    // mix of 0.6.
    reopened.processor().setStateInformation (blob.getData(), (int) blob.getSize());
    const auto restored = GenerationHistory::getActiveGeneration (reopened.processor().parameters.state);
    ASSERT_EQ (restored.getNumChildren(), 5);
    EXPECT_EQ ((int) restored.getProperty (Ids::selectedIndex), 2);
    EXPECT_EQ (juce::File (reopened.processor().parameters.state.getProperty (Ids::lastAuditionSamplePath).toString()).getFileName(),
               selectedName);
    EXPECT_NEAR (reopened.engine().getDspState().driveMix, 0.6f, 1.0e-4f);
    reopened.waitForRebuilds();
    const auto again = reopened.engine().buildProcessedBuffer();
    ASSERT_EQ (again.getNumSamples(), heard.getNumSamples());
    ASSERT_EQ (again.getNumChannels(), heard.getNumChannels());
    float maxDifference = 0.0f;
    for (int ch = 0; ch < heard.getNumChannels(); ++ch)
        for (int i = 0; i < heard.getNumSamples(); ++i)
            maxDifference = std::max (maxDifference, std::abs (heard.getSample (ch, i) - again.getSample (ch, i)));
    // Restoring must reproduce the processed kick sample for sample, within 1e-6.
    EXPECT_LT (maxDifference, 1.0e-6f);

    client.logOut();
    AppSettings::instance().resetDownloadDirectory();
    downloads.deleteRecursively();
}
