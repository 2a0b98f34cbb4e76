#include "library/prompt_dock.h"
#include "processor/settings.h"
#include "bench/session_support.h"
#include "tests/support/message_pump.h"

#include <benchmark/benchmark.h>

#include <chrono>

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

    std::vector<double> ms;
    int failed = 0;
    for (auto _ : state)
    {
        const auto rebuildsBefore = processor.sampleEngine.getCompletedRebuildCount();
        const auto versionBefore = processor.sampleEngine.getSourceVersion();
        const auto start = std::chrono::steady_clock::now();
        dock.generatePressed();
        const bool ok = pumpMessagesUntil (
            [&] {
                return ! dock.isGenerationInProgress() && ! dock.isSampleLoadPending()
                       && processor.sampleEngine.getSourceVersion() != versionBefore
                       && processor.sampleEngine.getCompletedRebuildCount() != rebuildsBefore
                       && ! processor.sampleEngine.isRebuildPending();
            },
            30000);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        failed += ok ? 0 : 1;
        state.SetIterationTime (seconds);
        ms.push_back (seconds * 1000.0);
    }
    reportLatencies (state, std::move (ms), failed);
}
BENCHMARK (BM_GenerateToFirstPlayableSample)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (25);
} // namespace
