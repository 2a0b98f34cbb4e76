/*
 * Removes favourites in two stages. hide puts ids and copies of their records into an undo window
 * and returns a token for it. undo clears the window, while commit turns its ids into a deletion
 * batch; start deletes at once with no window. A batch is a shared object that deletes one id at a
 * time through deleteOne, starting each step from the previous one's completion, and counts the
 * successes. It reports through a weak reference. isHidden covers ids both waiting in the window
 * and in the running batch.
 */
#include "library/favorite_removals.h"

#include <memory>

namespace
{
// One batch, deleted one favourite after another. It belongs to nobody: once started it runs
// to its end even when its owner is gone meanwhile, so no favourite is left half removed.
struct Batch
{
    juce::StringArray ids;
    // The one id for which deleteOne is passed true.
    juce::String keepFileId;
    FavoriteRemovals::DeleteOne deleteOne;
    // requested is counted after duplicates and empty ids are dropped.
    FavoriteRemovals::Result result;
    std::function<void (const FavoriteRemovals::Result&)> onDone;
};

void deleteNextOf (std::shared_ptr<Batch> batch)
{
    // A batch with no ids reports at once, inside startBatch.
    if (batch->ids.isEmpty())
    {
        if (batch->onDone)
            batch->onDone (batch->result);
        return;
    }
    const auto id = batch->ids[0];
    batch->ids.remove (0);
    // The completion holds the batch alive. deleteOne must call it for the batch to move on and
    // finish.
    batch->deleteOne (id, id == batch->keepFileId, [batch] (bool ok) {
        if (ok)
            ++batch->result.succeeded;
        deleteNextOf (batch);
    });
}
} // namespace

std::uint64_t FavoriteRemovals::hide (const juce::StringArray& ids, const juce::Array<Favorite>& library)
{
    bool added = false;
    for (const auto& id : ids)
        if (id.isNotEmpty() && ! waitingIds.contains (id))
            for (const auto& f : library)
                if (f.id == id)
                {
                    waitingRecords.add (f);
                    waitingIds.add (id);
                    added = true;
                    break;
                }
    // Returns 0 when nothing new was hidden, for example for unknown or already waiting ids. Each
    // further hide joins the same window under a new token.
    return added ? ++offerToken : 0;
}

bool FavoriteRemovals::undo (std::uint64_t token)
{
    if (! isCurrentOffer (token))
        return false;
    // Undo clears the whole window, including ids hidden under earlier tokens.
    waitingIds.clear();
    waitingRecords.clear();
    ++offerToken;
    return true;
}

const Favorite* FavoriteRemovals::findWaiting (const juce::String& id) const
{
    for (const auto& f : waitingRecords)
        if (f.id == id)
            return &f;
    return nullptr;
}

bool FavoriteRemovals::isHidden (const juce::String& id) const
{
    return id.isNotEmpty() && (waitingIds.contains (id) || deletingIds.contains (id));
}

bool FavoriteRemovals::start (const juce::StringArray& ids, const juce::String& keepFileId, DeleteOne deleteOne, Done onDone)
{
    // Not undoable, and it leaves the undo window untouched.
    return startBatch (ids, keepFileId, false, std::move (deleteOne), std::move (onDone));
}

bool FavoriteRemovals::commit (std::uint64_t token, const juce::String& keepFileId, DeleteOne deleteOne, Done onDone)
{
    // While a batch runs, the commit is refused and the window stays as it is.
    if (! isCurrentOffer (token) || running)
        return false;
    // The ids are copied before the window is cleared.
    const auto ids = waitingIds;
    ++offerToken;
    // Hidden from here on as the batch's: the window's records go, the ids never show again.
    waitingIds.clear();
    waitingRecords.clear();
    return startBatch (ids, keepFileId, true, std::move (deleteOne), std::move (onDone));
}

bool FavoriteRemovals::startBatch (const juce::StringArray& ids, const juce::String& keepFileId, bool undoable, DeleteOne deleteOne,
                                   Done onDone)
{
    if (running)
        return false;
    auto batch = std::make_shared<Batch>();
    for (const auto& id : ids)
        if (id.isNotEmpty())
            batch->ids.addIfNotAlreadyThere (id);
    batch->keepFileId = keepFileId;
    batch->deleteOne = std::move (deleteOne);
    batch->result.requested = batch->ids.size();
    batch->result.undoable = undoable;
    // Set before the first deletion, so isHidden covers every id of the batch throughout.
    deletingIds = batch->ids;
    running = true;
    onBatchDone = std::move (onDone);

    juce::WeakReference<FavoriteRemovals> weak (this);
    // If the owner is gone, the batch still runs to its end, but no one is told.
    batch->onDone = [weak] (const Result& result) {
        if (auto* self = weak.get())
            self->finish (result);
    };
    deleteNextOf (std::move (batch));
    return true;
}

void FavoriteRemovals::finish (const Result& result)
{
    running = false;
    deletingIds.clear();
    // Cleared before the call, so the callback may start another batch.
    if (auto done = std::exchange (onBatchDone, nullptr))
        done (result);
}
