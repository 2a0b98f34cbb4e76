#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class ThumpforgeProcessor;

// The plug-in window. Opening it clears stale drag-out files and readies the task pool;
// closing it shuts the pool down so that late completions never reach a dead component.
class ThumpforgeEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kDefaultWidth = 844;
    static constexpr int kDefaultHeight = 524;

    explicit ThumpforgeEditor (ThumpforgeProcessor& processor);
    ~ThumpforgeEditor() override;

    void paint (juce::Graphics& g) override;

private:
    ThumpforgeProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThumpforgeEditor)
};
