#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class ThumpforgeProcessor;
class Client;

namespace gui
{
class MainView;

// Puts the prompt dock with its visible controls into the main view and connects the two:
// the dock's published samples reach the stage, the stage's clicks and settles reach the dock.
void installPromptDock (MainView& view, ThumpforgeProcessor& processor, Client& client);

// Starts an external drag of files into the host; replaceable for tests without a display.
using ExternalFileDrag = std::function<bool (const juce::StringArray& files)>;
void setExternalFileDragForTests (ExternalFileDrag drag);
} // namespace gui
