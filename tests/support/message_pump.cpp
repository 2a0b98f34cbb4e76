#include "tests/support/message_pump.h"

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own single-step dispatcher: its public loop needs modal loops, which the plug-in
// does not enable.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

bool pumpMessagesUntil (const std::function<bool()>& cond, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! cond())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return cond();
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

void pumpMessagesFor (int ms)
{
    pumpMessagesUntil ([] { return false; }, ms);
}
