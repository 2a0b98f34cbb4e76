/*
 * Tests gui::CenterStage, which shows the generation spheres with floating favorite and download
 * buttons, quick controls, a short text toast, a download ActionToast and a save-choice box. The
 * fixture places the stage and its quick controls in a Scene, and feeds a millisecond clock and a
 * pointer through the stage's test hooks. Time moves with stepForTests, usually with a CPU
 * renderer whose worker is not started. The tests cover the fade timeline when the selection
 * moves, favorite feedback, toast timing and width, placement near the edges, what the pointer and
 * the sculpt view show, hit areas, the choice box, a stage with no renderer, and snapshots.
 */
#include "gui/center_stage.h"
#include "gui/action_toast.h"
#include "gui/center_stage_3d/control_panel.h"
#include "gui/drawing_helpers.h"
#include "gui/keyboard_actions.h"
#include "gui/save_favorite_choice_overlay.h"
#include "gui/sculpt/quick_controls.h"
#include "library/prompt_dock.h"
#include "tests/support/message_pump.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using gui::CenterStage;
using Fade = CenterStage::ActionButtonFade;
namespace stage3d = gui::center_stage_3d;

namespace
{
// Five visible slots numbered 0 to 4, with one selected. dir matters because moving to another
// targetDir closes the choice box.
gui::VisibleWaveformState fiveSpheres (int selected, juce::String dir = "/tmp/generation-a")
{
    gui::VisibleWaveformState state;
    state.targetDir = dir;
    state.sampleCount = 5;
    for (int i = 0; i < 5; ++i)
        state.slots[(size_t) i] = { i, true };
    state.selectedIndex = selected;
    return state;
}

// The stage's smoothstep. Expected button alphas pass the normalised time through it, for example
// smooth(0.5) at the midpoint of the fade-out.
float smooth (float t) { return gui::drawing::smoothstep (t); }

// The editor-coloured ground the scene paints under the stage.
struct Scene : juce::Component
{
    // Paints the editor background, so snapshots show the stage on its real ground.
    void paint (juce::Graphics& g) override { g.fillAll (UI::kEditorBackground); }
};

// A stage in a scene that also holds its quick controls, as the main view does, on a clock
// the test moves. The pointer rests over the stage unless a test moves it.
struct StageFixture : ::testing::Test
{
    // The clock that both the stage and the renderer read. SetUp's settle adds 640 ms to it.
    double nowMs = 50000.0;
    Scene scene;
    std::unique_ptr<CenterStage> stage;
    // Returned by pointerForTests. The point (300, 250) lies inside the composition area and (700,
    // 250) lies to its right. An empty value means no pointer at all.
    std::optional<juce::Point<float>> pointer { juce::Point<float> (300.0f, 250.0f) };
    // The stage starts 40 px down in the 844×524 scene. That leaves a strip above it where the
    // quick controls can float.
    const juce::Rectangle<int> stageInScene { 0, 40, 844, 484 };
    const juce::Rectangle<int> composition { 16, 0, 560, 440 };

    void SetUp() override { build (true, 1.0f); }

    // Rebuilds the stage from scratch. The test hooks are set before any layout runs, and the
    // scale is set on the scene before the stage is added. settle then lets every fade finish.
    void build (bool withRenderer, float scale)
    {
        stage.reset();
        if (withRenderer)
        {
            stage3d::Renderer::Options options;
            options.candidates = { { "CPU", stage3d::gfx::createCpuDevice } };
            // With no worker started, nothing renders in the background. The renderer reads the
            // same nowMs, converted to seconds.
            options.startWorker = false;
            options.clock = [this] { return nowMs / 1000.0; };
            stage = std::make_unique<CenterStage> (options);
        }
        else
        {
            stage = std::make_unique<CenterStage> (CenterStage::WithoutRenderer {});
        }
        stage->clockForTests = [this] { return nowMs; };
        stage->showingForTests = true;
        stage->pointerForTests = [this] { return pointer; };
        scene.setSize (844, 524);
        scene.setVisible (true);
        UI::Scaling::setScale (scene, scale);
        scene.addChildComponent (*stage);
        scene.addChildComponent (stage->getQuickControlsComponent());
        stage->setBounds (stageInScene);
        stage->setCompositionArea (composition);
        if (auto* r = stage->getRenderer())
            r->setActiveForTesting (true);
        stage->setVisibleWaveformState (fiveSpheres (0));
        stage->setVisible (true);
        stage->updateScenePointerPresence();
        settle();
    }

    void advance (double ms)
    {
        nowMs += ms;
        // One animation step at the new time, taking the place of a timer tick.
        stage->stepForTests();
    }
    void settle()
    {
        // Forty steps of 16 ms make 640 ms, longer than a fade-out followed by a fade-in (150 +
        // 180 ms).
        for (int i = 0; i < 40; ++i)
            advance (16.0);
    }

    // Where the renderer draws a slot's sphere, in stage coordinates.
    juce::Point<float> sphereCentre (int slot) const
    {
        // Projects the slot's prompt-view layout position to normalised device coordinates, with x
        // divided by the content aspect ratio. It then maps the range -1..1 onto the content
        // rectangle, flipping y.
        const auto c = stage->getContentBounds().toFloat();
        const auto instance = stage3d::resolveLayoutInstances (stage3d::SphereViewLayout::PromptView, { { 0, 1, 2, 3, 4 } }, 0)[(size_t) slot];
        const float d = instance.z - 12.6f;
        const float nx = -3.732051f * instance.x / ((c.getWidth() / c.getHeight()) * -d);
        const float ny = 3.732051f * instance.y / -d;
        return { (0.5f * nx + 0.5f) * c.getWidth() + c.getX(), (0.5f - 0.5f * ny) * c.getHeight() + c.getY() };
    }

    // A real click on a sphere: the renderer selects it and reports it to the stage.
    void clickSphere (int slot)
    {
        auto* r = stage->getRenderer();
        // A press and a release at the same renderer point make a click, which selects the sphere
        // and reports it.
        const auto p = r->getLocalPoint (stage.get(), sphereCentre (slot));
        r->handlePress (p);
        r->handleRelease (p);
    }

    // The favorite bounds in whole scene pixels, as ui_test::pressAt expects.
    juce::Rectangle<int> favoriteInScene() const { return scene.getLocalArea (stage.get(), stage->getFavoriteBounds().toNearestInt()); }
};
} // namespace

TEST_F (StageFixture, ASelectionElsewhereHidesMovesAndShowsTheButtons)
{
    ASSERT_TRUE (stage->isPointerWithinScene());
    ASSERT_TRUE (stage->getFavoriteButton().isVisible());
    ASSERT_EQ (stage->getActionFade(), Fade::None);
    EXPECT_FLOAT_EQ (stage->getActionButtonAlpha(), 1.0f);

    int selected = -1;
    stage->onSlotSelected = [&] (int index) { selected = index; };
    clickSphere (3);
    settle();
    ASSERT_EQ (selected, 3);

    // Clicking the sphere that is already selected changes nothing.
    stage->getRenderer()->onSlotClicked (3);
    EXPECT_EQ (stage->getActionFade(), Fade::None);
    EXPECT_FLOAT_EQ (stage->getActionButtonAlpha(), 1.0f);

    const auto before = stage->getFavoriteBounds();
    clickSphere (4);
    ASSERT_EQ (selected, 4);
    // A different sphere starts the fade-out. The target bounds are known at once and differ from
    // the current bounds.
    ASSERT_EQ (stage->getActionFade(), Fade::FadingOut);
    const auto target = stage->getTargetFavoriteBounds();
    ASSERT_NE (target, before);

    struct Step
    {
        double atMs;
        Fade fade;
        float alpha;
        bool moved;
    };
    // The fade-out lasts 150 ms. The fade-in then starts at 151 ms and lasts 180 ms, so at 241 ms
    // it is halfway (90/180), and it is done by 332 ms. The bounds jump to the target only while
    // the buttons are invisible.
    const Step timeline[] = {
        { 75.0, Fade::FadingOut, smooth (0.5f), false },  // half-way out, still under the old sphere
        { 140.0, Fade::FadingOut, smooth (1.0f - 140.0f / 150.0f), false },
        { 151.0, Fade::FadingIn, 0.0f, true },          // out: moved while invisible
        { 241.0, Fade::FadingIn, smooth (90.0f / 180.0f), true },
        { 332.0, Fade::None, 1.0f, true },
    };
    const double start = nowMs;
    for (const auto& step : timeline)
    {
        nowMs = start + step.atMs;
        stage->stepForTests();
        EXPECT_EQ (stage->getActionFade(), step.fade) << step.atMs;
        EXPECT_NEAR (stage->getActionButtonAlpha(), step.alpha, 1e-3f) << step.atMs;
        // The favorite button's alpha gets a looser tolerance than the stage's action alpha.
        EXPECT_NEAR (stage->getFavoriteButton().getAlpha(), step.alpha, 1e-2f) << step.atMs;
        EXPECT_EQ (stage->getFavoriteBounds(), step.moved ? target : before) << step.atMs;
    }
}

TEST_F (StageFixture, AFadeOutInterruptingAFadeInStartsFromTheAlphaReached)
{
    clickSphere (3);
    advance (151.0); // out, now fading in
    ASSERT_EQ (stage->getActionFade(), Fade::FadingIn);
    // 151 ms ends the fade-out and starts the fade-in. A further 45 ms is a quarter of the 180 ms
    // fade-in.
    advance (45.0);  // a quarter of the fade-in
    const float reached = stage->getActionButtonAlpha();
    clickSphere (4);
    nowMs += 0.5;
    stage->stepForTests();
    EXPECT_EQ (stage->getActionFade(), Fade::FadingOut);
    // The new fade-out starts from the alpha already reached, not from 1.
    EXPECT_NEAR (stage->getActionButtonAlpha(), reached, 0.02f);
}

TEST_F (StageFixture, RemovedDuringAFadeOutKeepsTheStarFilledUntilTheButtonsAreOut)
{
    stage->setSelectedSampleFavorited (true);
    ASSERT_TRUE (stage->isFavoriteShownActive());

    clickSphere (2);
    ASSERT_EQ (stage->getActionFade(), Fade::FadingOut);
    stage->showFavoriteFeedback (gui::FavoriteFeedback::Removed);
    EXPECT_EQ (stage->getToastText(), "Removed favorite");
    EXPECT_EQ (stage->getToastColour(), UI::kTextMuted);
    EXPECT_TRUE (stage->isFavoriteShownActive());
    // At 100 ms the fade-out, which lasts 150 ms, is still running, so the star keeps its old
    // filled look.
    advance (100.0);
    EXPECT_TRUE (stage->isFavoriteShownActive()) << "still under the old sphere";
    advance (51.0);
    EXPECT_EQ (stage->getActionFade(), Fade::FadingIn);
    // Once the buttons have faded out, the star shows its new, unfilled state.
    EXPECT_FALSE (stage->isFavoriteShownActive());
}

TEST_F (StageFixture, FeedbackSetsStarToastAndColours)
{
    struct Case
    {
        gui::FavoriteFeedback feedback;
        bool startsActive;
        bool endsActive;
        const char* text;
        juce::Colour colour;
    };
    // Failed ends in whatever state it began with. Every other kind of feedback sets its own fixed
    // state.
    const Case cases[] = {
        { gui::FavoriteFeedback::Added, false, true, "Favorited", UI::kAccent },
        { gui::FavoriteFeedback::Removed, true, false, "Removed favorite", UI::kTextMuted },
        { gui::FavoriteFeedback::Failed, true, true, "Favorite update failed", UI::kWarning },
        { gui::FavoriteFeedback::Failed, false, false, "Favorite update failed", UI::kWarning },
        { gui::FavoriteFeedback::EditsSaved, false, true, "Edits saved", UI::kAccent },
        { gui::FavoriteFeedback::NewFavoriteAdded, false, true, "New favorite added", UI::kAccent },
    };
    for (const auto& c : cases)
    {
        stage->setSelectedSampleFavorited (c.startsActive);
        stage->showFavoriteFeedback (c.feedback);
        EXPECT_EQ (stage->isFavoriteShownActive(), c.endsActive) << c.text;
        EXPECT_EQ (stage->getToastText(), c.text);
        EXPECT_EQ (stage->getToastColour(), c.colour) << c.text;
        EXPECT_EQ (stage->getFavoriteFlashColour(), c.colour) << c.text;
    }
    // A failure stands apart from the neutral tones.
    EXPECT_NE (UI::kWarning, UI::kStrokeStrong);
    EXPECT_GT (UI::kWarning.getSaturation(), 0.5f);
}

TEST_F (StageFixture, ToastShowsAtLeast350MsAndFadesOverItsLast220)
{
    // A request for 100 ms is shown for 350 ms instead. Animating the toast runs the timer at 30
    // Hz.
    stage->showActionToast ("Saved", UI::kAccent, 100);
    EXPECT_EQ (stage->getTimerRateHz(), 30);
    const double start = nowMs;
    struct Step
    {
        double atMs;
        float fade;
    };
    // The fade starts at 350 - 220 = 130 ms. At 240 ms it reads (350 - 240) / 220 = 0.5, at 349 ms
    // 1/220, and at 350 ms 0, when the bounds become empty.
    const Step timeline[] = { { 0.0, 1.0f }, { 130.0, 1.0f }, { 240.0, 110.0f / 220.0f }, { 349.0, 1.0f / 220.0f }, { 350.0, 0.0f } };
    for (const auto& step : timeline)
    {
        nowMs = start + step.atMs;
        // getToastFade is worked out from the clock alone, without a step.
        EXPECT_NEAR (stage->getToastFade(), step.fade, 1e-4f) << step.atMs;
        EXPECT_EQ (stage->getToastBounds().isEmpty(), step.fade == 0.0f) << step.atMs;
    }
    // One step after the end clears the text and stops the timer.
    stage->stepForTests();
    EXPECT_TRUE (stage->getToastText().isEmpty());
    EXPECT_EQ (stage->getTimerRateHz(), 0) << "nothing left to animate";

    // A longer toast lasts as long as asked.
    nowMs = start;
    stage->showActionToast ("Saved", UI::kAccent, 1100);
    nowMs = start + 1000.0;
    EXPECT_FALSE (stage->getToastBounds().isEmpty());
}

TEST_F (StageFixture, DownloadedNamesTheFileAndShowsItsFolder)
{
    const juce::File written ("/home/producer/kicks/Trap_808_Long(1).wav");
    std::vector<juce::String> opened;
    bool fileManager = true;
    // Records the target and answers at once with fileManager.
    stage->openExternally = [&] (const juce::String& target, std::function<void (bool)> done) {
        opened.push_back (target);
        done (fileManager);
    };
    for (const bool again : { false, true })
    {
        stage->showDownloadConfirmation (again, written);
        auto& toast = stage->getDownloadToast();
        ASSERT_TRUE (toast.isShowingToast());
        EXPECT_EQ (toast.getTitle(), again ? "DOWNLOADED AGAIN" : "DOWNLOADED");
        EXPECT_EQ (toast.getMessage(), "Trap_808_Long(1).wav");
        EXPECT_EQ (toast.getActionButton().getButtonText(), "SHOW FOLDER");
        // The toast's box, converted into stage coordinates, must lie inside the composition area.
        EXPECT_TRUE (stage->getCompositionArea().contains (stage->getLocalArea (&toast, toast.computeLayout().box)));
    }

    // SHOW FOLDER hands the folder itself to the desktop.
    stage->getDownloadToast().performAction();
    ASSERT_EQ (opened.size(), 1u);
    // The desktop is handed the file's folder, not the file itself.
    EXPECT_EQ (opened[0], "/home/producer/kicks");
    EXPECT_FALSE (stage->getDownloadToast().isShowingToast());

    // Without a file manager the toast says where the folder is instead (the answer comes
    // later, from the message loop).
        stage->openExternally = [&] (const juce::String& target, std::function<void (bool)> done) {
        opened.push_back (target);
        // The answer is posted to the message loop, so it arrives only after pumpMessagesFor runs.
        juce::MessageManager::callAsync ([done] { done (false); });
    };
    stage->showDownloadConfirmation (false, written);
    // This time the press goes through the button's own click rather than performAction.
    stage->getDownloadToast().getActionButton().triggerClick();
    pumpMessagesFor (50);
    EXPECT_TRUE (stage->getDownloadToast().isVisible());
    ASSERT_TRUE (stage->getDownloadToast().isShowingToast());
    EXPECT_EQ (stage->getDownloadToast().getTitle(), "NO FILE MANAGER OPENED");
    EXPECT_EQ (stage->getDownloadToast().getMessage(), "/home/producer/kicks");
}

TEST_F (StageFixture, ToastWidthIsTheMeasuredTextPlusTheButtonPair)
{
    const auto font = gui::drawing::makeFont (UI::Typography::Size::Heading, 1.0f);
    const float pair = stage->getFavoriteBounds().getUnion (stage->getDownloadBounds()).getWidth();
    ASSERT_GT (pair, 0.0f);
    const char* texts[] = { "Downloaded", "Downloaded again", "Favorite update failed", "OK",
                            "A notice far longer than any toast should carry on one line" };
    float previous = 0.0f;
    for (const auto* text : texts)
    {
        stage->showActionToast (text, UI::kAccent, 1100);
        const auto box = stage->getToastBounds();
        // The width is the measured text plus the width of the button pair, kept between 120 and
        // 248. The toast is centred on the favorite button's right edge, where the pair meets, and
        // is 30 tall at scale 1.
        const float expected = juce::jlimit (120.0f, 248.0f, gui::drawing::measureTextWidth (font, text) + pair);
        EXPECT_NEAR (box.getWidth(), expected, 0.01f) << text;
        EXPECT_NEAR (box.getCentreX(), stage->getFavoriteBounds().getRight(), 0.51f) << "centred over the pair";
        EXPECT_FLOAT_EQ (box.getHeight(), 30.0f);
        juce::ignoreUnused (previous);
    }

    // With no file given, only the short text toast shows.
    stage->showDownloadConfirmation (false);
    const float once = stage->getToastBounds().getWidth();
    EXPECT_EQ (stage->getDownloadButton().getTooltip(), gui::describeKeyAction (gui::KeyAction::DownloadSelected));
    EXPECT_EQ (stage->getToastText(), "Downloaded");
    stage->showDownloadConfirmation (true);
    EXPECT_EQ (stage->getToastText(), "Downloaded again");
    EXPECT_GT (stage->getToastBounds().getWidth(), once);

    // A larger window scales the toast with its text, so the text still fits.
    build (true, 2.0f);
    stage->showActionToast ("Downloaded again", UI::kAccent, 1100);
    const auto large = stage->getToastBounds();
    EXPECT_FLOAT_EQ (large.getHeight(), 60.0f);
    const float text = gui::drawing::measureTextWidth (gui::drawing::makeFont (UI::Typography::Size::Heading, 2.0f), "Downloaded again");
    EXPECT_GE (large.getWidth() - 40.0f, text);
}

TEST_F (StageFixture, NearTheEdgesTheFloatingPartsStopInsideTheArea)
{
    for (const float scale : { 1.0f, 1.5f })
    {
        build (true, scale);
        // The margin is 2 × scale, rounded: 2 at scale 1 and 3 at scale 1.5.
        const int margin = juce::roundToInt (2.0f * scale);

        // The top spheres: the quick controls would go above the scene; they stop 2 s below its top.
        stage->setVisibleWaveformState (fiveSpheres (1));
        auto& quick = stage->getQuickControlsComponent();
        EXPECT_EQ (quick.getParentComponent(), &scene);
        EXPECT_EQ (quick.getY(), margin) << scale;
        EXPECT_EQ (quick.getWidth(), juce::roundToInt (153.0f * scale));
        EXPECT_TRUE (quick.isVisible());

        // The bottom row: the pair sits under the sphere, the pair touching.
        stage->setVisibleWaveformState (fiveSpheres (3));
        const auto favorite = stage->getFavoriteBounds();
        EXPECT_GT (favorite.getY(), sphereCentre (3).y);
        EXPECT_EQ (stage->getDownloadBounds().getX(), favorite.getRight()) << "the pair touches";
        EXPECT_EQ (stage->getDownloadBounds().getY(), favorite.getY());
        EXPECT_LE ((int) favorite.getBottom(), stage->getCompositionArea().getBottom() - margin);

        // The centre sphere: the pair sits just under it, centred on it.
        stage->setVisibleWaveformState (fiveSpheres (0));
        // For the centre sphere, the point where the pair meets lies within 1 px of the sphere's
        // x.
        EXPECT_NEAR (stage->getFavoriteBounds().getRight(), sphereCentre (0).x, 1.0f);
        EXPECT_GT (stage->getFavoriteBounds().getY(), sphereCentre (0).y);
    }
}

TEST (CenterStageTargets, ASphereNearTheBottomOrOutOfViewKeepsThePairInside)
{
    const juce::Rectangle<int> content { 16, 5, 560, 401 };
    const int areaBottom = 440;
    struct Case
    {
        const char* what;
        std::optional<stage3d::SphereInstance> anchor;
        float scale;
        bool atBottom;
        bool centred;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A sphere below the area is clamped to the bottom. A sphere behind the camera, too far away,
    // with a NaN position, or with no renderer falls back to a place centred in the content.
    const Case cases[] = {
        { "below the area", stage3d::SphereInstance { 0.0f, -3.4f, -0.2f, 1.305f }, 1.0f, true, false },
        { "below, larger scale", stage3d::SphereInstance { 0.0f, -3.4f, -0.2f, 1.305f }, 1.5f, true, false },
        { "behind the camera", stage3d::SphereInstance { 0.0f, 0.0f, 14.0f, 1.0f }, 1.0f, false, true },
        { "too far", stage3d::SphereInstance { 0.0f, 0.0f, -12.0f, 1.0f }, 1.0f, false, true },
        { "not a number", stage3d::SphereInstance { nan, 0.0f, -0.2f, 1.0f }, 1.0f, false, true },
        { "no renderer", std::nullopt, 1.0f, false, true },
    };
    for (const auto& c : cases)
    {
        // A static function, so every case runs with no stage or renderer.
        const auto t = CenterStage::computeFloatingTargets (content, areaBottom, c.anchor, c.scale, 2);
        const int b = t.favorite.getWidth();
        EXPECT_EQ (t.favorite.getHeight(), b) << c.what;
        // The pair is two square buttons, with download placed one button width to the right of
        // favorite.
        EXPECT_EQ (t.download, t.favorite.translated (b, 0)) << c.what;
        if (c.atBottom)
        {
            EXPECT_EQ (t.favorite.getBottom(), areaBottom - juce::roundToInt (2.0f * c.scale)) << c.what;
        }
        if (c.centred)
        {
            EXPECT_EQ (t.favorite.getRight(), content.getCentreX()) << c.what;
            // Just under a sphere of 0.2 × the smaller side at the centre.
            EXPECT_EQ (t.favorite.getY(), juce::roundToInt (content.getY() + content.getHeight() * 0.5 + 1.15 * 0.2 * 401.0)) << c.what;
        }
        // The left edge stays at least 6 × scale inside the content: 22 at scale 1, 25 at scale
        // 1.5.
        EXPECT_GE (t.favorite.getX(), content.getX() + juce::roundToInt (6.0f * c.scale)) << c.what;
        EXPECT_GE (t.quickControls.getY(), 2) << c.what;
    }
}

TEST_F (StageFixture, ButtonsHaveRoomyHitAreasTooltipsAndABusyStarIgnoresClicks)
{
    int favoriteClicks = 0, downloadClicks = 0;
    stage->onFavoriteClicked = [&] { ++favoriteClicks; };
    stage->onDownloadClicked = [&] { ++downloadClicks; };

    auto& star = stage->getFavoriteButton();
    EXPECT_EQ (star.getTooltip(), gui::describeKeyAction (gui::KeyAction::ToggleFavorite));
    EXPECT_EQ (stage->getDownloadButton().getTooltip(), gui::describeKeyAction (gui::KeyAction::DownloadSelected));
    EXPECT_FALSE (star.getWantsKeyboardFocus());

    // The drawn star keeps its size; the clickable area reaches past it on the outer sides.
    const auto visual = favoriteInScene();
    EXPECT_TRUE (star.getBounds().contains (stage->getFavoriteBounds().toNearestInt()));
    EXPECT_GT (star.getHeight(), visual.getHeight());
    // A press 3 px above and left of the drawn star still hits the star's wider clickable area.
    // The download button is checked 3 px below and right of its drawn area.
    ui_test::pressAt (scene, { visual.getX() - 3, visual.getY() - 3 });
    EXPECT_EQ (favoriteClicks, 1);
    const auto download = scene.getLocalArea (stage.get(), stage->getDownloadBounds().toNearestInt());
    ui_test::pressAt (scene, { download.getRight() + 3, download.getBottom() + 3 });
    EXPECT_EQ (downloadClicks, 1);

    // While a toggle is pending, presses on the star are ignored; clearing the flag makes them
    // count again.
    stage->setFavoriteTogglePending (true);
    EXPECT_TRUE (stage->isFavoriteTogglePending());
    ui_test::pressAt (scene, visual.getCentre());
    ui_test::pressAt (scene, visual.getCentre());
    EXPECT_EQ (favoriteClicks, 1) << "a toggle on its way takes no second click";
    stage->setFavoriteTogglePending (false);
    ui_test::pressAt (scene, visual.getCentre());
    EXPECT_EQ (favoriteClicks, 2);
}

TEST_F (StageFixture, TheChoiceBoxClosesForANewGenerationAndCancelsOnAPressOutside)
{
    int edits = 0, newOnes = 0;
    stage->onSaveEditsChosen = [&] { ++edits; };
    stage->onSaveNewFavoriteChosen = [&] { ++newOnes; };
    auto& choice = stage->getSaveFavoriteChoice();

    stage->showSaveFavoriteChoice();
    EXPECT_TRUE (choice.isVisible());
    EXPECT_EQ (choice.getBounds(), stage->getCompositionArea());
    // Another selection in the same folder keeps the box open. A new targetDir, which means a new
    // generation, closes it.
    stage->setVisibleWaveformState (fiveSpheres (2)); // same folder, another selection
    EXPECT_TRUE (choice.isVisible());
    stage->setVisibleWaveformState (fiveSpheres (2, "/tmp/generation-b"));
    EXPECT_FALSE (choice.isVisible());

    stage->showSaveFavoriteChoice();
    // Starting a generation also closes the box.
    stage->beginGenerateOutgoingForward();
    EXPECT_FALSE (choice.isVisible());

    stage->showSaveFavoriteChoice();
    const auto box = scene.getLocalArea (&choice, choice.computeLayout().box);
    // A press outside the box cancels it without calling either choice.
    ui_test::pressAt (scene, { box.getX() - 4, box.getY() - 4 });
    EXPECT_FALSE (choice.isVisible());
    EXPECT_EQ (edits + newOnes, 0);

    stage->showSaveFavoriteChoice();
    // A press on the save-new button calls that choice once and closes the box.
    ui_test::pressAt (scene, scene.getLocalArea (&choice, choice.computeLayout().saveNewFavorite).getCentre());
    EXPECT_EQ (newOnes, 1);
    EXPECT_FALSE (choice.isVisible());

    stage->showSaveFavoriteChoice();
    stage->setVisible (false);
    EXPECT_FALSE (choice.isVisible()) << "hidden with the stage";
}

TEST_F (StageFixture, PointerAndSculptViewDecideWhatFloats)
{
    auto& quick = stage->getQuickControlsComponent();
    ASSERT_TRUE (quick.isVisible());

    // The sculpt layout: the quick controls go once the buttons are out; the buttons stay.
    stage->setSculptViewEnabled (true);
    EXPECT_EQ (stage->getActionFade(), Fade::FadingOut);
    EXPECT_TRUE (quick.isVisible()) << "keeps its visibility until the fade-out ends";
    settle();
    EXPECT_FALSE (quick.isVisible());
    EXPECT_TRUE (stage->getFavoriteButton().isVisible());

    // The pointer leaves the stage: everything floating goes.
    pointer = juce::Point<float> (700.0f, 250.0f); // right of the composition area
    stage->updateScenePointerPresence();
    EXPECT_FALSE (stage->isPointerWithinScene());
    EXPECT_FALSE (stage->getFavoriteButton().isVisible());
    EXPECT_FALSE (stage->getDownloadButton().isVisible());

    // Back in the prompt layout, the pointer returns: the parts fade in.
    stage->setSculptViewEnabled (false);
    pointer = juce::Point<float> (300.0f, 250.0f);
    // The parts come back through a fade-in that starts from alpha 0.
    stage->updateScenePointerPresence();
    EXPECT_TRUE (stage->getFavoriteButton().isVisible());
    EXPECT_EQ (stage->getActionFade(), Fade::FadingIn);
    EXPECT_FLOAT_EQ (stage->getActionButtonAlpha(), 0.0f);
    EXPECT_TRUE (quick.isVisible());

    // Over the quick controls above the area the pointer still counts as on the stage.
    stage->setVisibleWaveformState (fiveSpheres (1));
    const auto quickInStage = stage->getLocalArea (&scene, quick.getBounds());
    pointer = quickInStage.getCentre().toFloat();
    if (! stage->getCompositionArea().contains (quickInStage.getCentre()))
    {
        stage->updateScenePointerPresence();
        EXPECT_TRUE (stage->isPointerWithinScene());
    }
    // No pointer at all counts as outside.
    pointer.reset();
    stage->updateScenePointerPresence();
    EXPECT_FALSE (stage->isPointerWithinScene());
}

TEST_F (StageFixture, WithoutARendererEveryCallIsHarmless)
{
    build (false, 1.0f);
    EXPECT_EQ (stage->getRenderer(), nullptr);
    EXPECT_EQ (stage->getControlPanel(), nullptr);
    // With no renderer, every snapshot is invalid, but there is still one per requested slot.
    EXPECT_FALSE (stage->captureRendererSnapshot (64).isValid());
    const auto images = stage->captureRendererSlotSnapshots (64, { 0, 2, 4 });
    ASSERT_EQ (images.size(), 3u);
    for (const auto& image : images)
        EXPECT_FALSE (image.isValid());
    const auto shapes = stage->getSphereShapeParameters();
    // Sphere shape parameters still come back, with these values for slot 4.
    EXPECT_FLOAT_EQ (shapes[4].viscosity, 2.9f);
    EXPECT_FLOAT_EQ (shapes[4].spikesDensity, 16.0f);

    std::atomic<float> level { -12.0f };
    // These calls only have to run without a renderer and without failing.
    stage->setLevelMeterSource (level);
    stage->setSphereShapeParameters (shapes, 1, true);
    stage->beginGenerateOutgoingForward();
    stage->commitGenerationVisualTarget (fiveSpheres (1), shapes, stage3d::GenerationTransitionDirection::Forward);
    stage->reverseGenerateFailureRecovery();
    stage->setSculptViewEnabled (true);
    stage->setOverlayPanelsVisible (true);
    settle();

    // The buttons fall back to the middle of the content area.
    const auto content = stage->getContentBounds();
    EXPECT_TRUE (stage->isActionTargetValid());
    // The buttons fall back to centring their meeting edge on the content.
    EXPECT_NEAR (stage->getFavoriteBounds().getRight(), content.getCentreX(), 1.0f);
}

TEST_F (StageFixture, SnapshotWithButtonsToastAndChoice)
{
    // A stage whose worker renders on the CPU, so the spheres are in the picture.
    stage.reset();
    stage3d::Renderer::Options options;
    options.candidates = { { "CPU", stage3d::gfx::createCpuDevice } };
    // The worker is started and the clock hook is left out here, so real frames are drawn.
    // pumpMessagesUntil waits for a frame to be published and for the renderer to come to rest.
    stage = std::make_unique<CenterStage> (options);
    stage->clockForTests = [this] { return nowMs; };
    stage->showingForTests = true;
    stage->pointerForTests = [this] { return pointer; };
    scene.addAndMakeVisible (*stage);
    scene.addChildComponent (stage->getQuickControlsComponent());
    stage->setBounds (stageInScene);
    stage->setCompositionArea (composition);
    stage->getRenderer()->setActiveForTesting (true);
    stage->setVisibleWaveformState (fiveSpheres (0));
    stage->updateScenePointerPresence();
    settle();
    stage->setSelectedSampleFavorited (true);
    stage->showDownloadConfirmation (true);

    const bool rendered = pumpMessagesUntil ([&] { return stage->getRenderer()->getPublishCount() > 0 && stage->getRenderer()->isAtRest(); });
    auto plain = ui_test::saveSnapshot (scene, "center_stage_buttons_toast.png");
    EXPECT_TRUE (rendered);

    // The toast sits above the pair and has ink.
    const auto toast = scene.getLocalArea (stage.get(), stage->getToastBounds().toNearestInt());
    int lit = 0;
    // Counts bright pixels inside the toast, 2 px in from its border. More than ten means its text
    // was drawn.
    for (int y = toast.getY() + 2; y < toast.getBottom() - 2; ++y)
        for (int x = toast.getX() + 2; x < toast.getRight() - 2; ++x)
            lit += plain.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT (lit, 10) << "the toast's text";

    // The choice box hides the toast that would cover its buttons.
    stage->showSaveFavoriteChoice();
    auto withChoice = ui_test::saveSnapshot (scene, "center_stage_save_choice.png");
    int bright = 0;
    auto& choice = stage->getSaveFavoriteChoice();
    const auto edits = scene.getLocalArea (&choice.getSaveEditsButton(), choice.getSaveEditsButton().getLocalBounds());
    const auto saveNew = scene.getLocalArea (&choice.getSaveNewFavoriteButton(), choice.getSaveNewFavoriteButton().getLocalBounds());
    // Inside the toast's former area, only the two choice buttons may hold bright pixels. Any
    // other bright pixel would be the toast showing through the choice box.
    for (int y = toast.getY(); y < toast.getBottom(); ++y)
        for (int x = toast.getX(); x < toast.getRight(); ++x)
            if (! edits.contains (x, y) && ! saveNew.contains (x, y)) // the choices' own bright words
                bright += withChoice.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
    const bool toastInk = bright > 0;
    EXPECT_FALSE (toastInk) << "no toast border over the choice box";

    // The tuning panel, shown only on request, in its bottom-left corner.
    stage->dismissSaveFavoriteChoice();
    stage->setOverlayPanelsVisible (true);
    auto* panel = stage->getControlPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->isVisible());
    EXPECT_TRUE (stage->getPanelsToggle().getToggleState());
    // 0.026 × 560 = 14.56, which lies within the 10 to 22 range, so the panel sits about 15 px in
    // from the composition area's left edge.
    EXPECT_EQ (panel->getX(), stage->getCompositionArea().getX() + gui::drawing::clampInt (0.026f * 560.0f, 10, 22));
    ui_test::saveSnapshot (scene, "center_stage_control_panel.png");
    stage->setOverlayPanelsVisible (false);
    EXPECT_FALSE (panel->isVisible());
}
