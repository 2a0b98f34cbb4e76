#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

// A batch of favourite downloads, one export after another. It holds ids, never list
// positions, and the owner looks each favourite up when its turn comes, so a reload in
// between can neither restart the batch nor export an id twice. Plain state without a
// component; the export of one favourite is handed in. Message thread only.
class FavoriteDownloads
{
public:
    // Starts exporting the favourite id and calls done once (later or at once) with whether a
    // file was written. Returns false, and never calls done, when it could not start (the
    // favourite is gone, its sample is missing, no folder): the batch goes on with the next.
    using ExportOne = std::function<bool (const juce::String& id, std::function<void (bool written)> done)>;

    explicit FavoriteDownloads (ExportOne exportOne);

    // Exports ids (each once, empty ids skipped); onDone hears how many were written. False,
    // and nothing happens, for no ids or while a batch runs.
    bool start (const juce::StringArray& ids, std::function<void (int written)> onDone);
    bool isRunning() const noexcept { return running; }

private:
    void next();

    ExportOne exportOne;
    juce::StringArray pending;
    int written = 0;
    bool running = false;
    // The export running now; an answer from any other (a stale one, or a second answer) is dropped.
    std::uint64_t exportToken = 0;
    std::function<void (int)> onBatchDone;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FavoriteDownloads)
    JUCE_DECLARE_NON_COPYABLE (FavoriteDownloads)
};
