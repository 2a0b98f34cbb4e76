#pragma once

#include <juce_core/juce_core.h>

// Unpacks a service archive without trusting it: nothing is written outside the target
// folder, links and odd names refuse the whole archive, sizes are capped, and only the
// files the generation flow reads (top-level .wav files and metadata.json) are kept.
// The archive's own directory is read here from the raw bytes, so that no name becomes a
// juce::String before it is known to be valid UTF-8.
namespace SafeUnzip
{
struct Limits
{
    int maxEntries = 256;
    juce::int64 maxEntryBytes = 64 * 1024 * 1024;
    juce::int64 maxTotalBytes = 256 * 1024 * 1024;
};

// True when the archive was acceptable and every kept file was written; error says why not.
// On failure nothing is left in the target folder: files appear only once all were unpacked.
bool extract (const juce::File& archive, const juce::File& targetFolder, juce::String& error, const Limits& limits = {});

// Whether an entry name could leave the folder or is not a plain relative path.
bool isUnsafeEntryName (const juce::String& name);
} // namespace SafeUnzip
