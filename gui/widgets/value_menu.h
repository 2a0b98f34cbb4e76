#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui
{
// The right-click menu every value control shares: "Reset to default" and, where the value can
// be typed, "Type a value". Drawn inside the editor like the other small menus.
struct ValueMenuActions
{
    std::function<void()> reset;     // empty: the item is shown disabled
    std::function<void()> typeValue; // empty: no item
};

void showValueMenu (juce::Component& control, ValueMenuActions actions);
} // namespace gui
