#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>

// Bytes from outside (a service, an archive, a saved file) are checked here before JUCE
// turns them into a juce::String: JUCE's string and JSON code assumes valid UTF-8 and
// modest input, and misbehaves on anything else (heap damage, stack overflow, overflow).
namespace Untrusted
{
// Strict UTF-8: no overlong forms, surrogates, code points past U+10FFFF, truncated
// sequences or NUL bytes.
bool isStrictUtf8 (const void* data, size_t size) noexcept;

// The text as a juce::String, or nullopt when it is not strict UTF-8.
std::optional<juce::String> toString (const void* data, size_t size);

struct JsonLimits
{
    size_t maxBytes = 64 * 1024;
    int maxDepth = 32;   // nested arrays and objects
    int maxDigits = 18;  // one run of digits in a number: JUCE reads integers into an int64
};

// Parses JSON text after checking it against the limits; false with a reason otherwise.
bool parseJson (const void* data, size_t size, juce::var& result, juce::String& error, const JsonLimits& limits = {});
bool parseJson (const juce::MemoryBlock& data, juce::var& result, juce::String& error, const JsonLimits& limits = {});

struct XmlLimits
{
    size_t maxBytes = 64 * 1024 * 1024;
    int maxDepth = 64; // nested elements: JUCE's parser recurses once per level
};

// Parses XML text after checking it against the limits and for strict UTF-8; nullptr with a
// reason otherwise.
std::unique_ptr<juce::XmlElement> parseXml (const void* data, size_t size, juce::String& error, const XmlLimits& limits = {});

// Reads at most maxBytes from a stream; false when the stream holds more.
bool readCapped (juce::InputStream& in, juce::MemoryBlock& into, size_t maxBytes);
} // namespace Untrusted
