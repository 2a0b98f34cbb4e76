#pragma once

#include <juce_events/juce_events.h>

namespace gui
{
// Paces a display poller's timer: the full rate while what it shows is changing; once nothing
// has changed for a second, a few ticks per second, so that an editor at rest wakes the
// message thread rarely (every running timer is a wake-up of its own). The first change after
// a rest is seen within one slow tick; wake() brings the full rate back at once (message thread).
class TimerPacer
{
public:
    TimerPacer (int activeHz, int restingHz) : activeRate (activeHz), restingRate (restingHz) {}

    void start (juce::Timer& timer)
    {
        quietTicks = 0;
        resting = false;
        timer.startTimerHz (activeRate);
    }

    // After each tick: whether anything shown changed or is still moving.
    void afterTick (juce::Timer& timer, bool changed)
    {
        if (changed)
            wake (timer);
        else if (! resting && ++quietTicks >= activeRate)
        {
            resting = true;
            timer.startTimerHz (restingRate);
        }
    }

    void wake (juce::Timer& timer)
    {
        quietTicks = 0;
        if (resting && timer.isTimerRunning())
        {
            resting = false;
            timer.startTimerHz (activeRate);
        }
    }

    bool isResting() const noexcept { return resting; }

private:
    int activeRate, restingRate;
    int quietTicks = 0;
    bool resting = false;
};
} // namespace gui
