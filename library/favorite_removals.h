#pragma once

#include "library/favorites.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

// Removing favourites in two steps: first they are only hidden, while the owner offers an
// undo, then a batch deletes them for good one after another. Until then nothing on disk
// changes, so a crash or quit in the undo window loses nothing. Plain state without a
// component; each batch is handed the deletion of one favourite. Message thread only.
class FavoriteRemovals
{
public:
    // Deletes one favourite for good and calls done on the message thread (later or at once);
    // keepSampleFile spares the sample a sculpt session still plays from. The batch owns it and
    // goes on to its end when this object is gone, so it must hold copies of what it uses.
    using DeleteOne = std::function<void (const juce::String& id, bool keepSampleFile, std::function<void (bool ok)> done)>;

    struct Result
    {
        int requested = 0, succeeded = 0;
        bool undoable = false; // the batch ended an undo window: its removal was announced already
    };
    using Done = std::function<void (const Result&)>;

    FavoriteRemovals() = default;

    // Hides the favourites of ids that library holds and that are not hidden yet, keeping their
    // records for the commit. Returns the token of the offer that now covers every hidden one
    // (earlier tokens go stale), or 0 when nothing new was hidden.
    std::uint64_t hide (const juce::StringArray& ids, const juce::Array<Favorite>& library);
    // Brings the hidden favourites back; false for a stale token.
    bool undo (std::uint64_t token);
    bool isCurrentOffer (std::uint64_t token) const noexcept { return token == offerToken && ! waitingIds.isEmpty(); }
    bool hasWaiting() const noexcept { return ! waitingIds.isEmpty(); }
    const juce::StringArray& getWaitingIds() const noexcept { return waitingIds; }
    // The record of a hidden favourite, nullptr when id is not waiting.
    const Favorite* findWaiting (const juce::String& id) const;

    // Deletes ids for good as one batch (each once, empty ids skipped); onDone hears how it
    // went, unless this object is gone by then. False, and nothing happens, while a batch runs.
    bool start (const juce::StringArray& ids, const juce::String& keepFileId, DeleteOne deleteOne, Done onDone);
    // Ends the undo window of token: its favourites are deleted as one batch. False for a stale
    // token or while a batch runs (the window then stays as it is).
    bool commit (std::uint64_t token, const juce::String& keepFileId, DeleteOne deleteOne, Done onDone);
    bool isRunning() const noexcept { return running; }

    // Not to be shown: waiting out an undo window, or being deleted by the running batch.
    bool isHidden (const juce::String& id) const;

private:
    bool startBatch (const juce::StringArray& ids, const juce::String& keepFileId, bool undoable, DeleteOne deleteOne, Done onDone);
    void finish (const Result& result);

    juce::StringArray waitingIds, deletingIds;
    juce::Array<Favorite> waitingRecords;
    std::uint64_t offerToken = 0;
    bool running = false;
    Done onBatchDone;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FavoriteRemovals)
    JUCE_DECLARE_NON_COPYABLE (FavoriteRemovals)
};
