#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// A call after a delay that belongs to its owner and goes with it, so nothing is left pending
// (juce::Timer::callAfterDelay keeps its call alive until it fires, past its owner and past
// the end of the process). Asking again replaces the pending call. Message thread only.
class DelayedCall : private juce::Timer
{
public:
    void callAfter (int milliseconds, std::function<void()> call)
    {
        pending = std::move (call);
        startTimer (juce::jmax (1, milliseconds));
    }

    void cancel()
    {
        stopTimer();
        pending = nullptr;
    }

    bool isPending() const { return isTimerRunning(); }

private:
    void timerCallback() override
    {
        stopTimer();
        auto call = std::move (pending);
        pending = nullptr;
        if (call)
            call();
    }

    std::function<void()> pending;
};
