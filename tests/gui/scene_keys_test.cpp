// The keyboard table against every kind of control: whatever has the focus, the table's keys
// act on the view and never move a parameter; a control takes typed digits only while its own
// entry is open.

#include "api/client.h"
#include "gui/keyboard_actions.h"
#include "gui/prompt/sample_orb_strip.h"
#include "gui/scene_component.h"
#include "gui/sculpt/effect_cards.h"
#include "gui/sculpt/sculpt_dock.h"
#include "processor/processor.h"
#include "tests/support/message_pump.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <typeinfo>

using gui::SceneComponent;
using Mode = SceneComponent::ShellMode;

namespace
{
SceneComponent::Options headlessStage()
{
    SceneComponent::Options options;
    options.stage.candidates = { { "CPU", gui::center_stage_3d::gfx::createCpuDevice } };
    options.stage.startWorker = false;
    return options;
}

// A key as the window delivers it: to the focused component, then up through its parents
// until one uses it; a control of the view first offers it to the view's modifier shortcuts.
// Returns the component that used it, or null.
juce::Component* deliver (SceneComponent& view, juce::Component& focused, const juce::KeyPress& key)
{
    for (auto* c = &focused; c != nullptr; c = c->getParentComponent())
    {
        if (c != &view && view.hearsShortcutsFrom (*c) && view.modifierShortcut (key, c))
            return &view;
        if (c->keyPressed (key))
            return c;
        if (c == &view)
            break;
    }
    return nullptr;
}

std::vector<float> parameterValues (ThumpforgeProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return values;
}

bool isShowingIn (juce::Component& c, juce::Component& root)
{
    for (auto* p = &c; p != nullptr && p != &root; p = p->getParentComponent())
        if (! p->isVisible())
            return false;
    return true;
}

// One focusable component of each kind (by type) that the view shows in the current mode.
std::vector<juce::Component*> oneOfEachKind (SceneComponent& view)
{
    std::map<std::string, juce::Component*> kinds;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c) {
        if (&c != &view && c.getWantsKeyboardFocus() && isShowingIn (c, view))
            kinds.emplace (typeid (c).name(), &c);
        for (auto* child : c.getChildren())
            walk (*child);
    };
    walk (view);
    std::vector<juce::Component*> result;
    for (auto& [name, c] : kinds)
        result.push_back (c);
    return result;
}

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::Point<float> down, int clicks = 1)
{
    return { juce::Desktop::getInstance().getMainMouseSource(), pos, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
             juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), clicks, pos != down };
}

void typeChars (SceneComponent& view, juce::Component& c, const juce::String& text)
{
    for (auto ch : text)
        deliver (view, c, juce::KeyPress (ch, {}, ch));
}
} // namespace

struct SceneKeys : ::testing::Test
{
    ThumpforgeProcessor processor;
    Client client { "http://127.0.0.1:9/api/" };
    SceneComponent view { processor, client, headlessStage() };

    SceneKeys()
    {
        view.setSize (1266, 786);
        view.setVisible (true);
    }

    float plain (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }
};

TEST_F (SceneKeys, EveryKeyOfTheTableActsOnTheViewWhateverHasTheFocusAndMovesNoParameter)
{
    const Mode modes[] = { Mode::Prompt, Mode::Sculpt, Mode::Favorites };
    int controlsTried = 0;
    std::set<std::string> kindsTried;
    for (const auto mode : modes)
    {
        view.setMode (mode);
        for (auto* control : oneOfEachKind (view))
        {
            const bool textField = dynamic_cast<juce::TextEditor*> (control) != nullptr;
            ++controlsTried;
            kindsTried.insert (typeid (*control).name());
            for (const auto& binding : gui::keyBindings())
            {
                const auto& key = binding.key;
                const bool modified = key.getModifiers().isCommandDown() || key.getModifiers().isCtrlDown();
                if (textField && ! modified)
                    continue; // plain keys type into a text field; its shortcuts are the modified ones
                SCOPED_TRACE (juce::String (typeid (*control).name()) + " '" + control->getTitle() + "' in mode "
                              + juce::String ((int) mode) + ", key " + key.getTextDescription());
                view.setMode (mode);
                view.getSettingsOverlay().setVisible (false);
                ASSERT_TRUE (isShowingIn (*control, view));
                const auto before = parameterValues (processor);

                auto* user = deliver (view, *control, key);

                // A/B's key turns A/B on and nothing else.
                auto expected = before;
                auto* ab = processor.parameters.getParameter ("abCompare");
                if (binding.action == gui::KeyAction::CompareUnprocessed)
                    expected[(size_t) ab->getParameterIndex()] = 1.0f;
                EXPECT_EQ (parameterValues (processor), expected) << "a key of the table moved a parameter";
                ab->setValueNotifyingHost (0.0f);
                // The orb strip steps through the samples itself, as the table's arrows do.
                const bool stripArrow = dynamic_cast<gui::SampleOrbStrip*> (control) != nullptr
                                        && (binding.action == gui::KeyAction::PreviousSample || binding.action == gui::KeyAction::NextSample);
                if (! stripArrow)
                {
                    EXPECT_NE (user, control) << "the control kept a key of the table";
                }
                if (auto* knob = dynamic_cast<gui::InteractiveKnob*> (control))
                {
                    EXPECT_FALSE (knob->isTyping());
                }
                switch (binding.action)
                {
                    case gui::KeyAction::ShowPrompt: EXPECT_EQ (view.getMode(), Mode::Prompt); break;
                    case gui::KeyAction::ShowSculpt: EXPECT_EQ (view.getMode(), Mode::Sculpt); break;
                    case gui::KeyAction::ShowFavorites: EXPECT_EQ (view.getMode(), Mode::Favorites); break;
                    case gui::KeyAction::ToggleSettings: EXPECT_TRUE (view.getSettingsOverlay().isVisible()); break;
                    case gui::KeyAction::Generate:
                    case gui::KeyAction::PreviousSample:
                    case gui::KeyAction::NextSample:
                        if (mode == Mode::Prompt && ! stripArrow)
                        {
                            EXPECT_EQ (user, &view);
                        }
                        break;
                    case gui::KeyAction::AuditionSelected:
                    case gui::KeyAction::ToggleFavorite:
                    case gui::KeyAction::DownloadSelected:
                        if (mode != Mode::Favorites)
                        {
                            EXPECT_EQ (user, &view);
                        }
                        break;
                    case gui::KeyAction::CloseOverlay:
                    case gui::KeyAction::CompareUnprocessed: break;
                }
            }
        }
    }
    // Knobs, sliders, readouts, switches, tags, the orb strip, text fields, mode buttons...
    EXPECT_GE (kindsTried.size(), 10u);
    EXPECT_GE (controlsTried, 12);

    // Escape closes the settings card from whatever had the focus before it opened.
    view.setMode (Mode::Sculpt);
    auto& knob = view.getSculptDock().getSubBassCard().getKnob (0);
    view.getSettingsOverlay().show();
    EXPECT_EQ (deliver (view, knob, juce::KeyPress (juce::KeyPress::escapeKey)), &view);
    EXPECT_FALSE (view.getSettingsOverlay().isVisible());
}

TEST_F (SceneKeys, AKnobTakesDigitsOnlyWhileItsEntryIsOpen)
{
    view.setMode (Mode::Sculpt);
    auto& card = view.getSculptDock().getSubBassCard();
    auto& sub = card.getKnob (0);
    auto& tune = card.getKnob (1);

    // Drag SUB, then 1: the view shows PROMPT, SUB keeps its dragged value.
    const auto centre = sub.getLocalBounds().getCentre().toFloat();
    const auto up = centre.translated (0.0f, -40.0f);
    sub.mouseDown (mouseAt (sub, centre, centre));
    sub.mouseDrag (mouseAt (sub, up, centre));
    sub.mouseUp (mouseAt (sub, up, centre));
    const float dragged = plain ("subBassMix");
    EXPECT_EQ (deliver (view, sub, juce::KeyPress ('1', {}, '1')), &view);
    EXPECT_EQ (view.getMode(), Mode::Prompt);
    EXPECT_FALSE (sub.isTyping());
    EXPECT_EQ (plain ("subBassMix"), dragged);

    // Double-click TUNE, 50, Return: TUNE is 50 %; then 1 and Return change nothing more.
    view.setMode (Mode::Sculpt);
    const auto middle = tune.getLocalBounds().getCentre().toFloat();
    tune.mouseDoubleClick (mouseAt (tune, middle, middle, 2));
    ASSERT_TRUE (tune.isTyping());
    typeChars (view, tune, "50");
    EXPECT_EQ (tune.valueTextForDisplay(), "50|");
    EXPECT_EQ (deliver (view, tune, juce::KeyPress (juce::KeyPress::returnKey)), &tune);
    const float typed = plain ("subBassTune");
    EXPECT_FALSE (tune.isTyping());
    EXPECT_EQ (deliver (view, tune, juce::KeyPress ('1', {}, '1')), &view);
    EXPECT_EQ (view.getMode(), Mode::Prompt);
    deliver (view, view, juce::KeyPress (juce::KeyPress::returnKey)); // the hidden knob gave the focus to the view
    EXPECT_EQ (plain ("subBassTune"), typed);

    // Return on the focused knob opens its entry; Escape closes it without committing.
    view.setMode (Mode::Sculpt);
    EXPECT_EQ (deliver (view, tune, juce::KeyPress (juce::KeyPress::returnKey)), &tune);
    ASSERT_TRUE (tune.isTyping());
    typeChars (view, tune, "9");
    EXPECT_EQ (deliver (view, tune, juce::KeyPress (juce::KeyPress::escapeKey)), &tune);
    EXPECT_FALSE (tune.isTyping());
    EXPECT_EQ (plain ("subBassTune"), typed);
    EXPECT_EQ (view.getMode(), Mode::Sculpt);

    // A modifier shortcut while typing closes the entry unchanged and acts.
    deliver (view, tune, juce::KeyPress (juce::KeyPress::returnKey));
    typeChars (view, tune, "7");
    EXPECT_EQ (deliver (view, tune, juce::KeyPress ('3', juce::ModifierKeys::commandModifier, 0)), &view);
    EXPECT_EQ (view.getMode(), Mode::Favorites);
    EXPECT_FALSE (tune.isTyping());
    EXPECT_EQ (plain ("subBassTune"), typed);
}

TEST_F (SceneKeys, TextFieldsTypePlainKeysAndHandTheTablesShortcutsToTheView)
{
    std::vector<juce::TextEditor*> fields;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c) {
        if (auto* field = dynamic_cast<juce::TextEditor*> (&c))
            fields.push_back (field);
        for (auto* child : c.getChildren())
            walk (*child);
    };
    walk (view);
    ASSERT_GE (fields.size(), 3u); // the favourites search, the rename field, the settings' prefix
    for (auto* field : fields)
    {
        SCOPED_TRACE (field->getName() + " / " + field->getComponentID());
        EXPECT_TRUE (view.hearsShortcutsFrom (*field));
        view.setMode (Mode::Favorites);
        const auto text = field->getText();
        EXPECT_EQ (deliver (view, *field, juce::KeyPress ('1', juce::ModifierKeys::commandModifier, 0)), &view);
        EXPECT_EQ (view.getMode(), Mode::Prompt);
        EXPECT_EQ (field->getText(), text);
        EXPECT_FALSE (view.modifierShortcut (juce::KeyPress ('1', {}, '1'))) << "a plain digit is typed, not a shortcut";
    }
}
