#include "bench/session_support.h"
#include "library/prompt_dock.h"

#include <benchmark/benchmark.h>

namespace
{
// GENERATE pressed -> five kicks synthesised, zipped, sent, unpacked, recorded, the first one
// decoded, loaded and its processed buffer rebuilt: the moment a note plays the new kick.
void BM_GenerateToFirstPlayableSample (benchmark::State& state)
{
    BenchSession session;
    if (! session.start (state))
        return;
    auto& processor = session.processor;
    gui::PromptDock dock (processor, session.client);

    LatencyLog log;
    for (auto _ : state)
    {
        const auto rebuildsBefore = processor.sampleEngine.getCompletedRebuildCount();
        const auto versionBefore = processor.sampleEngine.getSourceVersion();
        log.timeIteration (state, [&] { dock.generatePressed(); }, [&] {
            return ! dock.isGenerationInProgress() && ! dock.isSampleLoadPending()
                   && processor.sampleEngine.getSourceVersion() != versionBefore
                   && processor.sampleEngine.getCompletedRebuildCount() != rebuildsBefore
                   && ! processor.sampleEngine.isRebuildPending();
        });
    }
    log.report (state);
}
BENCHMARK (BM_GenerateToFirstPlayableSample)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (25);
} // namespace
