/*
 * Declares the three effect cards (compressor, drive, sub bass) and the pill-style choice control
 * they share. Each card owns its widgets as members and binds them to parameters through
 * attachment objects held in unique_ptrs. ChoiceParameterPill pairs a ChoiceSelector with a choice
 * parameter, so that a pick from the menu becomes one host gesture. The compressor card also
 * listens to the parameter tree and runs a timer: meter readings come in through meterSource, and
 * pending threshold and make-up values sit in atomics. The card_text functions hold the knobs'
 * value formatting and parsing.
 */
#pragma once

#include "gui/sculpt/card_base.h"
#include "gui/sculpt/parameter_access.h"
#include "gui/widgets/interactive_knob.h"
#include "gui/widgets/meter.h"
#include "gui/widgets/radio_button.h"
#include "gui/widgets/timer_pacer.h"
#include "gui/widgets/vertical_slider.h"

#include <atomic>
#include <functional>
#include <memory>

class ThumpforgeProcessor;

namespace gui
{
// The cards' choice menu (ratio, drive type, filter type) at a screen area; `done` gets the
// chosen item's index + 1, or 0 when dismissed.
void showChoiceMenu (juce::Component& target, juce::Rectangle<int> screenArea, const juce::StringArray& items, int current,
                     float scale, int fixedWidth, int minimumWidth, std::function<void (int)> done);

// A small selector that opens a choice menu (compressor ratio, drive type).
class ChoiceSelector : public juce::Component
{
public:
    // pillStyle is stored in `pill`; the drive card's type selector passes true and the
    // compressor's ratio selector passes false.
    ChoiceSelector (const juce::String& title, bool pillStyle);

    void setText (const juce::String& text);
    const juce::String& getText() const noexcept { return text; }
    void setPillScale (float scale);
    void setMenuOpen (bool open);
    bool isMenuOpen() const noexcept { return menuOpen; }
    int getTopPad() const noexcept { return topPad; }
    std::function<void()> onClick;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    juce::String text;
    bool pill;
    float pillScale = 1.0f;
    bool menuOpen = false, pressed = false;
    int topPad = 0;
};

// A choice parameter behind a pill selector (drive type, filter type): the pill shows the
// choice, a click opens the cards' menu, and a pick is one complete host gesture (one undo
// step). onChange runs after every change of the choice, from the menu or from the host.
class ChoiceParameterPill
{
public:
    // Keeps a reference to the pill, so the pill must outlive this object. DriveCard declares
    // `type` before `typeChoice` for this reason, because members are constructed in declaration
    // order and destroyed in reverse.
    ChoiceParameterPill (ChoiceSelector& pill, juce::AudioProcessorValueTreeState& tree, const juce::String& id,
                         juce::UndoManager* undo, std::function<void()> onChange = {});

    void showMenu (float scale, int minimumWidth);
    // A layout change closes an open menu.
    void closeMenu();
    int getIndex() const noexcept { return index; }

private:
    ChoiceSelector& pill;
    // Stays null until the constructor resolves `id` to a choice parameter.
    juce::AudioParameterChoice* parameter = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    std::function<void()> onChange;
    // Cached index of the current choice; getIndex returns it without touching the parameter.
    int index = 0;
    bool menuShowing = false;

    // Lets callbacks hold a juce::WeakReference to this pill, which becomes null once the pill is
    // destroyed.
    JUCE_DECLARE_WEAK_REFERENCEABLE (ChoiceParameterPill)
};

// Inherits the tree listener and the timer privately, so outside code can only drive the timer
// through tick().
class CompressorCard : public CardBase, private juce::AudioProcessorValueTreeState::Listener, private juce::Timer
{
public:
    // Where the meters read from: the loudest peak and deepest reduction since the last read.
    struct MeterReading
    {
        float gainReductionDb = 0.0f;
        // Negative infinity is below any real peak, so a reading with no signal never looks louder
        // than one with signal.
        float outputPeakDb = -std::numeric_limits<float>::infinity();
    };

    explicit CompressorCard (ThumpforgeProcessor& processor);
    ~CompressorCard() override;

    void resized() override;
    void paintCardContent (juce::Graphics& g) override;

    // Called by the card to pull a reading; it may be left empty.
    std::function<MeterReading()> meterSource;
    // Runs one timer step directly, without waiting for the timer.
    void tick() { timerCallback(); }

    VerticalSlider& getThresholdSlider() noexcept { return threshold; }
    VerticalSlider& getMakeupSlider() noexcept { return makeup; }
    Meter& getGainReductionMeter() noexcept { return grMeter; }
    Meter& getOutputMeter() noexcept { return outMeter; }
    InteractiveKnob& getAttackKnob() noexcept { return attack; }
    ChoiceSelector& getRatioSelector() noexcept { return ratio; }
    const juce::String& getThresholdText() const noexcept { return thresholdText; }
    const juce::String& getGainReductionText() const noexcept { return grText; }
    const juce::String& getOutputText() const noexcept { return outText; }
    // Nothing to show: the meters read a few times per second only.
    bool isAtRest() const noexcept { return pacer.isResting(); }
    void showRatioMenu();

private:
    // A transparent component laid over a slider that forwards presses to it and records hover, so
    // the card can highlight the slider's readout.
    class SelectionProxy : public juce::Component
    {
    public:
        explicit SelectionProxy (VerticalSlider& s);
        void mouseDown (const juce::MouseEvent&) override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        bool hovered = false;
        std::function<void()> onHoverChanged;

    private:
        VerticalSlider& slider;
    };

    void parameterChanged (const juce::String& id, float value) override;
    void timerCallback() override;
    void paintSliderReadout (juce::Graphics& g, const SelectionProxy& proxy, const VerticalSlider& slider,
                             const juce::String& value, const juce::String& label);

    ThumpforgeProcessor& processor;
    sculpt::ParameterGesture gesture;
    Meter grMeter, outMeter;
    VerticalSlider threshold { "Threshold" }, makeup { "Make-up gain" };
    // Declared after the sliders they wrap, so each proxy binds to a slider that is already
    // constructed.
    SelectionProxy thresholdProxy { threshold }, makeupProxy { makeup };
    RadioButton toggle { "Compressor on" };
    ChoiceSelector ratio { "Ratio", false };
    InteractiveKnob attack { "ATTACK", 0.5 }, release { "RELEASE", 0.5 };
    std::unique_ptr<sculpt::ToggleAttachment> toggleAttachment;
    std::unique_ptr<sculpt::KnobAttachment> attackAttachment, releaseAttachment;
    std::unique_ptr<juce::ParameterAttachment> ratioAttachment;
    juce::AudioParameterChoice* ratioParameter = nullptr;
    int ratioIndex = 0;
    bool ratioMenuShowing = false;

    // Atomic, so a write on one thread and a read on another are both well defined.
    std::atomic<float> pendingThreshold { 0.0f }, pendingMakeup { 0.0f };
    std::atomic<bool> pendingChanged { false };
    float smoothedGr = 0.0f, smoothedOut = -60.0f;
    TimerPacer pacer { 20, 5 };
    juce::String thresholdText, makeupText, grText, outText;
    juce::Rectangle<int> titleArea, readoutRow, scaleColumn;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CompressorCard)
};

class DriveCard : public CardBase
{
public:
    explicit DriveCard (ThumpforgeProcessor& processor);
    ~DriveCard() override;

    void resized() override;
    void paintCardContent (juce::Graphics& g) override;
    void showTypeMenu();
    ChoiceSelector& getTypeSelector() noexcept { return type; }
    // The index is clamped to 0 .. 3, so out-of-range requests return an edge knob: getKnob (7)
    // returns lp and getKnob (-1) returns amount.
    InteractiveKnob& getKnob (int index) { return *knobs[(size_t) juce::jlimit (0, 3, index)]; }

private:
    ThumpforgeProcessor& processor;
    RadioButton toggle { "Drive on" };
    ChoiceSelector type { "Drive type", true };
    InteractiveKnob amount { "DRIVE", 0.5 }, mix { "MIX", 0.5 }, hp { "HP", 0.5 }, lp { "LP", 0.5 };
    // Points at the members above; indexing knobs and attachments in parallel keeps knob i paired
    // with attachment i.
    std::array<InteractiveKnob*, 4> knobs { &amount, &mix, &hp, &lp };
    std::unique_ptr<sculpt::ToggleAttachment> toggleAttachment;
    std::array<std::unique_ptr<sculpt::KnobAttachment>, 4> attachments;
    // Declared after `type`, which it references; see the constructor note on ChoiceParameterPill.
    ChoiceParameterPill typeChoice;
    juce::Rectangle<int> titleArea;
};

class SubBassCard : public CardBase
{
public:
    explicit SubBassCard (ThumpforgeProcessor& processor);

    void resized() override;
    void paintCardContent (juce::Graphics& g) override;
    // Same clamping as DriveCard::getKnob: index 4 or more returns transient.
    InteractiveKnob& getKnob (int index) { return *knobs[(size_t) juce::jlimit (0, 3, index)]; }

private:
    RadioButton toggle { "Sub bass on" };
    InteractiveKnob sub { "SUB", 0.5 }, tune { "TUNE", 0.5 }, releaseKnob { "RELEASE", 0.5 }, transient { "TRANSIENT", 0.5 };
    std::array<InteractiveKnob*, 4> knobs { &sub, &tune, &releaseKnob, &transient };
    std::unique_ptr<sculpt::ToggleAttachment> toggleAttachment;
    std::array<std::unique_ptr<sculpt::KnobAttachment>, 4> attachments;
    juce::Line<float> connector1, connector2;
    juce::Rectangle<int> titleArea;
};

// Value texts and typed-text parsers of the effect cards' knobs, shared with the tests.
namespace card_text
{
// Used by the cards and by tests, so each change to a format changes what the tests expect.
juce::String attackRelease (double ms);
juce::String driveFrequency (double khz);
// The empty optional marks text that gives no value.
std::optional<double> parseDriveFrequency (const juce::String& text);
juce::String transient (double value);
juce::String decibelText (double db);
} // namespace card_text
} // namespace gui
