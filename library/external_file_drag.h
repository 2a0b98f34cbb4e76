#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui
{
// Starts an external drag of files into the host; replaceable for tests without a display.
using ExternalFileDrag = std::function<bool (const juce::StringArray& files)>;
void setExternalFileDragForTests (ExternalFileDrag drag);
// Hands files to the host as an external drag (or to the test replacement); source is the
// component the press began on, which JUCE needs on Linux.
bool startExternalFileDrag (const juce::StringArray& files, juce::Component* source);
} // namespace gui
