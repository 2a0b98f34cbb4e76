#include "library/favorite_downloads.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{
// How the export of each favourite goes: held until answered, written or failed at once, or
// not started at all (a favourite gone or without its sample).
enum class Export
{
    Held,
    WrittenAtOnce,
    FailsAtOnce,
    CannotStart
};

struct Exports
{
    std::map<juce::String, Export> plan;
    juce::StringArray asked;
    std::map<juce::String, std::function<void (bool)>> held;

    FavoriteDownloads::ExportOne exporter()
    {
        return [this] (const juce::String& id, std::function<void (bool)> done) {
            asked.add (id);
            switch (plan.count (id) > 0 ? plan[id] : Export::Held)
            {
                case Export::CannotStart: return false;
                case Export::WrittenAtOnce: done (true); return true;
                case Export::FailsAtOnce: done (false); return true;
                case Export::Held: held[id] = std::move (done); return true;
            }
            return false;
        };
    }
};
} // namespace

TEST (FavoriteDownloads, EachIdOnceInOrderAndOnlyWrittenFilesCount)
{
    Exports exports;
    exports.plan = { { "a", Export::Held }, { "b", Export::CannotStart }, { "c", Export::FailsAtOnce },
                     { "d", Export::WrittenAtOnce }, { "e", Export::Held } };
    FavoriteDownloads downloads (exports.exporter());
    std::vector<int> written;
    ASSERT_TRUE (downloads.start ({ "a", "b", "a", "", "c", "d", "e" }, [&] (int n) { written.push_back (n); }));
    EXPECT_EQ (exports.asked, juce::StringArray ({ "a" })) << "one export at a time";
    EXPECT_TRUE (downloads.isRunning());

    exports.held["a"] (false); // the render failed
    EXPECT_EQ (exports.asked, juce::StringArray ({ "a", "b", "c", "d", "e" }));
    EXPECT_TRUE (written.empty());
    exports.held["e"] (true);
    EXPECT_EQ (written, std::vector<int> { 2 });
    EXPECT_FALSE (downloads.isRunning());

    // Nothing that can start: the batch ends at once and says none was written.
    written.clear();
    exports.asked.clear();
    ASSERT_TRUE (downloads.start ({ "b", "" }, [&] (int n) { written.push_back (n); }));
    EXPECT_EQ (written, std::vector<int> { 0 });
    EXPECT_FALSE (downloads.isRunning());
}

TEST (FavoriteDownloads, ASecondBatchIsRefusedAndStaleOrLateAnswersAreDropped)
{
    Exports exports;
    auto downloads = std::make_unique<FavoriteDownloads> (exports.exporter());
    int batches = 0, total = 0;
    const auto count = [&] (int n) {
        ++batches;
        total += n;
    };
    EXPECT_FALSE (downloads->start ({}, count));
    ASSERT_TRUE (downloads->start ({ "a", "b" }, count));
    EXPECT_FALSE (downloads->start ({ "c" }, count)) << "refused while a batch runs";

    auto first = exports.held["a"];
    first (true);
    first (true); // a second answer for the same export
    exports.held["b"] (true);
    EXPECT_EQ (batches, 1);
    EXPECT_EQ (total, 2);
    EXPECT_EQ (exports.asked, juce::StringArray ({ "a", "b" }));

    ASSERT_TRUE (downloads->start ({ "c" }, count));
    first (true); // an answer from the earlier batch
    EXPECT_TRUE (downloads->isRunning());
    downloads.reset();
    exports.held["c"] (true); // after the browser closed: nothing to tell, no crash
    EXPECT_EQ (batches, 1);
}
