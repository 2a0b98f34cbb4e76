#include "processor/editor.h"

#include "processor/io_helpers.h"
#include "processor/processor.h"
#include "processor/settings.h"

ThumpforgeEditor::ThumpforgeEditor (ThumpforgeProcessor& processor)
    : juce::AudioProcessorEditor (processor), processorRef (processor)
{
    AsyncTask::clearShutdown();
    IO::cleanupOldDragFiles();
    setSize (kDefaultWidth, kDefaultHeight);
}

ThumpforgeEditor::~ThumpforgeEditor()
{
    AsyncTask::shutdown (4000);
}

void ThumpforgeEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0d0f12));
}
