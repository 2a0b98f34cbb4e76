/*
 * Tests the prompt dock's view through a fake host and a dock built by gui::makePromptDock.
 * Generation results are fed in as folders of short sine files, and the message loop is pumped so
 * the view's timers fire. The tests then check the view's request counters and its child bounds.
 * One test covers how often orb thumbnails are requested before and after the stage reports
 * settled geometry; the other checks the column layout at three editor sizes.
 */
#include "library/prompt_dock_view.h"
#include "processor/app_paths.h"
#include "processor/io_helpers.h"
#include "tests/support/fake_host.h"
#include "tests/support/message_pump.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

namespace
{
// Writes count identical sine WAVs named k0.wav, k1.wav and so on into a new folder under
// Config::tempDir(), named by a fresh Uuid so each call gets its own folder.
juce::File makeArchiveFolder (int count)
{
    const auto folder = Config::tempDir().getChildFile (juce::Uuid().toString());
    folder.createDirectory();
    for (int i = 0; i < count; ++i)
        IO::bufferToFile (testsignals::sine (2000, 60.0, 44100.0, 0.5f), 44100.0, folder.getChildFile ("k" + juce::String (i) + ".wav"));
    return folder;
}

// Members initialise in declaration order, so host and client exist before makePromptDock uses
// them; view is the dock's controls downcast by reference, which throws std::bad_cast if
// getControls() is not a PromptDockView.
struct DockWithView
{
    FakeHost host;
    Client client { "http://127.0.0.1:9/api/" };
    std::unique_ptr<gui::PromptDock> dock = gui::makePromptDock (host.processor(), client);
    gui::PromptDockView& view = dynamic_cast<gui::PromptDockView&> (dock->getControls());
};
} // namespace

TEST (PromptDockView, ThumbnailsAreAskedForAtMostSixteenTimesWhileTheStageHasNone)
{
    DockWithView d;
    // Every slot gets a null juce::Image, standing for a stage that cannot render yet, so no
    // request is ever satisfied.
    d.dock->orbThumbnailsProvider = [] (int, const std::vector<int>& slots) { return std::vector<juce::Image> (slots.size()); };
    d.dock->onGenerateComplete (makeArchiveFolder (3), juce::var());
    // Runs three retry periods past the limit, so any request beyond it would have had time to
    // fire and show up in the count.
    pumpMessagesFor ((gui::PromptDockView::kMaxThumbnailRetries + 3) * gui::PromptDockView::kThumbnailRetryMs);
    // One first request plus kMaxThumbnailRetries retries, e.g. sixteen in all when the limit is
    // 15.
    EXPECT_EQ (d.view.getThumbnailRequestCount(), 1 + gui::PromptDockView::kMaxThumbnailRetries);

    // Once the stage renders, the next change is answered at once and the strip shows them.
    int asked = 0;
    d.dock->orbThumbnailsProvider = [&] (int size, const std::vector<int>& slots) {
        ++asked;
        return std::vector<juce::Image> (slots.size(), juce::Image (juce::Image::ARGB, size, size, true));
    };
    // Settled geometry brings an immediate request, with no pumping needed.
    d.view.notifySphereGeometrySettled();
    EXPECT_EQ (asked, 1);
    // After settlement, a new result is asked for synchronously inside onGenerateComplete, so
    // asked reaches 2 before any pump.
    d.dock->onGenerateComplete (makeArchiveFolder (2), juce::var());
    EXPECT_EQ (asked, 2);
    // Drains pending messages while the dock still exists.
    pumpMessagesFor (100);
}

TEST (PromptDockView, ColumnFitsAtEveryEditorSize)
{
    DockWithView d;
    d.dock->onGenerateComplete (makeArchiveFolder (5), juce::var());
    // Three editor sizes, the larger two roughly 1.5 and 2 times the smallest.
    for (const auto& size : { juce::Point<int> (221, 466), juce::Point<int> (332, 700), juce::Point<int> (442, 932) })
    {
        SCOPED_TRACE (size.toString());
        d.dock->setSize (size.x, size.y);
        auto& v = d.view;
        const auto dockArea = d.dock->getLocalBounds();
        const auto generate = v.getGenerateButton().getBoundsInParent().translated (0, 0);
        // These checks compare against dockArea, so they treat the generate button and the cards'
        // bounds as dock-local, i.e. as sitting directly in the dock.
        const auto orbs = v.getOrbStrip().getParentComponent()->getBoundsInParent();
        EXPECT_TRUE (dockArea.contains (generate));
        EXPECT_TRUE (dockArea.contains (orbs));
        EXPECT_FALSE (orbs.intersects (v.getGenerateButton().getParentComponent()->getBoundsInParent()));
        // The scrolling viewport must end at or above the top of the orb card.
        EXPECT_LE (v.getViewport().getBottom(), orbs.getY());

        // The four attribute rows stack without overlapping, below the genre card.
        juce::Component* rows[] = { v.getGenreMenu().getParentComponent(), v.getBodySlider().getParentComponent(),
                                    v.getDynamicsTags().getParentComponent(), v.getTextureTags().getParentComponent(),
                                    v.getDecayTags().getParentComponent() };
        // Starts at 1 so each row is compared with the one above it; five components are listed,
        // so the genre card's bottom bounds the body row.
        for (int i = 1; i < 5; ++i)
            EXPECT_GE (rows[i]->getY(), rows[i - 1]->getBottom()) << i;
    }
    pumpMessagesFor (50);
}
