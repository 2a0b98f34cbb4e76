/*
 * Tests the scene component: the layout it computes for three window sizes in each mode, how it
 * stores the mode in the processor's state tree, its keyboard handling, dock visibility and
 * stacking, snapshots, sphere shapes driven by timbre data, and whether switching modes leaves
 * stale stage pixels. Each fixture test builds a fresh processor and client, then a view with a
 * stage that has only a CPU device. Only the snapshot test and the fragment test start the stage's
 * worker. Checks that depend on timing pump the message loop until a condition holds. StageScreen
 * imitates a display that redraws only the regions the renderer reports, so its partial repaints
 * can be compared with a full frame.
 */
#include "gui/scene_component.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include "library/favorites_dock.h"
#include "api/client.h"
#include "gui/drawing_helpers.h"
#include "processor/processor.h"
#include "tests/support/message_pump.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

using gui::SceneComponent;
using Reason = gui::PromptDock::VisibleWaveformUpdateReason;
using Mode = SceneComponent::ShellMode;

namespace
{
// The single device candidate means the stage can only choose the CPU device. startWorker decides
// whether its background renderer runs.
SceneComponent::Options cpuStage (bool startWorker)
{
    SceneComponent::Options options;
    options.stage.candidates = { { "CPU", gui::center_stage_3d::gfx::createCpuDevice } };
    options.stage.startWorker = startWorker;
    return options;
}

// Five present slots, with slot i mapped to sample index i and the middle one (index 2) selected.
// targetDir is only a string here; this code writes nothing to it.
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

TEST (SceneLayout, NothingOverlapsAtTheThreeSizesAndTheScaleFollowsTheWindow)
{
    // The reference size 844x524 multiplied by 1, 1.5 and 2. For example, 844 × 1.5 = 1266 and 524
    // × 1.5 = 786, so scales[i] is the expected scale for sizes[i].
    const juce::Point<int> sizes[] = { { 844, 524 }, { 1266, 786 }, { 1688, 1048 } };
    const float scales[] = { 1.0f, 1.5f, 2.0f };
    // Casts 0..2 to Mode. The dock test below relies on the same order: Prompt, Sculpt, Favorites.
    for (int m = 0; m < 3; ++m)
        for (int i = 0; i < 3; ++i)
        {
            const auto size = sizes[i];
            SCOPED_TRACE (size.toString() + " mode " + juce::String (m));
            // computeLayout is static and needs no component, so the layout depends only on width,
            // height and mode.
            const auto metrics = SceneComponent::computeLayout (size.x, size.y, (Mode) m);
            EXPECT_FLOAT_EQ (metrics.scale, scales[i]);
            const juce::Rectangle<int> view (0, 0, size.x, size.y);

            std::vector<std::pair<const char*, juce::Rectangle<int>>> parts {
                { "logo", metrics.logo }, { "prompt", metrics.modeButtons[0] }, { "sculpt", metrics.modeButtons[1] },
                { "favorites", metrics.modeButtons[2] }, { "settings", metrics.settingsIcon }, { "dock", metrics.dock },
            };
            // The stage rectangle is not required in Favorites mode, where the view hides the
            // stage.
            if ((Mode) m != Mode::Favorites)
                parts.push_back ({ "stage", metrics.stage });
            for (const auto& [name, r] : parts)
            {
                EXPECT_FALSE (r.isEmpty()) << name;
                EXPECT_TRUE (view.contains (r)) << name;
            }
            // The settings cog sits in the stage's corner margin; everything else stands apart.
            for (size_t a = 0; a < parts.size(); ++a)
                for (size_t b = a + 1; b < parts.size(); ++b)
                {
                    // The stage is pushed last, so it always comes after the settings cog in the
                    // list. That is why a check of this one ordered pair is enough to exempt the
                    // cog from the overlap test.
                    const bool cogOnStage = juce::String (parts[a].first) == "settings" && juce::String (parts[b].first) == "stage";
                    EXPECT_TRUE (cogOnStage || ! parts[a].second.intersects (parts[b].second)) << parts[a].first << " / " << parts[b].first;
                }
        }

    // Sizes written at the reference size double with the window.
    const auto small = SceneComponent::computeLayout (844, 524, Mode::Prompt);
    // At exactly twice the reference size, the widths, the icon rectangle and the logo height must
    // be exact integer doubles. Rounding that drifts by a pixel would fail these checks.
    const auto large = SceneComponent::computeLayout (1688, 1048, Mode::Prompt);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (large.modeButtons[i].getWidth(), small.modeButtons[i].getWidth() * 2);
    // Scaling about the origin doubles both the position and the size, so the cog must also sit at
    // the doubled offset from the top-left.
    EXPECT_EQ (large.settingsIcon, small.settingsIcon.transformedBy (juce::AffineTransform::scale (2.0f)));
    EXPECT_EQ (large.logo.getHeight(), small.logo.getHeight() * 2);
}

// A fresh processor for each test. The view persists its mode in the processor's parameters.state,
// and the tests plant generation history there before building a view.
struct SceneFixture : ::testing::Test
{
    ThumpforgeProcessor processor;
    Client client { "http://127.0.0.1:9/api/" };
};

TEST_F (SceneFixture, ModesPersistAndKeysActWhereTheyBelong)
{
    {
        // The inner scope destroys this view before the second one is built. That proves the mode
        // outlives the window.
        SceneComponent view (processor, client, cpuStage (false));
        view.setSize (844, 524);
        view.setVisible (true);
        EXPECT_EQ (view.getMode(), Mode::Prompt);
        EXPECT_TRUE (view.getModeButton (Mode::Prompt).getToggleState());

        // pressAt simulates a click at a point in the view's coordinates, here the centre of the
        // Sculpt button.
        ui_test::pressAt (view, view.getModeButton (Mode::Sculpt).getBounds().getCentre());
        EXPECT_EQ (view.getMode(), Mode::Sculpt);
        // The mode is stored as a lowercase string under "shellMode" on the processor's state
        // tree.
        EXPECT_EQ (processor.parameters.state.getProperty ("shellMode").toString(), "sculpt");
        EXPECT_FALSE (view.getModeButton (Mode::Prompt).getToggleState());

        // Arrows step samples only in PROMPT; the plain digits switch modes.
        EXPECT_FALSE (view.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
        // In Sculpt the left arrow returns false, so a parent can still use it. After '1' switches
        // to Prompt, the right arrow is consumed.
        EXPECT_TRUE (view.keyPressed (juce::KeyPress ('1')));
        EXPECT_EQ (view.getMode(), Mode::Prompt);
        EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));

        // Escape closes the settings card and is not swallowed otherwise.
        view.getSettingsOverlay().show();
        EXPECT_TRUE (view.getSettingsButton().getToggleState());
        EXPECT_TRUE (view.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_FALSE (view.getSettingsOverlay().isVisible());
        EXPECT_FALSE (view.getSettingsButton().getToggleState());
        // With nothing open, Escape returns false and passes on to the parent.
        EXPECT_FALSE (view.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        view.setMode (Mode::Favorites);
        EXPECT_FALSE (view.getStage().isVisible());
    }
    // A new window opens in the saved mode.
    SceneComponent reopened (processor, client, cpuStage (false));
    // The constructor reads the mode saved by the earlier view from the shared processor state.
    EXPECT_EQ (reopened.getMode(), Mode::Favorites);
}

// Two views over one processor, each with its own scale.
TEST_F (SceneFixture, EachWindowKeepsItsOwnScale)
{
    SceneComponent small (processor, client, cpuStage (false));
    SceneComponent large (processor, client, cpuStage (false));
    small.setSize (844, 524);
    large.setSize (1688, 1048);
    // Resizing the small window after the large one must leave the large window's scale untouched.
    // One shared scale would make the large window's check fail.
    small.setSize (845, 525); // a later layout of one window must not change the other
    // 845/844 ≈ 1.0012, which lies within the 0.01 tolerance. Hence EXPECT_NEAR rather than an
    // exact comparison.
    EXPECT_NEAR (UI::Scaling::getScale (&small.getPromptDock()), 1.0f, 0.01f);
    EXPECT_FLOAT_EQ (UI::Scaling::getScale (&large.getPromptDock()), 2.0f);
    EXPECT_EQ (large.getSettingsButton().getWidth(), 30 + 2 * 12); // the icon and the reach around it
}

TEST_F (SceneFixture, EachModeShowsItsDockInTheDockColumn)
{
    SceneComponent view (processor, client, cpuStage (false));
    view.setSize (1266, 786);
    juce::Component* docks[] = { &view.getPromptDock(), (juce::Component*) &view.getSculptDock(), &view.getFavoritesDock() };
    for (int m = 0; m < 3; ++m)
    {
        view.setMode ((Mode) m);
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ (docks[d]->isVisible(), d == m) << m << "/" << d;
        // The visible dock fills exactly the dock rectangle from the layout.
        EXPECT_EQ (docks[m]->getBounds(), view.getLayout().dock);
        // Above the stage, below the settings card.
        EXPECT_GT (view.getIndexOfChildComponent (docks[m]), view.getIndexOfChildComponent (&view.getStage()));
        EXPECT_LT (view.getIndexOfChildComponent (docks[m]), view.getIndexOfChildComponent (&view.getSettingsOverlay()));
    }
}

TEST_F (SceneFixture, SnapshotsOfTheMainView)
{
    // The worker is started here because the snapshots need real stage frames.
    SceneComponent view (processor, client, cpuStage (true));
    view.setSize (844, 524);
    view.getStage().setVisibleWaveformState (fiveSpheres());
    // The view is never on screen, so the renderer is forced active to make it produce frames at
    // all.
    view.getStage().getRenderer()->setActiveForTesting (true);
    // Waits up to 30 s for at least one published frame with the animation at rest. The 300 ms
    // pump after that lets the resulting repaints settle.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return view.getStage().getRenderer()->getPublishCount() > 0 && view.getStage().getRenderer()->isAtRest(); }, 30000));
    pumpMessagesFor (300);
    const auto image = ui_test::saveSnapshot (view, "main_view_844x524.png");
    ASSERT_TRUE (image.isValid());

    view.getSettingsOverlay().show();
    ui_test::saveSnapshot (view, "main_view_settings_844x524.png");

    const auto card = view.getSettingsOverlay().getCardBounds().toNearestInt();
    const auto shot = view.createComponentSnapshot (view.getLocalBounds());
    // The pixel 20 px inside the card's left edge, at its vertical centre, must be exactly the
    // menu surface colour. That means the card is drawn opaque over the stage.
    EXPECT_EQ (shot.getPixelAt (card.getX() + 20, card.getCentreY()), UI::kMenuSurface);

    view.setVisible (true);
    auto* logOut = ui_test::findById (view.getSettingsOverlay(), "settings_log_out");
    ASSERT_NE (logOut, nullptr);
    // The button's centre is converted from the button's own coordinates to the view's, because
    // pressAt expects a point in the view.
    ui_test::pressAt (view, view.getLocalPoint (logOut, logOut->getLocalBounds().getCentre()));
    EXPECT_TRUE (view.getSettingsOverlay().getLogOutConfirmation().isVisible());
    ui_test::saveSnapshot (view, "main_view_log_out_844x524.png");

    // Dismissing the overlay also hides the open log-out confirmation.
    view.getSettingsOverlay().dismiss();
    EXPECT_FALSE (view.getSettingsOverlay().getLogOutConfirmation().isVisible());
    // Doubles the window, then pumps so the stage can re-render at the new scale before the
    // snapshot.
    view.setSize (1688, 1048);
    pumpMessagesFor (300);
    ui_test::saveSnapshot (view, "main_view_1688x1048.png");
    view.setMode (Mode::Favorites);
    ui_test::saveSnapshot (view, "main_view_favorites_1688x1048.png");
}

TEST_F (SceneFixture, VisibleStatesShapeTheStageAndTheSelectedSphereFollowsTheSettings)
{
    using namespace gui::center_stage_3d::timbre_mapping;
    // A valid timbre, encoded into each sample's "sampleTimbreBase". With it present, the view
    // needs no audio file to shape the spheres.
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
    // The history goes into the processor state before the view exists, so the view finds it when
    // the state is applied.
    processor.parameters.state.appendChild (history, nullptr);

    SceneComponent view (processor, client, cpuStage (false));
    view.setSize (844, 524);
    gui::VisibleWaveformState state;
    state.sampleCount = 2;
    state.slots[0] = { 0, true };
    state.slots[1] = { 1, true };
    state.selectedIndex = 0;

    // A SelectionChanged update turns live modulation on for the selected sphere.
    view.applyVisibleState (state, Reason::SelectionChanged);
    EXPECT_TRUE (view.isLiveModulationEnabled());
    const auto before = view.getSphereShapes()[0];
    // The shapes the view computed are the ones handed to the stage.
    EXPECT_EQ (view.getStage().getSphereShapeParameters()[0].amplitude, before.amplitude);

    // Turning a sculpt control moves the selected sphere, on the view's own timer.
    auto* drive = processor.parameters.getParameter ("driveAmount");
    drive->setValueNotifyingHost (1.0f);
    // Polls the twelve shape members of sphere 0 until any one moves away from its earlier value.
    // The shape follows the parameter asynchronously.
    EXPECT_TRUE (pumpMessagesUntil ([&] {
        for (int m = 0; m < 12; ++m)
            if (gui::center_stage_3d::shapeMember (view.getSphereShapes()[0], m) != gui::center_stage_3d::shapeMember (before, m))
                return true;
        return false;
    }));

    // A new generation animates in: the selected sphere stops following until the stage is idle.
    view.getPromptDock().onGenerationStarted();
    // Starting a generation turns live modulation off straight away. A NewGeneration update keeps
    // it off.
    EXPECT_FALSE (view.isLiveModulationEnabled());
    view.applyVisibleState (state, Reason::NewGeneration);
    EXPECT_FALSE (view.isLiveModulationEnabled());

    // A stage that has published nothing is not asked for thumbnails: empty images at once.
    const auto thumbs = view.captureOrbThumbnails (48, { 0, 1 });
    ASSERT_EQ (thumbs.size(), 2u);
    EXPECT_FALSE (thumbs[0].isValid());
    EXPECT_EQ (view.getStage().getRenderer()->getPublishCount(), 0u);
}

TEST_F (SceneFixture, TimbresAreMeasuredOffTheMessageThreadAndTheSpheresGlideToThem)
{
    // Two kicks on disk without a measured timbre, and one whose file is not audio.
    const auto folder = juce::File::createTempFile ("scene_timbre");
    folder.createDirectory();
    juce::ValueTree history ("GenerationHistory");
    juce::ValueTree generation ("Generation");
    for (int i = 0; i < 3; ++i)
    {
        const auto file = folder.getChildFile ("kick" + juce::String (i) + ".wav");
        if (i < 2)
        {
            // 22050 samples is 0.5 s at 44.1 kHz. The step is 0.01 rad per sample for file 0 and
            // 0.02 for file 1, under a decay with a 4000-sample time constant, so the two kicks
            // measure differently.
            juce::AudioBuffer<float> kick (1, 22050);
            for (int n = 0; n < kick.getNumSamples(); ++n)
                kick.setSample (0, n, std::sin ((float) n * (0.01f + 0.01f * (float) i)) * std::exp (-(float) n / 4000.0f));
            std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
            // The stream is released only after the writer exists, because a created writer takes
            // ownership of it. If creation fails, the ASSERT returns and the unique_ptr still
            // deletes the stream.
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (out.get(), 44100.0, 1, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            out.release();
            writer->writeFromAudioSampleBuffer (kick, 0, kick.getNumSamples());
        }
        else
        {
            file.replaceWithText ("not audio");
        }
        juce::ValueTree sample ("Sample");
        // Only a path is stored, without a timbre, so the view has to measure each file.
        sample.setProperty ("filePath", file.getFullPathName(), nullptr);
        generation.appendChild (sample, nullptr);
    }
    history.appendChild (generation, nullptr);
    processor.parameters.state.appendChild (history, nullptr);

    SceneComponent view (processor, client, cpuStage (false));
    view.setSize (844, 524);
    gui::VisibleWaveformState state;
    state.sampleCount = 3;
    for (int i = 0; i < 3; ++i)
        state.slots[(size_t) i] = { i, true };
    state.selectedIndex = 0;
    view.applyVisibleState (state, Reason::SelectionChanged);

    // Nothing was read on the message thread: the spheres rest until the pool has measured them.
    const auto resting = gui::center_stage_3d::defaultStageShape();
    // Straight after applying the state, sphere 0 still has the default shape. This shows the
    // files were not read synchronously.
    EXPECT_EQ (view.getSphereShapes()[0].amplitude, resting.amplitude);
    // Waits up to 30 s for every measuring job to finish.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return view.getPendingTimbreJobs() == 0; }, 30000));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE (generation.getChild (i).hasProperty ("sampleTimbreBase")) << i;
    // The text file could not be measured, so no timbre was written back for it.
    EXPECT_FALSE (generation.getChild (2).hasProperty ("sampleTimbreBase"));
    bool reshaped = false;
    for (int m = 0; m < 12; ++m)
        reshaped = reshaped || gui::center_stage_3d::shapeMember (view.getSphereShapes()[0], m) != gui::center_stage_3d::shapeMember (resting, m);
    EXPECT_TRUE (reshaped);

    // The unreadable file is not tried again on the next selection.
    state.selectedIndex = 1;
    view.applyVisibleState (state, Reason::SelectionChanged);
    // Index 2 is not queued again, and indices 0 and 1 already have timbres, so no job is pending.
    EXPECT_EQ (view.getPendingTimbreJobs(), 0);
    folder.deleteRecursively();
}

namespace
{
// What a display shows of the stage: the whole stage painted at a mode switch (the view
// repaints everything then), and afterwards only the regions the stage asks to repaint,
// each drawn from the stage as it is at that moment.
struct StageScreen
{
    // Holds a reference, so the renderer must outlive this object.
    explicit StageScreen (gui::center_stage_3d::Renderer& r) : renderer (r) {}

    void paintAll()
    {
        // Discards the pending repaint region, because the full snapshot already covers it and it
        // must not be replayed later.
        renderer.takeRepaintedRegionForTesting();
        screen = renderer.createComponentSnapshot (renderer.getLocalBounds(), false);
    }

    void replayRepaints()
    {
        // Before the first full paint there is no screen image to patch, so a full paint is done
        // instead.
        if (! screen.isValid())
            return paintAll();
        const auto region = renderer.takeRepaintedRegionForTesting();
        if (region.isEmpty())
            return;
        // Takes one fresh full snapshot. Only the pixels inside each reported rectangle are copied
        // onto the held screen.
        const auto fresh = renderer.createComponentSnapshot (renderer.getLocalBounds(), false);
        juce::Graphics g (screen);
        for (const auto& r : region)
        {
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (r);
            // The true argument makes the fill replace the old pixels rather than blend over them.
            // Stale sphere pixels inside the region are cleared before the fresh image is drawn
            // in.
            g.setColour (juce::Colours::transparentBlack);
            g.getInternalContext().fillRect (r, true);
            g.setOpacity (1.0f);   // images take the current colour's alpha
            g.drawImageAt (fresh, 0, 0);
        }
    }

    // Frames until the stage has come to rest, each repaint replayed.
    bool runUntilAtRest()
    {
        // Each iteration drives one frame at time 0, then replays its repaints. The loop stops
        // once the renderer is at rest and has published at least one frame.
        return pumpMessagesUntil (
            [&] {
                renderer.onVBlank (0.0);
                replayRepaints();
                return renderer.isAtRest() && renderer.getPublishCount() > 0;
            },
            30000);
    }

    // Pixels of the screen that differ clearly from a freshly painted stage.
    int pixelsDifferingFromAFreshFrame()
    {
        // Drives one more frame before comparing, so the final repaint is included.
        renderer.onVBlank (0.0);
        replayRepaints();
        const auto fresh = renderer.createComponentSnapshot (renderer.getLocalBounds(), false);
        int differing = 0;
        for (int y = 0; y < fresh.getHeight(); ++y)
            for (int x = 0; x < fresh.getWidth(); ++x)
            {
                const auto a = fresh.getPixelAt (x, y), b = screen.getPixelAt (x, y);
                const int d = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                          std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
                // A pixel counts only if some channel differs by more than 16. For example, red
                // 200 against 190 gives d = 10 and is not counted.
                differing += d > 16 ? 1 : 0;
            }
        return differing;
    }

    gui::center_stage_3d::Renderer& renderer;
    juce::Image screen;
};
} // namespace

TEST_F (SceneFixture, ModeAndLayoutSwitchesLeaveNoSphereFragments)
{
    SceneComponent view (processor, client, cpuStage (true));
    view.setSize (844, 524);
    auto* renderer = view.getStage().getRenderer();
    ASSERT_NE (renderer, nullptr);
    // The renderer covers the whole view, so its coordinates are view coordinates.
    ASSERT_EQ (renderer->getBounds(), view.getLocalBounds());
    view.getStage().setVisibleWaveformState (fiveSpheres());
    // Active even while hidden: the worker may draw a frame for the FAVORITES layout, as it
    // can in a window between the stage being hidden and noticing it.
    renderer->setActiveForTesting (true);
    StageScreen screen (*renderer);
    ASSERT_TRUE (screen.runUntilAtRest());
    // Starts the comparison from a full paint of the resting stage.
    screen.paintAll();

    struct Step
    {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Step> steps {
        { "FAVORITES, then PROMPT (3, 1)", [&] { view.setMode (Mode::Favorites); pumpMessagesFor (400); view.setMode (Mode::Prompt); } },
        { "PROMPT to SCULPT (the spheres move to the sculpt layout)", [&] { view.setMode (Mode::Sculpt); } },
        { "SCULPT to FAVORITES to SCULPT (a tile's menu)", [&] { view.setMode (Mode::Favorites); pumpMessagesFor (400); view.setMode (Mode::Sculpt); } },
        { "SCULPT to PROMPT", [&] { view.setMode (Mode::Prompt); } },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act();
        screen.paintAll();   // the view repaints everything when its mode or size changes
        ASSERT_TRUE (screen.runUntilAtRest());
        // Zero differing pixels means every stale sphere fragment lay inside a region the renderer
        // asked to have repainted.
        EXPECT_EQ (screen.pixelsDifferingFromAFreshFrame(), 0);

        // Nothing of the stage is painted outside the area it owns (the dock column lies
        // over the rest, and its cards let what is beneath show through).
        const auto area = renderer->getCompositionArea();
        const auto alone = renderer->createComponentSnapshot (renderer->getLocalBounds(), false);
        int outside = 0;
        for (int y = 0; y < alone.getHeight(); ++y)
            for (int x = 0; x < alone.getWidth(); ++x)
                outside += ! area.contains (x, y) && alone.getPixelAt (x, y).getAlpha() != 0 ? 1 : 0;
        EXPECT_EQ (outside, 0);
    }
}
