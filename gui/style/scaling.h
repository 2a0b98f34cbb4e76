#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The interface scale. It belongs to an editor, not to the process: two plug-in windows of
// different sizes in one host each keep their own. The editor (or its main view) stores the
// scale on itself; every component below finds it by walking up its parents.
namespace UI::Scaling
{
inline constexpr int kReferenceWidth = 844;
inline constexpr int kReferenceHeight = 524;
inline constexpr float kMinimumScale = 0.5f;

// max(0.5, min(width / 844, height / 524)).
float computeScale (int width, int height) noexcept;

// Stores the scale on a component (the root of one editor's interface).
void setScale (juce::Component& root, float scale);

// The scale stored on the component or its nearest ancestor; 1.0 when none has one.
float getScale (const juce::Component* component) noexcept;

// The nearest ancestor (or the component itself) that holds a scale: one editor's interface
// root. Overlays that must cover the whole editor attach there. Null when none holds one.
juce::Component* findScaleRoot (juce::Component* component) noexcept;

// The shared setter rule for components that keep their own scale: raise to the minimum,
// report whether it differs from the stored value (and store it when it does).
bool updateStoredScale (float& stored, float requested) noexcept;
} // namespace UI::Scaling
