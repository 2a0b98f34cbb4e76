/*
 * Exports favourites one after another. start fills pending with unique, non-empty ids, and next
 * takes ids off the front until one export starts; each export's completion calls next again. When
 * pending runs out, the batch stops running and reports the written count once.
 */
#include "library/favorite_downloads.h"

FavoriteDownloads::FavoriteDownloads (ExportOne e) : exportOne (std::move (e)) {}

bool FavoriteDownloads::start (const juce::StringArray& ids, std::function<void (int)> onDone)
{
    // If every id is empty, next finishes at once: onDone(0) runs before start returns true.
    if (ids.isEmpty() || running)
        return false;
    pending.clear();
    for (const auto& id : ids)
        if (id.isNotEmpty())
            pending.addIfNotAlreadyThere (id);
    written = 0;
    running = true;
    onBatchDone = std::move (onDone);
    next();
    return true;
}

void FavoriteDownloads::next()
{
    while (! pending.isEmpty())
    {
        const auto id = pending[0];
        pending.remove (0);
        // Each export gets a new token, which its completion checks and bumps. A second call to
        // the same done, or a late answer, is ignored.
        const auto token = ++exportToken;
        juce::WeakReference<FavoriteDownloads> weak (this);
        const bool started = exportOne (id, [weak, token] (bool ok) {
            auto* self = weak.get();
            if (self == nullptr || self->exportToken != token)
                return;
            ++self->exportToken;
            if (ok)
                ++self->written;
            self->next();
        });
        // An export that did not start never answers, so the loop moves on to the next id.
        if (started)
            return;
    }
    running = false;
    // Invalidates the token of the last export tried, so an answer from it cannot restart next.
    ++exportToken;
    // The callback is cleared before it runs, so it may start a new batch without that batch's
    // callback being lost.
    if (auto done = std::exchange (onBatchDone, nullptr))
        done (written);
}
