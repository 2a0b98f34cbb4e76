/*
 * Converts the prompt's attribute choices to and from text properties of the plug-in's state tree,
 * and keeps the BODY slider and three tag groups in step with that tree. Reading and writing both
 * pass through PromptAttributes::sanitise, so out-of-range values reach neither the controls nor
 * the tree. PromptStateBinding uses one flag, suppressStateEcho, for both directions. A control
 * change writes the tree with the flag set, so the property callbacks it causes are ignored. A
 * tree change refreshes the controls with the flag set, so their change callbacks do not write
 * back.
 */
#include "gui/prompt/prompt_state.h"

#include "gui/prompt/body_slider.h"
#include "gui/prompt/prompt_tags.h"
#include "library/query_vocabulary.h"

namespace gui
{
namespace
{
const juce::Identifier kQueryBody ("queryBody"), kQueryDynamics ("queryDynamics"), kQueryTexture ("queryTexture"),
    kQueryDecay ("queryDecay"), kQueryAttack ("queryAttack"), kQueryMaterial ("queryMaterial"),
    kSelectedGenreIndex ("selectedGenreIndex");

// Keeps only indices in [0, count); a count of zero yields an empty set. For example, {-1, 2, 5}
// with count 4 gives {2}.
std::set<int> keepInside (const std::set<int>& indices, size_t count)
{
    std::set<int> result;
    for (int i : indices)
        if (i >= 0 && i < (int) count)
            result.insert (i);
    return result;
}
} // namespace

void PromptAttributes::sanitise()
{
    body = juce::jlimit (0.0, 1.0, body);
    dynamics = keepInside (dynamics, QueryOptions::dynamics().size());
    texture = keepInside (texture, QueryOptions::texture().size());
    // Decay is a single choice, so an index outside the decay list becomes -1 (none) rather than
    // being dropped as the sets are.
    if (decay < 0 || decay >= (int) QueryOptions::decay().size())
        decay = -1;
}

bool PromptAttributes::operator== (const PromptAttributes& other) const
{
    // Body is compared with a tolerance, so tiny floating-point differences do not make two
    // attribute sets unequal.
    return juce::approximatelyEqual (body, other.body) && dynamics == other.dynamics && texture == other.texture
           && decay == other.decay;
}

namespace PromptState
{
PromptAttributes read (const juce::ValueTree& state)
{
    PromptAttributes attributes;
    // An absent property leaves the default body of 0.5; a present one is read as a double and
    // clamped into [0, 1].
    if (state.hasProperty (kQueryBody))
        attributes.body = juce::jlimit (0.0, 1.0, static_cast<double> (state.getProperty (kQueryBody)));
    if (state.hasProperty (kQueryDecay))
    {
        const auto indices = QueryOptions::textToIndices (state.getProperty (kQueryDecay).toString(), QueryOptions::decay());
        // Decay is stored as text like the sets; only the smallest index the text names is kept,
        // because a std::set begins at its lowest element. Text naming nothing gives -1.
        attributes.decay = indices.empty() ? -1 : *indices.begin();
    }
    if (state.hasProperty (kQueryDynamics))
        attributes.dynamics = QueryOptions::textToIndices (state.getProperty (kQueryDynamics).toString(), QueryOptions::dynamics());
    if (state.hasProperty (kQueryTexture))
        attributes.texture = QueryOptions::textToIndices (state.getProperty (kQueryTexture).toString(), QueryOptions::texture());
    // The sets parsed from text are not range-checked above, so sanitise bounds them here.
    attributes.sanitise();
    return attributes;
}

void write (juce::ValueTree& state, juce::UndoManager* undoManager, const PromptAttributes& input)
{
    // Sanitises a copy, so the caller's value stays as passed.
    auto attributes = input;
    attributes.sanitise();
    // Opening a transaction before the six setProperty calls groups them into one undo step. With
    // a null undo manager the properties are set without undo.
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();
    // A decay of -1 is written as an empty set, giving empty text, which read turns back into -1.
    const std::set<int> decaySet = attributes.decay >= 0 ? std::set<int> { attributes.decay } : std::set<int> {};
    state.setProperty (kQueryBody, attributes.body, undoManager);
    state.setProperty (kQueryDecay, QueryOptions::indicesToText (decaySet, QueryOptions::decay()), undoManager);
    state.setProperty (kQueryDynamics, QueryOptions::indicesToText (attributes.dynamics, QueryOptions::dynamics()), undoManager);
    state.setProperty (kQueryTexture, QueryOptions::indicesToText (attributes.texture, QueryOptions::texture()), undoManager);
    // Every write also clears attack and material to empty strings.
    state.setProperty (kQueryAttack, juce::String(), undoManager);
    state.setProperty (kQueryMaterial, juce::String(), undoManager);
}

void writeGenreIndex (juce::ValueTree& state, juce::UndoManager* undoManager, int index)
{
    const int count = (int) GenreOptions::genres().size();
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();
    // Clamps into the genre table. For example, with 12 genres an index of 15 stores 11; an empty
    // table always stores 0.
    state.setProperty (kSelectedGenreIndex, count > 0 ? juce::jlimit (0, count - 1, index) : 0, undoManager);
}
} // namespace PromptState

PromptStateBinding::PromptStateBinding (juce::ValueTree s, juce::UndoManager* um, BodySlider& b, PromptTags& dyn,
                                        PromptTags& tex, PromptTags& dec)
    : state (std::move (s)), undoManager (um), body (b), dynamics (dyn), texture (tex), decay (dec)
{
    // The controls take the tree's values before any callback or the listener is attached.
    restoreFromState();
    body.onValueChange = [this] (double) { controlsChanged(); };
    for (auto* tags : { &dynamics, &texture, &decay })
        tags->onSelectionChanged = [this] { controlsChanged(); };
    state.addListener (this);
}

PromptStateBinding::~PromptStateBinding()
{
    // The lambdas capture this, so they are cleared here; a control that outlives the binding then
    // cannot call into it.
    state.removeListener (this);
    body.onValueChange = nullptr;
    for (auto* tags : { &dynamics, &texture, &decay })
        tags->onSelectionChanged = nullptr;
}

PromptAttributes PromptStateBinding::readControls() const
{
    PromptAttributes attributes;
    attributes.body = body.getValue();
    attributes.dynamics = dynamics.getSelectedIndices();
    attributes.texture = texture.getSelectedIndices();
    attributes.decay = decay.getSelectedIndex();
    // Sanitising here also drops a decay index the group reports outside the decay list.
    attributes.sanitise();
    return attributes;
}

void PromptStateBinding::setControls (PromptAttributes attributes)
{
    attributes.sanitise();
    body.setValue (attributes.body);
    dynamics.setSelectedIndices (attributes.dynamics);
    texture.setSelectedIndices (attributes.texture);
    decay.setSelectedIndex (attributes.decay);
}

void PromptStateBinding::controlsChanged()
{
    // Set while the controls are being filled from the tree, so those changes are not written
    // back.
    if (suppressStateEcho)
        return;
    const auto attributes = readControls();
    {
        // The flag is raised only around the write, so valueTreePropertyChanged ignores the
        // property changes it causes. It is lowered again before onAttributesChanged runs.
        const juce::ScopedValueSetter<bool> quiet (suppressStateEcho, true);
        PromptState::write (state, undoManager, attributes);
    }
    if (onAttributesChanged)
        onAttributesChanged (attributes);
}

void PromptStateBinding::restoreFromState()
{
    // While the flag is set, any change callback the controls fire returns at once from
    // controlsChanged.
    const juce::ScopedValueSetter<bool> quiet (suppressStateEcho, true);
    setControls (PromptState::read (state));
}

void PromptStateBinding::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A ValueTree listener also hears property changes of child trees; only the bound tree itself
    // is acted on.
    if (suppressStateEcho || tree != state)
        return;
    // Only the four attribute properties refresh the controls; attack, material and the genre
    // index do not.
    if (property == kQueryBody || property == kQueryDynamics || property == kQueryTexture || property == kQueryDecay)
        restoreFromState();
}
} // namespace gui
