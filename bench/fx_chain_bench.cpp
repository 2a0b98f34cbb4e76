/*
 * Benchmarks for the effects chain in several forms: the streaming chain block by block, a
 * juce::dsp chain with the same stages, the offline render through FxChain::applyTo and
 * FxChain::Renderer, and a spectrum of a one-second kick. Each case times only the calling
 * thread's CPU time around the processing call, so input copies and setup stay outside the
 * measure. Each case stores its seconds per call in benchResults() under a key, and cases that
 * share a key overwrite one another. Block cases report their cost as a share of the block's
 * duration, and render cases report it as a multiple of real time.
 */
#include "bench/bench_support.h"
#include "bench/juce_dsp_baseline.h"
#include "dsp/fx_chain.h"
#include "dsp/spectrum.h"
#include "dsp/streaming_fx_chain.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr double kRate = kBenchRate;

// Feeds process successive blockSize slices of a one-second kick held in source, reusing one
// stereo block buffer, and adds up CPU time over every iteration.
template <typename Process>
void timeBlocks (benchmark::State& state, const char* key, int blockSize, Process&& process)
{
    const auto source = benchKick ((int) kRate);
    juce::AudioBuffer<float> block (2, blockSize);
    int offset = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        // Wraps before a partial slice, so the tail of the source shorter than one block is never
        // played.
        if (offset + blockSize > source.getNumSamples())
            offset = 0;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source, ch, offset, blockSize);
        offset += blockSize;
        // Only process is timed; the copy of the slice into block above stays outside the measure.
        const double start = threadCpuSeconds();
        process (block);
        seconds += threadCpuSeconds() - start;
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    // Mean CPU seconds per block over all iterations.
    const double perBlock = seconds / (double) state.iterations();
    benchResults()[key] = perBlock;
    // CPU time per block divided by the block's length in seconds: 0.1 ms spent on a block lasting
    // 10 ms gives 0.01.
    state.counters["share_of_realtime"] = perBlock / (blockSize / kRate);
}

void BM_StreamingChainEveryStage (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    StreamingFxChain chain;
    chain.prepare (kRate, blockSize);
    FxChain::configureLive (chain, everyStageOn());
    // Any size other than 512 maps to the 64 key, which matches only because 64 and 512 are the
    // sole registered arguments.
    timeBlocks (state, blockSize == 512 ? "stream512" : "stream64", blockSize,
                [&] (juce::AudioBuffer<float>& b) { chain.processBlock (b); });
}
BENCHMARK (BM_StreamingChainEveryStage)->Arg (64)->Arg (512);

// The same stages built from juce::dsp processors.
void BM_JuceDspEquivalentChain (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    JuceDspBaseline chain (kRate, blockSize);
    timeBlocks (state, blockSize == 512 ? "juce512" : "juce64", blockSize,
                [&] (juce::AudioBuffer<float>& b) { chain.process (b); });
}
BENCHMARK (BM_JuceDspEquivalentChain)->Arg (64)->Arg (512);

// The stretcher and the gain and semitone vectors are built once and passed to every render, so
// later iterations reuse whatever applyTo left in them.
void renderBench (benchmark::State& state, SampleEngine::DspState settings, const char* key)
{
    const auto source = benchKick ((int) kRate);
    settings.sampleRate = kRate;
    Pitch::Stretcher stretcher;
    std::vector<float> gain, semis;
    double seconds = 0.0;
    for (auto _ : state)
    {
        // A fresh copy of the source each iteration, so every render starts from the same
        // unprocessed input; the copy is not timed.
        auto buffer = source;
        const double start = threadCpuSeconds();
        FxChain::applyTo (buffer, settings, stretcher, gain, semis, true);
        seconds += threadCpuSeconds() - start;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // The inverse of seconds per render; for the one-second source this is how many times faster
    // than real time the render runs, e.g. 20 ms per render gives 50.
    state.counters["x_realtime"] = 1.0 / (seconds / (double) state.iterations());
    benchResults()[key] = seconds / (double) state.iterations();
}

void BM_FullRenderOneSecondKick (benchmark::State& state)
{
    renderBench (state, everyStageOn(), "renderPlain");
}
BENCHMARK (BM_FullRenderOneSecondKick)->Unit (benchmark::kMillisecond);

void BM_FullRenderPitchDown24LongSub (benchmark::State& state)
{
    // Every stage on, pitched down 24 semitones (two octaves) with a flat pitch envelope and a
    // sub-bass decay of 1000.
    auto s = everyStageOn();
    s.pitchSemitones = -24.0f;
    s.pitchEnvelopePoints = { { { 0.0f, 0.0f }, { 0.2f, 0.0f }, { 0.7f, 0.0f } } };
    s.subBassDecay = 1000.0f;
    renderBench (state, s, "renderLong");
}
BENCHMARK (BM_FullRenderPitchDown24LongSub)->Unit (benchmark::kMillisecond);

// The engine's render with kept stages: a cold one (a new source each time) and one after
// an edit of a single stage, which restarts at that stage.
void BM_RendererColdAndAfterEdit (benchmark::State& state)
{
    const auto source = benchKick ((int) kRate);
    auto settings = everyStageOn();
    settings.sampleRate = kRate;
    FxChain::Renderer renderer;
    Pitch::Stretcher stretcher;
    std::vector<float> gain, semis;
    juce::AudioBuffer<float> out;
    // Case 0 increments this each iteration, so the renderer sees a new source every time.
    std::uint64_t version = 1;
    // A priming render outside the timed loop, so the edit cases begin with stages already kept.
    renderer.render (source, version, settings, stretcher, gain, semis, out);
    static const char* const names[] = { "cold", "eq edit", "filter edit", "compressor edit", "drive edit" };
    // Indexes both names and keys; DenseRange (0, 4) keeps it within their five entries.
    const int kind = (int) state.range (0);
    state.SetLabel (names[kind]);
    double seconds = 0.0;
    int i = 0;
    for (auto _ : state)
    {
        ++i;
        switch (kind)
        {
            case 0: ++version; break;
            // i % 16 cycles through 16 values, here from -0.4 to 0.35 in steps of 0.05, so
            // consecutive iterations always set a different value.
            case 1: settings.eqBell1Gain = 0.05f * (float) (i % 16) - 0.4f; break;
            case 2: settings.filterCutoff = 0.05f * (float) (i % 16) - 0.4f; break;
            // Thresholds cycle from -10 down to -25.
            case 3: settings.compressorThreshold = -10.0f - (float) (i % 16); break;
            // Drive amounts cycle from 0.5 up to 2.0.
            default: settings.driveAmount = 0.5f + 0.1f * (float) (i % 16); break;
        }
        const double start = threadCpuSeconds();
        renderer.render (source, version, settings, stretcher, gain, semis, out);
        seconds += threadCpuSeconds() - start;
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    const double perRender = seconds / (double) state.iterations();
    state.counters["x_realtime"] = 1.0 / perRender;
    static const char* const keys[] = { "renderCold", "renderEq", "renderFilter", "renderCompressor", "renderDrive" };
    benchResults()[keys[kind]] = perRender;
}
BENCHMARK (BM_RendererColdAndAfterEdit)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);

void BM_SpectrumOneSecondKick (benchmark::State& state)
{
    const auto source = benchKick ((int) kRate);
    for (auto _ : state)
        benchmark::DoNotOptimize (Spectrum::compute (source.getReadPointer (0), source.getNumSamples()));
}
BENCHMARK (BM_SpectrumOneSecondKick)->Unit (benchmark::kMicrosecond);
} // namespace

namespace
{
// Cost of each live stage on its own (0: every stage idle), per 512-sample block.
void BM_StreamingStageCost (benchmark::State& state)
{
    StreamingFxChain chain;
    chain.prepare (kRate, 512);
    // Turned off before the switch, so the compressor runs only in case 6.
    chain.setCompressorEnabled (false);
    const auto s = everyStageOn();
    // Each case turns on one stage, using the values from everyStageOn().
    switch (state.range (0))
    {
        case 1: chain.setSubBassMix (s.subBassMix); break;
        case 2: chain.setSubBassTransient (s.subBassTransient); break;
        case 3: chain.setDriveType (s.driveType); chain.setDriveMix (s.driveMix); chain.setDriveAmount (s.driveAmount); break;
        case 4: chain.setFilterCutoff (s.filterCutoff); chain.setFilterResonance (s.filterResonance); break;
        case 5: chain.setEqHpCutoff (s.eqHpCutoff); chain.setEqBell1Gain (s.eqBell1Gain); chain.setEqBell2Gain (s.eqBell2Gain); chain.setEqLpCutoff (s.eqLpCutoff); break;
        case 6: chain.setCompressorEnabled (true); chain.setCompressorThreshold (s.compressorThreshold); break;
        default: break;
    }
    static const char* const names[] = { "idle", "sub", "transient", "drive", "filter", "eq", "compressor" };
    state.SetLabel (names[state.range (0)]);
    // Every case shares the key "stage", so benchResults() keeps only the last case that ran.
    timeBlocks (state, "stage", 512, [&] (juce::AudioBuffer<float>& b) { chain.processBlock (b); });
}
BENCHMARK (BM_StreamingStageCost)->DenseRange (0, 6);
} // namespace
