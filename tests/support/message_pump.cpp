/*
 * Drains pending system-queue messages, then checks the condition, sleeping a millisecond between
 * rounds until it holds or the deadline passes.
 */
#include "tests/support/message_pump.h"

#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
void dispatchPending()
{
    // At most 1000 messages per round, so a queue that keeps refilling still lets the condition
    // and deadline be checked.
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}
} // namespace

bool pumpMessagesUntil (const std::function<bool()>& cond, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        dispatchPending();
        if (cond())
            return true;
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (1);
    }
}

void pumpMessagesFor (int milliseconds)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    pumpMessagesUntil ([until] { return juce::Time::getMillisecondCounter() >= until; }, milliseconds + 1000);
}
