#pragma once

#include "gui/sculpt/effect_cards.h"
#include "gui/sculpt/parameter_access.h"
#include "gui/widgets/interactive_knob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace gui
{
namespace card_text
{
// "86 Hz", "1.2 kHz", "12 kHz".
juce::String filterHz (double hz);
} // namespace card_text

// The FILTER tab of the first card: the resonant filter's type, cutoff (read out and typed in
// Hz at the loaded sample's rate) and resonance, over the filter's response.
class FilterOverlay : public juce::Component
{
public:
    // sampleRate: the rate the filter runs at for the loaded sample.
    FilterOverlay (juce::AudioProcessorValueTreeState& tree, juce::UndoManager* undo, std::function<double()> sampleRate);
    ~FilterOverlay() override;

    void setScale (float scale);
    // The filter is heard (its switch, the shaping switch and the chain's are on).
    void setActive (bool active);

    void resized() override;
    void paint (juce::Graphics& g) override;
    void showTypeMenu();

    ChoiceSelector& getTypeSelector() noexcept { return type; }
    InteractiveKnob& getCutoffKnob() noexcept { return cutoff; }
    InteractiveKnob& getResonanceKnob() noexcept { return resonance; }
    juce::Rectangle<float> responseArea() const;
    // The response in dB at a frequency for the current settings (0 while the filter is open).
    float responseDbAt (float hz) const;

private:
    juce::AudioProcessorValueTreeState& tree;
    std::function<double()> sampleRate;
    ChoiceSelector type { "Filter type", true };
    InteractiveKnob cutoff { "CUTOFF", 0.5 }, resonance { "RESO", 0.5 };
    std::unique_ptr<sculpt::KnobAttachment> cutoffAttachment, resonanceAttachment;
    ChoiceParameterPill typeChoice;
    bool active = true;
    float scale = 1.0f;

    int typeIndex() const noexcept { return typeChoice.getIndex(); }
};
} // namespace gui
