/*
 * Plays one loaded sample through a two-slot set of prebuilt voice buffers and a live effect
 * chain. Setters clamp each value, store it in dspState under a lock and, when something changed,
 * request a rebuild. The worker thread debounces these requests and writes the next voice buffer
 * into the slot the voice is not using, then flips activeBufferIndex. At each block, renderInto
 * takes any pending hand-over and trigger, publishes the slots it may read in buffersInUse so no
 * rebuild writes them, moves the voice to the new slot with a crossfade or tail, and streams it
 * through streamingChain. During offline rendering the audio thread makes the rebuild itself, so a
 * bounce does not depend on thread timing.
 */
#include "dsp/sample_engine.h"

#include "dsp/biquad_filter.h"
#include "dsp/compressor.h"
#include "dsp/drive.h"
#include "dsp/dsp_config.h"
#include "dsp/envelope.h"
#include "dsp/equalizer.h"
#include "dsp/fx_chain.h"
#include "dsp/output_ceiling.h"
#include "dsp/spectrum.h"
#include "dsp/sub_bass.h"
#include "processor/app_logger.h"
#include "processor/app_paths.h"

#include <cmath>
#include <cstring>
#include <thread>
#include <type_traits>

namespace
{
// Puts the bit patterns of both floats into one 64-bit word, with ratio in the high half and
// velocity in the low half, so a trigger reaches the audio thread in one atomic store. Zero is
// reserved to mean that no trigger is pending.
std::uint64_t packTrigger (float velocity, float ratio)
{
    std::uint32_t v = 0, r = 0;
    std::memcpy (&v, &velocity, sizeof (v));
    std::memcpy (&r, &ratio, sizeof (r));
    return ((std::uint64_t) r << 32) | v; // ratio > 0, so a packed trigger is never 0
}

// Reverses packTrigger bit for bit: the low 32 bits become velocity and the high 32 bits become
// ratio.
void unpackTrigger (std::uint64_t packed, float& velocity, float& ratio)
{
    const auto v = (std::uint32_t) (packed & 0xffffffffu);
    const auto r = (std::uint32_t) (packed >> 32);
    std::memcpy (&velocity, &v, sizeof (v));
    std::memcpy (&ratio, &r, sizeof (r));
}

// Maps a buffer slot to its bit in a buffersInUse mask. Slot 0 gives 1 and slot 1 gives 2; -1 (no
// slot) or any other value gives 0, so an unset index adds nothing to a mask.
int bufferBit (int index)
{
    return (index == 0 || index == 1) ? (1 << index) : 0;
}

// Wall-clock milliseconds, used only for debounce and offline-lapse timing.
std::int64_t nowMs()
{
    return juce::Time::currentTimeMillis();
}

// An offline render that has sent no block for this long has ended (hosts leave the flag
// set when they stop); the worker then serves pending rebuilds again.
constexpr std::int64_t kOfflineRenderLapseMs = 1000;

// Sanitizes three envelope breakpoints. A non-finite coordinate falls back to the same point's
// previous value, and y is clamped to [yMin, yMax]. The first x is pinned to 0, the middle x is
// kept in [0.02, 0.98], and the last x is kept at least 0.02 past the middle.
std::array<juce::Point<float>, 3> orderPoints (std::array<juce::Point<float>, 3> p, float yMin, float yMax,
                                               const std::array<juce::Point<float>, 3>& previous)
{
    for (size_t i = 0; i < 3; ++i)
    {
        if (! std::isfinite (p[i].x))
            p[i].x = previous[i].x;
        if (! std::isfinite (p[i].y))
            p[i].y = previous[i].y;
        p[i].y = juce::jlimit (yMin, yMax, p[i].y);
    }
    p[0].x = 0.0f;
    p[1].x = juce::jlimit (0.02f, 0.98f, juce::jlimit (0.0f, 1.0f, p[1].x));
    // Example: a middle x of 0.99 and a last x of 0.5 become 0.98 and 1.0, so the points stay
    // strictly ordered.
    p[2].x = juce::jmax (juce::jlimit (0.0f, 1.0f, p[2].x), p[1].x + 0.02f);
    return p;
}
} // namespace

// Prepares for 44.1 kHz and 8192-sample blocks so that renderScratch exists before the host's
// first prepareToPlay. Only then is the worker started.
SampleEngine::SampleEngine() : juce::Thread ("SampleEngineWorker"), renderer (std::make_unique<FxChain::Renderer>())
{
    prepareToPlay (44100.0, 8192);
    startThread();
}

SampleEngine::~SampleEngine()
{
    // The exit flag is set before the event is signalled, so the woken worker sees it at its
    // threadShouldExit check. stopThread then waits up to 1000 ms.
    signalThreadShouldExit();
    workerEvent.signal();
    stopThread (1000);
}

void SampleEngine::prepareToPlay (double hostRate, int maximumBlockSize)
{
    // A non-finite or non-positive host rate falls back to 44.1 kHz, which keeps the rate
    // conversion in renderChunk finite.
    const double rate = (std::isfinite (hostRate) && hostRate > 0.0) ? hostRate : 44100.0;
    hostSampleRate.store (rate);
    streamingChain.prepare (rate, maximumBlockSize);
    // The voice converts the stored rate to the host rate, so live stages run at the host rate.
    streamingChain.setSampleRate ((float) rate);
    pitchModulator.setSampleRate ((float) rate);

    // renderScratch has at least one sample and always two channels. renderInto cuts longer host
    // blocks into chunks of this size, and the buffer is resized only when the size or channel
    // count differs.
    const int size = juce::jmax (maximumBlockSize, 1);
    if (renderScratch.getNumSamples() != size || renderScratch.getNumChannels() != 2)
        renderScratch.setSize (2, size);
    // Drops any effect tail left from before the re-prepare, so it does not keep driving the
    // chain.
    tailSamplesRemaining = 0;
}

// Returns 1 when MIDI pitch is off. Otherwise the note is clamped to the configured range and
// mapped to an equal-tempered ratio against the reference note: 12 semitones above gives 2.0, and
// 12 below gives 0.5.
float SampleEngine::midiNoteToPitchRatio (int midiNote)
{
    if (! DspConfig::MidiPitch::kEnabled.load())
        return 1.0f;
    const int note = juce::jlimit (DspConfig::MidiPitch::kLowestNote, DspConfig::MidiPitch::kHighestNote, midiNote);
    return std::exp2 ((float) (note - DspConfig::MidiPitch::kReferenceNote) / 12.0f);
}

void SampleEngine::loadSample (const juce::AudioBuffer<float>& buffer, double sampleRate, bool rebuildNow)
{
    AppLogger::log (LogLevel::INFO, "Loading sample from buffer: " + juce::String (buffer.getNumChannels()) + "ch, "
                                        + juce::String (buffer.getNumSamples()) + " samples, "
                                        + juce::String (sampleRate) + " Hz");
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
    {
        AppLogger::log (LogLevel::WARN, "loadSample: invalid sample rate, using 44100 Hz");
        sampleRate = 44100.0;
    }

    // Let the audio thread catch up with the last trigger and finish any switch first.
    const auto entryCounter = triggerCounter.load();
    // Waits at most kWaitRounds times 1 ms, and only while the voice plays and something is still
    // in flight: a block the audio thread has not yet rendered since the last trigger, or a
    // pending trigger, hand-over, crossfade, buffer switch or tail. After the last round it goes
    // on anyway.
    for (int round = 0; round < kWaitRounds; ++round)
    {
        const bool busy = playing.load()
                          && (observedTriggerCounter.load() < entryCounter || pendingTrigger.load() != 0
                              || pendingHandOver.load() != (int) HandOver::none || crossfadeRemaining.load() != 0
                              || voiceBufferIndex.load() != activeBufferIndex.load() || tailRemaining.load() != 0);
        if (! busy)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // Counting the load as a trigger makes a later loadSample also wait until the audio thread has
    // rendered a block after this one.
    ++triggerCounter;
    // Read after the wait, so the hand-over chosen below reflects the voice as the audio thread
    // last left it.
    const bool wasPlaying = playing.load();
    const bool wasFading = fadeOutActive.load();

    {
        const std::lock_guard<std::mutex> lock (sourceLock);
        sourceBuffer.makeCopyOf (buffer);
        // NaN or infinity in a decoded file would poison every filter and follower downstream.
        int replaced = 0;
        for (int ch = 0; ch < sourceBuffer.getNumChannels(); ++ch)
            for (auto* s = sourceBuffer.getWritePointer (ch), *end = s + sourceBuffer.getNumSamples(); s != end; ++s)
                if (! std::isfinite (*s))
                {
                    *s = 0.0f;
                    ++replaced;
                }
        if (replaced > 0)
            AppLogger::log (LogLevel::WARN, "loadSample: replaced " + juce::String (replaced) + " non-finite samples with silence");
        // A buffer with no channels counts as zero samples, which both rebuildLocked and the audio
        // thread treat as having no sample.
        sourceNumSamples.store (buffer.getNumChannels() > 0 ? buffer.getNumSamples() : 0);
        // The version is copied with the buffer into renderWorkVersion and passed to
        // renderer->render with it.
        ++sourceVersion;
    }
    {
        const std::lock_guard<std::mutex> lock (dspStateLock);
        dspState.sampleRate = sampleRate;
    }
    // Kept in an atomic as well, because the audio thread reads it for rate conversion without
    // taking dspStateLock.
    storedSampleRate.store (sampleRate);

    // A trigger still waiting for the audio thread belongs to the previous sample.
    pendingTrigger.store (0);
    // With rebuildNow, the rebuild made below sets switchToTail when the voice was playing, so the
    // old sound rings out as a tail. keepTailOnNextNote stops the next trigger from replacing that
    // tail. Without rebuildNow, a playing voice that is not already fading fades out, and any
    // other case stops the voice.
    if (rebuildNow)
    {
        keepTailOnNextNote.store (wasPlaying);
        pendingHandOver.store ((int) HandOver::keepForTail);
    }
    else if (wasPlaying && ! wasFading && buffer.getNumSamples() > 0)
    {
        pendingHandOver.store ((int) HandOver::fadeOut);
    }
    else
    {
        pendingHandOver.store ((int) HandOver::stop);
    }

    requestRebuild();
    if (rebuildNow)
        rebuildProcessedBufferNow (wasPlaying);
}

// Only publishes the trigger; the audio thread takes it in applyPendingTrigger at its next block,
// and a second call before then overwrites the first. Velocity is clamped to [0, 1] (non-finite
// gives 0), and a non-positive or non-finite ratio becomes 1, so the packed value is never 0.
void SampleEngine::playSample (float velocity, float pitchRatio)
{
    ++triggerCounter;
    playCount.fetch_add (1, std::memory_order_relaxed);
    const float v = std::isfinite (velocity) ? juce::jlimit (0.0f, 1.0f, velocity) : 0.0f;
    const float r = (std::isfinite (pitchRatio) && pitchRatio > 0.0f) ? pitchRatio : 1.0f;
    pendingTrigger.store (packTrigger (v, r));
}

// Applies an edit to a copy of the settings and requests a rebuild only when the bytes differ.
// requestRebuild runs after the lock is released.
template <typename Update>
void SampleEngine::updateState (Update&& update)
{
    static_assert (std::is_trivially_copyable_v<DspState>, "settings are compared byte for byte");
    {
        const std::lock_guard<std::mutex> lock (dspStateLock);
        // Hosts and the parameter sync send every setting again when one moves: a value that
        // did not change asks for no rebuild, which would only cross-fade the voice to a copy
        // of its own buffer.
        DspState next;
        // memcpy copies the padding bytes too, so memcmp sees a difference only in the fields the
        // update changed.
        std::memcpy (&next, &dspState, sizeof (DspState));
        update (next);
        if (std::memcmp (&next, &dspState, sizeof (DspState)) == 0)
            return;
        std::memcpy (&dspState, &next, sizeof (DspState));
    }
    requestRebuild();
}

// Returns a copy, so a rebuild works from one consistent snapshot while setters keep editing.
SampleEngine::DspState SampleEngine::getDspState() const
{
    const std::lock_guard<std::mutex> lock (dspStateLock);
    return dspState;
}

void SampleEngine::setEnvelopeShape (const std::array<juce::Point<float>, 3>& points)
{
    // Amplitude breakpoints are in dB and clamped to [-60, 0]; a non-finite coordinate keeps its
    // previous value.
    updateState ([&] (DspState& s) { s.envelopePoints = orderPoints (points, -60.0f, 0.0f, s.envelopePoints); });
}

void SampleEngine::setEnvelopeAttackSlope (float slope)
{
    // A non-finite slope is ignored and leaves the setting unchanged; any other value is clamped
    // to [-2, 2].
    if (std::isfinite (slope))
        updateState ([&] (DspState& s) { s.envelopeAttackSlope = juce::jlimit (-2.0f, 2.0f, slope); });
}

void SampleEngine::setEnvelopeDecaySlope (float slope)
{
    if (std::isfinite (slope))
        updateState ([&] (DspState& s) { s.envelopeDecaySlope = juce::jlimit (-2.0f, 2.0f, slope); });
}

void SampleEngine::setAmplitudeSliderDb (float db)
{
    if (std::isfinite (db))
        updateState ([&] (DspState& s) { s.amplitudeSliderDb = juce::jlimit (-60.0f, 0.0f, db); });
}

void SampleEngine::setEnvelopeEnabled (bool enabled)
{
    updateState ([&] (DspState& s) { s.envelopeEnabled = enabled; });
}

void SampleEngine::setPitchEnvelopeShape (const std::array<juce::Point<float>, 3>& points)
{
    std::array<juce::Point<float>, 3> ordered;
    // The lambda runs before the comparison, so ordered holds the sanitized points even when
    // nothing changed and no rebuild is requested. The pitch breakpoints are clamped to ±24
    // semitones.
    updateState ([&] (DspState& s) { ordered = s.pitchEnvelopePoints = orderPoints (points, -24.0f, 24.0f, s.pitchEnvelopePoints); });
    pitchModulator.setEnvelopePoints (ordered);
}

void SampleEngine::setPitchSemitones (float semitones)
{
    if (! std::isfinite (semitones))
        return;
    // The live modulator gets the same clamped value that is stored, so live playback and later
    // rebuilds agree.
    const float v = Pitch::clampSemitones (semitones);
    updateState ([&] (DspState& s) { s.pitchSemitones = v; });
    pitchModulator.setSemitones (v);
}

void SampleEngine::setPitchEnabled (bool enabled)
{
    updateState ([&] (DspState& s) { s.pitchEnabled = enabled; });
    pitchModulator.setPitchEnabled (enabled);
}

void SampleEngine::setPitchEnvQuantize (bool enabled)
{
    updateState ([&] (DspState& s) { s.pitchEnvQuantize = enabled; });
    pitchModulator.setQuantize (enabled);
}

void SampleEngine::setPitchEnvAttackSlope (float slope)
{
    if (! std::isfinite (slope))
        return;
    const float v = juce::jlimit (-2.0f, 2.0f, slope);
    updateState ([&] (DspState& s) { s.pitchEnvAttackSlope = v; });
    pitchModulator.setAttackSlope (v);
}

void SampleEngine::setPitchEnvDecaySlope (float slope)
{
    if (! std::isfinite (slope))
        return;
    const float v = juce::jlimit (-2.0f, 2.0f, slope);
    updateState ([&] (DspState& s) { s.pitchEnvDecaySlope = v; });
    pitchModulator.setDecaySlope (v);
}

void SampleEngine::setSampleRootNoteMidi (int note)
{
    updateState ([&] (DspState& s) { s.sampleRootNoteMidi = note; });
}

// Float setters that clamp, store into one field and forward to the live chain.
#define THUMPFORGE_CHAIN_FLOAT_SETTER(name, field, clampExpr)                    \
    void SampleEngine::name (float value)                                        \
    {                                                                            \
        if (! std::isfinite (value))                                             \
            return;                                                              \
        const float v = clampExpr;                                               \
        updateState ([&] (DspState& s) { s.field = v; });                        \
        streamingChain.name (v);                                                 \
    }

// Works like the float setter but for int and bool values, with no finiteness check. Both macros
// forward the value to streamingChain even when dspState did not change and no rebuild follows.
#define THUMPFORGE_CHAIN_VALUE_SETTER(name, type, field, clampExpr)              \
    void SampleEngine::name (type value)                                         \
    {                                                                            \
        const type v = clampExpr;                                                \
        updateState ([&] (DspState& s) { s.field = v; });                        \
        streamingChain.name (v);                                                 \
    }

// Cutoffs are clamped to [0, 1], gains to [-1, 1], and each Q goes through Equalizer::sanitizeQ.
THUMPFORGE_CHAIN_FLOAT_SETTER (setEqHpCutoff, eqHpCutoff, juce::jlimit (0.0f, 1.0f, value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setEqHpGain, eqHpGain, juce::jlimit (-1.0f, 1.0f, value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setEqHpQ, eqHpQ, Equalizer::sanitizeQ (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setEqBell1Cutoff, eqBell1Cutoff, juce::jlimit (0.0f, 1.0f, value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setEqBell1Gain, eqBell1Gain, juce::jlimit (-1.0f, 1.0f, value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setEqBell1Q, eqBell1Q, Equalizer::sanitizeQ (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setEqBell2Cutoff, eqBell2Cutoff, juce::jlimit (0.0f, 1.0f, value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setEqBell2Gain, eqBell2Gain, juce::jlimit (-1.0f, 1.0f, value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setEqBell2Q, eqBell2Q, Equalizer::sanitizeQ (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setEqLpCutoff, eqLpCutoff, juce::jlimit (0.0f, 1.0f, value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setEqLpGain, eqLpGain, juce::jlimit (-1.0f, 1.0f, value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setEqLpQ, eqLpQ, Equalizer::sanitizeQ (value))

THUMPFORGE_CHAIN_VALUE_SETTER (setFilterType, int, filterType, BiquadFilter::sanitizeFilterType (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setFilterCutoff, filterCutoff, BiquadFilter::sanitizeCutoffValue (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setFilterResonance, filterResonance, BiquadFilter::sanitizeResonanceValue (value))
THUMPFORGE_CHAIN_VALUE_SETTER (setFilterEnabled, bool, filterEnabled, value)
THUMPFORGE_CHAIN_VALUE_SETTER (setEqEnabled, bool, eqEnabled, value)

THUMPFORGE_CHAIN_FLOAT_SETTER (setCompressorThreshold, compressorThreshold, Compressor::clampThreshold (value))
THUMPFORGE_CHAIN_VALUE_SETTER (setCompressorRatio, int, compressorRatio, Compressor::sanitizeRatio (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setCompressorAttack, compressorAttack, Compressor::clampAttack (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setCompressorRelease, compressorRelease, Compressor::clampRelease (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setCompressorMakeup, compressorMakeup, Compressor::clampMakeup (value))
THUMPFORGE_CHAIN_VALUE_SETTER (setCompressorEnabled, bool, compressorEnabled, value)

THUMPFORGE_CHAIN_FLOAT_SETTER (setSubBassMix, subBassMix, SubBass::clampMix (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setSubBassTune, subBassTune, SubBass::clampTuneHz (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setSubBassDecay, subBassDecay, SubBass::clampDecayMs (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setSubBassTransient, subBassTransient, SubBass::clampTransient (value))
THUMPFORGE_CHAIN_VALUE_SETTER (setSubBassEnabled, bool, subBassEnabled, value)

THUMPFORGE_CHAIN_VALUE_SETTER (setDriveType, int, driveType, Drive::sanitizeType (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setDriveAmount, driveAmount, Drive::clampDrive (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setDriveMix, driveMix, Drive::clampMix (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setDriveHpFreq, driveHpFreq, Drive::clampHpFreq (value))
THUMPFORGE_CHAIN_FLOAT_SETTER (setDriveLpFreq, driveLpFreq, Drive::clampLpFreq (value))
THUMPFORGE_CHAIN_VALUE_SETTER (setDriveEnabled, bool, driveEnabled, value)

#undef THUMPFORGE_CHAIN_FLOAT_SETTER
#undef THUMPFORGE_CHAIN_VALUE_SETTER

void SampleEngine::setEffectsEnabled (bool enabled)
{
    // The flag reaches the pitch modulator and the live chain as well as the stored settings the
    // rebuild reads.
    updateState ([&] (DspState& s) { s.effectsEnabled = enabled; });
    pitchModulator.setEffectsEnabled (enabled);
    streamingChain.setEffectsEnabled (enabled);
}

void SampleEngine::setShapeEnabled (bool enabled)
{
    updateState ([&] (DspState& s) { s.shapeEnabled = enabled; });
    pitchModulator.setShapeEnabled (enabled);
    streamingChain.setShapeEnabled (enabled);
}

void SampleEngine::setOutputLevelDb (float db)
{
    if (! std::isfinite (db))
        return;
    const float v = OutputLevel::clampDb (db);
    updateState ([&] (DspState& s) { s.outputLevelDb = v; });
    streamingChain.setOutputLevelDb (v);
}

void SampleEngine::setCompareDry (bool enabled)
{
    // The rebuild this asks for gives the voice its unshaped buffer (or its shaped one back).
    updateState ([&] (DspState& s) { s.compareDry = enabled; });
    pitchModulator.setCompareDry (enabled);
    streamingChain.setCompareDry (enabled);
}

// Records three things. The time of the latest request drives the quiet debounce. The sequence
// bump lets a running rebuild detect settings that arrive during it. The first request of a
// pending burst sets firstPendingRequestMs, which limits how long a steady stream of edits can
// delay the rebuild.
void SampleEngine::requestRebuild()
{
    const auto now = nowMs();
    lastRefreshRequestMs.store (now);
    ++requestSequence;
    if (! refreshRequested.exchange (true))
        firstPendingRequestMs.store (now);
    workerEvent.signal();
}

void SampleEngine::setOfflineRendering (bool offline) noexcept
{
    // Each call with true refreshes the time of the last offline block. workerRebuildDue compares
    // it against kOfflineRenderLapseMs.
    if (offline)
        lastOfflineBlockMs.store (nowMs());
    offlineRendering.store (offline);
}

// Rebuilds at once on the caller's thread if a request is pending, ignoring the debounce.
// rebuildLock serializes this with the worker and the audio thread.
void SampleEngine::rebuildPendingNow()
{
    const std::lock_guard<std::mutex> rebuild (rebuildLock);
    if (refreshRequested.load())
        rebuildLocked (false);
}

void SampleEngine::setWorkerRebuildGateForTesting (WorkerRebuildGate gate)
{
    const std::lock_guard<std::mutex> lock (workerGateLock);
    workerGate = std::move (gate);
}

// A pending request is due once no new request has come for kQuietRebuildMs (for integers, >
// kQuietRebuildMs - 1 is the same as >=), or once kBurstRebuildMs have passed since the burst's
// first request. While edits arrive every few ms, only the burst test can fire.
bool SampleEngine::workerRebuildDue() const
{
    if (! refreshRequested.load())
        return false;
    if (offlineRendering.load() && nowMs() - lastOfflineBlockMs.load() < kOfflineRenderLapseMs)
        return false; // the audio thread makes it before its next block

    const auto now = nowMs();
    const auto first = firstPendingRequestMs.load();
    return now - lastRefreshRequestMs.load() > kQuietRebuildMs - 1 || (first > 0 && now - first >= kBurstRebuildMs);
}

int SampleEngine::workerWaitMs() const
{
    // -1 makes the worker's wait last until the next signal.
    if (! refreshRequested.load())
        return -1;
    if (offlineRendering.load())
        return kWorkerWakeMs; // the audio thread makes it; look again now and then
    // Woken at the moment the request falls due, so that a burst's first request is built
    // after kBurstRebuildMs, not after a whole wake period.
    const auto now = nowMs();
    auto due = lastRefreshRequestMs.load() + kQuietRebuildMs;
    if (const auto first = firstPendingRequestMs.load(); first > 0)
        due = std::min (due, first + kBurstRebuildMs);
    // Clamped to [1, kWorkerWakeMs], so a request that is already overdue wakes the worker after 1
    // ms instead of never waiting at all.
    return (int) std::clamp<std::int64_t> (due - now, 1, kWorkerWakeMs);
}

void SampleEngine::rebuildFromWorker()
{
    // Holds rebuildLock for the whole check and rebuild, the same lock that the synchronous and
    // offline paths take.
    const std::lock_guard<std::mutex> rebuild (rebuildLock);
    // Asked again under the lock: while this thread waited for it (or for a core), another
    // thread may have made the rebuild, or an offline render begun that makes its own. A
    // rebuild made anyway would switch the voice's buffer at a block that depends on the
    // scheduler, and a bounce would differ from the next.
    if (workerRebuildDue())
        rebuildLocked (false);
}

void SampleEngine::run()
{
    while (! threadShouldExit())
    {
        // Asleep until a request; while one is pending, awake to time its debounce.
        workerEvent.wait (workerWaitMs());
        if (threadShouldExit())
            break;
        // An early wake or a signal that made nothing due loops back, and the next wait time is
        // recomputed.
        if (! workerRebuildDue())
            continue;

        // The gate is copied under its lock and called outside it, so a test gate may block
        // without holding workerGateLock. The gate is given the rebuild as a callback to run.
        WorkerRebuildGate gate;
        {
            const std::lock_guard<std::mutex> lock (workerGateLock);
            gate = workerGate;
        }
        if (gate)
            gate ([this] { rebuildFromWorker(); });
        else
            rebuildFromWorker();
    }
}

// Polls the mask once per millisecond for up to kWaitRounds rounds, stopping early when the
// engine's thread is asked to exit. A final check after the last sleep decides the result.
bool SampleEngine::waitUntilBuffersFree (int mask)
{
    for (int round = 0; round < kWaitRounds; ++round)
    {
        if ((buffersInUse.load() & mask) == 0)
            return true;
        if (threadShouldExit())
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return (buffersInUse.load() & mask) == 0;
}

bool SampleEngine::rebuildProcessedBufferNow (bool switchToTailAfter)
{
    const std::lock_guard<std::mutex> rebuild (rebuildLock);
    return rebuildLocked (switchToTailAfter);
}

// Snapshots the settings and the source, then writes the next voice buffer into the inactive slot
// and renders the full chain into renderOut for previews and export. It then publishes the full
// render and flips activeBufferIndex, which the audio thread sees at its next block. It returns
// false, leaving the request pending, when the slot it must write stays in use.
bool SampleEngine::rebuildLocked (bool switchToTailAfter)
{
    // The same buffer whichever thread makes it: the audio thread flushes denormals, the
    // worker would not.
    const juce::ScopedNoDenormals noDenormals;
    // The stamp is read before the settings, so any setter that changes dspState afterwards moves
    // requestSequence past it and finishRequest re-arms the request.
    const auto stamp = requestSequence.load();
    const DspState state = getDspState();

    // A re-armed request takes the time of the latest request as its burst start, so the follow-up
    // falls due within kBurstRebuildMs of that request.
    auto finishRequest = [this, stamp] {
        ++completedRebuilds;
        refreshRequested.store (false);
        if (requestSequence.load() != stamp)
        {
            // Newer settings arrived while this rebuild ran: follow up within the burst delay.
            refreshRequested.store (true);
            firstPendingRequestMs.store (lastRefreshRequestMs.load());
        }
        else
        {
            firstPendingRequestMs.store (0);
        }
    };

    bool hasSource = false;
    {
        const std::lock_guard<std::mutex> lock (sourceLock);
        hasSource = sourceNumSamples.load() > 0;
        if (hasSource)
        {
            // The source is copied into reused storage under sourceLock, and the rest of the
            // rebuild runs without holding that lock.
            renderWork.makeCopyOf (sourceBuffer, true);
            renderWorkVersion = sourceVersion.load();
        }
    }

    if (! hasSource)
    {
        // Never resize a buffer the voice may still read; try again at the next wake-up.
        if (! waitUntilBuffersFree (0b11))
            return false;
        for (auto& b : processedBuffers)
            b.setSize (0, 0);
        updateVisualizationPreview ({}, state.sampleRate);
        {
            const std::lock_guard<std::mutex> lock (previewLock);
            fullRenderBuffer.setSize (0, 0);
        }
        finishRequest();
        return true;
    }

    // Always the slot the audio thread is not reading as active.
    const int target = 1 - activeBufferIndex.load();
    if (! waitUntilBuffersFree (bufferBit (target)))
        return false; // stays pending: the worker retries instead of writing under the voice

    auto& voice = processedBuffers[(size_t) target];
    // The voice buffer carries the source with only the envelope gain applied; the other stages
    // run live in streamingChain.
    voice.makeCopyOf (renderWork, true);
    // A/B plays the unprocessed kick: its voice buffer carries no envelope.
    auto voiceState = state;
    if (voiceState.compareDry)
        voiceState.effectsEnabled = false;
    // The gain curve depends only on the envelope settings and the length: an edit of any
    // other stage reuses it.
    const bool shaped = voiceState.effectsEnabled && voiceState.shapeEnabled && voiceState.envelopeEnabled
                        && voice.getNumSamples() > 0;
    // The cached curve is reused only when the voice is shaped, the cache is valid, it has the
    // same length, and the envelope settings match. voiceCurveValid is set only after a shaped
    // pass, so an unshaped pass never feeds the cache.
    if (shaped && voiceCurveValid && gainCurveScratch.size() == (size_t) voice.getNumSamples()
        && FxChain::sameEnvelope (voiceCurveState, voiceState))
    {
        EnvelopeShaper::apply (voice, gainCurveScratch);
    }
    else
    {
        FxChain::applyEnvelopeOnly (voice, voiceState, gainCurveScratch);
        voiceCurveState = voiceState;
        voiceCurveValid = shaped;
    }

    renderer->render (renderWork, renderWorkVersion, state, stretcher, gainCurveScratch, semitoneCurveScratch, renderOut);
    // Only A/B listens to it, and turning A/B on asks for this rebuild.
    if (state.compareDry)
    {
        // Computed from the unprocessed and processed renders, and sent to both the stored value
        // and the live chain.
        const float matched = FxChain::energyMatchGain (renderWork, renderOut);
        compareGain.store (matched);
        streamingChain.setCompareGain (matched);
    }
    updateVisualizationPreview (renderOut, state.sampleRate);
    {
        const std::lock_guard<std::mutex> lock (previewLock);
        // After the swap, renderOut holds the previous render, whose storage the next rebuild
        // reuses.
        std::swap (fullRenderBuffer, renderOut);
    }

    // The flag is set before the index flips, so the audio thread already finds it when
    // switchVoiceBuffer sees the new slot.
    if (switchToTailAfter)
        switchToTail.store (true);
    activeBufferIndex.store (target);
    finishRequest();
    return true;
}

void SampleEngine::updateVisualizationPreview (const juce::AudioBuffer<float>& render, double sampleRate)
{
    std::vector<float> waveform, spectrum;
    const int len = render.getNumSamples();
    if (render.getNumChannels() > 0 && len > 0)
    {
        // Picks up to kMaxPreviewPoints samples of channel 0 at evenly spaced indices from first
        // to last. With len 9 and count 5, the divisor is 4 and the indices are 0, 2, 4, 6, 8; a
        // single point takes index 0. The 64-bit product keeps long samples from overflowing.
        const int count = juce::jmin (len, kMaxPreviewPoints);
        waveform.resize ((size_t) count);
        const float* data = render.getReadPointer (0);
        const int divisor = juce::jmax (count, 2) - 1;
        for (int i = 0; i < count; ++i)
            waveform[(size_t) i] = data[juce::jmin (len - 1, (int) ((std::int64_t) i * (len - 1) / divisor))];
        spectrum = Spectrum::compute (data, len);
    }
    {
        const std::lock_guard<std::mutex> lock (previewLock);
        waveformPreview = std::move (waveform);
        spectrumPreview = std::move (spectrum);
        previewSampleRate = sampleRate;
    }
    // Bumped after the new data is stored, so a reader can skip previews it has already seen.
    ++previewVersion;
}

// Returns false when there is no waveform. The rate and version pointers may be null.
bool SampleEngine::copyVisualizationPreview (std::vector<float>& waveform, std::vector<float>& spectrum,
                                             double* sampleRate, std::uint64_t* version) const
{
    const std::lock_guard<std::mutex> lock (previewLock);
    waveform = waveformPreview;
    spectrum = spectrumPreview;
    if (sampleRate != nullptr)
        *sampleRate = previewSampleRate;
    if (version != nullptr)
        *version = previewVersion.load();
    return ! waveform.empty();
}

// Returns the cached full render when no rebuild is pending. Otherwise it renders the current
// settings from the source with its own stretcher and curves, leaving the worker's scratch state
// untouched. It returns an empty buffer when there is no sample.
juce::AudioBuffer<float> SampleEngine::buildProcessedBuffer() const
{
    if (! refreshRequested.load())
    {
        const std::lock_guard<std::mutex> lock (previewLock);
        if (fullRenderBuffer.getNumSamples() > 0)
            return fullRenderBuffer;
    }

    const DspState state = getDspState();
    juce::AudioBuffer<float> render;
    {
        const std::lock_guard<std::mutex> lock (sourceLock);
        if (sourceNumSamples.load() > 0)
            render.makeCopyOf (sourceBuffer);
    }
    if (render.getNumSamples() < 1)
        return {};

    Pitch::Stretcher freshStretcher;
    std::vector<float> gainCurve, semitoneCurve;
    FxChain::applyTo (render, state, freshStretcher, gainCurve, semitoneCurve, true);
    return render;
}

// Returns 300 ms when there is no sample and never less than 1 ms. Rates below 44.1 kHz are
// treated as 44.1 kHz, so 22050 samples at 22050 Hz report 500 ms.
double SampleEngine::getSampleDurationMs() const
{
    const int n = sourceNumSamples.load();
    if (n < 1)
        return 300.0;
    return juce::jmax (1.0, (double) n / juce::jmax (storedSampleRate.load(), 44100.0) * 1000.0);
}

// Audio thread from here on.

void SampleEngine::endVoice()
{
    // Clears the note, any fade, crossfade and tail, and unsets the slot, so
    // buffersReferencedByVoice returns 0 afterwards. tailSamplesRemaining is left alone, so the
    // effect tail can keep running.
    playing.store (false);
    fadeOutActive.store (false);
    fadeOutRemaining = fadeOutLength = 0;
    crossfadeRemaining.store (0);
    crossfadeFromIndex = -1;
    tailRemaining.store (0);
    voiceBufferIndex.store (-1);
}

// The voice's slot counts only while it plays, the crossfade source only while a crossfade runs,
// and the tail slot only while a tail runs.
int SampleEngine::buffersReferencedByVoice() const
{
    int mask = 0;
    if (playing.load())
        mask |= bufferBit (voiceBufferIndex.load());
    if (crossfadeRemaining.load() > 0)
        mask |= bufferBit (crossfadeFromIndex);
    if (tailRemaining.load() > 0)
        mask |= bufferBit (tailBufferIndex);
    return mask;
}

void SampleEngine::rebuildBeforeOfflineBlock()
{
    // A rebuild the worker began before the render went offline finishes first; one it had
    // only decided on finds the request served (or the render offline) and makes none.
    const std::lock_guard<std::mutex> rebuild (rebuildLock);
    if (! refreshRequested.load())
        return;

    // Nothing else moves while the host waits for this block: rather than wait for the voice
    // to let go of the buffer the rebuild writes, the voice lets go of it now.
    const int active = activeBufferIndex.load();
    const int target = 1 - active;
    // With no source both slots are cleared, so the voice ends first and the rebuild's wait for
    // both slots succeeds at once.
    if (sourceNumSamples.load() < 1)
        endVoice();
    if (crossfadeFromIndex == target)
    {
        crossfadeFromIndex = -1;
        crossfadeRemaining.store (0);
    }
    if (tailBufferIndex == target)
        tailRemaining.store (0);
    // The voice continues at the same position in the active slot.
    if (playing.load() && voiceBufferIndex.load() == target)
        voiceBufferIndex.store (active);
    // Publishing the reduced mask lets the rebuild's wait for the target slot pass without
    // sleeping.
    buffersInUse.store (buffersReferencedByVoice());
    rebuildLocked (false);
}

void SampleEngine::applyHandOver()
{
    // Consuming with exchange means each hand-over is applied exactly once, at one block.
    const auto kind = (HandOver) pendingHandOver.exchange ((int) HandOver::none);
    switch (kind)
    {
        case HandOver::none:
            return;

        // The voice keeps its slot. The switchToTail that the matching rebuild sets then turns the
        // old buffer into a tail when the slot flips.
        case HandOver::keepForTail:
            crossfadeFromIndex = -1;
            crossfadeRemaining.store (0);
            tailRemaining.store (0);
            return;

        case HandOver::fadeOut:
            if (playing.load())
            {
                // With the slot unset, renderChunk takes whichever slot is active at its next
                // chunk, and the voice fades to silence over kFadeOutSamples. When nothing is
                // playing, this case falls through to a stop.
                voiceBufferIndex.store (-1);
                crossfadeFromIndex = -1;
                crossfadeRemaining.store (0);
                tailRemaining.store (0);
                tailPosition = 0.0;
                fadeOutActive.store (true);
                fadeOutLength = fadeOutRemaining = kFadeOutSamples;
                return;
            }
            break;

        case HandOver::stop:
            break;
    }

    // Stop path: positions reset, and the pitch smoothing is seeded as for a fresh note.
    endVoice();
    tailPosition = 0.0;
    playPosition = 0.0;
    pitchSmoothingState = pitchModulator.seedSemitonesForNoteStart();
}

// Runs only when the active slot moved under a playing voice. With switchToTail, the old buffer
// becomes a tail at the same position, with the old note's velocity and pitch, for
// kCrossfadeSamples. Otherwise the new buffer crossfades in from the old one over
// kCrossfadeSamples.
void SampleEngine::switchVoiceBuffer (int activeIndex)
{
    const int current = voiceBufferIndex.load();
    if (! playing.load() || current < 0 || current == activeIndex)
        return;

    if (switchToTail.exchange (false))
    {
        // The old sample rings out from where it was while the new one takes over.
        tailBufferIndex = current;
        tailPosition = playPosition;
        tailGain = velocityGain.load();
        tailPitchRatio = notePitchRatio;
        tailRemaining.store (kCrossfadeSamples);
        crossfadeRemaining.store (0);
        crossfadeFromIndex = -1;
    }
    else
    {
        crossfadeFromIndex = current;
        crossfadeRemaining.store (kCrossfadeSamples);
    }
    voiceBufferIndex.store (activeIndex);
}

void SampleEngine::applyPendingTrigger (int activeIndex)
{
    // 0 means no trigger.
    const auto packed = pendingTrigger.exchange (0);
    if (packed == 0)
        return;

    float velocity = 1.0f, ratio = 1.0f;
    unpackTrigger (packed, velocity, ratio);

    const bool wasPlaying = playing.load();
    streamingChain.noteOn (wasPlaying);
    // The outgoing note's velocity and pitch are saved before they are replaced, so its tail keeps
    // its own level and speed.
    tailGain = velocityGain.load();
    velocityGain.store (velocity);
    tailPitchRatio = notePitchRatio;
    notePitchRatio = ratio;

    // Any trigger consumes the flag, even one that does not use it.
    const bool keep = keepTailOnNextNote.exchange (false);
    if (! (wasPlaying && keep))
    {
        // A retrigger over a playing note turns that note into a tail from where it was, in its
        // own slot or in the active slot when none is set. The new note's slot is unset and is
        // taken from activeIndex in renderChunk.
        if (wasPlaying)
        {
            const int current = voiceBufferIndex.load();
            tailBufferIndex = current >= 0 ? current : activeIndex;
            tailPosition = playPosition;
            tailRemaining.store (kCrossfadeSamples);
        }
        else
        {
            tailRemaining.store (0);
            tailPosition = 0.0;
            tailBufferIndex = activeIndex;
        }
        voiceBufferIndex.store (-1);
        crossfadeFromIndex = -1;
        crossfadeRemaining.store (0);
    }

    fadeOutActive.store (false);
    fadeOutRemaining = fadeOutLength = 0;
    playPosition = 0.0;
    pitchSmoothingState = pitchModulator.seedSemitonesForNoteStart();
    playing.store (true);
}

// Linear interpolation with both indices clamped to [0, len-1]; position 2.25 gives 0.75·d[2] +
// 0.25·d[3]. The channel is clamped to the last one present, so a mono buffer feeds both outputs.
// Callers ensure at least one sample and one channel.
float SampleEngine::readInterpolated (const juce::AudioBuffer<float>& buffer, int channel, double position)
{
    const int len = buffer.getNumSamples();
    const float* data = buffer.getReadPointer (juce::jmin (channel, buffer.getNumChannels() - 1));
    const int i0 = juce::jlimit (0, len - 1, (int) std::floor (position));
    const int i1 = juce::jlimit (0, len - 1, i0 + 1);
    const float frac = (float) (position - std::floor (position));
    return data[i0] + (data[i1] - data[i0]) * frac;
}

void SampleEngine::renderInto (juce::AudioBuffer<float>& output, int numOutputChannels)
{
    const int n = output.getNumSamples();
    if (n < 1)
        return;
    // Tells loadSample's wait that the audio thread has reached a block after its trigger.
    observedTriggerCounter.store (triggerCounter.load());

    applyHandOver();
    if (offlineRendering.load())
        rebuildBeforeOfflineBlock();
    // A leftover switch request is dropped while nothing plays, so it cannot turn a later note's
    // buffer into a tail.
    if (! playing.load())
        switchToTail.store (false);

    // Publish every buffer this block may read, then confirm the active index did not
    // move meanwhile: the worker only writes a buffer absent from this mask.
    int active = activeBufferIndex.load();
    // Publishes the mask, then rereads the active index. If a rebuild flipped it meanwhile, the
    // mask is published again, so the worker never writes a slot this block reads.
    for (;;)
    {
        buffersInUse.store (bufferBit (active) | buffersReferencedByVoice());
        const int confirmed = activeBufferIndex.load();
        if (confirmed == active)
            break;
        active = confirmed;
    }

    switchVoiceBuffer (active);
    applyPendingTrigger (active);
    // The source was emptied under a playing voice.
    if (playing.load() && sourceNumSamples.load() < 1)
        endVoice();

    // Idle: the chain rests, the meters read silence, and the mask releases every slot the voice
    // no longer holds.
    if (! playing.load() && tailSamplesRemaining < 1)
    {
        streamingChain.rest();
        outputPeakDb.store (-std::numeric_limits<float>::infinity());
        liveGainReductionDb.store (0.0f);
        buffersInUse.store (buffersReferencedByVoice());
        return;
    }

    // Renders at most two channels, and only as many as both the caller and the buffer provide.
    const int channels = juce::jmin (2, numOutputChannels, output.getNumChannels());
    const int chunkSize = renderScratch.getNumSamples();
    float peak = 0.0f;
    blockPeakBeforeCeiling = 0.0f;

    // Hosts may send blocks longer than announced: work through them in scratch-sized chunks.
    for (int offset = 0; offset < n;)
    {
        const int len = juce::jmin (chunkSize, n - offset);
        if (playing.load())
        {
            bool ended = false;
            const float chunkPeak = renderChunk (output, offset, len, channels, active, ended);
            peak = juce::jmax (peak, chunkPeak);
        }
        else if (tailSamplesRemaining > 0)
        {
            // Silence is fed through the chain so its internal state rings out for the tail
            // budget.
            renderScratch.clear (0, len);
            juce::AudioBuffer<float> view (renderScratch.getArrayOfWritePointers(), 2, len);
            streamingChain.processBlock (view);
            blockPeakBeforeCeiling = juce::jmax (blockPeakBeforeCeiling, streamingChain.getPeakBeforeCeiling());
            mixScratch (output, offset, len, channels, peak);
            tailSamplesRemaining = juce::jmax (0, tailSamplesRemaining - len);
        }
        else
        {
            break;
        }
        offset += len;
    }

    // Below -100 dB the peak reads -100; true silence reads negative infinity.
    outputPeakDb.store (peak > 0.0f ? juce::jmax (20.0f * std::log10 (peak), -100.0f)
                                     : -std::numeric_limits<float>::infinity());
    liveGainReductionDb.store (streamingChain.getGainReductionDb());
    raiseHold (outputPeakHoldDb, outputPeakDb.load());
    raiseHold (gainReductionHoldDb, liveGainReductionDb.load());
    raiseHold (outputMeterHoldDb, outputPeakDb.load());
    // Latched once the peak before the ceiling exceeded OutputCeiling::kCeiling.
    if (blockPeakBeforeCeiling > OutputCeiling::kCeiling)
        outputClippedHold.store (true);
    // Released after the block, so the worker may write any slot the voice no longer needs.
    buffersInUse.store (buffersReferencedByVoice());
}

// Raises the hold only. compare_exchange_weak reloads current on failure, and the loop ends once
// the value is stored or is no longer above the hold. Non-finite values such as negative infinity
// are ignored.
void SampleEngine::raiseHold (std::atomic<float>& hold, float value) noexcept
{
    if (! std::isfinite (value))
        return;
    float current = hold.load();
    while (value > current && ! hold.compare_exchange_weak (current, value))
    {
    }
}

// Adds into the output rather than replacing it. The peak is the largest magnitude over the mixed
// channels.
void SampleEngine::mixScratch (juce::AudioBuffer<float>& output, int offset, int numSamples, int numChannels, float& peak)
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        output.addFrom (ch, offset, renderScratch, ch, 0, numSamples);
        peak = juce::jmax (peak, renderScratch.getMagnitude (ch, 0, numSamples));
    }
}

// Renders up to numSamples samples of the voice into renderScratch, handling crossfade, tail
// overlay, end ramp and fade-out, then runs the chain on the whole chunk. voiceEnded is set when
// the voice runs out or finishes fading.
float SampleEngine::renderChunk (juce::AudioBuffer<float>& output, int offset, int numSamples, int numChannels,
                                 int activeIndex, bool& voiceEnded)
{
    const auto& voice = processedBuffers[(size_t) activeIndex];
    const int len = voice.getNumSamples();
    if (voice.getNumChannels() < 1 || len < 1)
        return 0.0f; // the first rebuild after a load has not landed yet

    // A new or fading voice with no slot adopts the active one.
    if (voiceBufferIndex.load() < 0)
        voiceBufferIndex.store (activeIndex);

    renderScratch.clear (0, numSamples);
    float* out[2] = { renderScratch.getWritePointer (0), renderScratch.getWritePointer (1) };

    RealtimePitchModulator::RatePath ratePath (pitchModulator.snapshot());
    // Source samples advanced per output sample at ratio 1. A 48 kHz sample on a 44.1 kHz host
    // advances about 1.088 per output sample.
    const double rateConversion = storedSampleRate.load() / hostSampleRate.load();
    const float velocity = velocityGain.load();

    int tailLeft = tailRemaining.load();
    // A tail slot of -1 maps to slot 0. A slot with no channels disables the tail.
    const auto& tail = processedBuffers[(size_t) (tailBufferIndex > 0 ? 1 : 0)];
    const int tailLen = tail.getNumSamples();
    if (tail.getNumChannels() < 1)
        tailLeft = 0;

    int crossfadeLeft = crossfadeRemaining.load();
    // A crossfade runs only while no tail overlays the voice, and only from a different, non-empty
    // slot.
    const bool crossfading = tailLeft <= 0 && crossfadeLeft > 0 && crossfadeFromIndex >= 0
                             && crossfadeFromIndex != activeIndex
                             && processedBuffers[(size_t) crossfadeFromIndex].getNumSamples() > 0
                             && processedBuffers[(size_t) crossfadeFromIndex].getNumChannels() > 0;
    const int crossfadeSpan = crossfading ? juce::jmin (crossfadeLeft, numSamples) : 0;
    const auto& from = processedBuffers[(size_t) (crossfadeFromIndex > 0 ? 1 : 0)];

    double position = juce::jmax (0.0, playPosition);
    const float* voiceLeft = voice.getReadPointer (0);
    // A mono voice reads its single channel for both sides.
    const float* voiceRight = voice.getReadPointer (juce::jmin (1, voice.getNumChannels() - 1));
    bool fading = fadeOutActive.load();
    int fadeLeft = fadeOutRemaining;
    int done = 0;

    for (; done < numSamples; ++done)
    {
        if (position >= (double) len)
        {
            voiceEnded = true;
            break;
        }

        const float rate = ratePath.next (position, len, pitchSmoothingState);
        // 0 <= position < len here: truncation is the floor and no index needs clamping.
        const int i0 = (int) position;
        const int i1 = juce::jmin (i0 + 1, len - 1);
        const float frac = (float) (position - (double) i0);
        float sample[2] = { voiceLeft[i0] + (voiceLeft[i1] - voiceLeft[i0]) * frac,
                            voiceRight[i0] + (voiceRight[i1] - voiceRight[i0]) * frac };

        if (done < crossfadeSpan)
        {
            // This is the new buffer's weight, continued across chunks: kCrossfadeSamples -
            // crossfadeLeft samples were already done. It rises from 0 on the first crossfade
            // sample to 1 on the last.
            const float w = juce::jlimit (0.0f, 1.0f, (float) (juce::jmax (0, kCrossfadeSamples - crossfadeLeft) + done)
                                                          / (float) (kCrossfadeSamples - 1));
            // If the old buffer is shorter, the old buffer is read at its last sample.
            const double fromPos = juce::jmin (position, (double) (from.getNumSamples() - 1));
            for (int c = 0; c < 2; ++c)
                sample[c] = w * sample[c] + (1.0f - w) * readInterpolated (from, c, fromPos);
        }

        bool tailRan = false;
        if (tailLeft > 0)
        {
            if (tailPosition < (double) tailLen)
            {
                // The tail's weight falls from 1 toward 1/kCrossfadeSamples while the new note
                // rises by 1 - t. Each side keeps its own velocity.
                const float t = (float) tailLeft / (float) kCrossfadeSamples;
                for (int c = 0; c < 2; ++c)
                    sample[c] = sample[c] * velocity * (1.0f - t) + readInterpolated (tail, c, tailPosition) * t * tailGain;
                tailRan = true;
            }
            else
            {
                tailLeft = 0; // the tail reached its end: nothing more to overlay
            }
        }
        if (! tailRan)
            for (auto& s : sample)
                s *= velocity;

        // Over the last kEndRampSamples samples the gain ramps down by distance to the end: at i0
        // = len-1 it is 1/kEndRampSamples.
        const double k = (double) (len - i0);
        const float edge = (k >= 1.0 && k <= (double) kEndRampSamples) ? (float) (k / kEndRampSamples) : 1.0f;
        // The fade gain is (fadeLeft - 1)/(fadeOutLength - 1). With a length of 4 the samples get
        // 1, 2/3, 1/3, 0.
        const float gain = fading ? ((float) (juce::jmax (fadeLeft, 1) - 1) / (float) (juce::jmax (fadeOutLength, 2) - 1)) * edge
                                  : edge;
        out[0][done] = sample[0] * gain;
        out[1][done] = sample[1] * gain;

        if (tailRan)
        {
            --tailLeft;
            tailPosition += (double) tailPitchRatio * rateConversion;
        }
        position += (double) rate * (double) notePitchRatio * rateConversion;

        if (fading)
        {
            // The zero-gain sample was just written, so it is counted and the voice ends.
            if (fadeLeft < 2)
            {
                ++done;
                voiceEnded = true;
                break;
            }
            --fadeLeft;
        }
    }

    // Also catches the case where the last advance reached the end.
    if (position >= (double) len)
        voiceEnded = true;

    // Only the crossfade samples actually rendered are consumed, so an early end does not skip
    // ahead.
    crossfadeLeft = juce::jmax (0, crossfadeLeft - juce::jmin (done, crossfadeSpan));
    crossfadeRemaining.store (crossfadeLeft);
    if (crossfadeLeft == 0)
        crossfadeFromIndex = -1;

    playPosition = position;
    fadeOutRemaining = fading ? fadeLeft : 0;
    if (! fading)
        fadeOutLength = 0;
    tailRemaining.store (juce::jmax (0, tailLeft));

    if (voiceEnded)
    {
        endVoice();
        // From here on, renderInto keeps feeding silence through the chain for this many samples.
        tailSamplesRemaining = streamingChain.tailBudgetSamples();
    }

    // The chain processes the whole chunk, including the zeroed samples after the voice ended, so
    // effects ring into the rest of the chunk.
    juce::AudioBuffer<float> view (renderScratch.getArrayOfWritePointers(), 2, numSamples);
    streamingChain.processBlock (view);
    blockPeakBeforeCeiling = juce::jmax (blockPeakBeforeCeiling, streamingChain.getPeakBeforeCeiling());
    float peak = 0.0f;
    mixScratch (output, offset, numSamples, numChannels, peak);
    return peak;
}
