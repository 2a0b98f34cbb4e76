#pragma once

#include "api/client.h"
#include "processor/processor.h"
#include "tests/support/local_service.h"
#include "tests/support/message_pump.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// The in-process reference service, a client signed in to it and a prepared processor: the
// setting of the benchmarks that measure whole user actions.
struct BenchSession
{
    LocalService service;
    Client client { service.baseUrl() };
    ThumpforgeProcessor processor;

    // False (and the benchmark skipped) when the sign-in fails.
    bool start (benchmark::State& state)
    {
        client.logOut();
        if (! client.getTokens (LocalService::kEmail, LocalService::kPassword))
        {
            state.SkipWithError ("sign-in failed");
            return false;
        }
        processor.prepareToPlay (44100.0, 512);
        return true;
    }

    ~BenchSession() { client.logOut(); }
};

// The iterations of a latency benchmark: each one acts, then pumps messages until the result
// is there (30 s at most), and is timed by the wall clock.
struct LatencyLog
{
    std::vector<double> ms;
    int failed = 0;

    void timeIteration (benchmark::State& state, const std::function<void()>& act, const std::function<bool()>& done)
    {
        const auto start = std::chrono::steady_clock::now();
        act();
        const bool ok = pumpMessagesUntil (done, 30000);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        failed += ok ? 0 : 1;
        state.SetIterationTime (seconds);
        ms.push_back (seconds * 1000.0);
    }

    // Median and worst of the iterations, and how many did not finish.
    void report (benchmark::State& state)
    {
        if (ms.empty())
            return;
        std::sort (ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
        state.counters["failed"] = failed;
    }
};
