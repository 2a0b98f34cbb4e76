#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace gui
{
// A mode button of the header: a white-ink icon and an upper-case label side by side, in the
// accent colour while its mode is active. The owner sets the toggle state.
class HeaderButton : public juce::Button
{
public:
    struct IconResource
    {
        const void* data = nullptr;
        size_t size = 0;
    };

    HeaderButton (const juce::String& label, IconResource icon);

    void setScale (float newScale);
    float getScale() const noexcept { return scale; }

    // Optical nudges for icons whose ink is off-centre in their view box.
    void setNudge (float groupXOffset, float iconXOffset, float iconGrowth);

    // The width the icon, gap and label need at the current scale.
    int getPreferredWidth() const;

    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    std::unique_ptr<juce::Drawable> icon;
    float scale = 1.0f;
    float groupX = 0.0f, iconX = 0.0f, growth = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeaderButton)
};
} // namespace gui
