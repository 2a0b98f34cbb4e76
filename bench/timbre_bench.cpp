#include "bench/bench_support.h"
#include "gui/center_stage_3d/timbre_features.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
// Timbre analysis of one 1-second kick, as a multiple of real time.
void BM_TimbreAnalysisOneSecondKick (benchmark::State& state)
{
    const auto kick = benchKick ((int) kBenchRate);
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (gui::center_stage_3d::computeTimbreFeatures (kick, kBenchRate));
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    state.counters["x_realtime"] = 1.0 / (seconds / (double) state.iterations());
}
BENCHMARK (BM_TimbreAnalysisOneSecondKick)->Unit (benchmark::kMillisecond);

// The five samples of a generation (lengths as the service makes them).
void BM_TimbreAnalysisGeneration (benchmark::State& state)
{
    std::vector<juce::AudioBuffer<float>> kicks;
    for (const double length : { 0.3, 0.5, 0.6, 0.9, 1.3 })
        kicks.push_back (benchKick ((int) (length * kBenchRate)));
    for (auto _ : state)
        for (const auto& k : kicks)
            benchmark::DoNotOptimize (gui::center_stage_3d::computeTimbreFeatures (k, kBenchRate));
}
BENCHMARK (BM_TimbreAnalysisGeneration)->Unit (benchmark::kMillisecond);
} // namespace
