/*
 * Tests the main window's layout, mode switching, key routing, per-window scale, prompt-dock slot,
 * snapshots, and the link between visible sample states and the stage spheres. computeLayout is
 * checked as a pure function of width, height and mode. The fixture tests build MainView over one
 * ThumpforgeProcessor and a Client on a loopback URL, with a CPU-only stage from cpuStage. Because
 * the processor outlives each view, the mode a view writes into its state tree is read by a later
 * view built on it, and the persistence test relies on that. The snapshot test runs the stage
 * worker and pumps messages until frames are published.
 */
#include "gui/main_view.h"
#include "api/client.h"
#include "gui/drawing_helpers.h"
#include "processor/processor.h"
#include "tests/support/message_pump.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

using gui::MainView;
using Mode = MainView::ShellMode;

namespace
{
// Offers the stage the CPU device as its only candidate. startWorker decides whether the stage's
// worker runs; only the snapshot test turns it on, because it waits for published frames.
MainView::Options cpuStage (bool startWorker)
{
    MainView::Options options;
    options.stage.candidates = { { "CPU", gui::center_stage_3d::gfx::createCpuDevice } };
    options.stage.startWorker = startWorker;
    return options;
}

// Five present slots, with slot i holding sample i and slot 2 selected.
gui::VisibleWaveformState fiveSpheres()
{
    gui::VisibleWaveformState state;
    state.targetDir = "/tmp/generation";
    state.sampleCount = 5;
    for (int i = 0; i < 5; ++i)
        state.slots[(size_t) i] = { i, true };
    state.selectedIndex = 2;
    return state;
}
} // namespace

TEST (MainViewLayout, NothingOverlapsAtTheThreeSizesAndTheScaleFollowsTheWindow)
{
    const juce::Point<int> sizes[] = { { 844, 524 }, { 1266, 786 }, { 1688, 1048 } };
    const float scales[] = { 1.0f, 1.5f, 2.0f };
    for (int m = 0; m < 3; ++m)
        for (int i = 0; i < 3; ++i)
        {
            const auto size = sizes[i];
            SCOPED_TRACE (size.toString() + " mode " + juce::String (m));
            // The cast walks the mode enum values 0, 1 and 2.
            const auto spec = MainView::computeLayout (size.x, size.y, (Mode) m);
            EXPECT_FLOAT_EQ (spec.scale, scales[i]);
            const juce::Rectangle<int> view (0, 0, size.x, size.y);

            std::vector<std::pair<const char*, juce::Rectangle<int>>> parts {
                { "logo", spec.logo }, { "prompt", spec.modeButtons[0] }, { "sculpt", spec.modeButtons[1] },
                { "favorites", spec.modeButtons[2] }, { "settings", spec.settingsIcon }, { "dock", spec.dock },
            };
            // FAVORITES hides the stage, as a later test checks, so the stage rectangle is left
            // out of the checks in that mode.
            if ((Mode) m != Mode::Favorites)
                parts.push_back ({ "stage", spec.stage });
            for (const auto& [name, r] : parts)
            {
                EXPECT_FALSE (r.isEmpty()) << name;
                EXPECT_TRUE (view.contains (r)) << name;
            }
            // The settings cog sits in the stage's corner margin; everything else stands apart.
            for (size_t a = 0; a < parts.size(); ++a)
                for (size_t b = a + 1; b < parts.size(); ++b)
                {
                    // Only the settings/stage pair is exempt, and only in this order. That holds
                    // because settings is pushed into parts before stage.
                    const bool cogOnStage = juce::String (parts[a].first) == "settings" && juce::String (parts[b].first) == "stage";
                    EXPECT_TRUE (cogOnStage || ! parts[a].second.intersects (parts[b].second)) << parts[a].first << " / " << parts[b].first;
                }
        }

    // Sizes written at the reference size double with the window.
    const auto small = MainView::computeLayout (844, 524, Mode::Prompt);
    // At twice the reference size, several values must be exactly double: each mode button's
    // width, the settings icon rectangle with its position, and the logo height. Rounding at scale
    // 2 must not drift by a pixel.
    const auto large = MainView::computeLayout (1688, 1048, Mode::Prompt);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (large.modeButtons[i].getWidth(), small.modeButtons[i].getWidth() * 2);
    EXPECT_EQ (large.settingsIcon, small.settingsIcon.transformedBy (juce::AffineTransform::scale (2.0f)));
    EXPECT_EQ (large.logo.getHeight(), small.logo.getHeight() * 2);
}

struct MainViewFixture : ::testing::Test
{
    ThumpforgeProcessor processor;
    Client client { "http://127.0.0.1:9/api/" };
};

TEST_F (MainViewFixture, ModesPersistAndKeysActWhereTheyBelong)
{
    {
        // The inner scope destroys this view before a second view is built on the same processor.
        MainView view (processor, client, cpuStage (false));
        view.setSize (844, 524);
        view.setVisible (true);
        EXPECT_EQ (view.getMode(), Mode::Prompt);
        EXPECT_TRUE (view.getModeButton (Mode::Prompt).getToggleState());

        ui_test::pressAt (view, view.getModeButton (Mode::Sculpt).getBounds().getCentre());
        EXPECT_EQ (view.getMode(), Mode::Sculpt);
        // The mode change is written into the processor's state tree as "sculpt". The reopened
        // view further down reads it back.
        EXPECT_EQ (processor.parameters.state.getProperty ("shellMode").toString(), "sculpt");
        EXPECT_FALSE (view.getModeButton (Mode::Prompt).getToggleState());

        // Arrows step samples only in PROMPT; there they go to the dock.
        int dockKeys = 0;
        view.onDockKeyAction = [&] (gui::KeyAction) { ++dockKeys; return true; };
        // In SCULPT the left arrow is not handled: keyPressed returns false and the dock callback
        // is not called.
        EXPECT_FALSE (view.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
        view.setMode (Mode::Prompt);
        EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
        // In PROMPT, Command+Return also goes to the dock. Together with the right arrow, that
        // gives the two dock keys counted.
        EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::commandModifier, 0)));
        EXPECT_EQ (dockKeys, 2);

        // Escape closes the settings card and is not swallowed otherwise.
        view.getSettingsOverlay().show();
        EXPECT_TRUE (view.getSettingsButton().getToggleState());
        EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_FALSE (view.getSettingsOverlay().isVisible());
        EXPECT_FALSE (view.getSettingsButton().getToggleState());
        // With the card already closed, Escape returns false, so the key is left for others.
        EXPECT_FALSE (view.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        view.setMode (Mode::Favorites);
        EXPECT_FALSE (view.getStage().isVisible());
    }
    // A new window opens in the saved mode.
    MainView reopened (processor, client, cpuStage (false));
    // The last mode the view above set was FAVORITES, so a new view over the same processor starts
    // there.
    EXPECT_EQ (reopened.getMode(), Mode::Favorites);
}

TEST_F (MainViewFixture, EachWindowKeepsItsOwnScale)
{
    MainView small (processor, client, cpuStage (false));
    MainView large (processor, client, cpuStage (false));
    small.setSize (844, 524);
    large.setSize (1688, 1048);
    // The small window is resized after the large one has been laid out. The large window's dock
    // must keep scale 2.0, so scale cannot live in state shared between windows.
    small.setSize (845, 525); // a later layout of one window must not change the other
    EXPECT_NEAR (UI::Scaling::getScale (&small.getPromptDock()), 1.0f, 0.01f);
    EXPECT_FLOAT_EQ (UI::Scaling::getScale (&large.getPromptDock()), 2.0f);
    // 30 pixels at scale 2 means the settings button is 15 pixels wide at the reference size.
    EXPECT_EQ (large.getSettingsButton().getWidth(), 30);
}

TEST_F (MainViewFixture, PromptDockSlotTakesTheDockAndItsPlace)
{
    MainView view (processor, client, cpuStage (false));
    view.setSize (1266, 786);
    auto dock = std::make_unique<juce::Component>();
    auto* raw = dock.get();
    // setPromptDock takes ownership of the component. raw stays usable only while the view holds
    // it.
    view.setPromptDock (std::move (dock));
    EXPECT_EQ (&view.getPromptDock(), raw);
    EXPECT_EQ (raw->getBounds(), view.getLayout().dock);
    EXPECT_TRUE (raw->isVisible());
    // Above the stage, below the settings card.
    EXPECT_GT (view.getIndexOfChildComponent (raw), view.getIndexOfChildComponent (&view.getStage()));
    EXPECT_LT (view.getIndexOfChildComponent (raw), view.getIndexOfChildComponent (&view.getSettingsOverlay()));
}

TEST_F (MainViewFixture, SnapshotsOfTheMainView)
{
    MainView view (processor, client, cpuStage (true));
    view.setSize (844, 524);
    view.getStage().setVisibleWaveformState (fiveSpheres());
    view.getStage().setActiveForTesting (true);
    // Waits up to 30000 ms for more than three published frames, then 300 ms more, so the snapshot
    // shows a rendered stage.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return view.getStage().getPublishCount() > 3; }, 30000));
    pumpMessagesFor (300);
    const auto image = ui_test::saveSnapshot (view, "main_view_844x524.png");
    ASSERT_TRUE (image.isValid());

    view.getSettingsOverlay().show();
    ui_test::saveSnapshot (view, "main_view_settings_844x524.png");

    const auto card = view.getSettingsOverlay().getCardBounds().toNearestInt();
    const auto shot = view.createComponentSnapshot (view.getLocalBounds());
    // The pixel 20 px in from the card's left edge, at its vertical centre, must be exactly the
    // menu surface colour.
    EXPECT_EQ (shot.getPixelAt (card.getX() + 20, card.getCentreY()), UI::kMenuSurface);

    view.setVisible (true);
    auto* logOut = ui_test::findById (view.getSettingsOverlay(), "settings_log_out");
    ASSERT_NE (logOut, nullptr);
    // pressAt takes view coordinates, so the log-out button's centre is converted from its own
    // coordinates first.
    ui_test::pressAt (view, view.getLocalPoint (logOut, logOut->getLocalBounds().getCentre()));
    EXPECT_TRUE (view.getSettingsOverlay().getLogOutConfirmation().isVisible());
    ui_test::saveSnapshot (view, "main_view_log_out_844x524.png");

    view.getSettingsOverlay().dismiss();
    // Dismissing the overlay also hides the log-out confirmation.
    EXPECT_FALSE (view.getSettingsOverlay().getLogOutConfirmation().isVisible());
    view.setSize (1688, 1048);
    pumpMessagesFor (300);
    ui_test::saveSnapshot (view, "main_view_1688x1048.png");
    view.setMode (Mode::Favorites);
    ui_test::saveSnapshot (view, "main_view_favorites_1688x1048.png");
}

TEST_F (MainViewFixture, VisibleStatesShapeTheStageAndTheSelectedSphereFollowsTheSettings)
{
    using namespace gui::center_stage_3d::timbre_mapping;
    TimbreBase base;
    base.valid = true;
    base.loudnessRms = 0.3f;
    base.envelopeCrest = 4.0f;
    base.noisiness = 0.2f;
    base.durationSeconds = 0.5f;
    base.centroidHz = 900.0f;
    base.distortion = 0.1f;
    juce::ValueTree history ("GenerationHistory");
    juce::ValueTree generation ("Generation");
    for (int i = 0; i < 2; ++i)
    {
        juce::ValueTree sample ("Sample");
        sample.setProperty ("sampleTimbreBase", encodeTimbreBase (base), nullptr);
        generation.appendChild (sample, nullptr);
    }
    history.appendChild (generation, nullptr);
    // Adds one Generation with two Samples under GenerationHistory in the processor state, each
    // with the same encoded timbre. The state's slots 0 and 1 then point at these samples.
    processor.parameters.state.appendChild (history, nullptr);

    MainView view (processor, client, cpuStage (false));
    view.setSize (844, 524);
    gui::VisibleWaveformState state;
    state.sampleCount = 2;
    state.slots[0] = { 0, true };
    state.slots[1] = { 1, true };
    state.selectedIndex = 0;

    view.applyVisibleState (state, MainView::VisibleStateChange::SelectionChanged);
    EXPECT_TRUE (view.isLiveModulationEnabled());
    const auto before = view.getSphereShapes()[0];
    // The view's shape for sphere 0 reaches the stage's shape parameters unchanged.
    EXPECT_EQ (view.getStage().getSphereShapeParameters()[0].amplitude, before.amplitude);

    // Turning a sculpt control moves the selected sphere, on the view's own timer.
    auto* drive = processor.parameters.getParameter ("driveAmount");
    drive->setValueNotifyingHost (1.0f);
    // Polls until any of sphere 0's twelve shape members differs from before. The change arrives
    // on the view's timer, so messages are pumped rather than checked at once.
    EXPECT_TRUE (pumpMessagesUntil ([&] {
        for (int m = 0; m < 12; ++m)
            if (gui::center_stage_3d::shapeMember (view.getSphereShapes()[0], m) != gui::center_stage_3d::shapeMember (before, m))
                return true;
        return false;
    }));

    // A new generation animates in: the selected sphere stops following until the stage is idle.
    view.generationStarted();
    // generationStarted turns live modulation off. A NewGeneration state keeps it off, unlike the
    // SelectionChanged state applied above.
    EXPECT_FALSE (view.isLiveModulationEnabled());
    view.applyVisibleState (state, MainView::VisibleStateChange::NewGeneration);
    EXPECT_FALSE (view.isLiveModulationEnabled());

    // A stage that has published nothing is not asked for thumbnails: empty images at once.
    const auto thumbs = view.captureOrbThumbnails (48, { 0, 1 });
    ASSERT_EQ (thumbs.size(), 2u);
    EXPECT_FALSE (thumbs[0].isValid());
    EXPECT_EQ (view.getStage().getPublishCount(), 0u);
}
