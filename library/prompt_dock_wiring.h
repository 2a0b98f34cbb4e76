#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
// Hands files to the host as an external drag (or to the test replacement); source is the
// component the press began on, which JUCE needs on Linux.
bool startExternalFileDrag (const juce::StringArray& files, juce::Component* source);
} // namespace gui
