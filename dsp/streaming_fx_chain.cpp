#include "dsp/streaming_fx_chain.h"

#include "dsp/sub_bass.h"

#include <limits>

void StreamingFxChain::prepare (double hostSampleRate, int /*blockSize*/)
{
    setSampleRate ((float) hostSampleRate);
    gainReductionDb.store (0.0f);
    transientHoldOff.store (0);
}

void StreamingFxChain::setSampleRate (float rate)
{
    if (std::isfinite (rate))
        sampleRate.store (juce::jmax (rate, 44100.0f));
}

void StreamingFxChain::noteOn (bool wasPlaying)
{
    transientHoldOff.store (wasPlaying ? -128 : 0);
}

int StreamingFxChain::tailBudgetSamples() const
{
    if (! effectsEnabled.load() || ! subBassEnabled.load())
        return 0;
    return SubBass::tailLengthSamples (subBassMix.load(), subBassDecay.load(), sampleRate.load());
}

void StreamingFxChain::processBlock (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() < 1 || n < 1)
        return;

    if (! effectsEnabled.load())
    {
        gainReductionDb.store (0.0f);
        return;
    }

    // The live stages (sub bass, limiters, drive, filter, equaliser, compressor) run here
    // once the effect units land; until then the voice passes through unchanged.
    const int held = transientHoldOff.load();
    transientHoldOff.store (held > std::numeric_limits<int>::max() - n ? std::numeric_limits<int>::max() : held + n);
    gainReductionDb.store (0.0f);
}
