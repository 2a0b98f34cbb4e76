/*
 * Process-wide stage logging: every message goes to AppLogger and, when one is set, to a single
 * observer, while a set of kinds lets a repeated message through once per kind until that kind is
 * cleared. One mutex guards both the kind set and the observer, and the observer is called only
 * after the lock is released.
 */
#include "gui/center_stage_3d/stage_log.h"

#include "processor/app_logger.h"

#include <mutex>
#include <set>

namespace gui::center_stage_3d
{
namespace
{
struct LogState
{
    std::mutex mutex;
    std::set<juce::String> logged;
    std::function<void (const juce::String&)> observer;
};

// Function-local static: built on first use and shared by every caller in the process.
LogState& logState()
{
    static LogState s;
    return s;
}
} // namespace

void logStage (const juce::String& message, LogLevel level)
{
    // Copied under the lock and called after it is released, so an observer that logs again does
    // not re-lock the non-recursive mutex.
    std::function<void (const juce::String&)> observer;
    {
        std::lock_guard<std::mutex> lock (logState().mutex);
        observer = logState().observer;
    }
    AppLogger::log (level, message);
    if (observer)
        observer (message);
}

void logStageOnce (const juce::String& kind, const juce::String& message, LogLevel level)
{
    {
        std::lock_guard<std::mutex> lock (logState().mutex);
        if (! logState().logged.insert (kind).second)
            return;
    }
    logStage (message, level);
}

void clearStageLogKind (const juce::String& kind)
{
    std::lock_guard<std::mutex> lock (logState().mutex);
    logState().logged.erase (kind);
}

void setStageLogObserver (std::function<void (const juce::String&)> observer)
{
    std::lock_guard<std::mutex> lock (logState().mutex);
    logState().observer = std::move (observer);
    // Replacing the observer also forgets every logged kind, so each kind can log once more.
    logState().logged.clear();
}
} // namespace gui::center_stage_3d
