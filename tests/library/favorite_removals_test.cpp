#include "library/favorite_removals.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Deletions that wait until the test answers them, in the order they were asked for.
struct HeldDeletions
{
    struct Call
    {
        juce::String id;
        bool keepSampleFile = false;
        std::function<void (bool)> done;
    };
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();

    FavoriteRemovals::DeleteOne deleter() const
    {
        // Weakly: the batch owns its deleter, and a held answer owns the batch.
        return [weak = std::weak_ptr<std::vector<Call>> (calls)] (const juce::String& id, bool keep, std::function<void (bool)> done) {
            if (auto held = weak.lock())
                held->push_back ({ id, keep, std::move (done) });
        };
    }
    juce::StringArray ids() const
    {
        juce::StringArray out;
        for (const auto& c : *calls)
            out.add (c.id);
        return out;
    }
    // The deletions go one after another: the next is asked for only once this one answered.
    void answer (size_t index, bool ok) const { (*calls)[index].done (ok); }
};

juce::Array<Favorite> libraryOf (const juce::StringArray& ids)
{
    juce::Array<Favorite> library;
    for (const auto& id : ids)
    {
        Favorite f;
        f.id = id;
        f.name = "Kick " + id;
        f.file = juce::File ("/favorites/" + id + ".wav");
        library.add (f);
    }
    return library;
}
} // namespace

TEST (FavoriteRemovals, AWindowCoversEveryRemovalInItAndOnlyItsLastTokenCommits)
{
    const auto library = libraryOf ({ "a", "b", "c", "d" });
    FavoriteRemovals removals;
    HeldDeletions held;

    const auto first = removals.hide ({ "a", "b" }, library);
    ASSERT_NE (first, 0u);
    EXPECT_TRUE (removals.isHidden ("a") && removals.isHidden ("b"));
    ASSERT_NE (removals.findWaiting ("b"), nullptr);
    EXPECT_EQ (removals.findWaiting ("b")->name, "Kick b") << "the record is kept for the commit";

    // A second removal while the first waits joins it; what is hidden already, empty or
    // unknown is not added again, and nothing new gives no offer at all.
    const auto second = removals.hide ({ "b", "c", "", "unknown" }, library);
    ASSERT_NE (second, 0u);
    EXPECT_NE (second, first);
    EXPECT_EQ (removals.getWaitingIds(), juce::StringArray ({ "a", "b", "c" }));
    EXPECT_EQ (removals.hide ({ "a", "unknown" }, library), 0u);
    EXPECT_TRUE (removals.isCurrentOffer (second));

    // The first toast ends when the second replaces it: its token is stale and changes nothing.
    EXPECT_FALSE (removals.commit (first, {}, held.deleter(), {}));
    EXPECT_FALSE (removals.undo (first));
    EXPECT_EQ (removals.getWaitingIds().size(), 3);
    EXPECT_TRUE (held.calls->empty()) << "nothing is deleted inside the window";

    std::vector<FavoriteRemovals::Result> results;
    ASSERT_TRUE (removals.commit (second, "b", held.deleter(), [&] (const FavoriteRemovals::Result& r) { results.push_back (r); }));
    EXPECT_TRUE (removals.isRunning());
    EXPECT_FALSE (removals.hasWaiting());
    EXPECT_TRUE (removals.isHidden ("c")) << "hidden while being deleted";
    EXPECT_FALSE (removals.undo (second)) << "an undo after the window brings nothing back";

    held.answer (0, true);
    held.answer (1, false); // the list could not be written for b
    held.answer (2, true);
    EXPECT_EQ (held.ids(), juce::StringArray ({ "a", "b", "c" }));
    EXPECT_TRUE ((*held.calls)[1].keepSampleFile && ! (*held.calls)[0].keepSampleFile) << "the sculpt session's sample stays";
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results[0].requested, 3);
    EXPECT_EQ (results[0].succeeded, 2);
    EXPECT_TRUE (results[0].undoable);
    EXPECT_FALSE (removals.isRunning());
    EXPECT_FALSE (removals.isHidden ("a") || removals.isHidden ("d"));
}

TEST (FavoriteRemovals, AnUndoInTheWindowBringsAllBackAndDeletesNothing)
{
    const auto library = libraryOf ({ "a", "b" });
    FavoriteRemovals removals;
    HeldDeletions held;
    const auto token = removals.hide ({ "a", "b" }, library);
    ASSERT_TRUE (removals.undo (token));
    EXPECT_FALSE (removals.hasWaiting());
    EXPECT_FALSE (removals.isHidden ("a"));
    EXPECT_EQ (removals.findWaiting ("a"), nullptr);
    EXPECT_FALSE (removals.commit (token, {}, held.deleter(), {})) << "the window's end after an undo removes nothing";
    EXPECT_TRUE (held.calls->empty());

    const auto again = removals.hide ({ "a" }, library);
    EXPECT_NE (again, token) << "a new window has a new token";
    EXPECT_FALSE (removals.undo (token));
    EXPECT_TRUE (removals.isHidden ("a"));
}

TEST (FavoriteRemovals, OneBatchAtATimeAndItRunsToItsEndWithoutItsOwner)
{
    const auto library = libraryOf ({ "a", "b", "c" });
    auto removals = std::make_unique<FavoriteRemovals>();
    HeldDeletions held;
    int done = 0;
    ASSERT_TRUE (removals->start ({ "a", "", "a", "b" }, {}, held.deleter(), [&] (const FavoriteRemovals::Result&) { ++done; }));
    EXPECT_FALSE (removals->start ({ "c" }, {}, held.deleter(), {})) << "refused while a batch runs";

    // A window that ends while the batch runs stays as it was.
    const auto token = removals->hide ({ "c" }, library);
    EXPECT_FALSE (removals->commit (token, {}, held.deleter(), {}));
    EXPECT_TRUE (removals->isCurrentOffer (token));

    held.answer (0, true);
    removals.reset(); // the browser closes in the middle of the batch
    held.answer (1, true);
    EXPECT_EQ (held.ids(), juce::StringArray ({ "a", "b" })) << "each once, and on to the end";
    EXPECT_EQ (done, 0) << "nobody is told any more";

    // Deletions that answer at once finish the batch before start returns.
    FavoriteRemovals direct;
    FavoriteRemovals::Result result;
    ASSERT_TRUE (direct.start ({ "a", "b" }, {}, [] (const juce::String&, bool, std::function<void (bool)> d) { d (true); },
                               [&] (const FavoriteRemovals::Result& r) { result = r; }));
    EXPECT_FALSE (direct.isRunning());
    EXPECT_EQ (result.succeeded, 2);
    EXPECT_FALSE (result.undoable);
}
