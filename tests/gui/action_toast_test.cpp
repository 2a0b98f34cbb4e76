/*
 * Tests gui::ActionToast against a clock the fixture owns. The tests cover fade-in, hold, fade-out
 * and end, a pointer holding the toast, a second show replacing the first, which presses the toast
 * takes, a layout sized to measured text at two scales, and the SHOW FOLDER action. The fixture
 * gives clockSeconds to the toast through setClockForTests. Tests then move time either by calling
 * advance directly or by moving clockSeconds and letting the timer callback run. Handlers made by
 * counting() count action and end callbacks, so each test can check that each one is reported
 * exactly once.
 */
#include "gui/action_toast.h"
#include "gui/drawing_helpers.h"
#include "tests/gui/support/ui_test_support.h"

#include <gtest/gtest.h>

namespace
{
// The host is 600×400 and holds the toast as a hidden child that covers its whole area. Hit tests
// therefore pass through the host the way they would in an editor.
struct ActionToastTest : ::testing::Test
{
    // The seconds that the toast's injected clock returns. Tests move this value to simulate wall
    // time passing between timer ticks.
    double clockSeconds = 100.0;
    juce::Component host;
    gui::ActionToast toast;
    // Counts of action and end callbacks from the handlers counting() builds.
    int actions = 0, ends = 0;

    void SetUp() override
    {
        toast.setClockForTests ([this] { return clockSeconds; });
        host.setSize (600, 400);
        host.setVisible (true);
        // addChildComponent leaves the toast hidden until show is called.
        host.addChildComponent (toast);
        toast.setBounds (host.getLocalBounds());
    }

    // Builds handlers in the order: button label, action callback, end callback. The label
    // defaults to UNDO.
    gui::ActionToast::Handlers counting (const juce::String& action = "UNDO")
    {
        return { action, [this] { ++actions; }, [this] { ++ends; } };
    }
};
} // namespace

TEST_F (ActionToastTest, FadesInStaysAndEndsOnItsOwnTimeline)
{
    struct Step
    {
        double dt;        // added before the check
        float alpha;      // expected fade alpha
        bool showing;
    };
    // Timeline of an UNDO toast: the fade-in takes 0.12 s, so 0.06 s gives alpha 0.5. The toast
    // holds until 6.0 s, then fades out until it ends at 6.45 s, so the midpoint of the fade-out
    // is 6.225 s. The -5 step is passed to advance unchanged and must leave alpha where it was.
    const Step steps[] = {
        { 0.0, 0.0f, true },     // just shown
        { 0.06, 0.5f, true },    // half way in
        { -5.0, 0.5f, true },    // a negative interval adds nothing
        { 0.06, 1.0f, true },    // 0.12: fully visible
        { 5.88, 1.0f, true },    // 6.0: an UNDO toast is still fully visible
        { 0.225, 0.5f, true },   // half way out
        { 0.2249, 0.0f, true },  // just before the end: nearly gone
        { 0.0002, 0.0f, false }, // 6.45: gone
    };
    toast.show ("REMOVED", "Favorite was removed successfully", counting ("UNDO"));
    double t = 0.0;
    for (const auto& step : steps)
    {
        // t follows the toast's clock only for the trace message. It clamps negative steps to
        // zero, as the toast is expected to.
        t += juce::jmax (0.0, step.dt);
        SCOPED_TRACE ("t = " + juce::String (t, 4));
        toast.advance (step.dt);
        EXPECT_NEAR (toast.getFadeAlpha(), step.alpha, 0.002f);
        EXPECT_EQ (toast.isShowingToast(), step.showing);
        EXPECT_EQ (toast.isVisible(), step.showing);
        if (step.showing)
        {
            // The OK button's alpha follows the fade alpha only while the toast is showing.
            EXPECT_NEAR (toast.getOkButton().getAlpha(), step.alpha, 0.002f);
        }
    }
    EXPECT_EQ (ends, 1) << "the end is reported once, as an end";
    EXPECT_EQ (actions, 0);
    // A further second after the end must not report a second end.
    toast.advance (1.0);
    EXPECT_EQ (ends, 1);
}

TEST_F (ActionToastTest, APlainToastIsShortAndAPointerOnTheBoxHoldsIt)
{
    toast.show ("DOWNLOADED", "Kick was downloaded");
    // A toast with no handlers ends at kEndSeconds. The checks that follow place that moment after
    // 2 s and no later than 3 s.
    EXPECT_DOUBLE_EQ (toast.getEndSeconds(), gui::ActionToast::kEndSeconds);
    toast.advance (2.0);
    EXPECT_TRUE (toast.isShowingToast());
    toast.advance (1.0);
    EXPECT_FALSE (toast.isShowingToast());

    toast.show ("REMOVED", "2 favorites removed", counting ("UNDO"));
    // At 6.2 s an UNDO toast is past its 6.0 s hold, so it is already fading out.
    toast.advance (6.2); // fading out
    EXPECT_LT (toast.getFadeAlpha(), 1.0f);
    // A synthetic event at the toast's origin. It is used only to call mouseEnter and mouseExit
    // directly.
    const juce::MouseEvent over (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &toast, &toast, juce::Time(), {}, juce::Time(), 0, false);
    // Entering brings alpha back to 1 and holds the toast for as long as the pointer stays. After
    // mouseExit, half a second is enough for the toast to end.
    toast.mouseEnter (over);
    toast.advance (60.0);
    EXPECT_TRUE (toast.isShowingToast()) << "held while the pointer is on it";
    EXPECT_FLOAT_EQ (toast.getFadeAlpha(), 1.0f);
    toast.mouseExit (over);
    toast.advance (0.5);
    EXPECT_FALSE (toast.isShowingToast());
    EXPECT_EQ (ends, 1);

    // A toast that appears under a resting pointer fades in all the same, then holds.
    toast.show ("NO FILE MANAGER OPENED", "/home/producer/kicks");
    // The pointer is already on the toast when it appears. After 0.25 s alpha must still have
    // reached 1, rather than the toast being held at its first frame.
    toast.mouseEnter (over);
    toast.advance (0.05);
    toast.advance (0.2);
    EXPECT_FLOAT_EQ (toast.getFadeAlpha(), 1.0f) << "seen, not held at its first, invisible frame";
    toast.advance (60.0);
    EXPECT_TRUE (toast.isShowingToast());
    toast.mouseExit (over);
}

TEST_F (ActionToastTest, ASecondShowRestartsAndAStalledTickEndsIt)
{
    toast.show ("DOWNLOADED", "Kick was downloaded successfully", counting());
    toast.advance (2.0);
    // The second show ends the first toast (one end and no action). It shows the new texts from
    // alpha 0 and drops the first toast's action.
    toast.show ("RENAMED", "Favorite was renamed successfully");
    EXPECT_EQ (ends, 1) << "the replaced toast has ended";
    EXPECT_EQ (toast.getTitle(), "RENAMED");
    EXPECT_FLOAT_EQ (toast.getFadeAlpha(), 0.0f) << "the new texts fade in from 0";
    EXPECT_FALSE (toast.hasAction());
    toast.advance (0.12);
    EXPECT_FLOAT_EQ (toast.getFadeAlpha(), 1.0f);

    // The timer's own clock: one tick after a long stall ends it at once.
    clockSeconds += 0.05;
    toast.show ("REMOVED", "2 favorites removed", counting());
    clockSeconds += 30.0;
    // advance(0) adds no time, so the toast still shows even though the clock has jumped 30 s.
    toast.advance (0.0);
    EXPECT_TRUE (toast.isShowingToast());
    // Drive the timer callback the way JUCE would.
    ASSERT_TRUE (ui_test::pumpUntil ([this] { return ! toast.isShowingToast(); }));
    // Two ends: the replaced toast above and this one.
    EXPECT_EQ (ends, 2);
}

TEST_F (ActionToastTest, OnlyTheBoxTakesPressesAndItsButtonsEndIt)
{
    // A component that counts presses, inserted at z-order 0 so it lies behind the toast.
    struct Underneath : juce::Component
    {
        int presses = 0;
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
    } grid;
    host.addAndMakeVisible (grid, 0);
    grid.setBounds (host.getLocalBounds());

    toast.show ("REMOVED", "2 favorites removed", counting());
    toast.advance (0.5);
    const auto layout = toast.computeLayout();
    ASSERT_FALSE (layout.box.isEmpty());
    EXPECT_TRUE (host.getLocalBounds().contains (layout.box));

    // Beside the box: the grid gets the press and the toast stays.
    for (const auto p : { juce::Point<int> (5, 5), layout.box.getTopLeft() - juce::Point<int> (2, 2), layout.box.getBottomRight() + juce::Point<int> (3, 3) })
    {
        auto* target = host.getComponentAt (p);
        EXPECT_EQ (target, &grid);
    }
    EXPECT_TRUE (toast.isShowingToast());

    // Inside the box but off the buttons: taken by the toast, nothing happens.
    const auto insideBox = layout.titleRow.getCentre();
    // A point inside the box but away from the buttons is taken by the toast itself.
    EXPECT_EQ (host.getComponentAt (insideBox), &toast);

    // The buttons: UNDO reports the action (and no end), OK ends it.
    EXPECT_EQ (host.getComponentAt (layout.actionButton.getCentre()), &toast.getActionButton());
    // Calling onClick directly reports the action, reports no end, and hides the toast.
    toast.getActionButton().onClick();
    EXPECT_EQ (actions, 1);
    EXPECT_EQ (ends, 0);
    EXPECT_FALSE (toast.isVisible());
    // Once hidden, the toast no longer takes the point, so the hit test falls through to the grid.
    EXPECT_EQ (host.getComponentAt (insideBox), &grid) << "a hidden toast takes nothing";

    toast.show ("REMOVED", "1 favorite removed", counting());
    toast.getOkButton().onClick();
    EXPECT_EQ (ends, 1);
    EXPECT_EQ (actions, 1);
    // Dismissing a toast that has already ended must not report another end.
    toast.dismiss(); // already gone: nothing more
    EXPECT_EQ (ends, 1);
}

TEST_F (ActionToastTest, TheBoxFitsItsTextMeasuredWithTheFont)
{
    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        toast.setScale (scale);
        host.setSize (1200, 600);
        toast.setBounds (host.getLocalBounds());
        // A long title and a long action label force the box to widen beyond its default width.
        toast.show ("A MUCH LONGER TITLE THAN THE BOX WAS DRAWN FOR AT FIRST, MEASURED", "Message", counting ("RESTORE ALL"));
        const auto l = toast.computeLayout();
        const auto titleFont = gui::drawing::makeFont (UI::Typography::Size::Heading, scale);
        EXPECT_GE ((float) l.titleRow.getWidth(), gui::drawing::measureTextWidth (titleFont, toast.getTitle()));
        // The box height is 156 × scale: 156 at scale 1, 234 at scale 1.5.
        EXPECT_EQ (l.box.getHeight(), juce::roundToInt (156.0f * scale));
        const auto bodyFont = gui::drawing::makeFont (UI::Typography::Size::Body, scale);
        EXPECT_GE ((float) l.actionButton.getWidth(), gui::drawing::measureTextWidth (bodyFont, "RESTORE ALL"));
        EXPECT_GE (l.okButton.getWidth(), juce::roundToInt (92.0f * scale));
        EXPECT_FALSE (l.okButton.intersects (l.actionButton));
        EXPECT_TRUE (l.box.contains (l.okButton) && l.box.contains (l.actionButton));

        toast.show ("OK", "Short");
        // A short toast keeps the minimum width of 320 × scale, which is 480 at scale 1.5. Its OK
        // button is centred in the box.
        EXPECT_EQ (toast.computeLayout().box.getWidth(), juce::roundToInt (320.0f * scale));
        EXPECT_EQ (toast.computeLayout().okButton.getCentreX(), toast.computeLayout().box.getCentreX());
        // Dismissed so that the next scale starts with no toast showing.
        toast.dismiss();
    }
}

// SHOW FOLDER reads its owner's opener when clicked (it may be replaced meanwhile), says where
// the folder is when no file manager opened, and an answer after the toast is gone is dropped.
TEST_F (ActionToastTest, ShowFolderAsksTheOpenerOfTheMomentAndSaysWhereWhenNothingOpened)
{
    const juce::File folder ("/home/producer/kicks");
    gui::ActionToast::OpenFolder open;
    juce::StringArray asked;
    std::function<void (bool)> answer;

    // open is still empty when the action is built and is assigned only afterwards. The test
    // therefore passes only if the action looks up the opener when it is performed.
    toast.show ("DOWNLOADED", "Kick.wav", toast.showFolderAction (folder, open, "Test"));
    EXPECT_EQ (toast.getActionButton().getButtonText(), "SHOW FOLDER");
    open = [&] (const juce::String& path, std::function<void (bool)> done) {
        asked.add (path);
        answer = std::move (done);
    };
    // The toast hides as soon as the action runs, before the opener answers.
    toast.performAction();
    EXPECT_EQ (asked, juce::StringArray (folder.getFullPathName()));
    EXPECT_FALSE (toast.isShowingToast());
    answer (true);
    EXPECT_FALSE (toast.isShowingToast()) << "opened: nothing more to say";

    toast.show ("KIT EXPORTED", "Kit", toast.showFolderAction (folder, open, "Test"));
    toast.performAction();
    // A false answer turns the toast into a notice that shows the folder's path and has no action
    // button.
    answer (false);
    EXPECT_EQ (toast.getTitle(), "NO FILE MANAGER OPENED");
    EXPECT_EQ (toast.getMessage(), folder.getFullPathName());
    EXPECT_FALSE (toast.hasAction());

    // This toast is destroyed before its answer arrives. The late answer must be dropped without a
    // crash, and asked records three requests in all.
    auto shortLived = std::make_unique<gui::ActionToast>();
    shortLived->show ("DOWNLOADED", "Kick.wav", shortLived->showFolderAction (folder, open, "Test"));
    shortLived->performAction();
    shortLived.reset();
    answer (false); // the toast is gone: nothing to show it on, and no crash
    EXPECT_EQ (asked.size(), 3);
}
