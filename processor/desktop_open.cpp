/*
 * Opens a target with the desktop's handler and reports on the message thread whether it worked.
 * On Linux and BSD the handler is xdg-open found on PATH, and it runs on a background thread; on
 * macOS it is /usr/bin/open. On Windows the target is launched as a URL directly. commandFor
 * refuses a missing handler, an empty target or one that could read as an option.
 */
#include "processor/desktop_open.h"

#include "processor/app_logger.h"

#include <juce_events/juce_events.h>

namespace DesktopOpen
{
juce::File findHandler()
{
   #if JUCE_LINUX || JUCE_BSD
    // The default list applies only when PATH is not set.
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin");
    for (const auto& dir : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (! juce::File::isAbsolutePath (dir))
            continue; // a relative PATH entry would depend on the working folder
        const auto candidate = juce::File (dir).getChildFile ("xdg-open");
        if (candidate.existsAsFile() && candidate.hasReadAccess())
            return candidate;
    }
    return {};
   #elif JUCE_MAC
    return juce::File ("/usr/bin/open");
   #else
    return {};
   #endif
}

juce::StringArray commandFor (const juce::File& handler, const juce::String& target)
{
    // A target starting with '-' is refused, since the handler could take "--help" as an option
    // rather than as a target.
    if (handler == juce::File() || target.isEmpty() || target.startsWithChar ('-'))
        return {};
    return { handler.getFullPathName(), target };
}

void open (const juce::String& target, std::function<void (bool opened)> done)
{
    auto answer = [done = std::move (done)] (bool opened) {
        // done always runs on the message thread, whichever thread produced the answer.
        juce::MessageManager::callAsync ([done, opened] {
            if (done)
                done (opened);
        });
    };
   #if JUCE_WINDOWS
    answer (juce::URL (target).launchInDefaultBrowser());
   #else
    juce::Thread::launch ([target, answer] {
        const auto command = commandFor (findHandler(), target);
        if (command.isEmpty())
        {
            AppLogger::log (LogLevel::WARN, "DesktopOpen: no handler to open " + target);
            answer (false);
            return;
        }
        juce::ChildProcess process;
        if (! process.start (command, 0))
        {
            AppLogger::log (LogLevel::WARN, "DesktopOpen: could not start " + command[0]);
            answer (false);
            return;
        }
        // Waits up to kSettleMs: an early exit reports success only for exit code 0, and a handler
        // still running after the wait counts as success.
        if (process.waitForProcessToFinish (kSettleMs))
        {
            const auto code = process.getExitCode();
            if (code != 0)
                AppLogger::log (LogLevel::WARN, "DesktopOpen: " + command[0] + " could not open " + target + " (exit code "
                                                    + juce::String (code) + ")");
            answer (code == 0);
            return;
        }
        answer (true); // still running: a handler in the foreground that took the target
    });
   #endif
}
} // namespace DesktopOpen
