/*
 * Renders a sample offline through the effect chain in a fixed order: amplitude envelope, pitch,
 * sub bass with its appended tail, limiter, drive, filter, equaliser, limiter and compressor, then
 * output level and ceiling, and finally trimming of the silent tail. Pipeline does the processing
 * on a reusable work buffer. An identical stereo pair is processed once as mono and copied back to
 * both output channels. Renderer keeps the input of the drive, filter, equaliser and compressor
 * stages from its last run. When only later parameters change for the same source version, it
 * restarts from the latest kept input instead of the start. configureLive forwards the same state
 * to the streaming chain.
 */
#include "dsp/fx_chain.h"

#include "dsp/biquad_filter.h"
#include "dsp/compressor.h"
#include "dsp/drive.h"
#include "dsp/envelope.h"
#include "dsp/equalizer.h"
#include "dsp/inline_safety_limiter.h"
#include "dsp/output_ceiling.h"
#include "dsp/parameter_table.h"
#include "dsp/pitch.h"
#include "dsp/streaming_fx_chain.h"
#include "dsp/sub_bass.h"

#include <cstring>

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

    // The last sample above 0.001 in the sub bass's tail, never cutting into the sample itself.
    int trimmedLength (const juce::AudioBuffer<float>& buffer, int minimumLength)
    {
        // A buffer no longer than the minimum has no tail to trim.
        const int length = buffer.getNumSamples();
        if (length <= minimumLength)
            return length;
        int last = -1;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const float* d = buffer.getReadPointer (ch);
            // Each later channel searches only above the farthest loud sample found so far. For
            // example, with a minimum of 600 and channel 0 loud up to 700, channel 1 is scanned
            // only from the end down to 701.
            for (int i = length - 1; i > std::max (last, minimumLength - 1); --i)
                if (std::abs (d[i]) > 0.001f)
                {
                    last = i;
                    break;
                }
        }
        return std::max (minimumLength, last + 1);
    }

    // A buffer over the first samples of another's memory (no allocation up to 32 channels).
    juce::AudioBuffer<float> view (juce::AudioBuffer<float>& buffer, int channels, int length)
    {
        // The view points into the buffer's current memory, so it must be created again after any
        // reserve that swaps that memory.
        return juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), channels, length);
    }

    // Makes room for at least `needed` samples, keeping the first `keep`; allocates only to grow.
    void reserve (juce::AudioBuffer<float>& buffer, int channels, int needed, int keep)
    {
        // A channel-count mismatch reallocates even when there are enough samples. Only the first
        // `keep` samples of shared channels survive, so keep = 0 is used where the content is
        // overwritten next.
        if (buffer.getNumChannels() == channels && buffer.getNumSamples() >= needed)
            return;
        juce::AudioBuffer<float> bigger (channels, std::max (needed, 1));
        for (int ch = 0; ch < std::min (channels, buffer.getNumChannels()); ++ch)
            bigger.copyFrom (ch, 0, buffer, ch, 0, std::min (keep, buffer.getNumSamples()));
        std::swap (buffer, bigger);
    }

    int subBassTail (const SampleEngine::DspState& state)
    {
        // The tail's length depends on mix, decay and rate, and is 0 when sub bass is off.
        return state.subBassEnabled ? SubBass::tailLengthSamples (state.subBassMix, state.subBassDecay, state.sampleRate) : 0;
    }

    bool identicalPair (const juce::AudioBuffer<float>& buffer)
    {
        return buffer.getNumChannels() == 2
               && std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (1),
                               sizeof (float) * (size_t) buffer.getNumSamples()) == 0;
    }

    // The slot in kept and keptLength holding the input of each restartable stage. -1 means the
    // stage keeps nothing.
    int keptIndex (Stage stage)
    {
        switch (stage)
        {
            case Stage::drive: return 0;
            case Stage::filter: return 1;
            case Stage::equaliser: return 2;
            case Stage::compressor: return 3;
            default: return -1;
        }
    }
} // namespace

// The chain itself, run on the first samples of a work buffer from a given stage on.
struct Pipeline
{
    struct Work
    {
        // Points at either a local buffer or the Renderer's persistent one. length is the current
        // sample count, and lengthBeforeTail is the count before the sub bass tail, which trimming
        // never cuts into.
        juce::AudioBuffer<float>* buffer;
        int channels;
        int length;
        int lengthBeforeTail;
    };

    // Copies the source into the work buffer (channel 0 only for an identical pair).
    static Work load (juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>& source,
                      const SampleEngine::DspState& state)
    {
        const int channels = identicalPair (source) ? 1 : source.getNumChannels();
        const int n = source.getNumSamples();
        // Room for the sub bass tail is reserved up front so that the tail stage does not
        // reallocate.
        reserve (work, channels, n + subBassTail (state), 0);
        for (int ch = 0; ch < channels; ++ch)
            work.copyFrom (ch, 0, source, ch, 0, n);
        return { &work, channels, n, n };
    }

    static void store (const Work& w, int outputChannels, juce::AudioBuffer<float>& output)
    {
        output.setSize (outputChannels, w.length, false, false, true);
        for (int ch = 0; ch < outputChannels; ++ch)
            output.copyFrom (ch, 0, *w.buffer, std::min (ch, w.channels - 1), 0, w.length);
    }

    static void run (Renderer* keep, Work& w, Stage from, const SampleEngine::DspState& state,
                     Pitch::Stretcher& stretcher, std::vector<float>& gainScratch,
                     std::vector<float>& semitoneScratch, bool withPitch)
    {
        // Followers decaying through a silent tail would otherwise crawl through denormals.
        const juce::ScopedNoDenormals noDenormals;
        const double rate = state.sampleRate;
        // A fresh view for each stage, because reserve during pitch or sub bass can swap the
        // underlying memory.
        auto all = [&w] { return view (*w.buffer, w.channels, w.length); };
        // Stages before `from` are skipped. A restartable stage after `from` first snapshots its
        // input. The snapshot at `from` is not retaken, since it is the one the run started from.
        // Calling this before testing the stage's enable flag keeps a snapshot even for a disabled
        // stage.
        auto reached = [&] (Stage stage) {
            if ((int) from > (int) stage)
                return false;
            const int k = keptIndex (stage);
            if (keep != nullptr && k >= 0 && (int) from < (int) stage)
            {
                keep->kept[(size_t) k].setSize (w.channels, w.length, false, false, true);
                for (int ch = 0; ch < w.channels; ++ch)
                    keep->kept[(size_t) k].copyFrom (ch, 0, *w.buffer, ch, 0, w.length);
                keep->keptLength[(size_t) k] = w.length;
            }
            return true;
        };

        if (reached (Stage::envelope))
        {
            auto b = all();
            applyAmplitudeEnvelope (b, state, gainScratch);
        }

        if (reached (Stage::pitch))
        {
            if (withPitch && state.shapeEnabled && state.pitchEnabled)
            {
                const bool flat = EnvelopeShaper::buildSemitoneCurve (semitoneScratch, w.length, state.pitchEnvelopePoints,
                                                                      state.pitchEnvAttackSlope, state.pitchEnvDecaySlope);
                const int produced = stretcher.process (w.buffer->getArrayOfReadPointers(), w.channels, w.length,
                                                        state.pitchSemitones, semitoneScratch, state.pitchEnvQuantize, flat);
                // A negative result leaves the buffer and its length as they were.
                if (produced >= 0)
                {
                    reserve (*w.buffer, w.channels, produced + subBassTail (state), 0);
                    for (int ch = 0; ch < w.channels; ++ch)
                        w.buffer->copyFrom (ch, 0, stretcher.output (ch), produced);
                    w.length = produced;
                }
            }
            // Set even without pitch so that the sub bass and trimming see the current sample
            // length. It must come after the stretcher, which can change that length.
            w.lengthBeforeTail = w.length;
        }

        if (reached (Stage::subBass) && state.subBassEnabled)
        {
            const int tail = subBassTail (state);
            if (tail > 0)
            {
                reserve (*w.buffer, w.channels, w.length + tail, w.length);
                for (int ch = 0; ch < w.channels; ++ch)
                    w.buffer->clear (ch, w.length, tail);
                w.length += tail;
            }
            // The appended tail is silence, which the transient shaper leaves silent.
            auto sample = view (*w.buffer, w.channels, w.lengthBeforeTail);
            SubBass::applyTransient (sample, state.subBassTransient, rate);
            auto b = all();
            SubBass::applySub (b, state.subBassMix, state.subBassTune, state.subBassDecay, rate);
        }

        if (reached (Stage::firstLimiter))
        {
            auto b = all();
            InlineSafetyLimiter::apply (b, rate);
        }

        if (reached (Stage::drive) && state.driveEnabled)
        {
            auto b = all();
            Drive::apply (b, state.driveType, state.driveAmount, state.driveMix, state.driveHpFreq, state.driveLpFreq, rate);
        }

        if (reached (Stage::filter) && state.shapeEnabled && state.filterEnabled)
        {
            auto b = all();
            BiquadFilter::apply (b, state.filterType, state.filterCutoff, state.filterResonance, rate);
        }

        if (reached (Stage::equaliser) && state.eqEnabled)
        {
            auto b = all();
            Equalizer::applyEq (b,
                                Equalizer::Values { state.eqHpCutoff, state.eqHpGain, state.eqHpQ,
                                                    state.eqBell1Cutoff, state.eqBell1Gain, state.eqBell1Q,
                                                    state.eqBell2Cutoff, state.eqBell2Gain, state.eqBell2Q,
                                                    state.eqLpCutoff, state.eqLpGain, state.eqLpQ },
                                rate);
        }

        if (reached (Stage::secondLimiter))
        {
            auto b = all();
            InlineSafetyLimiter::apply (b, rate);
        }

        if (reached (Stage::compressor) && state.compressorEnabled)
        {
            auto b = all();
            Compressor::apply (b, state.compressorThreshold, state.compressorRatio, state.compressorAttack,
                               state.compressorRelease, state.compressorMakeup, rate);
        }

        {
            auto b = all();
            OutputLevel::apply (b, state.outputLevelDb);
            OutputCeiling::apply (b, rate);
        }

        // Drops samples below 0.001 from the end of the tail, but never shortens below the
        // sample's own length.
        w.length = trimmedLength (all(), w.lengthBeforeTail);
    }
};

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
    if (buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1)
        return;
    // With effects off only level and ceiling apply, in place and with the length unchanged.
    if (! state.effectsEnabled)
    {
        OutputLevel::apply (buffer, state.outputLevelDb);
        OutputCeiling::apply (buffer, state.sampleRate);
        return;
    }
    // A local work buffer with keep = nullptr, so this path caches nothing and may allocate on
    // each call.
    juce::AudioBuffer<float> work;
    auto w = Pipeline::load (work, buffer, state);
    Pipeline::run (nullptr, w, Stage::envelope, state, stretcher, gainScratch, semitoneScratch, withPitch);
    // Resizes the caller's buffer to the processed length, which pitch and the sub bass tail can
    // change.
    Pipeline::store (w, buffer.getNumChannels(), buffer);
}

bool sameEnvelope (const SampleEngine::DspState& a, const SampleEngine::DspState& b)
{
    return a.envelopePoints == b.envelopePoints && a.envelopeAttackSlope == b.envelopeAttackSlope
           && a.envelopeDecaySlope == b.envelopeDecaySlope && a.amplitudeSliderDb == b.amplitudeSliderDb;
}

// Checks groups in chain order and returns the earliest stage whose inputs differ. The enable
// flags, the shape switch and the rate count as envelope changes because they affect everything
// after it. Stage::count means nothing differs.
Stage firstStageAffected (const SampleEngine::DspState& a, const SampleEngine::DspState& b)
{
    if (a.effectsEnabled != b.effectsEnabled || a.shapeEnabled != b.shapeEnabled || a.sampleRate != b.sampleRate
        || a.envelopeEnabled != b.envelopeEnabled || ! sameEnvelope (a, b))
        return Stage::envelope;
    if (a.pitchEnabled != b.pitchEnabled || a.pitchSemitones != b.pitchSemitones
        || a.pitchEnvelopePoints != b.pitchEnvelopePoints || a.pitchEnvAttackSlope != b.pitchEnvAttackSlope
        || a.pitchEnvDecaySlope != b.pitchEnvDecaySlope || a.pitchEnvQuantize != b.pitchEnvQuantize)
        return Stage::pitch;
    if (a.subBassEnabled != b.subBassEnabled || a.subBassMix != b.subBassMix || a.subBassTune != b.subBassTune
        || a.subBassDecay != b.subBassDecay || a.subBassTransient != b.subBassTransient)
        return Stage::subBass;
    if (a.driveEnabled != b.driveEnabled || a.driveType != b.driveType || a.driveAmount != b.driveAmount
        || a.driveMix != b.driveMix || a.driveHpFreq != b.driveHpFreq || a.driveLpFreq != b.driveLpFreq)
        return Stage::drive;
    if (a.filterEnabled != b.filterEnabled || a.filterType != b.filterType || a.filterCutoff != b.filterCutoff
        || a.filterResonance != b.filterResonance)
        return Stage::filter;
    const std::array<float, 12> eqA { a.eqHpCutoff, a.eqHpGain, a.eqHpQ, a.eqBell1Cutoff, a.eqBell1Gain, a.eqBell1Q,
                                      a.eqBell2Cutoff, a.eqBell2Gain, a.eqBell2Q, a.eqLpCutoff, a.eqLpGain, a.eqLpQ };
    const std::array<float, 12> eqB { b.eqHpCutoff, b.eqHpGain, b.eqHpQ, b.eqBell1Cutoff, b.eqBell1Gain, b.eqBell1Q,
                                      b.eqBell2Cutoff, b.eqBell2Gain, b.eqBell2Q, b.eqLpCutoff, b.eqLpGain, b.eqLpQ };
    if (a.eqEnabled != b.eqEnabled || eqA != eqB)
        return Stage::equaliser;
    if (a.compressorEnabled != b.compressorEnabled || a.compressorThreshold != b.compressorThreshold
        || a.compressorRatio != b.compressorRatio || a.compressorAttack != b.compressorAttack
        || a.compressorRelease != b.compressorRelease || a.compressorMakeup != b.compressorMakeup)
        return Stage::compressor;
    if (a.outputLevelDb != b.outputLevelDb)
        return Stage::compressor; // the level sits after the last stage: its cheapest restart
    return Stage::count;
}

void Renderer::render (const juce::AudioBuffer<float>& source, std::uint64_t sourceVersion,
                       const SampleEngine::DspState& state, Pitch::Stretcher& stretcher,
                       std::vector<float>& gainScratch, std::vector<float>& semitoneScratch,
                       juce::AudioBuffer<float>& output)
{
    lastStartStage = Stage::envelope;
    if (! state.effectsEnabled || source.getNumChannels() < 1 || source.getNumSamples() < 1)
    {
        // The cache is invalidated, so the next enabled render starts from the envelope.
        output.makeCopyOf (source, true);
        OutputLevel::apply (output, state.outputLevelDb);
        OutputCeiling::apply (output, state.sampleRate);
        valid = false;
        return;
    }

    // A different source version or an invalid cache forces a full run.
    Stage start = valid && lastSource == sourceVersion ? firstStageAffected (lastState, state) : Stage::envelope;
    if (start == Stage::count)
        start = Stage::compressor; // nothing the chain reads changed: the cheapest restart
    // Restart from the latest kept buffer at or before the first stage the change touches.
    Stage from = Stage::envelope;
    // Picks the latest stage not after start that has a kept input. For example, if only the
    // equaliser changed, the compressor is skipped as too late and the equaliser's kept input is
    // used. If that snapshot were empty, filter, then drive and then the envelope would follow.
    for (const Stage s : { Stage::compressor, Stage::equaliser, Stage::filter, Stage::drive })
        if ((int) s <= (int) start && keptLength[(size_t) keptIndex (s)] > 0)
        {
            from = s;
            break;
        }

    Pipeline::Work w { &work, workChannels, 0, lengthBeforeTail };
    if (from == Stage::envelope)
    {
        // A full run drops every snapshot before reloading, so stale inputs from an older state
        // can never be reused.
        keptLength = {};
        w = Pipeline::load (work, source, state);
    }
    else
    {
        const auto& k = kept[(size_t) keptIndex (from)];
        w.length = keptLength[(size_t) keptIndex (from)];
        // The kept buffer holds workChannels channels from the previous run, which is why that
        // count is carried over instead of being derived from the source.
        reserve (work, workChannels, w.length, 0);
        for (int ch = 0; ch < workChannels; ++ch)
            work.copyFrom (ch, 0, k, ch, 0, w.length);
    }
    Pipeline::run (this, w, from, state, stretcher, gainScratch, semitoneScratch, true);

    // The state is recorded only after the run, so the next call compares against what the
    // snapshots were actually made from.
    workChannels = w.channels;
    lengthBeforeTail = w.lengthBeforeTail;
    lastState = state;
    lastSource = sourceVersion;
    valid = true;
    lastStartStage = from;
    Pipeline::store (w, source.getNumChannels(), output);
}

float energyMatchGain (const juce::AudioBuffer<float>& from, const juce::AudioBuffer<float>& to)
{
    auto energy = [] (const juce::AudioBuffer<float>& b) {
        double sum = 0.0;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
        {
            const float* d = b.getReadPointer (ch);
            for (int i = 0; i < b.getNumSamples(); ++i)
                sum += (double) d[i] * (double) d[i];
        }
        // Sum of squares per channel, not per sample, so buffers of different lengths compare by
        // total energy.
        return b.getNumChannels() > 0 ? sum / b.getNumChannels() : 0.0;
    };
    const double a = energy (from), b = energy (to);
    // Near-silent or non-finite energy on either side returns unity instead of an extreme gain.
    if (! (a > 1.0e-12) || ! (b > 1.0e-12) || ! std::isfinite (a) || ! std::isfinite (b))
        return 1.0f;
    // For example, four times the energy gives a gain of 2. The result is clamped to 0.001..16.
    return (float) juce::jlimit (0.001, 16.0, std::sqrt (b / a));
}

void configureLive (StreamingFxChain& chain, const SampleEngine::DspState& s)
{
    for (const auto& row : ParameterTable::rows())
        if (row.binding.toLiveChain != nullptr)
            row.binding.toLiveChain (chain, s);
}
} // namespace FxChain
