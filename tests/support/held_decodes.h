/*
 * Installs a decode override that only queues each requested file with its completion. finish(i)
 * later decodes entry i synchronously and calls its completion with the result, so the test picks
 * the order. The destructor clears the override.
 */
#pragma once

#include "processor/io_helpers.h"

#include <utility>
#include <vector>

// Holds sample decodes back so that a test decides when (and in which order) they finish.
struct HeldDecodes
{
    std::vector<std::pair<juce::File, IO::DecodeCompletion>> pending;

    HeldDecodes()
    {
        IO::setDecodeSampleFileAsyncOverrideForTests ([this] (const juce::File& f, IO::DecodeCompletion done) {
            pending.emplace_back (f, std::move (done));
        });
    }
    ~HeldDecodes() { IO::setDecodeSampleFileAsyncOverrideForTests ({}); }
    HeldDecodes (const HeldDecodes&) = delete;
    HeldDecodes& operator= (const HeldDecodes&) = delete;

    void finish (size_t i)
    {
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        const bool ok = IO::readSampleFileToBuffer (pending[i].first, buffer, rate);
        pending[i].second (ok, std::move (buffer), rate);
    }
};
