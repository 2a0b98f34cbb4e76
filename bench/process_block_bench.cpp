/*
 * Benchmarks for the full processor and for the sample engine's background rebuild. They measure
 * processBlock CPU time per block while a kick plays, the CPU used by idle instances driven at
 * real-time pace, the delay from a setter call to a finished rebuild, and the rebuild rate under a
 * burst of setter calls. Each case waits until no rebuild is pending after loadSample, so that the
 * load's own rebuild stays out of the figures. processBlock is timed in thread CPU time, idle
 * instances in process CPU time, and the rebuild cases in steady_clock wall time.
 */
#include "bench/bench_support.h"
#include "processor/processor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = kBenchRate;


// Polls every millisecond and has no timeout; it returns at once if no rebuild is pending.
void waitForIdleWorker (SampleEngine& engine)
{
    while (engine.isRebuildPending())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// processBlock time per block as a share of the block's duration, while a note plays.
void BM_ProcessBlockShareOfRealTime (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    ThumpforgeProcessor processor;
    processor.setRateAndBufferSizeDetails (kRate, blockSize);
    processor.prepareToPlay (kRate, blockSize);
    processor.sampleEngine.loadSample (benchKick ((int) kRate), kRate, true);
    waitForIdleWorker (processor.sampleEngine);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer note, none;
    note.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 120), 0);
    // Blocks between notes, about 0.9 s' worth: at 44100 Hz with 512-sample blocks, 39690 / 512
    // gives 77.
    const int blocksPerNote = (int) (kRate * 0.9) / blockSize;

    int block = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        // Every block starts from silence, so no earlier output feeds into the next call.
        buffer.clear();
        const double start = threadCpuSeconds();
        // A note on block 0 and then every blocksPerNote blocks; other blocks get an empty MIDI
        // buffer.
        processor.processBlock (buffer, block % blocksPerNote == 0 ? note : none);
        seconds += threadCpuSeconds() - start;
        ++block;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double blockSeconds = blockSize / kRate;
    state.counters["share_of_realtime"] = seconds / (double) state.iterations() / blockSeconds;
    benchResults()[blockSize == 512 ? "process512" : "process64"] = seconds / (double) state.iterations();
}
BENCHMARK (BM_ProcessBlockShareOfRealTime)->Arg (64)->Arg (512);

double processCpuSeconds()
{
    timespec t {};
    // Counts CPU time of every thread in the process, which covers the instances' worker and sync
    // threads.
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// CPU of idle instances in a host: a sample loaded, no note, the host calling processBlock
// every 512 samples. Counts every thread of the instances (sync thread, engine worker).
void BM_IdleInstanceCpu (benchmark::State& state)
{
    constexpr int kInstances = 4;
    constexpr int kBlock = 512;
    std::vector<std::unique_ptr<ThumpforgeProcessor>> instances;
    for (int i = 0; i < kInstances; ++i)
    {
        auto p = std::make_unique<ThumpforgeProcessor>();
        p->setRateAndBufferSizeDetails (kRate, kBlock);
        p->prepareToPlay (kRate, kBlock);
        p->sampleEngine.loadSample (benchKick ((int) kRate), kRate, true);
        waitForIdleWorker (p->sampleEngine);
        instances.push_back (std::move (p));
    }
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer none;
    const auto blockTime = std::chrono::duration<double> (kBlock / kRate);
    double share = 0.0;
    for (auto _ : state)
    {
        const double cpuStart = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        auto next = wallStart;
        // Two seconds of blocks per iteration. Each deadline is added onto the previous one rather
        // than onto the current time, so a late block does not push back the ones after it.
        for (int b = 0; b < (int) (2.0 * kRate / kBlock); ++b)
        {
            for (auto& p : instances)
            {
                buffer.clear();
                p->processBlock (buffer, none);
            }
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime);
            std::this_thread::sleep_until (next);
        }
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        // CPU seconds per wall second, split across the instances. With Iterations (1) this is the
        // single measured value.
        share = (processCpuSeconds() - cpuStart) / wall / kInstances;
    }
    state.counters["core_share_per_instance"] = share;
    // Measured against half a percent of a core: a share of 0.002 gives 0.4.
    state.counters["ratio_to_0.5%"] = share / 0.005;
}
BENCHMARK (BM_IdleInstanceCpu)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

// From a setter call to the worker's buffer flip, against the 12 ms burst and 25 ms quiet debounce.
void BM_SetterToBufferFlip (benchmark::State& state)
{
    SampleEngine engine;
    engine.loadSample (benchKick ((int) kRate), kRate, true);
    waitForIdleWorker (engine);

    float db = 0.0f;
    double totalMs = 0.0;
    for (auto _ : state)
    {
        const auto before = engine.getCompletedRebuildCount();
        const auto start = std::chrono::steady_clock::now();
        // Steps 0, -1, ... -31 and then back to 0, so each call sets a value different from the
        // one before.
        db = db < -30.0f ? 0.0f : db - 1.0f;
        engine.setAmplitudeSliderDb (db);
        // Polls every 100 µs, which sets the resolution of the measurement.
        while (engine.getCompletedRebuildCount() == before)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // Manual time, so only the wait for the rebuild count to change is reported.
        state.SetIterationTime (elapsed);
        totalMs += elapsed * 1000.0;
        // Lets any further rebuild finish, so the next iteration's starting count is settled.
        waitForIdleWorker (engine);
    }
    const double meanMs = totalMs / (double) state.iterations();
    state.counters["flip_ms"] = meanMs;
    state.counters["ratio_to_25ms_quiet"] = meanMs / 25.0;
    state.counters["ratio_to_12ms_burst"] = meanMs / 12.0;
}
BENCHMARK (BM_SetterToBufferFlip)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (40);

// A burst of changes every 2 ms: how often the worker rebuilds, against one per 12 ms.
void BM_DragBurstRebuildRate (benchmark::State& state)
{
    SampleEngine engine;
    engine.loadSample (benchKick ((int) kRate), kRate, true);
    waitForIdleWorker (engine);

    double rebuildsPerSecond = 0.0;
    for (auto _ : state)
    {
        const auto before = engine.getCompletedRebuildCount();
        const auto start = std::chrono::steady_clock::now();
        // 250 calls at least 2 ms apart, so at least half a second per iteration; sleep may
        // overshoot, which is why the elapsed time is measured.
        for (int i = 0; i < 250; ++i)
        {
            engine.setAmplitudeSliderDb (-(float) (i % 30));
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // Only rebuilds completed within the burst are counted; any that finish while waiting for
        // idle afterward are left out.
        rebuildsPerSecond = (double) (engine.getCompletedRebuildCount() - before) / seconds;
        waitForIdleWorker (engine);
    }
    state.counters["rebuilds_per_s"] = rebuildsPerSecond;
    // One rebuild per 12 ms is about 83.3 per second, so 40 rebuilds per second gives about 0.48.
    state.counters["ratio_to_one_per_12ms"] = rebuildsPerSecond / (1000.0 / 12.0);
}
BENCHMARK (BM_DragBurstRebuildRate)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
