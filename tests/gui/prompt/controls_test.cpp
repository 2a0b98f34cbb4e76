/*
 * Tests the prompt-mode controls one widget at a time: the body slider, the generate button with
 * its arrows, status line and import button, and the sample orb strip. Each test builds a widget
 * directly and gives it bounds, often a design size times a scale of 1, 1.5 or 2. It then drives
 * the widget through setters or by calling button onClick handlers directly, and checks callbacks,
 * enabled state, text and geometry. GenerateButton gets its scale from UI::Scaling::setScale on a
 * parent component; BodySlider gets it from its own setScale. Pixel checks render with
 * snapshotOnBackground and count pixels near a colour in a region.
 */
#include "gui/drawing_helpers.h"
#include "gui/prompt/body_slider.h"
#include "gui/prompt/generate_button.h"
#include "gui/prompt/sample_orb_strip.h"
#include "tests/gui/support/ui_test_support.h"

#include <gtest/gtest.h>

namespace
{
// setValue clamps to 0..1 without notifying: 1.7 becomes 1.0 and -3.0 becomes 0.0. Only a
// notifying change on the inner slider calls onValueChange, and it passes the new value.
TEST (BodySlider, ValuesAreClampedAndOnlyUserChangesNotify)
{
    gui::BodySlider body;
    int calls = 0;
    double last = -1.0;
    body.onValueChange = [&] (double v)
    {
        ++calls;
        last = v;
    };
    body.setValue (1.7);
    EXPECT_DOUBLE_EQ (body.getValue(), 1.0);
    body.setValue (-3.0);
    EXPECT_DOUBLE_EQ (body.getValue(), 0.0);
    EXPECT_EQ (calls, 0);

    body.getSlider().setValue (0.62, juce::sendNotificationSync); // as a drag would
    EXPECT_EQ (calls, 1);
    EXPECT_DOUBLE_EQ (last, 0.62);
}

TEST (BodySlider, LayoutScalesAndKeepsTheThumbInside)
{
    for (float s : { 1.0f, 1.5f, 2.0f })
    {
        gui::BodySlider body;
        body.setScale (s);
        // The height follows roundToInt(44.65 * s): 45, 67 and 89 at scales 1, 1.5 and 2. Every
        // child must stay inside those bounds.
        body.setBounds (body.computeBounds (0, 0, juce::roundToInt (219.0f * s)));
        EXPECT_EQ (body.getHeight(), juce::roundToInt (44.65f * s));
        for (auto* child : body.getChildren())
            EXPECT_TRUE (body.getLocalBounds().contains (child->getBounds()));

        body.setValue (1.0);
        auto image = ui_test::snapshotOnBackground (body);
        const auto track = body.getSlider().getBounds();
        // At full value the accent thumb ends at the right edge, not past it.
        EXPECT_GT (ui_test::countPixelsNear (image, { track.getRight() - juce::roundToInt (7.0f * s), track.getY() - 1, juce::roundToInt (7.0f * s), track.getHeight() + 2 }, UI::kAccent, 40), 4);
    }
}

TEST (GenerateButton, GeneratingDisablesEverythingAndShowsProgress)
{
    gui::GenerateButton button;
    button.setBounds (0, 0, 219, 58);
    int generates = 0, previous = 0, next = 0;
    button.onGenerate = [&] { ++generates; };
    button.onPreviousGeneration = [&] { ++previous; };
    button.onNextGeneration = [&] { ++next; };

    // With previous available and next not, only the previous arrow is visible.
    button.setGenerationNavigationAvailability (true, false);
    EXPECT_TRUE (button.getPreviousButton().isVisible());
    EXPECT_FALSE (button.getNextButton().isVisible());
    EXPECT_EQ (button.getPrimaryButton().getButtonText(), "GENERATE");

    // While generating, the label counts elapsed seconds and the buttons are disabled. Calling
    // onClick directly still does nothing, so the handlers themselves check the generating state.
    button.setGenerating (true);
    button.setElapsedSeconds (7);
    EXPECT_EQ (button.getPrimaryButton().getButtonText(), "GENERATING... 7S");
    EXPECT_FALSE (button.getPrimaryButton().isEnabled());
    EXPECT_FALSE (button.getPreviousButton().isEnabled()); // available, but not while generating
    button.getPrimaryButton().onClick();
    button.getPreviousButton().onClick();
    EXPECT_EQ (generates + previous, 0);

    button.setGenerating (false);
    EXPECT_EQ (button.getPrimaryButton().getButtonText(), "GENERATE");
    EXPECT_TRUE (button.getPreviousButton().isEnabled());
    button.getPrimaryButton().onClick();
    button.getPreviousButton().onClick();
    // Next is unavailable, so its handler does nothing even when called directly.
    button.getNextButton().onClick(); // not available
    EXPECT_EQ (generates, 1);
    EXPECT_EQ (previous, 1);
    EXPECT_EQ (next, 0);

    // The arrows sit inside the ends of the pill; Tab reaches GENERATE but not the arrows.
    const auto pill = button.getPrimaryButton().getBounds();
    EXPECT_TRUE (pill.contains (button.getPreviousButton().getBounds()));
    EXPECT_TRUE (pill.contains (button.getNextButton().getBounds()));
    EXPECT_TRUE (button.getPrimaryButton().getWantsKeyboardFocus());
    EXPECT_FALSE (button.getPreviousButton().getWantsKeyboardFocus());
}

TEST (GenerateButton, FailureMessageShowsUnderThePillUntilTheNextGeneration)
{
    gui::GenerateButton button;
    button.setBounds (0, 0, 219, 58);
    // The message is stored upper-cased. Its bounds lie inside the component and clear of the
    // pill, and more than five pixels near kSlopeColour must be drawn there.
    button.setStatusMessage ("Can't reach the service", true);
    EXPECT_EQ (button.getStatusMessage(), "CAN'T REACH THE SERVICE");
    const auto status = button.getStatusBounds();
    EXPECT_FALSE (status.intersects (button.getPrimaryButton().getBounds()));
    EXPECT_TRUE (button.getLocalBounds().contains (status));
    auto image = ui_test::snapshotOnBackground (button);
    EXPECT_GT (ui_test::countPixelsNear (image, status, UI::kSlopeColour, 40), 5);
    EXPECT_TRUE (ui_test::saveSnapshot (image, "generate_button_failure"));

    button.setGenerating (true);
    // Starting a generation clears the message.
    EXPECT_TRUE (button.getStatusMessage().isEmpty());
}

TEST (GenerateButton, LabelFitsThePillAtEveryScale)
{
    for (float s : { 1.0f, 1.5f, 2.0f })
    {
        juce::Component editor;
        UI::Scaling::setScale (editor, s);
        gui::GenerateButton button;
        editor.addAndMakeVisible (button);
        editor.setSize (500, 200);
        button.setBounds (0, 0, juce::roundToInt (219.44f * s), juce::roundToInt (58.0f * s));
        button.setGenerating (true);
        // 120 seconds makes a long label. The check is icon (15*k) plus gap (7*k) plus label
        // width, no wider than the pill's width minus its height, which is what the two rounded
        // ends take. k is the pill height over 32.
        button.setElapsedSeconds (120);
        EXPECT_EQ (button.getPrimaryButton().getWidth(), juce::roundToInt (219.44f * s));
        // Icon, gap and the longest label fit between the pill's rounded ends.
        const auto pill = button.getPrimaryButton().getBounds();
        const float k = (float) pill.getHeight() / 32.0f;
        const auto font = gui::drawing::makeFont (UI::Typography::Size::Heading, k);
        const float content = 15.0f * k + 7.0f * k + gui::drawing::measureTextWidth (font, button.getPrimaryButton().getButtonText());
        EXPECT_LE (content, (float) (pill.getWidth() - pill.getHeight())) << s;
        EXPECT_TRUE (ui_test::saveSnapshot (ui_test::snapshotOnBackground (button), "generate_button_generating_x" + juce::String (s, 1)));
    }
}

// Builds a five-slot state from per-slot sample indices and presence flags. selected becomes
// selectedIndex.
gui::VisibleWaveformState stateWith (std::array<int, 5> sampleIndices, std::array<bool, 5> present, int selected)
{
    gui::VisibleWaveformState state;
    state.targetDir = "/tmp/g";
    state.selectedIndex = selected;
    state.sampleCount = 5;
    for (size_t i = 0; i < 5; ++i)
        state.slots[i] = { sampleIndices[i], present[i] };
    return state;
}

TEST (SampleOrbStrip, OnlyPresentSlotsAreDrawnAndClickable)
{
    gui::SampleOrbStrip strip;
    strip.setBounds (0, 0, 220, 36);
    // Slot 3 empty; slot 4 holds a sample without an index.
    strip.setVisibleWaveformState (stateWith ({ 0, 1, 2, 3, -1 }, { true, true, true, false, true }, 1));
    std::vector<int> clicked;
    strip.onSampleClicked = [&] (int index) { clicked.push_back (index); };

    // With selection 1, positions 0..4 show slots 1, 2, 0, 3, 4. Position 3 is an empty slot and
    // position 4 has index -1, so only sample indices 1, 2 and 0 arrive.
    for (int position = 0; position < 5; ++position)
        strip.clickOrb (position);
    // Display order puts slots 1, 2, 0, 3, 4 at positions 0..4.
    EXPECT_EQ (clicked, (std::vector<int> { 1, 2, 0 }));

    auto image = ui_test::snapshotOnBackground (strip);
    EXPECT_FALSE (ui_test::hasInk (image, strip.orbBounds (3).toNearestInt(), UI::kEditorBackground, 10)); // empty slot
    EXPECT_TRUE (ui_test::hasInk (image, strip.orbBounds (4).toNearestInt(), UI::kEditorBackground, 10));  // drawn, not clickable
    EXPECT_GT (strip.orbBounds (0).getWidth(), strip.orbBounds (1).getWidth());                          // the selected orb
    // orbIndexAt returns -1 over an empty slot.
    EXPECT_EQ (strip.orbIndexAt (strip.orbBounds (3).getCentre()), -1);

    // While generating, clicks on orbs are ignored.
    strip.setGenerating (true);
    clicked.clear();
    strip.clickOrb (0);
    EXPECT_TRUE (clicked.empty());
}

TEST (SampleOrbStrip, ArrowKeysStepToNeighbouringSamples)
{
    gui::SampleOrbStrip strip;
    strip.setBounds (0, 0, 220, 36);
    strip.setVisibleWaveformState (stateWith ({ 0, 1, 2, 3, 4 }, { true, true, true, true, true }, 2));
    int clicked = -1;
    strip.onSampleClicked = [&] (int index) { clicked = index; };
    EXPECT_TRUE (strip.getWantsKeyboardFocus());
    // Each arrow press reports a neighbouring sample index through onSampleClicked: right gives 0,
    // then left gives 1.
    strip.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)); // sample 2 sits at position 1 (slot 2)
    EXPECT_EQ (clicked, 0);
    strip.keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_EQ (clicked, 1);

    // Thumbnails replace the drawn gradient.
    std::array<juce::Image, 5> thumbnails;
    thumbnails[1] = juce::Image (juce::Image::ARGB, 64, 64, true);
    thumbnails[1].clear (thumbnails[1].getBounds(), juce::Colours::red);
    strip.setSlotThumbnails (thumbnails);
    auto image = ui_test::snapshotOnBackground (strip);
    // Slot 1 sits at position 0 here. Its red thumbnail must show there, at 0.75 brightness, in
    // more than 20 pixels.
    EXPECT_GT (ui_test::countPixelsNear (image, strip.orbBounds (0).toNearestInt(), juce::Colours::red.withMultipliedBrightness (0.75f), 40), 20);
}
} // namespace

TEST (GenerateButton, ImportSitsBesideGenerateAndGivesWayWhileBusy)
{
    for (float s : { 1.0f, 2.0f })
    {
        juce::Component editor;
        UI::Scaling::setScale (editor, s);
        gui::GenerateButton button;
        editor.addAndMakeVisible (button);
        editor.setSize (500, 200);
        button.setBounds (0, 0, juce::roundToInt (219.44f * s), juce::roundToInt (58.0f * s));
        int generated = 0, imported = 0;
        button.onGenerate = [&] { ++generated; };
        button.onImport = [&] { ++imported; };

        // Side by side within the designed width, GENERATE's icon and word between its ends.
        const auto pill = button.getPrimaryButton().getBounds();
        const auto import = button.getImportButton().getBounds();
        EXPECT_TRUE (button.getImportButton().isVisible());
        EXPECT_LT (pill.getRight(), import.getX());
        // The pill and IMPORT sit side by side with a gap, together inside the button's bounds.
        // The same content-fit check as above is applied to the word GENERATE.
        EXPECT_TRUE (button.getLocalBounds().contains (pill.getUnion (import)));
        const float k = (float) pill.getHeight() / 32.0f;
        const auto font = gui::drawing::makeFont (UI::Typography::Size::Heading, k);
        EXPECT_LE (15.0f * k + 7.0f * k + gui::drawing::measureTextWidth (font, "GENERATE"), (float) (pill.getWidth() - pill.getHeight()));
        EXPECT_TRUE (ui_test::saveSnapshot (ui_test::snapshotOnBackground (button), "generate_button_with_import_x" + juce::String (s, 1)));

        // Without an account GENERATE is off and says why; IMPORT still works.
        button.setGenerateAvailable (false, "Generating needs an account");
        // setGenerateAvailable(false, text) disables the pill and makes the text its tooltip.
        // Calling the pill's onClick directly does nothing, while IMPORT still counts.
        EXPECT_FALSE (button.getPrimaryButton().isEnabled());
        EXPECT_EQ (button.getPrimaryButton().getTooltip(), "Generating needs an account");
        button.getPrimaryButton().onClick();
        button.getImportButton().onClick();
        EXPECT_EQ (generated, 0);
        EXPECT_EQ (imported, 1);
        EXPECT_TRUE (ui_test::saveSnapshot (ui_test::snapshotOnBackground (button), "generate_button_without_account_x" + juce::String (s, 1)));
        button.setGenerateAvailable (true, {});
        EXPECT_TRUE (button.getPrimaryButton().isEnabled());

        // Busy: the busy text has the whole row, IMPORT waits beneath it and takes nothing.
        button.setGenerating (true);
        button.setBusyText ("IMPORTING 2/5...");
        EXPECT_FALSE (button.getImportButton().isEnabled());
        // The busy text widens the pill to the full 219.44*s design width. The point where IMPORT
        // was now hits the pill, and IMPORT is disabled and ignores direct calls.
        EXPECT_EQ (button.getComponentAt (import.getCentre()), &button.getPrimaryButton());
        EXPECT_EQ (button.getPrimaryButton().getWidth(), juce::roundToInt (219.44f * s));
        EXPECT_EQ (button.getPrimaryButton().getButtonText(), "IMPORTING 2/5...");
        button.getImportButton().onClick();
        EXPECT_EQ (imported, 1);
        button.setGenerating (false);
        EXPECT_TRUE (button.getImportButton().isEnabled());
        EXPECT_EQ (button.getComponentAt (import.getCentre()), &button.getImportButton());
        // Ending the busy state restores IMPORT and puts the pill back at exactly its earlier
        // bounds.
        EXPECT_EQ (button.getPrimaryButton().getBounds(), pill);
    }
}
