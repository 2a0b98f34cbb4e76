#pragma once

#include <atomic>
#include <cerrno>
#include <ctime>

#include <juce_core/juce_core.h>

#if defined(__linux__)
 #include <semaphore.h>
#endif

// A wake-up that any thread may post, the audio thread included: posting takes no lock
// and allocates nothing (a semaphore post is an atomic increment and, only when someone
// sleeps, one futex wake). One thread waits on it. Where no such semaphore exists the
// waiter falls back to polling at a short interval.
class RealtimeSignal
{
public:
    RealtimeSignal()
    {
#if defined(__linux__)
        ready = sem_init (&semaphore, 0, 0) == 0;
#endif
    }

    ~RealtimeSignal()
    {
#if defined(__linux__)
        if (ready)
            sem_destroy (&semaphore);
#endif
    }

    void post() noexcept
    {
#if defined(__linux__)
        if (ready)
        {
            int value = 0;
            // Posts pile up while the waiter works; one pending post is enough to wake it.
            if (sem_getvalue (&semaphore, &value) != 0 || value < 1)
                sem_post (&semaphore);
        }
#endif
    }

    // Sleeps until a post or until timeoutMs passes; true when woken by a post. Every post
    // made before the call returns is consumed by it.
    bool wait (int timeoutMs) noexcept
    {
#if defined(__linux__)
        if (ready)
        {
            timespec deadline {};
            clock_gettime (CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += timeoutMs / 1000;
            deadline.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;
            if (deadline.tv_nsec >= 1000000000L)
            {
                ++deadline.tv_sec;
                deadline.tv_nsec -= 1000000000L;
            }
            int result = 0;
            while ((result = sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR)
            {
            }
            if (result != 0)
                return false;
            while (sem_trywait (&semaphore) == 0)
            {
            }
            return true;
        }
#endif
        juce::Thread::sleep (juce::jmin (timeoutMs, kPollMs));
        return false;
    }

    // Whether wait() sleeps until a post; otherwise it only polls.
    bool sleepsUntilPosted() const noexcept { return ready; }

    static constexpr int kPollMs = 5;

private:
#if defined(__linux__)
    sem_t semaphore {};
#endif
    bool ready = false;

    RealtimeSignal (const RealtimeSignal&) = delete;
    RealtimeSignal& operator= (const RealtimeSignal&) = delete;
};
