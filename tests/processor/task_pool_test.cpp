#include "processor/task_pool.h"
#include "tests/support/message_pump.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
// A job that holds its pool thread until released (or a generous deadline passes).
struct Gate
{
    juce::WaitableEvent open { true };
    std::atomic<bool> entered { false };
    std::atomic<bool> finished { false };
    std::atomic<bool> sawCancel { false };

    std::function<bool()> job()
    {
        return [this] {
            entered = true;
            open.wait (30000);
            sawCancel = AsyncTask::currentJobCancelled();
            finished = true;
            return true;
        };
    }
};

struct Outcome
{
    std::atomic<int> calls { 0 };
    std::atomic<bool> value { false };
    std::function<void (bool)> callback()
    {
        return [this] (bool ok) {
            value = ok;
            ++calls;
        };
    }
};
} // namespace

// Two editors share the pool: one closing (cancelling its group) must not touch the other's
// queued work, must not wait for its own running job, and must still answer its own callers.
TEST (TaskPool, CancellingOneGroupLeavesAnotherGroupsJobsAndReportsItsOwnAsFailures)
{
    auto groupA = std::make_shared<AsyncTask::JobGroup> ("editor A");
    auto groupB = std::make_shared<AsyncTask::JobGroup> ("editor B");

    Gate runningA, runningB;
    Outcome outRunningA, outRunningB, queuedA, queuedB;
    std::atomic<bool> queuedBodyOfBRan { false };

    // Both pool threads busy, so the next two jobs wait in the queue.
    AsyncTask::runWithCallback (runningA.job(), outRunningA.callback(), groupA);
    AsyncTask::runWithCallback (runningB.job(), outRunningB.callback(), groupB);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return runningA.entered && runningB.entered; }));

    AsyncTask::runWithCallback ([] { return true; }, queuedA.callback(), groupA);
    AsyncTask::runWithCallback ([&] { queuedBodyOfBRan = true; return true; }, queuedB.callback(), groupB);
    EXPECT_EQ (groupA->getNumPending(), 2);
    EXPECT_EQ (groupB->getNumPending(), 2);

    groupB->cancel(); // returns at once: B's running job is still held by its gate
    EXPECT_FALSE (runningB.finished.load());
    groupB.reset();   // the owner is gone; the jobs keep the group alive themselves

    runningA.open.signal();
    runningB.open.signal();

    ASSERT_TRUE (pumpMessagesUntil ([&] { return outRunningA.calls + outRunningB.calls + queuedA.calls + queuedB.calls == 4; }));
    EXPECT_TRUE (queuedA.value.load());        // the other editor's queued job ran and answered
    EXPECT_TRUE (outRunningA.value.load());
    EXPECT_FALSE (runningA.sawCancel.load());
    EXPECT_TRUE (runningB.sawCancel.load());   // a running job can see that its owner left
    EXPECT_FALSE (queuedBodyOfBRan.load());    // cancelled work does not run ...
    EXPECT_FALSE (queuedB.value.load());       // ... and completes as a failure
    EXPECT_EQ (queuedB.calls.load(), 1);
    EXPECT_EQ (groupA->getNumPending(), 0);
}

TEST (TaskPool, JobsWithoutAGroupAlwaysRunAndPlainRunTakesTheCancelPath)
{
    auto group = std::make_shared<AsyncTask::JobGroup>();
    group->cancel();

    std::atomic<int> ran { 0 }, cancelled { 0 };
    AsyncTask::run ([&] { ++ran; }, group, [&] { ++cancelled; });
    AsyncTask::run ([&] { ++ran; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ran + cancelled == 2; }));
    EXPECT_EQ (ran.load(), 1);
    EXPECT_EQ (cancelled.load(), 1);
    EXPECT_EQ (group->getNumPending(), 0);
}
