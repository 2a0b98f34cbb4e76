/*
 * Tests the 3D stage control panel against a renderer that has no worker and only a CPU device. It
 * checks how slider values are formatted, and how the Deform and Material modes swap which rows
 * are visible and lay them out in a scrolling viewport. It also checks how typed text is clamped
 * and rounded before it reaches the renderer's shape and look records, and that building the panel
 * leaves the renderer's state untouched. The helpers below count visible rows and find the
 * editable text box of a slider.
 */
#include "gui/center_stage_3d/control_panel.h"
#include "gui/center_stage_3d/renderer.h"

#include <gtest/gtest.h>

using gui::center_stage_3d::ControlPanel;
using gui::center_stage_3d::Renderer;
using gui::center_stage_3d::ShapeParameters;

namespace
{
// Offers only the CPU device factory and sets startWorker to false, so each test drives the
// renderer directly; every call makes a fresh renderer.
std::unique_ptr<Renderer> headlessRenderer()
{
    Renderer::Options options;
    options.candidates = { { "CPU", gui::center_stage_3d::gfx::createCpuDevice } };
    options.startWorker = false;
    return std::make_unique<Renderer> (options);
}

// Counts the rows whose slider is visible, and on each row also checks that the label's visibility
// matches the slider's, so no row is ever half shown.
int visibleRows (ControlPanel& panel)
{
    int n = 0;
    for (auto& entry : panel.getSliders())
    {
        EXPECT_EQ (entry->label->isVisible(), entry->slider->isVisible());
        n += entry->slider->isVisible() ? 1 : 0;
    }
    return n;
}

// What the user sees in a slider's text box.
juce::String shownText (juce::Slider& slider) { return slider.getTextFromValue (slider.getValue()); }

// Returns the slider's first Label child, which is where its value text box is found; returns
// nullptr when the slider has no label child.
juce::Label* textBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}
} // namespace

TEST (ControlPanel, WholeNumberSlidersShowNoDecimals)
{
    struct Case
    {
        double value;
        int decimals;
        const char* text;
    };
    // Rounding follows the decimals: 7.6 with 0 decimals gives "8", and 0.5 with 2 gives "0.50";
    // values that round to zero, such as -0.004 at 2 decimals or -0.4 at 0, show no minus sign.
    const Case cases[] = { { 8.0, 0, "8" }, { 7.6, 0, "8" }, { -56.0, 0, "-56" }, { 3.8, 1, "3.8" },
                           { 0.5, 2, "0.50" }, { 1.03, 2, "1.03" }, { -0.004, 2, "0.00" }, { -0.4, 0, "0" } };
    for (const auto& c : cases)
        EXPECT_EQ (ControlPanel::formatSliderValue (c.value, c.decimals), juce::String (c.text)) << c.value;

    auto renderer = headlessRenderer();
    ControlPanel panel (*renderer);
    // Default values as the panel shows them: whole-number sliders show no decimals, while Wave,
    // Viscosity and Edge Glow show two.
    const std::pair<const char*, const char*> shown[] = { { "Diameter", "8" },    { "Density", "16" }, { "Light Az", "-56" },
                                                          { "Light El", "65" },   { "Light Dist", "3.8" },
                                                          { "Wave", "0.01" },     { "Viscosity", "2.90" }, { "Edge Glow", "1.60" } };
    for (const auto& [label, text] : shown)
    {
        auto* slider = panel.findSlider (label);
        ASSERT_NE (slider, nullptr) << label;
        EXPECT_EQ (shownText (*slider), juce::String (text)) << label;
    }
}

TEST (ControlPanel, MaterialModeSwapsTheRowsAndScrollsWhenTheyDoNotFit)
{
    auto renderer = headlessRenderer();
    ControlPanel panel (*renderer);
    // At 360 px high the 21 material rows are expected not to fit, so the viewport has to scroll.
    panel.setSize (300, 360);

    // Eleven deformation values and the whole look record (21 values).
    EXPECT_EQ (panel.getSliders().size(), 32u);
    EXPECT_EQ (visibleRows (panel), 11);

    // Calls the button's handler directly, the same path a mouse click takes.
    panel.getMaterialButton().onClick();
    EXPECT_EQ (panel.getControlMode(), ControlPanel::ControlMode::Material);
    EXPECT_EQ (visibleRows (panel), 21);
    // Each slider is visible exactly when its mode tag is Material, so no row shows in the wrong
    // mode.
    for (auto& entry : panel.getSliders())
        EXPECT_EQ (entry->slider->isVisible(), entry->mode == ControlPanel::ControlMode::Material) << entry->label->getText();
    auto* content = panel.getViewport().getViewedComponent();
    EXPECT_GT (content->getHeight(), panel.getViewport().getHeight());
    EXPECT_EQ (content->getWidth(), panel.getViewport().getWidth() - 10) << "room for the scroll bar";

    // The rows of the mode follow each other below the mode buttons without overlapping.
    int lastBottom = panel.getMaterialButton().getBottom();
    // Each visible row must start at or below the bottom of the previous one, beginning under the
    // Material button.
    for (auto& entry : panel.getSliders())
        if (entry->slider->isVisible())
        {
            EXPECT_GE (entry->slider->getY(), lastBottom) << entry->label->getText();
            lastBottom = entry->slider->getBottom();
        }
    // The last row lies inside the content, so scrolling can reach it.
    EXPECT_LE (lastBottom, content->getHeight());

    // Switching back hides the material rows and restores the 11 deformation rows.
    panel.getDeformButton().onClick();
    EXPECT_EQ (visibleRows (panel), 11);
}

TEST (ControlPanel, TypedValuesAreLimitedToTheRangeAndReachTheRenderer)
{
    auto renderer = headlessRenderer();
    ControlPanel panel (*renderer);
    panel.setSize (300, 400);

    struct Case
    {
        const char* label;
        const char* typed;
        double expected;
    };
    // Out-of-range text is clamped and in-range text is snapped: Wave "99" falls to its maximum
    // 0.8, "0.333" becomes 0.33, Light Dist "-5" rises to 1.0, Twist "-9" becomes -4, Diameter
    // "12.4" becomes 12, and Core Spd 2.5 stays as typed.
    const Case cases[] = { { "Wave", "99", 0.8 }, { "Wave", "0.333", 0.33 }, { "Light Dist", "-5", 1.0 }, { "Twist", "-9", -4.0 },
                           { "Diameter", "12.4", 12.0 }, { "Core Spd", "2.5", 2.5 } };
    for (const auto& c : cases)
    {
        auto* slider = panel.findSlider (c.label);
        ASSERT_NE (slider, nullptr);
        auto* box = textBoxOf (*slider);
        ASSERT_NE (box, nullptr);
        // Synchronous notification makes the slider parse and apply the text before its value is
        // read on the next line.
        box->setText (c.typed, juce::sendNotificationSync);
        EXPECT_NEAR (slider->getValue(), c.expected, 1e-9) << c.label << " " << c.typed;
    }
    // The last value typed into each slider must reach the renderer: Wave as amplitude, Twist as
    // twist, and Diameter as craterDensity.
    const auto shape = renderer->getShapeParameters();
    EXPECT_NEAR (shape.amplitude, 0.33f, 1e-6f);
    EXPECT_NEAR (shape.twist, -4.0f, 1e-6f);
    EXPECT_NEAR (shape.craterDensity, 12.0f, 1e-6f);
    for (const auto& s : renderer->getSphereShapeParameters())
        EXPECT_NEAR (s.amplitude, 0.33f, 1e-6f) << "the shape sliders write every sphere";
    const auto look = renderer->getLookParameters();
    EXPECT_NEAR (look.lightDistance, 1.0f, 1e-6f);
    EXPECT_NEAR (look.coreWaveSpeed, 2.5f, 1e-6f);
}

TEST (ControlPanel, BuildingThePanelSendsNothingToTheRenderer)
{
    auto renderer = headlessRenderer();
    // Gives each of the five spheres its own vortex value (0, 0.25, 0.5, 0.75, 1) and sets an edge
    // glow the slider cannot show, so that any write from the panel would be detected.
    std::array<ShapeParameters, 5> shapes;
    shapes.fill (gui::center_stage_3d::defaultStageShape());
    for (size_t i = 0; i < 5; ++i)
        shapes[i].vortexIntensity = 0.25f * (float) i;
    // Slot 2 is the selected sphere, so the Vortex slider is expected to start at 0.25 × 2 = 0.5.
    renderer->setSphereShapeParameters (shapes, 2, false);
    renderer->setMaterialEdgeGlow (6.5f); // beyond the slider's range of 0 … 3

    ControlPanel panel (*renderer);
    panel.setSize (300, 400);
    panel.setControlMode (ControlPanel::ControlMode::Material);

    const auto after = renderer->getSphereShapeParameters();
    for (size_t i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ (after[i].vortexIntensity, 0.25f * (float) i) << "slot " << i;
    EXPECT_FLOAT_EQ (renderer->getLookParameters().edgeGlow, 6.5f);
    EXPECT_NEAR (panel.findSlider ("Vortex")->getValue(), 0.5, 1e-6) << "starts at the global record (the selected sphere)";
    // The slider shows its maximum of 3.0 while the renderer keeps 6.5: clamping applies to the
    // slider only and is not written back.
    EXPECT_DOUBLE_EQ (panel.findSlider ("Edge Glow")->getValue(), 3.0);
}
