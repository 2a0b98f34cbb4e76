#pragma once

#include "library/favorites.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

// The favourites' pictures and waveform outlines for their tiles, by favourite id. They are
// made off the message thread and kept while their favourite is in the library (or hidden in
// an undo window, which may bring it back), so a reload makes only what is new. Plain state
// without a component; the background worker is handed in. Message thread only.
class FavoritePreviews
{
public:
    // The lowest and highest value of each column of a sample, scaled so that its peak is 1.
    using Columns = std::vector<std::pair<float, float>>;
    // Runs job off the message thread, then done on it. Empty: the shared task pool.
    using Worker = std::function<void (std::function<void()> job, std::function<void()> done)>;

    explicit FavoritePreviews (Worker worker = {});
    ~FavoritePreviews();

    // Brings the previews in line with library: drops those of favourites that are neither in
    // it nor kept, and those made from another file than the one the favourite names now, and
    // asks the worker for the missing ones. Answers to an earlier update that a later one has
    // asked again are dropped.
    void update (const juce::Array<Favorite>& library, const std::function<bool (const juce::String& id)>& keep);

    // On the message thread, as new ones arrive.
    std::function<void (const juce::String& id)> onThumbnail;
    std::function<void()> onWaveforms;

    // Invalid while none has arrived (or the favourite has no picture).
    juce::Image getThumbnail (const juce::String& id) const;
    bool hasThumbnail (const juce::String& id) const { return getThumbnail (id).isValid(); }
    // Null while none has arrived.
    const Columns* getWaveform (const juce::String& id) const;
    bool hasWaveform (const juce::String& id) const { return getWaveform (id) != nullptr; }

    // The outline of buffer's first channel in at most maxColumns columns (fewer for a shorter
    // buffer); all zero for silence.
    static Columns makeColumns (const juce::AudioBuffer<float>& buffer, int maxColumns = 96);

private:
    template <typename Value>
    struct Entry
    {
        juce::File source; // what it was made from
        Value value;
    };

    void requestThumbnails (const juce::Array<Favorite>& library);
    void requestWaveforms (const juce::Array<Favorite>& library);

    Worker worker;
    std::map<juce::String, Entry<juce::Image>> thumbnails;
    std::map<juce::String, Entry<Columns>> waveforms;
    juce::StringArray libraryIds; // of the last update: what an answer may still be for
    std::uint64_t thumbnailRequest = 0, waveformRequest = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FavoritePreviews)
    JUCE_DECLARE_NON_COPYABLE (FavoritePreviews)
};
