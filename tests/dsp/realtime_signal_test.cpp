#include "dsp/realtime_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST (RealtimeSignal, PostFromAnotherThreadWakesTheWaiterAndIsConsumed)
{
    RealtimeSignal signal;
    if (! signal.sleepsUntilPosted())
        GTEST_SKIP() << "no semaphore on this platform: the waiter polls";

    EXPECT_FALSE (signal.wait (1)); // nothing posted: times out

    // Posts made while nobody waits are kept for the next wait, and all consumed by it.
    signal.post();
    signal.post();
    EXPECT_TRUE (signal.wait (10000));
    EXPECT_FALSE (signal.wait (1));

    std::atomic<bool> woke { false };
    std::thread waiter ([&] { woke = signal.wait (60000); });
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    signal.post();
    waiter.join(); // a lost wake-up would hang here for a minute and then fail
    EXPECT_TRUE (woke.load());
}
