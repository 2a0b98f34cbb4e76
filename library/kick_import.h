#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// Kicks the user brings: audio files dropped on the stage or chosen with IMPORT. Each is read
// (and only read: the originals are never written, moved or deleted), checked like every sample
// the instrument loads, and copied as a WAV into a generation folder of the instrument's own.
namespace KickImport
{
inline constexpr int kMaxFiles = 5;
// The extensions JUCE's basic formats read.
inline constexpr const char* kFilePatterns = "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg";

struct Kick
{
    juce::File file;   // the copy in the generation folder
    juce::String name; // the original's name without extension: the kick's name
    int rootNote = 36; // measured from the body (the fallback when it holds no pitch)
};

struct Refusal
{
    juce::String fileName;
    juce::String reason;
};

struct Result
{
    std::vector<Kick> kicks;
    std::vector<Refusal> refused;
    juce::StringArray ignored; // past the first kMaxFiles, in the order given

    // What the user should read about the files that did not come in; empty when all did.
    juce::String describeProblems() const;
};

// The name a kick of this file gets: its name without extension, trimmed, without control
// characters; "Imported kick" when nothing is left.
juce::String kickNameFor (const juce::File& original);

// Copies the first kMaxFiles of files into folder (which must exist), in the order given;
// progress (done, total) is called on the calling thread after each file. Runs anywhere but
// the message thread: it decodes whole files.
Result importInto (const juce::Array<juce::File>& files, const juce::File& folder,
                   const std::function<void (int, int)>& progress = {});
} // namespace KickImport
