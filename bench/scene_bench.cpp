#include "bench/session_support.h"
#include "gui/scene_component.h"
#include "tests/support/message_pump.h"

#include <benchmark/benchmark.h>

#include <fstream>

namespace
{
gui::SceneComponent::Options cpuStage()
{
    gui::SceneComponent::Options options;
    options.stage.candidates = { { "CPU", gui::center_stage_3d::gfx::createCpuDevice } };
    options.stage.startWorker = true;
    return options;
}

double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// GENERATE pressed in the main view -> the old spheres flew out, five new ones flew in on the
// stage (its transition reported idle) and every sphere took the shape of its measured timbre.
void BM_GenerateToSpheresOnStage (benchmark::State& state)
{
    BenchSession session;
    if (! session.start (state))
        return;
    gui::SceneComponent scene (session.processor, session.client, cpuStage());
    scene.setSize (844, 524);
    scene.getStage().getRenderer()->setActiveForTesting (true);
    auto& dock = scene.getPromptDock();

    LatencyLog log;
    for (auto _ : state)
        log.timeIteration (state, [&] { dock.generatePressed(); }, [&] {
            // No window, so no display link: the frames are driven here.
            scene.getStage().getRenderer()->onVBlank (0.0);
            return ! dock.isGenerationInProgress() && ! dock.isSampleLoadPending() && scene.getPendingTimbreJobs() == 0;
        });
    log.report (state);
}
BENCHMARK (BM_GenerateToSpheresOnStage)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

// What one open main view costs in resident memory, at the smallest and the largest window,
// with a generation on its stage and the stage drawing.
void BM_MainViewMemory (benchmark::State& state)
{
    BenchSession session;
    if (! session.start (state))
        return;
    auto& processor = session.processor;
    auto& client = session.client;
    {
        // One generation in the history, made before measuring.
        gui::SceneComponent warmUp (processor, client, cpuStage());
        warmUp.getPromptDock().generatePressed();
        pumpMessagesUntil ([&] { return ! warmUp.getPromptDock().isGenerationInProgress() && ! warmUp.getPromptDock().isSampleLoadPending(); }, 30000);
    }
    pumpMessagesFor (200);

    const int width = (int) state.range (0), height = (int) state.range (1);
    double delta = 0.0;
    for (auto _ : state)
    {
        const double before = residentMegabytes();
        auto scene = std::make_unique<gui::SceneComponent> (processor, client, cpuStage());
        scene->setSize (width, height);
        scene->getStage().getRenderer()->setActiveForTesting (true);
        pumpMessagesUntil (
            [&] {
                scene->getStage().getRenderer()->onVBlank (0.0);
                return scene->getStage().getRenderer()->getPublishCount() > 0 && scene->getStage().getRenderer()->isAtRest()
                       && scene->getPendingTimbreJobs() == 0;
            },
            30000);
        delta = residentMegabytes() - before;
        scene.reset();
        pumpMessagesFor (100);
    }
    state.counters["resident_mb"] = delta;
}
BENCHMARK (BM_MainViewMemory)->Args ({ 844, 524 })->Args ({ 1688, 1048 })->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
