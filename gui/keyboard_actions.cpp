/*
 * A static table pairs each key press with an action and a human label, and both lookups scan it
 * in order. findKeyAction returns the first binding whose key matches the press, so the earlier
 * entry wins for a repeated key. describeKeyAction uses the first binding listed for an action, so
 * the three view actions are described by their plain digit rather than the command-modified one.
 */
#include "gui/keyboard_actions.h"

namespace gui
{
const std::vector<KeyBinding>& keyBindings()
{
    // Built once on first call and kept for the process; entry order decides which binding each
    // lookup finds first.
    static const std::vector<KeyBinding> table {
        { KeyAction::Generate, juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::commandModifier, 0), "Generate new kicks" },
        { KeyAction::PreviousSample, juce::KeyPress (juce::KeyPress::leftKey), "Previous sample" },
        { KeyAction::NextSample, juce::KeyPress (juce::KeyPress::rightKey), "Next sample" },
        { KeyAction::CloseOverlay, juce::KeyPress (juce::KeyPress::escapeKey), "Close" },
        { KeyAction::ShowPrompt, juce::KeyPress ('1'), "Prompt" },
        { KeyAction::ShowSculpt, juce::KeyPress ('2'), "Sculpt" },
        { KeyAction::ShowFavorites, juce::KeyPress ('3'), "Favorites" },
        { KeyAction::ShowPrompt, juce::KeyPress ('1', juce::ModifierKeys::commandModifier, 0), "Prompt" },
        { KeyAction::ShowSculpt, juce::KeyPress ('2', juce::ModifierKeys::commandModifier, 0), "Sculpt" },
        { KeyAction::ShowFavorites, juce::KeyPress ('3', juce::ModifierKeys::commandModifier, 0), "Favorites" },
        { KeyAction::ToggleSettings, juce::KeyPress (',', juce::ModifierKeys::commandModifier, 0), "Settings" },
        { KeyAction::AuditionSelected, juce::KeyPress (juce::KeyPress::spaceKey), "Play the selected kick" },
        { KeyAction::ToggleFavorite, juce::KeyPress ('f'), "Favorite" },
        { KeyAction::DownloadSelected, juce::KeyPress ('d'), "Download the processed kick" },
        { KeyAction::CompareUnprocessed, juce::KeyPress ('b'), "A/B: hear the unprocessed kick at the same level" },
    };
    return table;
}

std::optional<KeyAction> findKeyAction (const juce::KeyPress& key)
{
    // Plain and command-modified digits are separate entries for the same action; a press with no
    // entry yields nullopt.
    for (const auto& binding : keyBindings())
        if (binding.key == key)
            return binding.action;
    return std::nullopt;
}

juce::String describeKeyAction (KeyAction action)
{
    // Produces the description followed by the key's text in parentheses, for example "Next
    // sample" with the right-arrow key; an action with no binding gives an empty string.
    for (const auto& binding : keyBindings())
        if (binding.action == action)
            return juce::String (binding.description) + " (" + binding.key.getTextDescriptionWithIcons() + ")";
    return {};
}
} // namespace gui
