#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>

namespace IO
{
// Writes a 16-bit WAV through a temporary file beside the target, renamed into place
// only when complete. True when the target now holds the whole file.
bool bufferToFile (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& target);

// Writes on the task pool; completion runs on the message thread with the result.
// Dropped (completion never called) when the pool is shutting down.
void exportProcessedSample (juce::AudioBuffer<float> buffer, double sampleRate, const juce::File& target,
                            std::function<void (bool)> completion);

// Removes drag-out files and folders older than an hour. Touches nothing else in the
// temp folder and never follows a symbolic link.
void cleanupOldDragFiles();
} // namespace IO
