/*
 * Keeps a thumbnail and a waveform outline for each favourite, made in the background. update
 * records the library's ids and drops entries whose favourite is gone and not kept, or whose
 * source file has changed. It then requests the missing ones: jobs are gathered on the message
 * thread, the worker's job fills a shared result vector, and done merges it. The merge happens
 * only if the request is still the latest and each id is still in the library. Thumbnails are
 * reported per id through onThumbnail, and outlines once per batch through onWaveforms.
 */
#include "library/favorite_previews.h"

#include "processor/io_helpers.h"
#include "processor/task_pool.h"

#include <memory>

namespace
{
template <typename Map>
void dropStale (Map& entries, const juce::Array<Favorite>& library, const std::function<bool (const juce::String&)>& keep,
                const std::function<juce::File (const Favorite&)>& sourceOf)
{
    for (auto it = entries.begin(); it != entries.end();)
    {
        const Favorite* favorite = nullptr;
        for (const auto& f : library)
            if (f.id == it->first)
                favorite = &f;
        // A favourite still in the library keeps its entry only if the entry was made from the
        // same file it names now. An absent one keeps it only if its id is non-empty and keep
        // approves it.
        const bool wanted = favorite != nullptr ? sourceOf (*favorite) == it->second.source : (it->first.isNotEmpty() && keep && keep (it->first));
        // erase returns the following element, so none is skipped.
        it = wanted ? std::next (it) : entries.erase (it);
    }
}
} // namespace

FavoritePreviews::FavoritePreviews (Worker w) : worker (std::move (w))
{
    if (! worker)
        worker = [] (std::function<void()> job, std::function<void()> done) {
            AsyncTask::runWithCallback (
                [job] {
                    job();
                    return true;
                },
                [done] (bool) { done(); });
        };
}

FavoritePreviews::~FavoritePreviews() = default;

void FavoritePreviews::update (const juce::Array<Favorite>& library, const std::function<bool (const juce::String&)>& keep)
{
    // Replaced on each update; answers for ids that are no longer listed are discarded.
    libraryIds.clear();
    for (const auto& f : library)
        libraryIds.add (f.id);
    // A thumbnail's source is its path derived from the id, while an outline's source is the
    // favourite's file. Changing a favourite's sample therefore drops only its outline.
    dropStale (thumbnails, library, keep, [] (const Favorite& f) { return FavoritesManager::thumbnailFileFor (f.id); });
    dropStale (waveforms, library, keep, [] (const Favorite& f) { return f.file; });
    // Requests come after the drop, so entries just dropped are made again.
    requestThumbnails (library);
    requestWaveforms (library);
}

juce::Image FavoritePreviews::getThumbnail (const juce::String& id) const
{
    const auto it = thumbnails.find (id);
    return it != thumbnails.end() ? it->second.value : juce::Image();
}

const FavoritePreviews::Columns* FavoritePreviews::getWaveform (const juce::String& id) const
{
    const auto it = waveforms.find (id);
    // The pointer stays valid until this entry is erased or replaced by a later update or answer.
    return it != waveforms.end() ? &it->second.value : nullptr;
}

void FavoritePreviews::requestThumbnails (const juce::Array<Favorite>& library)
{
    std::vector<std::pair<juce::String, juce::File>> jobs;
    for (const auto& f : library)
        if (FavoritesManager::isPlainId (f.id) && thumbnails.count (f.id) == 0)
            jobs.emplace_back (f.id, FavoritesManager::thumbnailFileFor (f.id));
    if (jobs.empty())
        return;

    // Decoding every picture on the message thread would stall the interface on a large
    // library; the tiles show their placeholder until theirs arrives.
    using Decoded = std::vector<std::pair<juce::String, Entry<juce::Image>>>;
    // Both lambdas share the vector: job fills it off the message thread, and done reads it on the
    // message thread.
    auto decoded = std::make_shared<Decoded>();
    // A newer request makes this whole answer be dropped. Its ids are still missing, so the newer
    // request has already asked for them again.
    const auto request = ++thumbnailRequest;
    juce::WeakReference<FavoritePreviews> weak (this);
    worker (
        [jobs, decoded] {
            for (const auto& [id, file] : jobs)
                decoded->push_back ({ id, { file, file.existsAsFile() ? juce::ImageFileFormat::loadFrom (file) : juce::Image() } });
        },
        [weak, request, decoded] {
            auto* self = weak.get();
            if (self == nullptr || self->thumbnailRequest != request)
                return;
            for (auto& [id, entry] : *decoded)
                if (self->libraryIds.contains (id))
                {
                    self->thumbnails[id] = std::move (entry);
                    if (self->onThumbnail)
                        self->onThumbnail (id);
                }
        });
}

void FavoritePreviews::requestWaveforms (const juce::Array<Favorite>& library)
{
    std::vector<std::pair<juce::String, juce::File>> jobs;
    for (const auto& f : library)
        if (f.id.isNotEmpty() && waveforms.count (f.id) == 0 && f.file.existsAsFile())
            jobs.emplace_back (f.id, f.file);
    if (jobs.empty())
        return;

    using Made = std::vector<std::pair<juce::String, Entry<Columns>>>;
    auto made = std::make_shared<Made>();
    const auto request = ++waveformRequest;
    juce::WeakReference<FavoritePreviews> weak (this);
    worker (
        [jobs, made] {
            for (const auto& [id, file] : jobs)
            {
                juce::AudioBuffer<float> buffer;
                double rate = 0.0;
                // An unreadable sample gets no outline now and is tried again on the next update.
                if (IO::readSampleFileToBuffer (file, buffer, rate) && buffer.getNumChannels() > 0 && buffer.getNumSamples() > 0)
                    made->push_back ({ id, { file, makeColumns (buffer) } });
            }
        },
        [weak, request, made] {
            auto* self = weak.get();
            if (self == nullptr || self->waveformRequest != request)
                return;
            for (auto& [id, entry] : *made)
                if (self->libraryIds.contains (id))
                    self->waveforms[id] = std::move (entry);
            // This fires whenever the request is current, even if every file was unreadable and
            // nothing was merged.
            if (self->onWaveforms)
                self->onWaveforms();
        });
}

// The first channel is split into min(N, maxColumns) spans, each holding its lowest and highest
// sample times 1 / peak. With 1000 samples and 96 columns, span 0 covers samples 0 to 9 and span
// 95 covers 989 to 999. With 50 samples, each column holds one sample.
FavoritePreviews::Columns FavoritePreviews::makeColumns (const juce::AudioBuffer<float>& buffer, int maxColumns)
{
    Columns columns;
    const int N = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0 || N == 0 || maxColumns < 1)
        return columns;
    const auto* data = buffer.getReadPointer (0);
    const float peak = buffer.getMagnitude (0, 0, N);
    // For silence, or a peak under 0.000001, the gain is 0, giving all-zero columns instead of a
    // huge scale.
    const float gain = peak > 0.000001f ? 1.0f / peak : 0.0f;
    const int n = juce::jmin (N, maxColumns);
    for (int k = 0; k < n; ++k)
    {
        // The 64-bit product keeps k * N from overflowing for long samples.
        const int start = (int) ((juce::int64) k * N / n);
        // Every column covers at least one sample.
        const int end = juce::jmax (start + 1, (int) ((juce::int64) (k + 1) * N / n));
        float lo = data[start], hi = data[start];
        for (int s = start; s < end && s < N; ++s)
        {
            lo = juce::jmin (lo, data[s]);
            hi = juce::jmax (hi, data[s]);
        }
        columns.emplace_back (lo * gain, juce::jmax (hi * gain, lo * gain));
    }
    return columns;
}
