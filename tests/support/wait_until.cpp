/*
 * Polls the condition every millisecond. Past the deadline it checks once more, so a condition
 * that turns true at the last moment still counts.
 */
#include "tests/support/wait_until.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

bool waitUntil (const std::function<bool()>& cond, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! cond())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return cond();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
