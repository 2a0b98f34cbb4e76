#pragma once

#include <juce_core/juce_core.h>

// Starts the local generation service when the plug-in talks to one on this machine and
// nothing answers there: a host on a fresh install reaches a running service with no
// terminal. Only the installed service binary is ever started (no shell, no search path),
// once, detached from the host, and under a lock that every process of the user shares, so
// two instances or two hosts never start two services.
namespace ServiceLauncher
{
enum class Outcome
{
    NotLocal,       // the address is not plain http on this machine: nothing to start
    AlreadyRunning, // something answers there
    Started,        // started now and answering
    NotInstalled,   // no service binary at the known path
    Failed          // started, but it did not answer in time (or could not be started)
};

// The port of a plain-http loopback base URL ("http://127.0.0.1:8765/api/"), or 0.
int localPort (const juce::String& baseUrl);

// The binary to start: $THUMPFORGE_SERVICE_BINARY when set (tests), else the path the
// install step puts it at ("~/.local/bin/thumpforge-service" unless configured otherwise).
juce::File serviceBinary();

// Where the started service keeps its data: ~/.local/share/thumpforge-service.
juce::File dataFolder();

// True when something accepts a connection on the loopback port within timeoutMs.
bool isAnswering (int port, int timeoutMs);

// Blocking (call it off the message thread): returns at once when the address is not local
// or answers; otherwise starts the service and waits up to timeoutMs for it to answer.
// onStarting runs (on the calling thread) just before a start, for the view to say so.
Outcome ensureRunning (const juce::String& baseUrl, int timeoutMs, const std::function<void()>& onStarting = {});
} // namespace ServiceLauncher
