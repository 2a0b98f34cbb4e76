#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace gui::center_stage_3d
{
class Renderer;

// "SCULPT CONTROLS": sliders that write the stage's deformation and look straight into the
// renderer, for tuning the spheres. Positions are read from the renderer once, at
// construction; building the panel sends nothing back.
class ControlPanel : public juce::Component
{
public:
    enum class ControlMode
    {
        Deform = 0,
        Material = 1
    };

    struct SliderEntry
    {
        std::unique_ptr<juce::Label> label;
        std::unique_ptr<juce::Slider> slider;
        ControlMode mode = ControlMode::Deform;
        int decimals = 2;
    };

    explicit ControlPanel (Renderer& renderer);
    ~ControlPanel() override;

    void addSlider (const juce::String& label, double min, double max, double interval, double initialValue, int decimals,
                    std::function<void (float)> onChange, ControlMode mode);
    void setControlMode (ControlMode mode);
    ControlMode getControlMode() const noexcept { return controlMode; }

    static juce::String formatSliderValue (double value, int decimals);

    const std::vector<std::unique_ptr<SliderEntry>>& getSliders() const noexcept { return sliders; }
    juce::Slider* findSlider (const juce::String& label) const;
    juce::Button& getDeformButton() noexcept { return deformButton; }
    juce::Button& getMaterialButton() noexcept { return materialButton; }
    juce::Viewport& getViewport() noexcept { return viewport; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void colourModeButtons();
    void layoutContent();

    Renderer& renderer;
    std::unique_ptr<juce::LookAndFeel> sliderLook;
    // Before the viewport, which only shows it: the viewport goes first and lets it go.
    juce::Component content;
    juce::Viewport viewport;
    juce::TextButton deformButton { "DEFORM" }, materialButton { "MATERIAL" };
    std::vector<std::unique_ptr<SliderEntry>> sliders;
    ControlMode controlMode = ControlMode::Deform;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlPanel)
};
} // namespace gui::center_stage_3d
