#include "dsp/fx_chain.h"

#include "dsp/envelope.h"
#include "dsp/pitch.h"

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

    applyAmplitudeEnvelope (buffer, state, gainScratch);

    if (withPitch && state.shapeEnabled && state.pitchEnabled)
    {
        const bool flat = EnvelopeShaper::buildSemitoneCurve (semitoneScratch, buffer.getNumSamples(),
                                                              state.pitchEnvelopePoints, state.pitchEnvAttackSlope,
                                                              state.pitchEnvDecaySlope);
        stretcher.apply (buffer, state.pitchSemitones, state.sampleRate, semitoneScratch, state.pitchEnvQuantize, flat);
    }

    // Sub bass, limiters, drive, resonant filter, equaliser and compressor follow here,
    // in that order, once their offline units land.
}
} // namespace FxChain
