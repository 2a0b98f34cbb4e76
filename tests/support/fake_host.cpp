/*
 * Plays the host's part around an owned ThumpforgeProcessor. The constructor sets an optional mono
 * layout, the rate and the block size, then prepares the processor. Tests then set parameters by
 * plain value, load samples and render blocks. A sample load waits on the engine's background
 * rebuild by polling its completed-rebuild count and pending flag. renderSamples splits a long
 * render into blocks of at most blockSize and sends the start notes only with the first block.
 */
#include "tests/support/fake_host.h"

#include <thread>

FakeHost::FakeHost (double rate, int block, int outputs)
    : sampleRate (rate), blockSize (block), numOutputChannels (outputs), proc (std::make_unique<ThumpforgeProcessor>())
{
    // Only a request for one output changes the layout; any other count keeps the processor's
    // default buses.
    if (outputs == 1)
    {
        auto layout = proc->getBusesLayout();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
        proc->setBusesLayout (layout);
    }
    proc->setRateAndBufferSizeDetails (rate, block);
    proc->prepareToPlay (rate, block);
}

void FakeHost::setParameter (const juce::String& id, float plainValue)
{
    auto* parameter = proc->parameters.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

bool FakeHost::waitForRebuilds (int timeoutMs)
{
    return waitUntil ([this] { return ! engine().isRebuildPending(); }, timeoutMs);
}

void FakeHost::loadSample (const juce::AudioBuffer<float>& sample, double rate)
{
    // Let pending parameter pushes land first so the rebuild sees the final settings.
    proc->syncAllDspFromParameters();
    // Taking the completed count before the load lets the wait tell this load's rebuild from an
    // earlier one. The pending flag alone could read false before the new rebuild has started.
    const auto before = engine().getCompletedRebuildCount();
    engine().loadSample (sample, rate, false);
    renderBlock(); // the audio thread takes the hand-over
    waitUntil ([&] { return engine().getCompletedRebuildCount() > before && ! engine().isRebuildPending(); });
}

juce::AudioBuffer<float> FakeHost::renderBlock (const std::vector<std::pair<int, int>>& notes, int numSamples)
{
    const int n = numSamples > 0 ? numSamples : blockSize;
    juce::AudioBuffer<float> buffer (numOutputChannels, n);
    buffer.clear();
    juce::MidiBuffer midi;
    for (const auto& [note, velocity] : notes)
        midi.addEvent (velocity >= 0 ? juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity)
                                    : juce::MidiMessage::noteOff (1, note),
                       0);
    proc->processBlock (buffer, midi);
    return buffer;
}

juce::AudioBuffer<float> FakeHost::renderSamples (int numSamples, const std::vector<std::pair<int, int>>& notesAtStart)
{
    juce::AudioBuffer<float> all (numOutputChannels, numSamples);
    all.clear();
    for (int offset = 0; offset < numSamples; offset += blockSize)
    {
        // The last block is shorter when numSamples is not a multiple of blockSize: 1000 samples
        // at 512 render 512, then 488.
        const int n = juce::jmin (blockSize, numSamples - offset);
        const auto block = renderBlock (offset == 0 ? notesAtStart : std::vector<std::pair<int, int>> {}, n);
        for (int ch = 0; ch < numOutputChannels; ++ch)
            all.copyFrom (ch, offset, block, ch, 0, n);
    }
    return all;
}
