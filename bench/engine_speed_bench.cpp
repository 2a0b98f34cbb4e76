// The engine's speed figures side by side: every measure runs a little in turn, round after
// round, so that a machine busy with other work slows each of them alike and the ratios
// stay fair. Times are the calling thread's CPU time.
#include "bench/bench_support.h"
#include "bench/juce_dsp_baseline.h"
#include "dsp/fx_chain.h"
#include "dsp/pitch.h"
#include "dsp/streaming_fx_chain.h"
#include "processor/processor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = kBenchRate;
constexpr int kBlock = 512;
// Each measure gets kRounds timings, and the table reports their median and their spread.
constexpr int kRounds = 8;

// One measure: a unit of work, how many units a round runs, and how its time is read.
struct Measure
{
    std::string name;
    // 200 for the block measures and 4 for the full renders, so each round spends a comparable
    // stretch on every measure.
    int unitsPerRound;
    std::function<void()> unit;
    std::vector<double> secondsPerUnit; // one entry per round
};

// Feeds consecutive blocks of a one-second kick, wrapping around.
struct BlockFeed
{
    juce::AudioBuffer<float> source = benchKick ((int) kRate);
    juce::AudioBuffer<float> block { 2, kBlock };
    int offset = 0;

    juce::AudioBuffer<float>& next()
    {
        // 86 whole blocks fit in the 44100 samples (44032). The next block would overrun, so the
        // feed restarts at 0, and the last 68 samples are never fed.
        if (offset + kBlock > source.getNumSamples())
            offset = 0;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source, ch, offset, kBlock);
        offset += kBlock;
        return block;
    }
};

// The engine's renderer after one kind of edit (or a new source, for a cold render).
struct RenderAfterEdit
{
    enum Kind
    {
        cold,
        eq,
        filter,
        drive,
        compressor
    };

    Kind kind;
    juce::AudioBuffer<float> source = benchKick ((int) kRate);
    SampleEngine::DspState settings = everyStageOn();
    FxChain::Renderer renderer;
    Pitch::Stretcher stretcher;
    std::vector<float> gain, semis;
    juce::AudioBuffer<float> out;
    // Only the cold kind bumps version, so the renderer sees a new source. The other kinds keep it
    // and change one setting.
    std::uint64_t version = 1;
    int step = 0;

    explicit RenderAfterEdit (Kind k) : kind (k)
    {
        settings.sampleRate = kRate;
        // Renders once at construction, so the timed edit renders start from a renderer that has
        // already rendered this source.
        renderer.render (source, version, settings, stretcher, gain, semis, out);
    }

    void operator()()
    {
        ++step;
        // wobble cycles through 0 to 15, so consecutive calls always set a different value.
        // Example: the EQ bell gain runs from -0.4 to 0.35 in steps of 0.05.
        const float wobble = (float) (step % 16);
        switch (kind)
        {
            case cold: ++version; break;
            case eq: settings.eqBell1Gain = 0.05f * wobble - 0.4f; break;
            case filter: settings.filterCutoff = 0.05f * wobble - 0.4f; break;
            case drive: settings.driveAmount = 0.5f + 0.1f * wobble; break;
            case compressor: settings.compressorThreshold = -10.0f - wobble; break;
        }
        renderer.render (source, version, settings, stretcher, gain, semis, out);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
};

// Takes its argument by value, so sorting leaves the caller's order alone. With eight rounds, it
// averages the 4th and 5th smallest values.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

std::vector<std::string>& tableLines()
{
    // Static, so the lines outlive the benchmark run and printEngineSpeedTable can read them
    // afterwards.
    static std::vector<std::string> lines;
    return lines;
}


void BM_EngineSpeedTable (benchmark::State& state)
{
    StreamingFxChain live;
    live.prepare (kRate, kBlock);
    FxChain::configureLive (live, everyStageOn());
    JuceDspBaseline baseline (kRate, kBlock);
    BlockFeed liveFeed, baselineFeed;

    ThumpforgeProcessor processor;
    processor.setRateAndBufferSizeDetails (kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);
    processor.sampleEngine.loadSample (benchKick ((int) kRate), kRate, true);
    // Polls until the engine reports no pending rebuild, so the timed blocks play the loaded
    // sample.
    while (processor.sampleEngine.isRebuildPending())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    juce::AudioBuffer<float> processBuffer (2, kBlock);
    juce::MidiBuffer note, none;
    note.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 120), 0);
    // 44100 × 0.9 = 39690 samples, divided by 512, gives 77. A note-on goes out every 77th block,
    // starting with the first.
    const int blocksPerNote = (int) (kRate * 0.9) / kBlock;
    int processBlocks = 0;

    std::vector<std::unique_ptr<RenderAfterEdit>> renders;
    for (const auto kind : { RenderAfterEdit::cold, RenderAfterEdit::eq, RenderAfterEdit::filter,
                             RenderAfterEdit::drive, RenderAfterEdit::compressor })
        renders.push_back (std::make_unique<RenderAfterEdit> (kind));

    std::vector<Measure> measures;
    measures.push_back ({ "live", 200, [&] {
                             auto& b = liveFeed.next();
                             live.processBlock (b);
                             benchmark::DoNotOptimize (b.getReadPointer (0));
                         }, {} });
    measures.push_back ({ "juce", 200, [&] {
                             auto& b = baselineFeed.next();
                             baseline.process (b);
                             benchmark::DoNotOptimize (b.getReadPointer (0));
                         }, {} });
    measures.push_back ({ "processBlock", 200, [&] {
                             processBuffer.clear();
                             processor.processBlock (processBuffer, processBlocks++ % blocksPerNote == 0 ? note : none);
                             benchmark::DoNotOptimize (processBuffer.getReadPointer (0));
                         }, {} });
    static const char* const renderNames[] = { "render cold", "render after eq", "render after filter",
                                               "render after drive", "render after compressor" };
    for (size_t k = 0; k < renders.size(); ++k)
        measures.push_back ({ renderNames[k], 4, [r = renders[k].get()] { (*r)(); }, {} });

    // This body runs once, because the benchmark is registered with Iterations(1). The clear still
    // keeps each vector at exactly kRounds entries.
    for (auto _ : state)
    {
        for (auto& m : measures)
            m.secondsPerUnit.clear();
        for (int round = 0; round < kRounds; ++round)
        {
            // Alternate the order so that a drifting load weighs on no measure more than another.
            for (size_t j = 0; j < measures.size(); ++j)
            {
                // Even rounds go forward and odd rounds go backward, so no measure always runs
                // first or last.
                auto& m = measures[round % 2 == 0 ? j : measures.size() - 1 - j];
                const double start = threadCpuSeconds();
                for (int u = 0; u < m.unitsPerRound; ++u)
                    m.unit();
                m.secondsPerUnit.push_back ((threadCpuSeconds() - start) / m.unitsPerRound);
            }
        }
    }

    auto& lines = tableLines();
    lines.clear();
    // Indices 0 and 1 follow the push order above, so they hold the live chain and the juce::dsp
    // baseline.
    const auto& liveTimes = measures[0].secondsPerUnit;
    const auto& juceTimes = measures[1].secondsPerUnit;
    auto ratioLine = [&] (const char* key, const char* what, const std::vector<double>& ours) {
        std::vector<double> ratios;
        for (size_t r = 0; r < ours.size(); ++r)
            ratios.push_back (ours[r] / juceTimes[r]);
        const auto [lo, hi] = std::minmax_element (ratios.begin(), ratios.end());
        char text[256];
        std::snprintf (text, sizeof (text), "%s %7.1f us vs %5.1f us  %6.3fx (spread %.3f-%.3f)", what,
                       median (ours) * 1.0e6, median (juceTimes) * 1.0e6, median (ratios), *lo, *hi);
        lines.push_back (text);
        // Stores the median ratio under its key, for the report counter below.
        benchResults()[key] = median (ratios);
    };
    ratioLine ("liveVsJuce", "live chain, every stage on, 512 / juce::dsp chain:   ", liveTimes);
    ratioLine ("processVsJuce", "processBlock, default settings, 512 / juce::dsp chain:", measures[2].secondsPerUnit);
    // From index 3 on, the entries are the five render measures, in the order of renderNames.
    for (size_t k = 3; k < measures.size(); ++k)
    {
        std::vector<double> realTime;
        for (double s : measures[k].secondsPerUnit)
            realTime.push_back (1.0 / s);
        const auto [lo, hi] = std::minmax_element (realTime.begin(), realTime.end());
        char text[256];
        std::snprintf (text, sizeof (text), "1 s kick, every stage on, %-24s  %7.2f ms  %6.0fx real time (spread %.0f-%.0f)",
                       measures[k].name.c_str(), median (measures[k].secondsPerUnit) * 1.0e3, median (realTime), *lo, *hi);
        lines.push_back (text);
    }
    state.counters["live_vs_juce"] = benchResults()["liveVsJuce"];
}
// A single iteration, because the function runs its own interleaved rounds.
BENCHMARK (BM_EngineSpeedTable)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

// The table, printed after Google Benchmark's own report.
void printEngineSpeedTable()
{
    // Prints nothing when the benchmark was filtered out and left no lines.
    if (tableLines().empty())
        return;
    std::printf ("\nEngine speed, %d interleaved rounds, median (thread CPU time):\n", kRounds);
    for (const auto& line : tableLines())
        std::printf ("  %s\n", line.c_str());
}
