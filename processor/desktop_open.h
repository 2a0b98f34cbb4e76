#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Hands a web address or a folder to the desktop's own handler (a browser, a file manager).
// The target goes to the handler as one argument, never through a shell, so no character in
// a path or an address can run a command.
namespace DesktopOpen
{
// How long a handler that is still running counts as having taken the target (a browser
// started in the foreground keeps the handler waiting).
inline constexpr int kSettleMs = 3000;

// The desktop's handler program, or an invalid file when this system has none.
juce::File findHandler();

// The argument list given to the handler for a target; empty when the target could be taken
// for an option.
juce::StringArray commandFor (const juce::File& handler, const juce::String& target);

// Opens the target off the message thread; done(opened) is then called on the message thread
// with false when no handler exists, it could not start, or it reported a failure.
void open (const juce::String& target, std::function<void (bool opened)> done);
} // namespace DesktopOpen
