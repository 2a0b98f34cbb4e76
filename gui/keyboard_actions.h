#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

namespace gui
{
// Every key the main view answers, bound in one table; tooltips reuse the descriptions. An action
// may have several keys; the first one is the one a tooltip names.
enum class KeyAction
{
    Generate,
    PreviousSample,
    NextSample,
    CloseOverlay,
    ShowPrompt,
    ShowSculpt,
    ShowFavorites,
    ToggleSettings,
    AuditionSelected,
    ToggleFavorite,
    DownloadSelected,
    CompareUnprocessed
};

struct KeyBinding
{
    KeyAction action;
    juce::KeyPress key;
    const char* description;
};

const std::vector<KeyBinding>& keyBindings();
std::optional<KeyAction> findKeyAction (const juce::KeyPress& key);
// "Settings (Ctrl+,)": a description with its key, for tooltips.
juce::String describeKeyAction (KeyAction action);
} // namespace gui
