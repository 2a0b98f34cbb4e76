#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>

namespace IO
{
// Writes a WAV (16-bit unless asked for 24) through a temporary file beside the target,
// renamed into place only when complete. True when the target now holds the whole file.
bool bufferToFile (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& target, int bitsPerSample = 16);

// Writes on the task pool; completion runs on the message thread with the result.
// Dropped (completion never called) when the pool is shutting down.
void exportProcessedSample (juce::AudioBuffer<float> buffer, double sampleRate, const juce::File& target,
                            std::function<void (bool)> completion);

// Reads a whole audio file. Refuses, before allocating, anything a kick never is: more than
// kMaxSampleChannels channels, longer than kMaxSampleSeconds, a rate outside
// kMinSampleRate … kMaxSampleRate, or more samples than the file's bytes can hold (a header
// may claim any length). The error text, when asked for, says why a read failed.
inline constexpr int kMaxSampleChannels = 8;
inline constexpr double kMaxSampleSeconds = 60.0;
inline constexpr double kMinSampleRate = 8000.0;
inline constexpr double kMaxSampleRate = 384000.0;
bool isSupportedSampleRate (double sampleRate) noexcept;
bool readSampleFileToBuffer (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate,
                             juce::String* error = nullptr);

using DecodeCompletion = std::function<void (bool, juce::AudioBuffer<float>, double)>;
using DecodeOverride = std::function<void (const juce::File&, DecodeCompletion)>;

// Decodes on the task pool; the completion runs on the message thread with the result.
void decodeSampleFileAsync (const juce::File& file, DecodeCompletion completion);

// Replaces the decoding for the whole process while set (tests).
void setDecodeSampleFileAsyncOverrideForTests (DecodeOverride replacement);

// Removes drag-out files and folders older than an hour. Touches nothing else in the
// temp folder and never follows a symbolic link.
void cleanupOldDragFiles();
} // namespace IO
