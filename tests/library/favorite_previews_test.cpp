/*
 * Tests FavoritePreviews, which builds thumbnail images and waveform outlines for favourites
 * through a worker supplied by the caller. HeldWork queues each job together with its reply, so
 * the test decides when each runs and in what order. The fixture points FavoritesManager at a
 * temporary folder, writes sine WAV files and solid-colour PNG thumbnails into it, and counts the
 * onThumbnail and onWaveforms callbacks. The last test checks the static makeColumns reduction on
 * its own.
 */
#include "library/favorite_previews.h"
#include "processor/io_helpers.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <deque>

namespace
{
// The background work held in a queue: the test decides when a job runs and when its answer
// arrives, so no thread and no waiting is involved.
struct HeldWork
{
    struct Item
    {
        // job does the work and done delivers its result; the test can call them separately and
        // out of order.
        std::function<void()> job, done;
    };
    std::deque<Item> items;

    FavoritePreviews::Worker worker()
    {
        // The worker only queues: nothing runs until runAll, or until the test calls an item's job
        // and done itself.
        return [this] (std::function<void()> job, std::function<void()> done) { items.push_back ({ std::move (job), std::move (done) }); };
    }
    void runAll()
    {
        while (! items.empty())
        {
            // The item is moved out and popped before it runs, so a done that queues more work
            // does not disturb it; the loop then runs that new work too.
            auto item = std::move (items.front());
            items.pop_front();
            item.job();
            item.done();
        }
    }
};

// A favourites folder of its own: the pictures live beside the list, named after the ids.
struct FavoritePreviewsTest : ::testing::Test
{
    // Gets a fresh path; SetUp turns it into a directory.
    juce::File folder = juce::File::createTempFile ("previews");
    HeldWork work;
    FavoritePreviews previews { work.worker() };
    juce::StringArray pictured;
    int outlines = 0;

    void SetUp() override
    {
        folder.createDirectory();
        // Redirects the favourites file, so thumbnailFileFor resolves into the temporary folder;
        // TearDown undoes this before deleting the folder.
        FavoritesManager::setFavoritesFileOverrideForTests (folder.getChildFile ("favorites.json"));
        previews.onThumbnail = [this] (const juce::String& id) { pictured.add (id); };
        previews.onWaveforms = [this] { ++outlines; };
    }

    void TearDown() override
    {
        FavoritesManager::clearFavoritesFileOverrideForTests();
        folder.deleteRecursively();
    }

    // With samples = 0 no WAV is written, so the favourite's file is missing; the default colour
    // is transparent, so no thumbnail is painted.
    Favorite favorite (const juce::String& id, int samples, juce::Colour picture = {})
    {
        Favorite f;
        f.id = id;
        f.file = folder.getChildFile (id + ".wav");
        if (samples > 0)
        {
            EXPECT_TRUE (IO::bufferToFile (testsignals::sine (samples, 60.0, 44100.0, 0.5f), 44100.0, f.file));
        }
        if (! picture.isTransparent())
            paint (id, picture);
        return f;
    }

    void paint (const juce::String& id, juce::Colour colour)
    {
        juce::Image image (juce::Image::ARGB, 8, 8, true);
        image.clear (image.getBounds(), colour);
        const auto file = FavoritesManager::thumbnailFileFor (id);
        // Deleted first because JUCE's FileOutputStream appends to an existing file, and the new
        // PNG must replace the old one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    static std::function<bool (const juce::String&)> keeping (juce::StringArray ids)
    {
        // A predicate naming ids to keep previews for even though they are absent from the list
        // passed to update.
        return [ids] (const juce::String& id) { return ids.contains (id); };
    }
};
} // namespace

TEST_F (FavoritePreviewsTest, MadeInTheBackgroundOnceAndKeptWhileTheirFavouriteIs)
{
    // a has both a sample and a picture, b only a sample, c neither.
    const juce::Array<Favorite> library { favorite ("a", 4000, juce::Colours::red), favorite ("b", 2000), favorite ("c", 0) };
    previews.update (library, {});
    EXPECT_FALSE (previews.hasThumbnail ("a") || previews.hasWaveform ("a")) << "nothing is made on the message thread";
    work.runAll();
    EXPECT_EQ (previews.getThumbnail ("a").getPixelAt (4, 4), juce::Colours::red);
    EXPECT_FALSE (previews.hasThumbnail ("b")) << "no picture: the tile keeps its placeholder";
    // onThumbnail fires for every id, including those with no picture.
    EXPECT_EQ (pictured, juce::StringArray ({ "a", "b", "c" }));
    EXPECT_TRUE (previews.hasWaveform ("a") && previews.hasWaveform ("b"));
    EXPECT_FALSE (previews.hasWaveform ("c")) << "its sample is missing";
    // onWaveforms fired only once for the whole batch of outlines.
    EXPECT_EQ (outlines, 1);

    // A reload makes only what is missing: the outline of c, whose sample has arrived.
    favorite ("c", 3000);
    previews.update (library, {});
    // Only c's outline is missing, so exactly one job is queued.
    ASSERT_EQ (work.items.size(), 1u);
    work.runAll();
    EXPECT_TRUE (previews.hasWaveform ("c"));

    // Hidden for an undo they stay; removed for good they go.
    const juce::Array<Favorite> withoutA { library[1], library[2] };
    // a is gone from the list but kept by the predicate, so its previews stay and no work is
    // queued.
    previews.update (withoutA, keeping ({ "a" }));
    EXPECT_TRUE (previews.hasThumbnail ("a") && previews.hasWaveform ("a"));
    EXPECT_TRUE (work.items.empty());
    previews.update (withoutA, keeping ({}));
    EXPECT_FALSE (previews.hasThumbnail ("a") || previews.hasWaveform ("a"));
}

TEST_F (FavoritePreviewsTest, AnswersForAnOlderUpdateOrAGoneFavouriteAreDroppedAndAChangedOneIsMadeAgain)
{
    auto a = favorite ("a", 4000, juce::Colours::red);
    previews.update ({ a }, {});
    // Takes the two items queued by the first update, leaving work.items empty for the reload.
    auto older = std::move (work.items);
    work.items.clear();
    older[0].job(); // the red picture is read ...
    paint ("a", juce::Colours::blue);
    previews.update ({ a, favorite ("b", 2000) }, {}); // ... but a reload asks again and reads the blue one
    work.runAll();
    // The first update's reply arrives after the reload's, and must not overwrite the blue
    // picture.
    older[0].done();
    older[1].job();
    older[1].done();
    EXPECT_EQ (previews.getThumbnail ("a").getPixelAt (4, 4), juce::Colours::blue) << "the older answer is dropped";
    EXPECT_TRUE (previews.hasWaveform ("b"));

    // Removed while its picture is being read: the answer is for nobody.
    auto c = favorite ("c", 1000, juce::Colours::green);
    previews.update ({ a, c }, {});
    // c is dropped before its work runs, so its answers find no favourite.
    previews.update ({ a }, {});
    work.runAll();
    EXPECT_FALSE (previews.hasThumbnail ("c") || previews.hasWaveform ("c"));

    // The record of a now names another sample: its outline is made again from that one.
    const auto before = *previews.getWaveform ("a");
    const auto other = folder.getChildFile ("other.wav");
    ASSERT_TRUE (IO::bufferToFile (testsignals::sine (40, 60.0, 44100.0, 0.5f), 44100.0, other));
    a.file = other;
    previews.update ({ a }, {});
    // A changed file clears the old outline at once, before the new one is built.
    EXPECT_FALSE (previews.hasWaveform ("a")) << "the old outline is not shown for the new sample";
    work.runAll();
    ASSERT_TRUE (previews.hasWaveform ("a"));
    // The 40-sample file is shorter than the column count, so each sample becomes one column.
    EXPECT_EQ (previews.getWaveform ("a")->size(), 40u);
    EXPECT_NE (previews.getWaveform ("a")->size(), before.size());
    EXPECT_TRUE (previews.hasThumbnail ("a")) << "its picture has not changed";
}

TEST (FavoritePreviewsColumns, TheOutlineFollowsTheSampleScaledToItsPeak)
{
    struct Case
    {
        std::vector<float> samples;
        int maxColumns;
        FavoritePreviews::Columns expected;
    };
    const Case cases[] = {
        { { 0.25f, -0.5f, 0.1f, 0.1f }, 2, { { -1.0f, 0.5f }, { 0.2f, 0.2f } } },   // min and max per column, peak 1
        { { 0.5f, -0.25f }, 96, { { 1.0f, 1.0f }, { -0.5f, -0.5f } } },              // shorter than the columns
        { { 0.0f, 0.0f, 0.0f }, 96, { { 0.0f, 0.0f }, { 0.0f, 0.0f }, { 0.0f, 0.0f } } }, // silence stays flat
        { {}, 96, {} },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer (1, (int) c.samples.size());
        for (size_t i = 0; i < c.samples.size(); ++i)
            buffer.setSample (0, (int) i, c.samples[i]);
        const auto columns = FavoritePreviews::makeColumns (buffer, c.maxColumns);
        ASSERT_EQ (columns.size(), c.expected.size());
        for (size_t k = 0; k < columns.size(); ++k)
        {
            EXPECT_FLOAT_EQ (columns[k].first, c.expected[k].first) << "column " << k;
            EXPECT_FLOAT_EQ (columns[k].second, c.expected[k].second) << "column " << k;
        }
    }
    const auto oneSecond = testsignals::sine (44100, 55.0, 44100.0, 0.3f);
    // The default column count gives 96 columns, and the highest max reaches 1 after peak scaling.
    const auto columns = FavoritePreviews::makeColumns (oneSecond);
    ASSERT_EQ (columns.size(), 96u);
    float top = 0.0f;
    for (const auto& [lo, hi] : columns)
        top = juce::jmax (top, hi);
    EXPECT_NEAR (top, 1.0f, 1.0e-6f);
}
