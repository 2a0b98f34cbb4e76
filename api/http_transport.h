#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// One HTTP request through libcurl's easy interface, answered in full before it returns.
// (juce::URL's streams poll curl and sleep 100 ms before a connection has a socket, which
// every request to a service on this machine would pay.)
namespace HttpTransport
{
enum class Parameters
{
    inAddress,  // the address's parameters go in its query string
    inPostData, // they go in a form-encoded body (or the address's POST data, when it has some)
};

struct Request
{
    juce::URL url;
    Parameters parameters = Parameters::inAddress;
    juce::String method = "GET";
    juce::String extraHeaders; // "Name: value" lines
    int timeoutMs = 10000;     // to connect, and the longest stall (under 100 bytes/s) once connected
    juce::int64 maxBodyBytes = 64 * 1024; // the answer is kept up to this many bytes plus one
};

// The address curl is given, and the body sent: juce::URL's own encoding of its parameters.
juce::String addressOf (const Request& request);
juce::MemoryBlock bodyOf (const Request& request);

// Sends the request (no redirect followed; certificates checked as curl does by default) and
// returns the answer's body, or nullptr when no answer came. statusCode gets the HTTP status
// (0 without an answer). A body longer than maxBodyBytes is cut after one byte more, so that
// a reader capped at maxBodyBytes sees that it was too long.
std::unique_ptr<juce::InputStream> perform (const Request& request, int& statusCode);
} // namespace HttpTransport
