/*
 * Measures the local search service over HTTP on loopback. The BenchService fixture starts an
 * in-process LocalService, signs in once through the token endpoint and keeps the access token.
 * Its search method sends one authenticated query and judges the reply. One benchmark times
 * searches made one after another on a single client and reports the median. The other starts
 * several threads, each with its own client, and reports successful searches per second across all
 * of them. Both use manual time, so only the wall time measured around the requests is counted.
 */
#include "service/server.h"
#include "tests/support/local_service.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// Sent as the value of the query parameter on every search, so every iteration asks for the same
// thing.
const std::string kQuery = R"({"genre":{"genre_house":1.0},"style":{"style_909":1.0},"body":{"body_slider":0.5}})";

struct BenchService
{
    // Signs in by posting the fixture credentials as form parameters and keeps the access field of
    // the JSON reply. The members are initialised before this body runs, so the local service
    // already exists here.
    BenchService()
    {
        httplib::Client c ("127.0.0.1", local.svc->port());
        const auto r = c.Post ("/api/token/", httplib::Params { { "email", LocalService::kEmail }, { "password", LocalService::kPassword } });
        token = juce::JSON::parse (juce::String (r->body))["access"].toString().toStdString();
    }

    // A search succeeds only with status 200 and a body over 1000 bytes, so an error reply or a
    // near-empty result counts as failed even when the request itself went through.
    bool search (httplib::Client& c) const
    {
        const auto r = c.Get ("/api/v2/search/", httplib::Params { { "query", kQuery } },
                              httplib::Headers { { "Authorization", "Bearer " + token } }, httplib::Progress {});
        return r && r->status == 200 && r->body.size() > 1000;
    }

    LocalService local;
    // Declared after local, so it is initialised from an already constructed service.
    service::Service* svc = local.svc.get();
    std::string token;
};

// One search (five kicks synthesised, stored and zipped) from request to archive.
void BM_ServiceSearchLatency (benchmark::State& state)
{
    BenchService s;
    httplib::Client client ("127.0.0.1", s.svc->port());
    std::vector<double> ms;
    int failed = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        failed += s.search (client) ? 0 : 1;
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // Manual time: each iteration counts just the measured request, not the loop's
        // bookkeeping.
        state.SetIterationTime (seconds);
        ms.push_back (seconds * 1000.0);
    }
    std::sort (ms.begin(), ms.end());
    // Upper median: with 30 iterations this reports the sorted element at index 15.
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["failed"] = failed;
}
BENCHMARK (BM_ServiceSearchLatency)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (30);

// Several clients searching at once on loopback.
void BM_ServiceConcurrentSearches (benchmark::State& state)
{
    BenchService s;
    const int clients = (int) state.range (0);
    constexpr int perClient = 10;
    for (auto _ : state)
    {
        // Atomic because every client thread increments them concurrently; they start from zero on
        // each iteration.
        std::atomic<int> ok { 0 }, failed { 0 };
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        // Each thread builds its own httplib client, and all of them read the shared token through
        // s.
        for (int c = 0; c < clients; ++c)
            threads.emplace_back ([&] {
                httplib::Client client ("127.0.0.1", s.svc->port());
                // A 60-second read timeout, since with many concurrent searches a request can wait
                // behind the others on the server.
                client.set_read_timeout (60, 0);
                for (int i = 0; i < perClient; ++i)
                    (s.search (client) ? ok : failed)++;
            });
        for (auto& t : threads)
            t.join();
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);
        // Only successful searches count: with 4 clients of 10 searches each, 40 successes in 2 s
        // give 20 per second.
        state.counters["searches_per_s"] = ok.load() / seconds;
        state.counters["failed"] = failed.load();
    }
}
BENCHMARK (BM_ServiceConcurrentSearches)->Arg (4)->Arg (8)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
