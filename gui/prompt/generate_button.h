#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace gui
{
// The GENERATE pill with its previous/next generation arrows sitting inside its ends.
// While a generation runs it reads GENERATING... (with the elapsed seconds when the owner
// reports them) and takes no clicks. GENERATE takes keyboard focus; the arrows do not.
class GenerateButton : public juce::Component, public juce::SettableTooltipClient
{
public:
    class ButtonLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        ButtonLookAndFeel();
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool isMouseOverButton,
                                   bool isButtonDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool isMouseOverButton, bool isButtonDown) override;

    private:
        std::unique_ptr<juce::Drawable> icon;
    };

    class PrimaryButton : public juce::TextButton
    {
    public:
        PrimaryButton() = default;
    };

    class ArrowButton : public juce::Button
    {
    public:
        explicit ArrowButton (bool pointsRight);
        void paintButton (juce::Graphics&, bool isMouseOverButton, bool isButtonDown) override;

    private:
        bool right;
    };

    GenerateButton();
    ~GenerateButton() override;

    void setGenerating (bool shouldShowGenerating);
    bool isGenerating() const noexcept { return generating; }
    void setGenerationNavigationAvailability (bool previousAvailable, bool nextAvailable);

    // Progress while generating: whole seconds since the request started (negative hides it).
    void setElapsedSeconds (int seconds);

    // A short line under the pill, such as why the last generation failed ("CAN'T REACH THE
    // SERVICE"); empty hides it. Starting a generation clears it.
    void setStatusMessage (const juce::String& message, bool isError);
    const juce::String& getStatusMessage() const noexcept { return statusMessage; }
    juce::Rectangle<int> getStatusBounds() const;

    std::function<void()> onGenerate, onPreviousGeneration, onNextGeneration;

    PrimaryButton& getPrimaryButton() noexcept { return primary; }
    ArrowButton& getPreviousButton() noexcept { return previous; }
    ArrowButton& getNextButton() noexcept { return next; }

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void updateStates();

    ButtonLookAndFeel lookAndFeel;
    PrimaryButton primary;
    ArrowButton previous { false }, next { true };
    bool generating = false, previousAvailable = false, nextAvailable = false;
    int elapsedSeconds = -1;
    juce::String statusMessage;
    bool statusIsError = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenerateButton)
};
} // namespace gui
