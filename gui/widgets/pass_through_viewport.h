#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gui
{
// A viewport whose empty space lets clicks through to whatever lies behind it (the stage
// behind a dock); its scroll bars and the children of its content still take them.
class PassThroughViewport : public juce::Viewport
{
public:
    PassThroughViewport() = default;

    bool hitTest (int x, int y) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PassThroughViewport)
};
} // namespace gui
