#pragma once

#include "dsp/sample_engine.h"

#include <array>
#include <cstdint>
#include <vector>

class StreamingFxChain;

namespace Pitch
{
class Stretcher;
}

// The sculpting chain over a whole sample, off the audio thread. Both functions work
// in place and may change the buffer's length.
namespace FxChain
{
// The voice buffer: the source with only the amplitude envelope applied.
void applyEnvelopeOnly (juce::AudioBuffer<float>& buffer, const SampleEngine::DspState& state,
                        std::vector<float>& gainScratch);

// The full render used by exports, drag-outs and previews.
void applyTo (juce::AudioBuffer<float>& buffer, const SampleEngine::DspState& state, Pitch::Stretcher& stretcher,
              std::vector<float>& gainScratch, std::vector<float>& semitoneScratch, bool withPitch);

// The gain that gives `from` the energy of `to` (per channel, over each buffer's whole
// length): A/B plays the unprocessed kick this much louder or softer, so that neither side
// wins the comparison by level alone. 1 for silence; kept within -60 .. +24 dB.
float energyMatchGain (const juce::AudioBuffer<float>& from, const juce::AudioBuffer<float>& to);

// Hands every live setting of a state to a streaming chain (sample rate excluded).
void configureLive (StreamingFxChain& chain, const SampleEngine::DspState& state);

// The stages of the full render, in their fixed order.
enum class Stage : int
{
    envelope = 0,
    pitch,
    subBass,
    firstLimiter,
    drive,
    filter,
    equaliser,
    secondLimiter,
    compressor,
    count
};

// Whether two states give the same amplitude envelope curve.
bool sameEnvelope (const SampleEngine::DspState& a, const SampleEngine::DspState& b);

// First stage whose result can differ between two states (Stage::count when none can).
Stage firstStageAffected (const SampleEngine::DspState& before, const SampleEngine::DspState& after);

// The full render with memory: it keeps the buffers that enter the drive, the filter, the
// equaliser and the compressor, so that a render whose settings changed only from one of
// those stages on starts there instead of from the source. Its output equals applyTo's.
// A source whose two channels are identical is rendered once and copied. The buffers are
// kept and reused, so repeated renders of similar length do not allocate.
class Renderer
{
public:
    // Renders source (identified by sourceVersion) with state into output.
    void render (const juce::AudioBuffer<float>& source, std::uint64_t sourceVersion, const SampleEngine::DspState& state,
                 Pitch::Stretcher& stretcher, std::vector<float>& gainScratch, std::vector<float>& semitoneScratch,
                 juce::AudioBuffer<float>& output);
    void forget() { valid = false; }
    // The stage the last render started from (Stage::envelope for a full one).
    Stage lastStart() const { return lastStartStage; }

private:
    static constexpr int kKept = 4; // entering drive, filter, equaliser, compressor
    juce::AudioBuffer<float> work;
    std::array<juce::AudioBuffer<float>, kKept> kept;
    std::array<int, kKept> keptLength {};
    SampleEngine::DspState lastState;
    std::uint64_t lastSource = 0;
    int lengthBeforeTail = 0, workChannels = 0;
    bool valid = false;
    Stage lastStartStage = Stage::envelope;

    friend struct Pipeline;
};
} // namespace FxChain
