#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <set>

namespace gui
{
class BodySlider;
class PromptTags;

// The prompt's attribute choices as the state tree keeps them.
struct PromptAttributes
{
    double body = 0.5;
    std::set<int> dynamics { 1 };
    std::set<int> texture { 2 };
    int decay = 0; // -1: none

    // Clamps the body, drops indices outside their lists, and clears an out-of-range decay.
    void sanitise();
    bool operator== (const PromptAttributes& other) const;
};

namespace PromptState
{
// Reads "queryBody", "queryDynamics", "queryTexture" and "queryDecay"; absent properties keep
// their defaults, an empty text means nothing selected.
PromptAttributes read (const juce::ValueTree& state);

// Writes the four attribute properties (and empty "queryAttack"/"queryMaterial") as one undo step.
void write (juce::ValueTree& state, juce::UndoManager* undoManager, const PromptAttributes& attributes);

// Writes "selectedGenreIndex", clamped to the genre table, as one undo step.
void writeGenreIndex (juce::ValueTree& state, juce::UndoManager* undoManager, int index);
} // namespace PromptState

// Keeps the BODY slider and the DYNAMICS, TEXTURE and DECAY groups in step with the plug-in's
// state tree in both directions: a user's change is written at once (one undo step), and a
// change of the tree (undo, a restored project, a generation's query) is shown by the controls.
class PromptStateBinding : private juce::ValueTree::Listener
{
public:
    PromptStateBinding (juce::ValueTree state, juce::UndoManager* undoManager, BodySlider& body, PromptTags& dynamics,
                        PromptTags& texture, PromptTags& decay);
    ~PromptStateBinding() override;

    PromptAttributes readControls() const;
    void setControls (PromptAttributes attributes);

    // Called after a user's change has been written.
    std::function<void (const PromptAttributes&)> onAttributesChanged;

private:
    void controlsChanged();
    void restoreFromState();
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    juce::ValueTree state;
    juce::UndoManager* undoManager;
    BodySlider& body;
    PromptTags &dynamics, &texture, &decay;
    bool suppressStateEcho = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PromptStateBinding)
};
} // namespace gui
