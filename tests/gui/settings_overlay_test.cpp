/*
 * Tests for the settings overlay, driven by simulated presses from the ui_test helpers against an
 * overlay filling an 844×524 root. The fixture replaces the folder chooser with a callback that
 * counts its calls and at once hands back nextChoice, so folder changes finish inside the press.
 * The tests cover closing by press or Escape, the two-step log-out confirmation, refusing
 * unwritable download folders, prefix and key-follow settings that write through to AppSettings
 * and DspConfig, and the card layout at three window sizes. AppSettings and the key-follow flag
 * are shared state that outlives each test.
 */
#include "dsp/dsp_config.h"
#include "gui/settings_overlay.h"
#include "gui/style/scaling.h"
#include "processor/app_paths.h"
#include "processor/app_settings.h"
#include "processor/processor.h"
#include "tests/support/message_pump.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

using ui_test::findById;
using ui_test::pressAt;

namespace
{
// The root gives the overlay a parent and a size; addChildComponent leaves it hidden until show()
// in SetUp.
struct SettingsFixture : ::testing::Test
{
    juce::Component root;
    gui::SettingsOverlay overlay;
    juce::File nextChoice;
    int chooserCalls = 0;

    void SetUp() override
    {
        root.setSize (844, 524);
        root.addChildComponent (overlay);
        overlay.setBounds (root.getLocalBounds());
        // done runs synchronously, so by the time pressAt returns the overlay has already handled
        // the chosen folder.
        overlay.setFolderChooser ([this] (const juce::File&, std::function<void (const juce::File&)> done) {
            ++chooserCalls;
            done (nextChoice);
        });
        overlay.show();
    }

    juce::Component& child (const char* id) { return *findById (overlay, id); }
    // pressAt takes overlay coordinates, so a control's centre is converted from its own space,
    // which also covers controls nested inside other children.
    juce::Point<int> centreOf (const char* id) { return overlay.getLocalPoint (&child (id), child (id).getLocalBounds().getCentre()); }
};
} // namespace

TEST_F (SettingsFixture, PressesInsideTheCardKeepItOpenAndOutsideCloseIt)
{
    const auto card = overlay.getCardBounds().toNearestInt();
    // At the base size the card sits 40 px from the left and bottom edges: y = 524 - 40 - 340 =
    // 144.
    EXPECT_EQ (card, juce::Rectangle<int> (40, 524 - 40 - 340, 266, 340));

    // Five pixels in from the corner lands on the card but on no control, so only the card's own
    // press handling is tested.
    pressAt (overlay, { card.getX() + 5, card.getY() + 5 }); // inside, on no control
    EXPECT_TRUE (overlay.isVisible());
    pressAt (overlay, { card.getRight() + 1, card.getCentreY() }); // just outside
    EXPECT_FALSE (overlay.isVisible());

    overlay.show();
    pressAt (overlay, centreOf ("settings_close"));
    EXPECT_FALSE (overlay.isVisible());

    overlay.show();
    // A true return means the overlay consumed Escape rather than passing it on.
    EXPECT_TRUE (overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (overlay.isVisible());
}

TEST_F (SettingsFixture, LogOutAsksFirstAndReportsOnce)
{
    int confirmed = 0;
    overlay.onLogOutConfirmed = [&] { ++confirmed; };
    auto& confirmation = overlay.getLogOutConfirmation();

    pressAt (overlay, centreOf ("settings_log_out"));
    ASSERT_TRUE (confirmation.isVisible());
    // (2, 2) is outside both the confirmation and the card, yet the press only cancels the
    // confirmation and the overlay stays open.
    pressAt (overlay, { 2, 2 }); // outside the confirmation box: cancel
    EXPECT_FALSE (confirmation.isVisible());
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_EQ (confirmed, 0);

    pressAt (overlay, centreOf ("settings_log_out"));
    pressAt (overlay, centreOf ("logout_no"));
    EXPECT_FALSE (confirmation.isVisible());

    pressAt (overlay, centreOf ("settings_log_out"));
    // Only the yes button reaches the callback; the two earlier dismissals left the count at zero.
    pressAt (overlay, centreOf ("logout_yes"));
    EXPECT_FALSE (confirmation.isVisible());
    EXPECT_EQ (confirmed, 1);
}

TEST_F (SettingsFixture, AFolderThatCannotBeWrittenIsRefusedWithAMessage)
{
    const auto before = AppSettings::instance().getDownloadDirectory();
    auto& field = dynamic_cast<juce::TextEditor&> (child ("settings_folder"));

    struct Case
    {
        juce::File choice;
        bool accepted;
        const char* message;
    };
    // createTempFile only yields an unused path; createDirectory turns it into an empty folder to
    // accept.
    const auto writable = juce::File::createTempFile ("downloads");
    ASSERT_TRUE (writable.createDirectory());
    // The cases run in order, so the cancel case sees the message left by the /proc case; each
    // refused case expects the directory and text field to still hold the value from before.
    const Case cases[] = {
        { juce::File ("/proc"), false, "FOLDER NOT WRITABLE" },      // no file can be made there, not even by root
        { juce::File(), false, "FOLDER NOT WRITABLE" },              // cancelled: nothing changes, the message stays
        { writable.getChildFile ("missing"), false, "FOLDER NOT WRITABLE" },
        { writable, true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.choice.getFullPathName());
        nextChoice = c.choice;
        pressAt (overlay, centreOf ("settings_folder_change"));
        EXPECT_EQ (overlay.getFolderMessage(), juce::String (c.message));
        EXPECT_EQ (AppSettings::instance().getDownloadDirectory(), c.accepted ? writable : before);
        EXPECT_EQ (field.getText(), c.accepted ? writable.getFullPathName() : before.getFullPathName());
    }
    // One chooser call per case, the cancel included.
    EXPECT_EQ (chooserCalls, 4);
    // The accepted folder must be empty afterwards, so whatever the writability check creates
    // there has to be deleted again.
    EXPECT_TRUE (writable.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") == 0) << "the probe file is removed";
    // Restores the shared singleton so later tests start from the default folder.
    AppSettings::instance().resetDownloadDirectory();
    writable.deleteRecursively();
}

TEST_F (SettingsFixture, PrefixAndKeyFollowTakeEffectAtOnce)
{
    auto& prefix = dynamic_cast<juce::TextEditor&> (child ("settings_prefix"));
    // Passing true makes the editor send a change notification, the path a typed edit would take.
    prefix.setText ("Big Kick", true);
    pumpMessagesFor (20); // text editors report changes asynchronously
    EXPECT_EQ (AppSettings::instance().getFileNamePrefix(), "Big Kick");
    prefix.setText ("", true);
    pumpMessagesFor (20);
    EXPECT_EQ (AppSettings::instance().getFileNamePrefix(), "");

    // Key follow acts at once and is kept in the settings file for the next start.
    const bool was = DspConfig::MidiPitch::kEnabled.load();
    pressAt (overlay, centreOf ("settings_key_follow"));
    EXPECT_EQ (DspConfig::MidiPitch::kEnabled.load(), ! was);
    // The setting is stored as the strings "1" and "0".
    EXPECT_EQ (AppSettings::instance().getString ("keyFollow", {}), was ? "0" : "1");
    pressAt (overlay, centreOf ("settings_key_follow"));
    EXPECT_EQ (DspConfig::MidiPitch::kEnabled.load(), was);
    EXPECT_EQ (AppSettings::instance().getString ("keyFollow", {}), was ? "1" : "0");
    for (const bool on : { false, true })
    {
        AppSettings::instance().setString ("keyFollow", on ? "1" : "0");
        // Constructing a processor loads keyFollow into kEnabled; trying both values keeps the
        // check from passing on the flag's existing value.
        ThumpforgeProcessor restarted;
        EXPECT_EQ (DspConfig::MidiPitch::kEnabled.load(), on) << "a new instance reads the kept setting";
    }
}

// The card and its controls keep apart and inside the card at the three window sizes.
TEST (SettingsLayout, ControlsStayInsideTheCardAndApartAtEverySize)
{
    const char* ids[] = { "settings_close", "settings_key_follow", "settings_folder", "settings_folder_change", "settings_prefix",
                          "settings_log_out" };
    // The three sizes are 1×, 1.5× and 2× the base 844×524.
    for (auto size : { juce::Point<int> (844, 524), juce::Point<int> (1266, 786), juce::Point<int> (1688, 1048) })
    {
        SCOPED_TRACE (size.toString());
        juce::Component root;
        // The scale is set on the root before the overlay is added and sized, so its first layout
        // already uses it.
        UI::Scaling::setScale (root, UI::Scaling::computeScale (size.x, size.y));
        gui::SettingsOverlay overlay;
        root.addAndMakeVisible (overlay);
        root.setSize (size.x, size.y);
        overlay.setBounds (root.getLocalBounds());
        const auto card = overlay.getCardBounds().toNearestInt();
        // The card width scales with the window width, e.g. 266 × 1266 / 844 = 399 at the middle
        // size.
        EXPECT_EQ (card.getWidth(), juce::roundToInt (266.0f * size.x / 844.0f));
        EXPECT_TRUE (root.getLocalBounds().contains (card));

        std::vector<juce::Rectangle<int>> rects;
        for (auto* id : ids)
        {
            auto* c = findById (overlay, id);
            ASSERT_NE (c, nullptr) << id;
            // getBounds is relative to the parent, so it is mapped into overlay coordinates to
            // compare with the card.
            const auto r = overlay.getLocalArea (c->getParentComponent(), c->getBounds());
            EXPECT_TRUE (card.contains (r)) << id;
            rects.push_back (r);
        }
        // Each unordered pair is checked once: 15 pairs for the six controls.
        for (size_t i = 0; i < rects.size(); ++i)
            for (size_t j = i + 1; j < rects.size(); ++j)
                EXPECT_FALSE (rects[i].intersects (rects[j])) << ids[i] << " / " << ids[j];
    }
}
