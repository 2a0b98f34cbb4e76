#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ui_test
{
// Where GUI tests leave their PNG snapshots for a person to look at.
juce::File snapshotDirectory();

// Writes an image as PNG into the snapshot folder; returns false when it cannot.
bool saveSnapshot (const juce::Image& image, const juce::String& name);

// Snapshot of a component at its own size, drawn onto an opaque editor-coloured ground.
juce::Image snapshotOnBackground (juce::Component& component, float pixelScale = 1.0f);

// Pixels of an area whose colour is close to a given one (alpha ignored).
int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24);

// Any pixel in the area differs noticeably from the background colour.
bool hasInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background, int tolerance = 30);

// The accessibility handler a screen reader would get (no window is needed), for components
// whose handler is their own.
template <typename ComponentType>
std::unique_ptr<juce::AccessibilityHandler> accessibility (ComponentType& component)
{
    return component.createAccessibilityHandler();
}

// Runs the message loop until the condition holds or the deadline passes.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

// Sends a mouse click (down and up) at a point in a component's coordinates.
void click (juce::Component& component, juce::Point<float> position);

// Sends a mouse move to a point in a component's coordinates.
void hover (juce::Component& component, juce::Point<float> position);
} // namespace ui_test
