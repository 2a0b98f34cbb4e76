#include "library/favorites.h"
#include "processor/dsp_snapshot.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/message_pump.h"
#include "api/client.h"

#include <gtest/gtest.h>

namespace
{
// A favourites list as three earlier versions wrote it, copied into a folder of its own.
struct StoredFavorites : ::testing::Test
{
    juce::File folder = juce::File::createTempFile ("stored-favorites");
    juce::File file = folder.getChildFile ("favorites.json");

    void SetUp() override
    {
        folder.createDirectory();
        ASSERT_TRUE (fixtureFile ("favorites/favorites.json").copyFileTo (file));
        FavoritesManager::setFavoritesFileOverrideForTests (file);
    }

    void TearDown() override
    {
        FavoritesManager::clearFavoritesFileOverrideForTests();
        folder.deleteRecursively();
    }
};

float plain (FakeHost& host, const char* id)
{
    return host.processor().parameters.getRawParameterValue (id)->load();
}
} // namespace

// The oldest record (the kick's id under "sourceKickId", no sculpt settings, no twist), one with
// sculpt settings from before the output level, and today's.
TEST_F (StoredFavorites, EveryFormatOfTheListStillOpens)
{
    const auto favorites = FavoritesManager::loadFavorites();
    ASSERT_EQ (favorites.size(), 3);

    struct Expected
    {
        const char* name;
        const char* kickId;
        const char* genre;
        double body;
        float twist;
        bool snapshot;
    };
    const Expected expected[] = {
        { "House_909_Explosive", "kick_a1b2", "House", 0.6, 0.0f, false },
        { "Warehouse", "kick_c3d4", "Techno", 0.85, 0.0f, true },
        { "Trap_808_Smooth", "kick_e5f6", "Trap", 0.3, 0.4f, true },
    };
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        const auto& f = favorites.getReference (i);
        EXPECT_EQ (f.name, expected[i].name);
        EXPECT_EQ (f.kickId, expected[i].kickId);
        EXPECT_EQ (f.genre, expected[i].genre);
        EXPECT_DOUBLE_EQ (f.body, expected[i].body);
        EXPECT_FLOAT_EQ (f.sphereTwist, expected[i].twist);
        EXPECT_EQ (f.dspSnapshot.getDynamicObject() != nullptr, expected[i].snapshot);
        EXPECT_EQ (f.file.getFileName(), f.name == "Warehouse" ? "Techno_Industrial_Rigid.wav" : f.name + ".wav");
        EXPECT_FALSE (f.localOnly); // made before imported kicks existed: all registered with the service
    }
    EXPECT_EQ (favorites[1].subGenres, juce::StringArray ({ "Industrial", "Hard" }));

    // Sculpt settings saved before a setting existed open with that setting at its default.
    FakeHost host;
    host.processor().dspSyncSuspended.store (true);
    ASSERT_TRUE (DspSnapshot::applyFromVar (favorites[1].dspSnapshot, host.processor().parameters));
    EXPECT_EQ (plain (host, "driveType"), 3.0f);
    EXPECT_NEAR (plain (host, "pitchSemitones"), 3.0f, 1.0e-4f);
    EXPECT_NEAR (plain (host, "compressorThreshold"), -18.0f, 1.0e-4f);
    EXPECT_EQ (plain (host, "outputLevel"), 0.0f);
    ASSERT_TRUE (DspSnapshot::applyFromVar (favorites[2].dspSnapshot, host.processor().parameters));
    EXPECT_NEAR (plain (host, "outputLevel"), -6.0f, 1.0e-4f);
    EXPECT_EQ (plain (host, "shapeEnabled"), 0.0f);
}

// A change written by this version keeps every field of every record, the ones it does not
// know included (a newer version may read them back).
TEST_F (StoredFavorites, ARewriteKeepsEveryFieldOfEveryRecord)
{
    const auto before = FavoritesManager::readFavoritesArray();
    ASSERT_EQ (before.size(), 3);
    ASSERT_TRUE (FavoritesManager::modifyFavoritesArray ([] (juce::Array<juce::var>& records) {
        records.getReference (1).getDynamicObject()->setProperty ("name", "Warehouse 2");
        return true;
    }));
    const auto after = FavoritesManager::readFavoritesArray();
    ASSERT_EQ (after.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto& was = before.getReference (i).getDynamicObject()->getProperties();
        auto* now = after.getReference (i).getDynamicObject();
        ASSERT_NE (now, nullptr);
        EXPECT_EQ (now->getProperties().size(), was.size()) << i;
        for (const auto& property : was)
            if (! (i == 1 && property.name.toString() == "name"))
                EXPECT_EQ (juce::JSON::toString (now->getProperty (property.name)), juce::JSON::toString (property.value))
                    << i << " " << property.name.toString();
    }
    EXPECT_EQ (after[1]["name"].toString(), "Warehouse 2");
    EXPECT_TRUE ((bool) after[2]["fromANewerVersion"]["kept"]);
}

// A favourite of an imported kick as this version writes it: kept locally only (no kick id, the
// record says the service mirror was skipped), and removing it never asks the service.
TEST (StoredFavoritesOfImportedKicks, OpenAsLocalOnlyAndLeaveWithoutTheService)
{
    const auto folder = juce::File::createTempFile ("stored-imported-favorites");
    folder.createDirectory();
    const auto file = folder.getChildFile ("favorites.json");
    ASSERT_TRUE (fixtureFile ("favorites/imported_kick.json").copyFileTo (file));
    FavoritesManager::setFavoritesFileOverrideForTests (file);
    std::atomic<int> serviceCalls { 0 };
    FavoritesManager::setDeleteFavoriteApiOverrideForTests ([&] (const juce::String&) { return ++serviceCalls > 0; });

    const auto favorites = FavoritesManager::loadFavorites();
    ASSERT_EQ (favorites.size(), 1);
    EXPECT_TRUE (favorites[0].localOnly);
    EXPECT_TRUE (favorites[0].kickId.isEmpty());
    EXPECT_EQ (favorites[0].name, "My Kick");

    Client client ("http://127.0.0.1:9/api/");
    std::atomic<int> done { 0 };
    bool removed = false;
    FavoritesManager::deleteFavorite (favorites[0].id, client, false, [&] (bool ok) {
        removed = ok;
        ++done;
    });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return done.load() == 1; }));
    EXPECT_TRUE (removed);
    EXPECT_EQ (serviceCalls.load(), 0);
    EXPECT_TRUE (FavoritesManager::loadFavorites().isEmpty());

    FavoritesManager::clearDeleteFavoriteApiOverrideForTests();
    FavoritesManager::clearFavoritesFileOverrideForTests();
    folder.deleteRecursively();
}
