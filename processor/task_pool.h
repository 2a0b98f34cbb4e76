#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

// The shared two-thread pool for service requests, file jobs and exports. It belongs to the
// process and outlives every editor: an editor owns a JobGroup and cancels it when it closes,
// which never touches the jobs of another editor, never waits and never stops a thread.
namespace AsyncTask
{
// The jobs of one owner (an editor window). Cancelling is a flag: queued jobs of the group
// take their failure path instead of running, and a running job may look at the flag
// (currentJobCancelled) to stop early. Jobs keep the group alive by shared ownership.
class JobGroup
{
public:
    explicit JobGroup (juce::String groupName = {}) : name (std::move (groupName)) {}

    void cancel() noexcept { cancelled.store (true); }
    bool isCancelled() const noexcept { return cancelled.load(); }
    // Jobs handed to the pool and not yet finished (queued or running).
    int getNumPending() const noexcept { return pending.load(); }
    const juce::String& getName() const noexcept { return name; }

private:
    friend struct GroupAccess;
    const juce::String name;
    std::atomic<bool> cancelled { false };
    std::atomic<int> pending { 0 };
};

using GroupPtr = std::shared_ptr<JobGroup>;

namespace detail
{
    struct PoolState
    {
        std::mutex mutex;
        std::unique_ptr<juce::ThreadPool> pool;
        bool shuttingDown = false;
    };

    PoolState& poolState();
}

// Runs job on the pool. With a group, a job whose group was cancelled before it started
// runs whenCancelled instead (on the pool thread), so its owner still hears of it as a failure.
void run (std::function<void()> job, GroupPtr group = {}, std::function<void()> whenCancelled = {});

// Inside a pool job: true once the job's group has been cancelled.
bool currentJobCancelled();

// Runs job in the pool and hands its result to callback on the message thread. A job of a
// cancelled group does not run; its callback gets a value-initialised result (false, empty):
// cancelled work completes as a failure, and the callback guards its target with a safe pointer.
template <typename Job, typename Callback>
void runWithCallback (Job job, Callback callback, GroupPtr group = {})
{
    using Result = std::decay_t<decltype (job())>;
    auto deliver = std::make_shared<Callback> (std::move (callback));
    auto post = [deliver] (Result result) {
        juce::MessageManager::callAsync ([deliver, result = std::move (result)]() mutable { (*deliver) (std::move (result)); });
    };
    run ([job = std::move (job), post]() mutable { post (job()); }, std::move (group), [post] { post (Result {}); });
}

// Process end: drops queued jobs, asks running ones to stop and waits at most timeoutMs.
// Editors never call this; the pool shuts itself down when JUCE shuts down.
void shutdown (int timeoutMs);

// Lets run() accept jobs again after a shutdown.
void clearShutdown();

// Number of threads of the live pool, 0 when none exists yet.
int numThreads();
} // namespace AsyncTask
