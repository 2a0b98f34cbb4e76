/*
 * Keeps one interface scale per editor as a component property. It is set on the editor's root and
 * read by walking up a component's parents.
 */
#include "gui/style/scaling.h"

#include <cmath>

namespace UI::Scaling
{
namespace
{
const juce::Identifier kScaleProperty { "thumpforgeInterfaceScale" };
}

float computeScale (int width, int height) noexcept
{
    const float sx = (float) width / (float) kReferenceWidth;
    const float sy = (float) height / (float) kReferenceHeight;
    // The tighter axis decides, with a floor of 0.5. At 1688×786, sx = 2 and sy = 1.5, which gives
    // 1.5. At 300×200 the raw value of about 0.36 is raised to 0.5.
    return juce::jmax (kMinimumScale, juce::jmin (sx, sy));
}

void setScale (juce::Component& root, float scale)
{
    // The floor is also applied when storing, so a stored scale is never below 0.5.
    root.getProperties().set (kScaleProperty, (double) juce::jmax (kMinimumScale, scale));
}

float getScale (const juce::Component* component) noexcept
{
    // The nearest component holding the property wins, so a nested root overrides an outer one.
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (const auto* value = c->getProperties().getVarPointer (kScaleProperty))
            return (float) static_cast<double> (*value);
    return 1.0f;
}

juce::Component* findScaleRoot (juce::Component* component) noexcept
{
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (c->getProperties().contains (kScaleProperty))
            return c;
    return nullptr;
}

bool updateStoredScale (float& stored, float requested) noexcept
{
    // The floor is applied before comparing, so any request under 0.5 matches a stored 0.5 and
    // changes nothing.
    const float next = juce::jmax (kMinimumScale, requested);
    // Changes under a thousandth are layout noise from window resizes, not a new scale.
    if (std::abs (next - stored) < 0.001f)
        return false;
    stored = next;
    return true;
}
} // namespace UI::Scaling
