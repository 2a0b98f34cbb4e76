#include "processor/task_pool.h"

#include <juce_events/juce_events.h>

namespace AsyncTask
{
struct GroupAccess
{
    static void begin (JobGroup& group) noexcept { ++group.pending; }
    static void end (JobGroup& group) noexcept { --group.pending; }
};

namespace
{
    thread_local const JobGroup* runningGroup = nullptr;

    // Stops the pool when JUCE shuts down (the application quits, or a host unloads the last
    // instance), so that no pool thread outlives the code it runs.
    struct ShutdownAtExit : private juce::DeletedAtShutdown
    {
        ~ShutdownAtExit() override;
    };

    ShutdownAtExit* exitGuard = nullptr; // guarded by the pool mutex

    ShutdownAtExit::~ShutdownAtExit()
    {
        {
            const std::lock_guard<std::mutex> lock (detail::poolState().mutex);
            exitGuard = nullptr;
        }
        // Longer than a service request may take, so a job mid-request can finish its write.
        shutdown (15000);
    }
} // namespace

detail::PoolState& detail::poolState()
{
    static auto* state = new PoolState(); // never destroyed: jobs may outlive static teardown
    return *state;
}

void run (std::function<void()> job, GroupPtr group, std::function<void()> whenCancelled)
{
    if (! job)
        return;

    auto& state = detail::poolState();
    const std::lock_guard<std::mutex> lock (state.mutex);
    if (state.shuttingDown)
        return;
    if (state.pool == nullptr)
        state.pool = std::make_unique<juce::ThreadPool> (2);
    if (exitGuard == nullptr)
        exitGuard = new ShutdownAtExit();

    if (group != nullptr)
        GroupAccess::begin (*group);

    // Added under the lock so that shutdown() either sees this job in the pool it takes
    // or this call sees the shutting-down flag: never a job in a pool being destroyed.
    state.pool->addJob ([job = std::move (job), group = std::move (group), whenCancelled = std::move (whenCancelled)] {
        runningGroup = group.get();
        if (group != nullptr && group->isCancelled())
        {
            if (whenCancelled)
                whenCancelled();
        }
        else
        {
            job();
        }
        runningGroup = nullptr;
        if (group != nullptr)
            GroupAccess::end (*group);
    });
}

bool currentJobCancelled()
{
    return runningGroup != nullptr && runningGroup->isCancelled();
}

void shutdown (int timeoutMs)
{
    auto& state = detail::poolState();
    std::unique_ptr<juce::ThreadPool> pool;
    {
        const std::lock_guard<std::mutex> lock (state.mutex);
        state.shuttingDown = true;
        pool = std::move (state.pool);
    }

    if (pool != nullptr)
        pool->removeAllJobs (true, timeoutMs);

    {
        const std::lock_guard<std::mutex> lock (state.mutex);
        state.shuttingDown = false;
    }
    pool.reset();
}

void clearShutdown()
{
    auto& state = detail::poolState();
    const std::lock_guard<std::mutex> lock (state.mutex);
    state.shuttingDown = false;
}

int numThreads()
{
    auto& state = detail::poolState();
    const std::lock_guard<std::mutex> lock (state.mutex);
    return state.pool != nullptr ? state.pool->getNumThreads() : 0;
}
} // namespace AsyncTask
