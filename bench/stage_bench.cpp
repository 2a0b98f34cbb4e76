#include "bench/bench_support.h"
#include "api/client.h"
#include "gui/scene_component.h"
#include "processor/processor.h"
#include "tests/gui/stage_scene.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/resource.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using namespace gui::center_stage_3d;
using stage_test::Scene;

constexpr int kStageWidth = 1055;    // an 844 × 524 stage at render scale 1.25
constexpr int kStageHeight = 655;

// 0: OpenGL (reduced tier on a software rasteriser), 1: the CPU back end, 2: OpenGL
// kept at the full tier.
std::vector<gfx::BackendCandidate> backend (int index)
{
    if (index == 0)
        return { { "OpenGL", gfx::createOpenGLDevice } };
    if (index == 2)
        return { { "OpenGL", gfx::createOpenGLDeviceFullTier } };
    return { { "CPU", gfx::createCpuDevice } };
}

double elapsed (std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - since).count();
}

// CPU time of every thread of this process (the stage's worker and helper, the message
// thread): on a shared machine the wall clock mostly measures the others.
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return double (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1.0e-6;
}

// Five different shapes, as after a generation.
std::array<ShapeParameters, 5> distinctShapes()
{
    std::array<ShapeParameters, 5> shapes;
    for (size_t i = 0; i < 5; ++i)
    {
        shapes[i] = defaultStageShape();
        shapes[i].amplitude = 0.05f + 0.1f * float (i);
        shapes[i].vortexIntensity = 0.2f * float (i);
        shapes[i].turbulence = 0.15f * float (i);
        shapes[i].spikesIntensity = i == 3 ? 0.6f : 0.0f;
        shapes[i].animationSpeed = 0.2f;
    }
    return shapes;
}

gui::VisibleWaveformState fiveSamplesOnStage()
{
    gui::VisibleWaveformState state;
    state.targetDir = "/tmp/generation";
    state.sampleCount = 5;
    for (int i = 0; i < 5; ++i)
        state.slots[size_t (i)] = { i, true };
    state.selectedIndex = 2;
    return state;
}

// The display link of a window, which a headless process lacks: a 60 Hz timer on the message
// thread, as JUCE drives it on Linux.
struct DisplayLink : juce::Timer
{
    explicit DisplayLink (Renderer& r) : renderer (r) { startTimerHz (60); }
    ~DisplayLink() override { stopTimer(); }
    void timerCallback() override { renderer.onVBlank (juce::Time::getMillisecondCounterHiRes() * 0.001); }
    Renderer& renderer;
};

// Runs the message loop as an application does: asleep until the next message.
void runMessageLoopFor (double seconds)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < until)
        juce::dispatchNextMessageOnSystemQueue (false);
}

// One stage frame with its read-back: the five default spheres animating together, or
// (second argument 1) five different shapes at their own clocks, as after a generation.
// A third argument of 1 renders at the 844 × 524 component size itself, which is what the
// reduced tier (render scale 1) draws for the default window.
void BM_StageFrame (benchmark::State& state)
{
    BgfxRenderer renderer (backend (int (state.range (0))));
    const bool componentSize = state.range (2) != 0;
    if (! renderer.init (componentSize ? 844 : kStageWidth, componentSize ? 524 : kStageHeight))
    {
        state.SkipWithError ("back end unavailable");
        return;
    }
    Scene scene;
    const bool distinct = state.range (1) != 0;
    if (distinct)
        for (size_t i = 0; i < 5; ++i)
        {
            scene.shapes[i].amplitude = 0.05f + 0.1f * float (i);
            scene.shapes[i].vortexIntensity = 0.2f * float (i);
            scene.shapes[i].turbulence = 0.15f * float (i);
            scene.shapes[i].spikesIntensity = i == 3 ? 0.6f : 0.0f;
        }
    juce::Image image;
    float t = 0.0f;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        t += 1.0f / 60.0f;
        for (size_t i = 0; i < 5; ++i)
            scene.times[i] = t * (distinct ? 0.5f + 0.2f * float (i) : 0.8f);
        renderer.renderFrame (scene.shapes, scene.times, scene.look, 0, scene.instances, 0.0f, t, scene.alphas, 0);
        renderer.readbackToImage (image);
    }
    state.SetLabel (renderer.rendererName().toStdString() + " " + std::to_string (renderer.msaaSamples()) + "x MSAA, "
                    + std::to_string (renderer.shellLevels()) + "-level shells");
    state.counters["fps"] = benchmark::Counter (double (state.iterations()), benchmark::Counter::kIsRate);
    // Speed against OpenGL (reduced tier, on this machine's rasteriser) drawing the same
    // shapes at the same size earlier in this run: the measure that holds when other work
    // shares the cores.
    const double secondsPerFrame = elapsed (started) / double (std::max<benchmark::IterationCount> (1, state.iterations()));
    const auto key = [&] (int backendIndex) {
        return "stageFrame/" + std::to_string (backendIndex) + "/" + std::to_string (state.range (1)) + "/"
               + std::to_string (state.range (2));
    };
    benchResults()[key (int (state.range (0)))] = secondsPerFrame;
    if (state.range (0) != 0 && benchResults().count (key (0)) != 0)
        state.counters["xOpenGL"] = benchResults()[key (0)] / secondsPerFrame;
    renderer.shutdown();
}
BENCHMARK (BM_StageFrame)
    ->Args ({ 0, 0, 0 })
    ->Args ({ 0, 1, 0 })
    ->Args ({ 0, 1, 1 })
    ->Args ({ 1, 0, 0 })
    ->Args ({ 1, 1, 0 })
    ->Args ({ 1, 1, 1 })
    ->Args ({ 2, 0, 0 })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
// The CPU back end for a fixed number of frames, for instruction counts that other work on
// the machine does not disturb: valgrind --tool=callgrind
// --dump-before='*BgfxRenderer::renderFrame*' writes one profile per frame.
BENCHMARK (BM_StageFrame)->Args ({ 1, 0, 0 })->Args ({ 1, 1, 1 })->Iterations (8)->Unit (benchmark::kMillisecond)->UseRealTime();

// The worker's whole frame (simulation, render, throttled read-back) on the CPU back end
// at each quality tier, the clock advancing one display interval per frame.
void BM_StageWorkerFrameCpu (benchmark::State& state)
{
    double now = 10.0;
    Renderer::Options options;
    options.candidates = backend (1);
    options.startWorker = false;
    options.clock = [&now] { return now; };
    Renderer renderer (options);
    renderer.setSize (kStageWidth, kStageHeight);
    if (! renderer.prepareRenderTargetsForTesting())
    {
        state.SkipWithError ("back end unavailable");
        return;
    }
    gui::VisibleWaveformState visible;
    visible.sampleCount = 5;
    for (int i = 0; i < 5; ++i)
        visible.slots[size_t (i)] = { i, true };
    renderer.setVisibleWaveformState (visible);
    std::atomic<float> level { -12.0f };
    renderer.setLevelMeterSource (level);
    renderer.initializeSimulationState (now);
    for (auto _ : state)
    {
        renderer.setQualityTierForTesting (int (state.range (0)));
        now += 1.0 / 60.0;
        renderer.runOneFrame();
    }
    state.counters["fps"] = benchmark::Counter (double (state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_StageWorkerFrameCpu)->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->UseRealTime();

// A crater-field cube map bake: frames whose five spheres all need a new density (two
// bakes per frame) against frames whose fields are cached.
void BM_StageCraterBake (benchmark::State& state)
{
    BgfxRenderer renderer (backend (0));
    if (! renderer.init (kStageWidth, kStageHeight))
    {
        state.SkipWithError ("OpenGL unavailable");
        return;
    }
    Scene scene;
    for (auto& s : scene.shapes)
        s.craterIntensity = 0.6f;
    juce::Image image;
    const bool baking = state.range (0) != 0;
    float density = 3.0f;
    double seconds = 0.0;
    for (auto _ : state)
    {
        if (baking)
            density += 0.01f;
        for (size_t i = 0; i < 5; ++i)
            scene.shapes[i].craterDensity = density + float (i) * 0.5f;
        const auto start = std::chrono::steady_clock::now();
        renderer.renderFrame (scene.shapes, scene.times, scene.look, 0, scene.instances, 0.0f, 0.0f, scene.alphas, 0);
        renderer.readbackToImage (image);
        seconds += elapsed (start);
    }
    benchResults()[baking ? "bakeFrame" : "cachedFrame"] = seconds / double (state.iterations());
}
BENCHMARK (BM_StageCraterBake)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

// One 256-pixel sphere snapshot, rendered and read back synchronously.
void BM_StageSnapshot (benchmark::State& state)
{
    BgfxRenderer renderer (backend (int (state.range (0))));
    if (! renderer.init (kStageWidth, kStageHeight))
    {
        state.SkipWithError ("back end unavailable");
        return;
    }
    juce::Image image;
    for (auto _ : state)
        benchmark::DoNotOptimize (renderer.renderSphereSnapshot (256, defaultStageShape(), 0.0f, LookParameters {}, image));
}
BENCHMARK (BM_StageSnapshot)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

// The open editor at rest: the main view (PROMPT, or SCULPT with the second argument 1) at
// 844 x 524, five spheres of a generation on the stage, the CPU back end, the display link
// running. After the spheres have settled, the CPU of the whole process over 5 s, less what
// the same message loop costs with no editor, as a percentage of one core.
void BM_EditorIdleCpu (benchmark::State& state)
{
    constexpr double kSeconds = 5.0;
    double editorPercent = 0.0;
    for (auto _ : state)
    {
        double cpu = processCpuSeconds();
        {
            struct Tick : juce::Timer
            {
                Tick() { startTimerHz (60); }
                ~Tick() override { stopTimer(); }
                void timerCallback() override {}
            } loopAlone;
            runMessageLoopFor (kSeconds);
        }
        const double baseline = processCpuSeconds() - cpu;

        ThumpforgeProcessor processor;
        Client client { "http://127.0.0.1:9/api/" };
        gui::SceneComponent::Options options;
        options.stage.candidates = backend (1);
        gui::SceneComponent scene (processor, client, options);
        scene.setMode (state.range (0) != 0 ? gui::SceneComponent::ShellMode::Sculpt : gui::SceneComponent::ShellMode::Prompt);
        scene.setSize (844, 524);
        auto& stage = scene.getStage();
        stage.getRenderer()->setActiveForTesting (true);
        stage.setVisibleWaveformState (fiveSamplesOnStage());
        stage.setSphereShapeParameters (distinctShapes(), 2, true);
        DisplayLink link (*stage.getRenderer());
        runMessageLoopFor (3.0);   // the glide and the first frames settle

        const auto published = stage.getRenderer()->getPublishCount();
        cpu = processCpuSeconds();
        runMessageLoopFor (kSeconds);
        editorPercent = std::max (0.0, processCpuSeconds() - cpu - baseline) / kSeconds * 100.0;
        state.counters["frames_at_rest"] = double (stage.getRenderer()->getPublishCount() - published);
        state.counters["loop_alone_pct"] = baseline / kSeconds * 100.0;
    }
    state.counters["editor_core_pct"] = editorPercent;
}
BENCHMARK (BM_EditorIdleCpu)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);

// One stage frame while the spheres animate (sound playing, five different shapes), on the
// CPU back end: the CPU time of all threads per frame, against the wall time of the frame.
void BM_StageAnimatingFrameCpu (benchmark::State& state)
{
    double now = 10.0;
    Renderer::Options options;
    options.candidates = backend (1);
    options.startWorker = false;
    options.clock = [&now] { return now; };
    Renderer renderer (options);
    renderer.setSize (844, 524);
    if (! renderer.prepareRenderTargetsForTesting())
    {
        state.SkipWithError ("back end unavailable");
        return;
    }
    renderer.setVisibleWaveformState (fiveSamplesOnStage());
    renderer.setSphereShapeParameters (distinctShapes(), 2, false);
    std::atomic<float> level { -12.0f };
    renderer.setLevelMeterSource (level);
    renderer.initializeSimulationState (now);
    const double cpuBefore = processCpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        renderer.setQualityTierForTesting (0);
        now += 1.0 / 60.0;
        renderer.runOneFrame();
    }
    const double frames = double (std::max<benchmark::IterationCount> (1, state.iterations()));
    const double cpuPerFrame = (processCpuSeconds() - cpuBefore) / frames;
    state.counters["cpu_ms_per_frame"] = cpuPerFrame * 1000.0;
    state.counters["wall_ms_per_frame"] = elapsed (started) / frames * 1000.0;
    // The frame rate that one core would allow.
    state.counters["fps_per_core"] = cpuPerFrame > 0.0 ? 1.0 / cpuPerFrame : 0.0;
}
BENCHMARK (BM_StageAnimatingFrameCpu)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);

// The stage's own worker animating for 3 s behind a 60 Hz display link: frames published per
// second and the process's CPU in cores.
void BM_StageAnimatingWorker (benchmark::State& state)
{
    Renderer::Options options;
    options.candidates = backend (1);
    Renderer renderer (options);
    renderer.setSize (844, 524);
    renderer.setVisibleWaveformState (fiveSamplesOnStage());
    renderer.setSphereShapeParameters (distinctShapes(), 2, false);
    std::atomic<float> level { -12.0f };
    renderer.setLevelMeterSource (level);
    renderer.setActiveForTesting (true);
    DisplayLink link (renderer);
    runMessageLoopFor (0.5);
    double fps = 0.0, cores = 0.0;
    for (auto _ : state)
    {
        const auto published = renderer.getPublishCount();
        const double cpu = processCpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        runMessageLoopFor (3.0);
        const double wall = elapsed (started);
        fps = double (renderer.getPublishCount() - published) / wall;
        cores = (processCpuSeconds() - cpu) / wall;
    }
    state.counters["fps"] = fps;
    state.counters["cores"] = cores;
}
BENCHMARK (BM_StageAnimatingWorker)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
