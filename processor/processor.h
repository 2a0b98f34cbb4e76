#pragma once

#include "dsp/realtime_signal.h"
#include "dsp/sample_engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <mutex>

class ThumpforgeProcessor : public juce::AudioProcessor,
                            private juce::AudioProcessorValueTreeState::Listener,
                            private juce::ValueTree::Listener,
                            private juce::AsyncUpdater,
                            private juce::Thread
{
public:
    ThumpforgeProcessor();
    ~ThumpforgeProcessor() override;

    const juce::String getName() const override { return "THUMPFORGE-Beta"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return kDefaultProgramName; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    void syncAllDspFromParameters();
    void applyParameterToSampleEngine (const juce::String& parameterId, float value);
    // Every parameter's plain value in its engine state field.
    SampleEngine::DspState dspStateFromParameters() const;
    void setSelectedGenreIndex (int index);

    // Ends a sample load's suspension of the parameter push and pushes every parameter.
    void resumeDspSync();

    // Writes the current sculpt settings back to the sample or favourite being heard.
    void captureActiveAuditionDsp();

    void exportCurrentProcessedSample (const juce::File& target, std::function<void (bool)> completion) const;
    bool exportCurrentProcessedSampleSync (const juce::File& target) const;

    static constexpr const char* kDefaultProgramName = "Default Kick";

    // The engine plays the built-in kick: nothing was generated, restored or chosen yet.
    bool isDefaultKickLoaded() const;

    juce::String getInstanceId() const;
    bool wasInstanceIdGenerated() const { return instanceIdGenerated; }
    double getCurrentSampleRate() const { return currentSampleRate; }

    juce::UndoManager undoManager { 30000, 30 };
    juce::AudioProcessorValueTreeState parameters;
    SampleEngine sampleEngine;

    std::atomic<bool> midiNoteActive { false };
    std::atomic<int> currentMidiNote { -1 };
    std::atomic<std::uint64_t> auditionSelectionCounter { 0 };
    // Audio blocks rendered so far: the Standalone tells by it that no output device runs.
    std::atomic<std::uint64_t> renderedBlocks { 0 };
    std::atomic<bool> dspSyncSuspended { false };
    // The user chose to work without an account in this instance's window: a window opened
    // again goes straight to the main view (message thread only; never saved).
    bool workingWithoutAccount = false;
    std::atomic<std::uint64_t> auditionLoadToken { 0 };

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void run() override;
    void initInstanceId();
    // Opens the log, makes the folders and writes the start-up lines, once: on the first
    // prepareToPlay, editor, restore or save of a generation.
    void activate();
    void loadDefaultKickIfEmpty();
    void saveStateOnMessageThread (juce::MemoryBlock& destData);
    void rememberPathsOfHostState (const juce::ValueTree& hostState);
    // Removes the download folders this instance used that nothing refers to any more: neither
    // its history (unless closing) nor a state handed to or restored from the host.
    void releaseUnusedDownloadFolders (bool closing);
    // Remembers the download folders a generation added to or removed from the history uses.
    void noteDownloadFolders (const juce::ValueTree& node);
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void handleAsyncUpdate() override;
    void adoptInstanceId (const juce::String& id);
    void handleMidi (const juce::MidiBuffer& midi);
    // Pushes the parameters into the engine when any changed (and no sample load holds the
    // push back): from the sync thread, or from the audio thread of an offline render.
    void pushChangedParameters();

    double currentSampleRate = 44100.0;
    bool instanceIdGenerated = false;
    // The id as last adopted; readable from any thread, unlike the state tree.
    mutable std::mutex instanceIdMutex;
    juce::String currentInstanceId;
    // The last blob a save produced, for a save from another thread that cannot reach the
    // message thread in time.
    std::mutex lastSavedStateMutex;
    juce::MemoryBlock lastSavedState;
    // The files every state handed to or restored from the host refers to: the host may bring
    // any of them back, so no save of this instance deletes them (message thread).
    juce::StringArray pathsOfHostStates;
    // Download folders the history referred to at some time (message thread).
    juce::Array<juce::File> downloadFoldersUsed;
    std::atomic<bool> parametersDirty { false };
    // Held for a whole push: an offline block that finds nothing dirty knows the push is done.
    std::mutex pushMutex;
    std::mutex activationMutex;
    std::atomic<bool> activated { false };
    juce::StringArray pendingStartupLines;
    std::atomic<bool> stateSaved { false };
    std::atomic<std::uint64_t> defaultKickVersion { 0 };
    RealtimeSignal parametersChanged; // wakes the sync thread

    JUCE_DECLARE_WEAK_REFERENCEABLE (ThumpforgeProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThumpforgeProcessor)
};
