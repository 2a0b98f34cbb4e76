/*
 * Declares the stage overlay that ties a pitch knob, a decay shaper and an energy knob to
 * processor parameters, plus a small indicator of the last MIDI note. Pitch is bound through a
 * slider attachment. Decay and energy instead keep raw tree pointers and gesture objects, and are
 * copied from the tree in the timer pass after parameterChanged marks them dirty. The energy knob
 * stands for two parameters at once, converted by the static energy functions. Each init call
 * wires one control, and init wires all three from the processor.
 */
#pragma once

#include "gui/sculpt/envelope_shapers.h"
#include "gui/sculpt/parameter_access.h"
#include "gui/widgets/interactive_knob.h"
#include "gui/widgets/timer_pacer.h"

#include <atomic>
#include <memory>

class ThumpforgeProcessor;
class SampleEngine;

namespace gui
{
// PITCH, DECAY and ENERGY on the stage. Parameter listeners only record; the 30 Hz timer
// moves the controls on the message thread.
class QuickControlsOverlay : public juce::Component, private juce::AudioProcessorValueTreeState::Listener, private juce::Timer
{
public:
    QuickControlsOverlay();
    ~QuickControlsOverlay() override;

    void initPitch (juce::AudioProcessorValueTreeState& tree);
    void initDecay (ThumpforgeProcessor& processor);
    void initEnergy (juce::AudioProcessorValueTreeState& tree);
    // All three at once.
    void init (ThumpforgeProcessor& processor);

    // energyFromParameters and parametersFromEnergy convert between the single energy value and
    // the drive-mix and amplitude parameters; the returned pair puts amplitude first, the reverse
    // of the argument order here.
    static float energyFromParameters (float driveMix, float amplitudeDb);
    static std::pair<float, float> parametersFromEnergy (float energy); // (amplitude dB, drive mix)

    InteractiveKnob& getPitchKnob() noexcept { return pitchKnob; }
    InteractiveKnob& getEnergyKnob() noexcept { return energyKnob; }
    DecayQuickControlShaper& getDecayShaper() noexcept { return decay; }
    // Runs one timer pass at once, without waiting for the timer.
    void tick() { timerCallback(); }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    // JUCE may call this on any thread that sets a parameter, hence the atomic dirty flags below.
    void parameterChanged (const juce::String& id, float value) override;
    void timerCallback() override;
    void updatePitchSuffix();
    void syncDecayShaperFromApvts();
    void syncEnergyKnobFromApvts();
    void refreshWaveform();
    void ensureOn (const char* id);

    InteractiveKnob pitchKnob { "PITCH", 0.5 };
    DecayQuickControlShaper decay;
    InteractiveKnob energyKnob { "ENERGY", 0.5 };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> pitchAttachment;
    // Not owned; these stay null until the matching init call runs.
    juce::AudioProcessorValueTreeState* decayTree = nullptr;
    juce::AudioProcessorValueTreeState* energyTree = nullptr;
    SampleEngine* engine = nullptr;
    std::unique_ptr<sculpt::ParameterGesture> decayGesture, energyGesture;
    std::uint64_t lastPreviewVersion = 0;
    bool syncing = false;
    bool waveformPolled = false;
    // Atomic because parameterChanged sets them from the listener's thread while the timer pass
    // reads them on the message thread.
    std::atomic<bool> decayDirty { false }, energyDirty { false };
    TimerPacer pacer { 30, 5 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuickControlsOverlay)
};

// "MIDI:" and the note that last played the sample, relative to the root note.
class MidiPitchIndicator : public juce::Component, private juce::Timer
{
public:
    MidiPitchIndicator();
    void init (ThumpforgeProcessor& processor);
    int getShownNote() const noexcept { return shownNote; }
    void tick() { timerCallback(); }

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    ThumpforgeProcessor* processor = nullptr;
    // Starts at -1, before any note has been shown.
    int shownNote = -1;
    std::uint64_t lastCounter = 0;
    TimerPacer pacer { 30, 5 };
};
} // namespace gui
