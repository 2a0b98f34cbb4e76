/*
 * Checks the kick store against a fresh database for each test. TempStore opens a store file in a
 * new temporary folder and deletes that folder on destruction. The test stores two kicks for one
 * of two users and reads each back by owner and id. It then checks that a batch holding an
 * already-stored id is refused as a whole.
 */
#include "service/store.h"

#include <gtest/gtest.h>

namespace
{
struct TempStore
{
    TempStore()
    {
        std::string error;
        EXPECT_TRUE (store.open (folder.getChildFile ("store.db"), error)) << error;
    }
    ~TempStore() { folder.deleteRecursively(); }

    // createTempFile gives an unused path, and making it a directory gives each test its own
    // folder for the database.
    juce::File folder = [] {
        auto f = juce::File::createTempFile ("store");
        f.createDirectory();
        return f;
    }();
    service::Store store;
};
} // namespace

TEST (Store, KicksComeBackAsTheyWereStoredAndOnlyToTheirOwner)
{
    TempStore t;
    std::string ann, bo;
    ASSERT_TRUE (t.store.addUser ("ann@example.com", "hash-a", ann));
    ASSERT_TRUE (t.store.addUser ("bo@example.com", "hash-b", bo));

    const std::vector<service::KickRecord> kicks = {
        { "0123456789abcdef", ann, "techno_012345", R"({"bodyEndHz":49.0,"seed":7})", 43 },
        { "fedcba9876543210", ann, "house_fedcba", R"({"bodyEndHz":61.7,"seed":9})", 35 },
    };
    ASSERT_TRUE (t.store.addKicks (kicks));
    for (const auto& k : kicks)
    {
        const auto found = t.store.findKick (ann, k.id);
        ASSERT_TRUE (found.has_value()) << k.id;
        EXPECT_EQ (found->id, k.id);
        EXPECT_EQ (found->userId, ann);
        EXPECT_EQ (found->name, k.name);
        EXPECT_EQ (found->params, k.params);
        EXPECT_EQ (found->rootNote, k.rootNote);
        // The same id asked for under the other user must miss, so a lookup matches the owner as
        // well as the id.
        EXPECT_FALSE (t.store.findKick (bo, k.id).has_value()) << "another user's kick";
    }

    // One bad record (a duplicate id) keeps the whole batch out.
    const std::vector<service::KickRecord> batch = {
        { "1111111111111111", ann, "new", "{}", 40 },
        { "0123456789abcdef", ann, "duplicate", "{}", 41 },
    };
    // The second record repeats an id stored above. The first record is new, so its absence after
    // the failure shows that no part of the batch was kept.
    EXPECT_FALSE (t.store.addKicks (batch));
    EXPECT_FALSE (t.store.findKick (ann, "1111111111111111").has_value());
}
