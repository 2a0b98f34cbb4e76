#pragma once

#include "processor/processor.h"
#include "tests/support/wait_until.h"

#include <functional>
#include <memory>
#include <vector>

// Drives a processor the way a host does: prepare, then blocks of audio with MIDI.
class FakeHost
{
public:
    explicit FakeHost (double sampleRate = 44100.0, int blockSize = 512, int numOutputChannels = 2);

    ThumpforgeProcessor& processor() { return *proc; }
    SampleEngine& engine() { return proc->sampleEngine; }

    // Sets a parameter by plain value, as host automation would.
    void setParameter (const juce::String& id, float plainValue);

    // Loads a sample and waits until the worker's rebuild for it has landed.
    void loadSample (const juce::AudioBuffer<float>& sample, double sampleRate);

    // Renders one block; MIDI events are (note, velocity); a negative velocity sends a note-off.
    juce::AudioBuffer<float> renderBlock (const std::vector<std::pair<int, int>>& notes = {}, int numSamples = -1);

    // Renders blocks until numSamples have been produced, appending them into one buffer.
    juce::AudioBuffer<float> renderSamples (int numSamples, const std::vector<std::pair<int, int>>& notesAtStart = {});

    // Waits (bounded) until no rebuild is pending.
    bool waitForRebuilds (int timeoutMs = 5000);

    double sampleRate;
    int blockSize;
    int numOutputChannels;

private:
    std::unique_ptr<ThumpforgeProcessor> proc;
};
