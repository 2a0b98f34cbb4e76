#include "dsp/fx_chain.h"

#include "dsp/biquad_filter.h"
#include "dsp/compressor.h"
#include "dsp/drive.h"
#include "dsp/envelope.h"
#include "dsp/equalizer.h"
#include "dsp/inline_safety_limiter.h"
#include "dsp/pitch.h"
#include "dsp/streaming_fx_chain.h"
#include "dsp/sub_bass.h"

namespace FxChain
{
namespace
{
    void applyAmplitudeEnvelope (juce::AudioBuffer<float>& buffer, const SampleEngine::DspState& state,
                                 std::vector<float>& gainScratch)
    {
        if (! (state.shapeEnabled && state.envelopeEnabled))
            return;
        EnvelopeShaper::buildGainCurve (gainScratch, buffer.getNumSamples(), state.envelopePoints,
                                        state.envelopeAttackSlope, state.envelopeDecaySlope, state.amplitudeSliderDb);
        EnvelopeShaper::apply (buffer, gainScratch);
    }

    // Drops the silent end of a tail the sub bass added, never cutting into the sample itself.
    void trimTail (juce::AudioBuffer<float>& buffer, int minimumLength)
    {
        const int length = buffer.getNumSamples();
        if (length <= minimumLength)
            return;
        int last = -1;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const float* d = buffer.getReadPointer (ch);
            for (int i = length - 1; i > std::max (last, minimumLength - 1); --i)
                if (std::abs (d[i]) > 0.001f)
                {
                    last = i;
                    break;
                }
        }
        const int newLength = std::max (minimumLength, last + 1);
        if (newLength < length)
            buffer.setSize (buffer.getNumChannels(), newLength, true, false, true);
    }
} // namespace

void applyEnvelopeOnly (juce::AudioBuffer<float>& buffer, const SampleEngine::DspState& state,
                        std::vector<float>& gainScratch)
{
    if (! state.effectsEnabled || buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1)
        return;
    applyAmplitudeEnvelope (buffer, state, gainScratch);
}

void applyTo (juce::AudioBuffer<float>& buffer, const SampleEngine::DspState& state, Pitch::Stretcher& stretcher,
              std::vector<float>& gainScratch, std::vector<float>& semitoneScratch, bool withPitch)
{
    if (! state.effectsEnabled || buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1)
        return;
    // Followers decaying through a silent tail would otherwise crawl through denormals.
    const juce::ScopedNoDenormals noDenormals;
    const double rate = state.sampleRate;

    applyAmplitudeEnvelope (buffer, state, gainScratch);

    if (withPitch && state.shapeEnabled && state.pitchEnabled)
    {
        const bool flat = EnvelopeShaper::buildSemitoneCurve (semitoneScratch, buffer.getNumSamples(),
                                                              state.pitchEnvelopePoints, state.pitchEnvAttackSlope,
                                                              state.pitchEnvDecaySlope);
        stretcher.apply (buffer, state.pitchSemitones, rate, semitoneScratch, state.pitchEnvQuantize, flat);
    }

    const int lengthBeforeTail = buffer.getNumSamples();

    if (state.subBassEnabled)
    {
        const int tail = SubBass::tailLengthSamples (state.subBassMix, state.subBassDecay, rate);
        if (tail > 0)
            buffer.setSize (buffer.getNumChannels(), lengthBeforeTail + tail, true, true, false);
        SubBass::applyTransient (buffer, state.subBassTransient, rate);
        SubBass::applySub (buffer, state.subBassMix, state.subBassTune, state.subBassDecay, rate);
    }

    InlineSafetyLimiter::apply (buffer, rate);

    if (state.driveEnabled)
        Drive::apply (buffer, state.driveType, state.driveAmount, state.driveMix, state.driveHpFreq, state.driveLpFreq, rate);

    if (state.shapeEnabled && state.filterEnabled)
        BiquadFilter::apply (buffer, state.filterType, state.filterCutoff, state.filterResonance, rate);

    if (state.eqEnabled)
        Equalizer::applyEq (buffer,
                            Equalizer::Values { state.eqHpCutoff, state.eqHpGain, state.eqHpQ,
                                                state.eqBell1Cutoff, state.eqBell1Gain, state.eqBell1Q,
                                                state.eqBell2Cutoff, state.eqBell2Gain, state.eqBell2Q,
                                                state.eqLpCutoff, state.eqLpGain, state.eqLpQ },
                            rate);

    InlineSafetyLimiter::apply (buffer, rate);

    if (state.compressorEnabled)
        Compressor::apply (buffer, state.compressorThreshold, state.compressorRatio, state.compressorAttack,
                           state.compressorRelease, state.compressorMakeup, rate);

    trimTail (buffer, lengthBeforeTail);
}
void configureLive (StreamingFxChain& chain, const SampleEngine::DspState& s)
{
    chain.setEffectsEnabled (s.effectsEnabled);
    chain.setShapeEnabled (s.shapeEnabled);
    chain.setSubBassMix (s.subBassMix);
    chain.setSubBassTune (s.subBassTune);
    chain.setSubBassDecay (s.subBassDecay);
    chain.setSubBassTransient (s.subBassTransient);
    chain.setSubBassEnabled (s.subBassEnabled);
    chain.setDriveType (s.driveType);
    chain.setDriveAmount (s.driveAmount);
    chain.setDriveMix (s.driveMix);
    chain.setDriveHpFreq (s.driveHpFreq);
    chain.setDriveLpFreq (s.driveLpFreq);
    chain.setDriveEnabled (s.driveEnabled);
    chain.setFilterType (s.filterType);
    chain.setFilterCutoff (s.filterCutoff);
    chain.setFilterResonance (s.filterResonance);
    chain.setFilterEnabled (s.filterEnabled);
    chain.setEqHpCutoff (s.eqHpCutoff);
    chain.setEqHpQ (s.eqHpQ);
    chain.setEqBell1Cutoff (s.eqBell1Cutoff);
    chain.setEqBell1Gain (s.eqBell1Gain);
    chain.setEqBell1Q (s.eqBell1Q);
    chain.setEqBell2Cutoff (s.eqBell2Cutoff);
    chain.setEqBell2Gain (s.eqBell2Gain);
    chain.setEqBell2Q (s.eqBell2Q);
    chain.setEqLpCutoff (s.eqLpCutoff);
    chain.setEqLpQ (s.eqLpQ);
    chain.setEqEnabled (s.eqEnabled);
    chain.setCompressorThreshold (s.compressorThreshold);
    chain.setCompressorRatio (s.compressorRatio);
    chain.setCompressorAttack (s.compressorAttack);
    chain.setCompressorRelease (s.compressorRelease);
    chain.setCompressorMakeup (s.compressorMakeup);
    chain.setCompressorEnabled (s.compressorEnabled);
}
} // namespace FxChain
