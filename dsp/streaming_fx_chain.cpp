/*
 * Runs the live effects chain on each block, in order: sub bass, first limiter, drive, filter, EQ,
 * second limiter, compressor, then output gain and the ceiling. Every setting is read from an
 * atomic once per block. rest resets the stages after a silence, and the next processed block
 * wakes the stages that smooth their settings. Compare-dry and effects-off skip every stage but
 * still go through finishBlock, so output gain and the ceiling always apply.
 */
#include "dsp/streaming_fx_chain.h"

void StreamingFxChain::prepare (double hostSampleRate, int /*blockSize*/)
{
    setSampleRate ((float) hostSampleRate);
    gainReductionDb.store (0.0f);
    subBass.reset();
    firstLimiter.reset();
    drive.reset();
    filter.reset();
    equalizer.reset();
    secondLimiter.reset();
    compressor.reset();
    ceiling.reset();
    peakBeforeCeiling = 0.0f;
    outputGainSettled = false;
    resting = true; // the first note starts at the settings, like any note after a silence
}

void StreamingFxChain::setSampleRate (float rate)
{
    // A non-finite rate is ignored; anything under 44100 is raised to it, so a 22050 Hz host
    // stores 44100.
    if (std::isfinite (rate))
        sampleRate.store (juce::jmax (rate, 44100.0f));
}

void StreamingFxChain::noteOn (bool wasPlaying)
{
    subBass.holdOffTransient (wasPlaying);
}

int StreamingFxChain::tailBudgetSamples() const
{
    // No tail when effects or the sub bass are off; otherwise its length follows the sub-bass mix,
    // decay and rate.
    if (! effectsEnabled.load() || ! subBassEnabled.load())
        return 0;
    return SubBass::tailLengthSamples (subBassMix.load(), subBassDecay.load(), sampleRate.load());
}

void StreamingFxChain::processBlock (juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1)
        return;
    const double rate = sampleRate.load();
    // The dry path reports no gain reduction and is scaled by compareGain instead of the output
    // level.
    if (compareDry.load())
    {
        gainReductionDb.store (0.0f);
        finishBlock (buffer, rate, compareGain.load());
        return;
    }
    if (! effectsEnabled.load())
    {
        gainReductionDb.store (0.0f);
        finishBlock (buffer, rate, OutputLevel::gainFor (outputLevelDb.load()));
        return;
    }
    const juce::ScopedNoDenormals noDenormals;
    if (resting)
        wake();

    const bool subOn = subBassEnabled.load();
    // A disabled sub bass still runs, with mix and transient at zero, instead of being skipped.
    subBass.process (buffer, subOn ? subBassMix.load() : 0.0f, subBassTune.load(), subBassDecay.load(),
                     subOn ? subBassTransient.load() : 0.0f, rate);

    firstLimiter.process (buffer, rate);

    drive.process (buffer, driveType.load(), driveAmount.load(), driveEnabled.load() ? driveMix.load() : 0.0f,
                   driveHpFreq.load(), driveLpFreq.load(), rate);

    const int type = BiquadFilter::sanitizeFilterType (filterType.load());
    const float cutoff = BiquadFilter::sanitizeCutoffValue (filterCutoff.load());
    const float resonance = BiquadFilter::sanitizeResonanceValue (filterResonance.load());
    // The filter is wet only when shape and filter are both enabled and cutoff and resonance are
    // not neutral; otherwise it runs with a wet amount of zero.
    const bool filterOn = shapeEnabled.load() && filterEnabled.load() && ! BiquadFilter::isNeutral (cutoff, resonance);
    filter.process (buffer, BiquadFilter::typeFromFilterIndex (type), BiquadFilter::cutoffHzFromControl (cutoff, type, rate),
                    BiquadFilter::resonanceQFromControl (resonance), 0.0f, rate, filterOn ? 1.0f : 0.0f);

    const Equalizer::Values eq { eqHpCutoff.load(), eqHpGain.load(), eqHpQ.load(),
                                 eqBell1Cutoff.load(), eqBell1Gain.load(), eqBell1Q.load(),
                                 eqBell2Cutoff.load(), eqBell2Gain.load(), eqBell2Q.load(),
                                 eqLpCutoff.load(), eqLpGain.load(), eqLpQ.load() };
    equalizer.process (buffer, eq, rate, eqEnabled.load() ? 1.0f : 0.0f);

    secondLimiter.process (buffer, rate);

    // Turning the compressor off resets it, so turning it back on starts from a fresh envelope.
    if (compressorEnabled.load())
    {
        gainReductionDb.store (compressor.process (buffer, compressorThreshold.load(), compressorRatio.load(),
                                                   compressorAttack.load(), compressorRelease.load(),
                                                   compressorMakeup.load(), rate));
    }
    else
    {
        compressor.reset();
        gainReductionDb.store (0.0f);
    }

    finishBlock (buffer, rate, OutputLevel::gainFor (outputLevelDb.load()));
}

void StreamingFxChain::finishBlock (juce::AudioBuffer<float>& buffer, double rate, float targetGain)
{
    // A non-finite target falls back to unity. The first block after prepare or rest jumps
    // straight to the target; after that, a change ramps across the block, e.g. 0.5 to 1.0 over
    // the block's samples. Unity gain that has not changed skips the multiply.
    const float target = std::isfinite (targetGain) ? targetGain : 1.0f;
    if (! outputGainSettled)
    {
        outputGain = target;
        outputGainSettled = true;
    }
    if (outputGain != target)
        buffer.applyGainRamp (0, buffer.getNumSamples(), outputGain, target);
    else if (target != 1.0f)
        buffer.applyGain (target);
    outputGain = target;
    // Keeps the peak the ceiling reports for this block.
    peakBeforeCeiling = ceiling.process (buffer, rate);
}

void StreamingFxChain::rest()
{
    ceiling.reset();
    // The first block after a silence starts at the level of that moment.
    outputGainSettled = false;
    // The ceiling and output gain are reset on every call, but the other stages only once per
    // silence, until a processed block wakes the chain.
    if (resting)
        return;
    resting = true;
    firstLimiter.reset();
    filter.reset();
    equalizer.reset();
    secondLimiter.reset();
    compressor.reset();
}

// The stages whose smoothing would otherwise start from its value before the silence.
void StreamingFxChain::wake()
{
    resting = false;
    const bool subOn = subBassEnabled.load();
    subBass.settle (subOn ? subBassMix.load() : 0.0f, subOn ? subBassTransient.load() : 0.0f);
    drive.settle (driveEnabled.load() ? driveMix.load() : 0.0f);
}
