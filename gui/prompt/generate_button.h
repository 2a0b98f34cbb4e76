#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace gui
{
// The GENERATE pill with its previous/next generation arrows sitting inside its ends, and
// the IMPORT pill beside it (the user's own kicks from files).
// While a generation runs it reads GENERATING... (with the elapsed seconds when the owner
// reports them), or the owner's busy text (IMPORTING 2/5), and takes no clicks. GENERATE and
// IMPORT take keyboard focus; the arrows do not. Without an account GENERATE is off and its
// tooltip says why.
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

    // The outlined secondary pill.
    class ImportButton : public juce::Button
    {
    public:
        ImportButton();
        void paintButton (juce::Graphics&, bool isMouseOverButton, bool isButtonDown) override;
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
    // Replaces GENERATING... while busy (empty: the default text).
    void setBusyText (const juce::String& text);

    // Off without an account: greyed, no clicks, reason as its tooltip.
    void setGenerateAvailable (bool available, const juce::String& reason);
    bool isGenerateAvailable() const noexcept { return generateAvailable; }

    // A short line under the pill, such as why the last generation failed ("CAN'T REACH THE
    // SERVICE"); empty hides it. Starting a generation clears it.
    void setStatusMessage (const juce::String& message, bool isError);
    const juce::String& getStatusMessage() const noexcept { return statusMessage; }
    juce::Rectangle<int> getStatusBounds() const;

    std::function<void()> onGenerate, onPreviousGeneration, onNextGeneration, onImport;

    PrimaryButton& getPrimaryButton() noexcept { return primary; }
    ImportButton& getImportButton() noexcept { return importButton; }
    ArrowButton& getPreviousButton() noexcept { return previous; }
    ArrowButton& getNextButton() noexcept { return next; }

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void updateStates();

    ButtonLookAndFeel lookAndFeel;
    PrimaryButton primary;
    ArrowButton previous { false }, next { true };
    ImportButton importButton;
    bool generating = false, previousAvailable = false, nextAvailable = false, generateAvailable = true;
    juce::String busyText, unavailableReason;
    int elapsedSeconds = -1;
    juce::String statusMessage;
    bool statusIsError = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenerateButton)
};
} // namespace gui
