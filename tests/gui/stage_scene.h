/*
 * Builds a fixed five-sphere stage for renderer tests: a waveform state with all five slots
 * filled, and a Scene holding per-sphere shapes, times, alphas and a prompt-view layout that it
 * hands to the renderer in one call. renderScene renders a Scene and then reads the pixels back.
 */
#pragma once

#include "gui/center_stage_3d/renderer.h"

namespace stage_test
{
using namespace gui::center_stage_3d;

inline ShapeParameters defaultShape() { return defaultStageShape(); }

// Five kicks on the stage, one per slot.
inline gui::VisibleWaveformState fiveSamples (int selected = 0)
{
    gui::VisibleWaveformState state;
    state.targetDir = "/tmp/generation";
    state.sampleCount = 5;
    state.selectedIndex = selected;
    for (int i = 0; i < 5; ++i)
        state.slots[size_t (i)] = { i, true };
    return state;
}

struct Scene
{
    std::array<ShapeParameters, 5> shapes;
    std::array<float, 5> times { { 0, 0, 0, 0, 0 } };
    LookParameters look;
    std::array<SphereInstance, 5> instances;
    std::array<float, 5> alphas { { 1, 1, 1, 1, 1 } };
    int selected = 0;

    Scene()
    {
        shapes.fill (defaultShape());
        // Slots 0 to 4 are laid out in order in the prompt view, so instance i belongs to shape i.
        instances = resolveLayoutInstances (SphereViewLayout::PromptView, { { 0, 1, 2, 3, 4 } }, 0);
    }

    bool render (BgfxRenderer& r) const
    {
        return r.renderFrame (shapes, times, look, 0, instances, 0.0f, 0.0f, alphas, selected);
    }
};

// Renders twice (the first read-back arrives one frame late) and reads the image.
inline juce::Image renderScene (BgfxRenderer& r, const Scene& scene)
{
    juce::Image image;
    for (int i = 0; i < 2; ++i)
        if (! scene.render (r))
            return {};
    r.readbackToImage (image);
    return image;
}
} // namespace stage_test
