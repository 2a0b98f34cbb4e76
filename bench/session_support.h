#pragma once

#include "api/client.h"
#include "processor/processor.h"
#include "tests/support/local_service.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

// Median and worst of a latency benchmark's iterations, and how many did not finish.
inline void reportLatencies (benchmark::State& state, std::vector<double> ms, int failed)
{
    if (ms.empty())
        return;
    std::sort (ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    state.counters["failed"] = failed;
}
