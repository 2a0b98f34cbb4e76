/*
 * Checks how prompt attributes travel to and from a `Parameters` value tree. `PromptState::write`
 * stores names under fixed property keys in one undoable step, and `read` parses them back with
 * range checks. `PromptStateBinding` keeps four controls and the tree in step both ways, and it
 * notifies only on user changes.
 */
#include "gui/prompt/body_slider.h"
#include "gui/prompt/prompt_state.h"
#include "gui/prompt/prompt_tags.h"
#include "library/query_vocabulary.h"

#include <gtest/gtest.h>

namespace
{
using gui::PromptAttributes;

TEST (PromptState, WritesThePropertiesTheFlowReads)
{
    juce::ValueTree state ("Parameters");
    juce::UndoManager undo;
    PromptAttributes attributes;
    attributes.body = 0.62;
    // Index 0 is Explosive and 3 is Rigid. The set iterates in ascending order, so the names come
    // out in vocabulary order.
    attributes.dynamics = { 3, 0 };
    attributes.texture = {};
    attributes.decay = 2;
    gui::PromptState::write (state, &undo, attributes);

    EXPECT_DOUBLE_EQ ((double) state.getProperty ("queryBody"), 0.62);
    EXPECT_EQ (state.getProperty ("queryDynamics").toString(), "Explosive,Rigid"); // list order
    EXPECT_EQ (state.getProperty ("queryTexture").toString(), "");
    EXPECT_EQ (state.getProperty ("queryDecay").toString(), "Long");
    // Attack and material properties are written too, though these attributes set neither.
    EXPECT_TRUE (state.hasProperty ("queryAttack"));
    EXPECT_TRUE (state.hasProperty ("queryMaterial"));
    EXPECT_EQ (gui::PromptState::read (state), attributes);

    // One write is one undo step.
    undo.undo();
    EXPECT_FALSE (state.hasProperty ("queryBody"));

    // 42 is past the last genre, so it is stored as the last valid index.
    gui::PromptState::writeGenreIndex (state, &undo, 42);
    EXPECT_EQ ((int) state.getProperty ("selectedGenreIndex"), (int) GenreOptions::genres().size() - 1);
}

TEST (PromptState, ReadingKeepsDefaultsAndSanitises)
{
    juce::ValueTree state ("Parameters");
    // An empty tree reads as default attributes.
    EXPECT_EQ (gui::PromptState::read (state), PromptAttributes {});

    // Body 1.7 clamps to 1.0 and an unknown decay reads as −1. In the dynamics list, space around
    // names is ignored, unknown names are dropped, and written order does not matter.
    state.setProperty ("queryBody", 1.7, nullptr);
    state.setProperty ("queryDecay", "Forever", nullptr);
    state.setProperty ("queryDynamics", "Rigid, Explosive,Nope", nullptr);
    state.setProperty ("queryTexture", "", nullptr);
    const auto read = gui::PromptState::read (state);
    EXPECT_DOUBLE_EQ (read.body, 1.0);
    EXPECT_EQ (read.decay, -1);
    EXPECT_EQ (read.dynamics, (std::set<int> { 0, 3 }));
    EXPECT_TRUE (read.texture.empty());
}

struct BindingFixture : ::testing::Test
{
    juce::ValueTree state { "Parameters" };
    juce::UndoManager undo;
    gui::BodySlider body;
    gui::PromptTags dynamics { "DYNAMICS", QueryOptions::dynamics(), true, gui::PromptTags::WidthMode::Wrap };
    gui::PromptTags texture { "TEXTURE", QueryOptions::texture(), true, gui::PromptTags::WidthMode::Wrap };
    gui::PromptTags decay { "DECAY", QueryOptions::decay(), false, gui::PromptTags::WidthMode::Wrap };
};

TEST_F (BindingFixture, UserChoicesAreWrittenAndTreeChangesShown)
{
    state.setProperty ("queryDynamics", "Bouncy", nullptr);
    state.setProperty ("queryBody", 0.3, nullptr);
    // Constructing the binding loads the tree into the controls. Bouncy is dynamics index 2.
    gui::PromptStateBinding binding (state, &undo, body, dynamics, texture, decay);
    EXPECT_EQ (dynamics.getSelectedIndices(), std::set<int> { 2 });
    EXPECT_DOUBLE_EQ (body.getValue(), 0.3);
    EXPECT_EQ (texture.getSelectedIndices(), std::set<int> { 2 }); // default where the tree says nothing

    int notified = 0;
    binding.onAttributesChanged = [&] (const PromptAttributes&) { ++notified; };
    dynamics.clickOption (3);
    EXPECT_EQ (state.getProperty ("queryDynamics").toString(), "Bouncy,Rigid");
    decay.clickOption (0); // the selected decay: cleared
    EXPECT_EQ (state.getProperty ("queryDecay").toString(), "");
    body.getSlider().setValue (0.8, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ ((double) state.getProperty ("queryBody"), 0.8);
    // Three user changes produce three notifications and three tree writes.
    EXPECT_EQ (notified, 3);

    // Undo (or a restored project) changes the tree: the controls follow, with no write back.
    undo.undo();
    EXPECT_DOUBLE_EQ (body.getValue(), 0.3);
    state.setProperty ("queryTexture", "Clean,Rough", nullptr);
    EXPECT_EQ (texture.getSelectedIndices(), (std::set<int> { 0, 3 }));
    // Tree-driven changes update the controls without raising `onAttributesChanged`.
    EXPECT_EQ (notified, 3);
}
} // namespace
