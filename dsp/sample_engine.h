#pragma once

#include "dsp/pitch.h"
#include "dsp/realtime_pitch_modulator.h"
#include "dsp/streaming_fx_chain.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace FxChain
{
class Renderer;
}

// Plays the auditioned sample. The worker rebuilds the envelope-shaped voice buffer and
// the full offline render (debounced) into the buffer the voice is not reading; the
// voice reads it at the key-follow and pitch-envelope rate and the live chain colours
// it, so every setting is heard at once.
//
// Threading: renderInto owns every voice field. Other threads reach the voice only
// through lock-free records (a pending trigger, a pending hand-over, switchToTail) that
// the audio thread consumes at the start of its next block, and the worker writes a
// voice buffer only after the audio thread has published that it no longer reads it.
class SampleEngine : private juce::Thread
{
public:
    struct DspState
    {
        std::array<juce::Point<float>, 3> envelopePoints { { { 0.0f, 0.0f }, { 0.2f, 0.0f }, { 0.7f, 0.0f } } };
        float envelopeAttackSlope = 0.0f;
        float envelopeDecaySlope = 0.0f;
        float amplitudeSliderDb = 0.0f;
        float eqHpCutoff = 0.0f, eqHpGain = 0.0f, eqHpQ = 0.707f;
        float eqBell1Cutoff = 0.3597271f, eqBell1Gain = 0.0f, eqBell1Q = 0.707f;
        float eqBell2Cutoff = 0.5927171f, eqBell2Gain = 0.0f, eqBell2Q = 0.707f;
        float eqLpCutoff = 1.0f, eqLpGain = 0.0f, eqLpQ = 0.707f;
        int filterType = 0;
        float filterCutoff = 0.0f, filterResonance = 0.0f;
        bool envelopeEnabled = true, filterEnabled = true, eqEnabled = true;
        float pitchSemitones = 0.0f;
        bool pitchEnabled = true;
        std::array<juce::Point<float>, 3> pitchEnvelopePoints { { { 0.0f, 0.0f }, { 0.2f, 0.0f }, { 0.7f, 0.0f } } };
        float pitchEnvAttackSlope = 0.0f, pitchEnvDecaySlope = 0.0f;
        bool pitchEnvQuantize = false;
        int sampleRootNoteMidi = 36;
        float compressorThreshold = 0.0f;
        int compressorRatio = 1;
        float compressorAttack = 5.0f, compressorRelease = 100.0f, compressorMakeup = 0.0f;
        bool compressorEnabled = true;
        float subBassMix = 0.0f, subBassTune = 45.0f, subBassDecay = 45.0f, subBassTransient = 0.0f;
        bool subBassEnabled = true;
        int driveType = 0;
        float driveAmount = 0.4f, driveMix = 0.0f, driveHpFreq = 0.02f, driveLpFreq = 20.0f;
        bool driveEnabled = true, effectsEnabled = true, shapeEnabled = true;
        // Gain of the whole output in dB, before the output ceiling: every path hears it.
        float outputLevelDb = 0.0f;
        // A/B: the voice plays the unprocessed kick at the processed kick's level. Only the
        // live voice hears it; renders, exports and drag-outs stay processed.
        bool compareDry = false;
        double sampleRate = 44100.0;
    };

    static constexpr int kCrossfadeSamples = 128;
    static constexpr int kFadeOutSamples = 192;
    static constexpr int kEndRampSamples = 64;
    static constexpr int kWaitRounds = 50;
    static constexpr int kWorkerWakeMs = 25;
    static constexpr int kQuietRebuildMs = 25;
    static constexpr int kBurstRebuildMs = 12;
    static constexpr int kMaxPreviewPoints = 2048;

    SampleEngine();
    ~SampleEngine() override;

    void prepareToPlay (double hostSampleRate, int maximumBlockSize);
    void loadSample (const juce::AudioBuffer<float>& buffer, double sampleRate, bool rebuildNow);
    void playSample (float velocity, float pitchRatio);
    void stopSample() {}
    void renderInto (juce::AudioBuffer<float>& output, int numOutputChannels);

    static float midiNoteToPitchRatio (int midiNote);

    void setEnvelopeShape (const std::array<juce::Point<float>, 3>& points);
    void setEnvelopeAttackSlope (float slope);
    void setEnvelopeDecaySlope (float slope);
    void setAmplitudeSliderDb (float db);
    void setEnvelopeEnabled (bool enabled);

    void setPitchEnvelopeShape (const std::array<juce::Point<float>, 3>& points);
    void setPitchSemitones (float semitones);
    void setPitchEnabled (bool enabled);
    void setPitchEnvQuantize (bool enabled);
    void setPitchEnvAttackSlope (float slope);
    void setPitchEnvDecaySlope (float slope);
    void setSampleRootNoteMidi (int note);

    void setEqHpCutoff (float v);
    void setEqHpGain (float v);
    void setEqHpQ (float v);
    void setEqBell1Cutoff (float v);
    void setEqBell1Gain (float v);
    void setEqBell1Q (float v);
    void setEqBell2Cutoff (float v);
    void setEqBell2Gain (float v);
    void setEqBell2Q (float v);
    void setEqLpCutoff (float v);
    void setEqLpGain (float v);
    void setEqLpQ (float v);

    void setFilterType (int type);
    void setFilterCutoff (float v);
    void setFilterResonance (float v);
    void setFilterEnabled (bool enabled);
    void setEqEnabled (bool enabled);

    void setCompressorThreshold (float db);
    void setCompressorRatio (int index);
    void setCompressorAttack (float ms);
    void setCompressorRelease (float ms);
    void setCompressorMakeup (float db);
    void setCompressorEnabled (bool enabled);

    void setSubBassMix (float v);
    void setSubBassTune (float hz);
    void setSubBassDecay (float ms);
    void setSubBassTransient (float v);
    void setSubBassEnabled (bool enabled);

    void setDriveType (int type);
    void setDriveAmount (float v);
    void setDriveMix (float v);
    void setDriveHpFreq (float khz);
    void setDriveLpFreq (float khz);
    void setDriveEnabled (bool enabled);

    void setEffectsEnabled (bool enabled);
    void setShapeEnabled (bool enabled);
    void setOutputLevelDb (float db);
    void setCompareDry (bool enabled);
    // The gain that brings the unprocessed kick to the processed kick's energy (1 until the
    // first render).
    float getCompareGain() const { return compareGain.load(); }

    double getStoredSampleRate() const { return storedSampleRate.load(); }
    double getSampleDurationMs() const;
    int getFxLatencySamples() const { return 0; }
    DspState getDspState() const;

    juce::AudioBuffer<float> buildProcessedBuffer() const;
    bool copyVisualizationPreview (std::vector<float>& waveform, std::vector<float>& spectrum,
                                   double* sampleRate = nullptr, std::uint64_t* version = nullptr) const;
    // Changes whenever the preview does: displays poll it and copy only after a change.
    std::uint64_t getVisualizationPreviewVersion() const { return previewVersion.load(); }
    void markDirty() { requestRebuild(); }

    // Meters of the last audio block, for the compressor card.
    float getOutputPeakDb() const { return outputPeakDb.load(); }
    // The same level for readers that poll it themselves (the stage's impact response).
    const std::atomic<float>& getOutputPeakDbSource() const noexcept { return outputPeakDb; }
    // Counts playSample calls (a key, a click or a MIDI note), for readers that poll it (the
    // stage's pulse, which shows a kick played even with no audio output open).
    const std::atomic<std::uint32_t>& getPlayCountSource() const noexcept { return playCount; }
    float getLiveGainReductionDb() const { return liveGainReductionDb.load(); }

    // The loudest output peak and the deepest gain reduction since the last take. The audio
    // thread raises them every block; a display timer takes them with one exchange each, so a
    // kick that lasts a few blocks between two display frames is never missed.
    float takeOutputPeakDb() { return outputPeakHoldDb.exchange (-std::numeric_limits<float>::infinity()); }
    float takeGainReductionDb() { return gainReductionHoldDb.exchange (0.0f); }
    // The same for the output meter, which reads on its own timer, and whether the output
    // ceiling had to hold anything back since the last take.
    float takeOutputMeterPeakDb() { return outputMeterHoldDb.exchange (-std::numeric_limits<float>::infinity()); }
    bool takeOutputClipped() { return outputClippedHold.exchange (false); }

    // The host renders offline (its non-real-time flag; the audio thread sets it every block).
    // Then the audio thread makes a pending rebuild itself before the block, so a change is
    // heard from the block it arrived in, the same on every run; the worker stays out of it.
    void setOfflineRendering (bool offline) noexcept;
    // Makes a pending rebuild now on the calling thread, never the audio thread: after a load
    // in prepareToPlay or a restore, the first block already plays the processed sample.
    void rebuildPendingNow();

    // For tests: the worker hands each rebuild it decided on to the gate, which runs it when
    // it likes, as a worker kept off the CPU on a loaded machine would.
    using WorkerRebuildGate = std::function<void (const std::function<void()>& rebuild)>;
    void setWorkerRebuildGateForTesting (WorkerRebuildGate gate);

    bool isPlaying() const { return playing.load(); }
    bool isRebuildPending() const { return refreshRequested.load(); }
    std::uint64_t getCompletedRebuildCount() const { return completedRebuilds.load(); }
    std::uint64_t getSourceVersion() const { return sourceVersion.load(); }

private:
    enum class HandOver : int
    {
        none = 0,
        keepForTail, // immediate load: the old buffer rings out as tail voice
        fadeOut,     // non-immediate load while playing
        stop
    };

    void run() override;
    void requestRebuild();
    bool rebuildProcessedBufferNow (bool switchToTailAfter);
    // The rebuild itself; the caller holds rebuildLock.
    bool rebuildLocked (bool switchToTailAfter);
    // Worker only: a request is pending, no offline render makes it, and its debounce is over.
    bool workerRebuildDue() const;
    // How long the worker sleeps: until a pending request falls due (-1: none pending).
    int workerWaitMs() const;
    void rebuildFromWorker();
    bool waitUntilBuffersFree (int mask);
    void updateVisualizationPreview (const juce::AudioBuffer<float>& render, double sampleRate);
    static void raiseHold (std::atomic<float>& hold, float value) noexcept;

    template <typename Update>
    void updateState (Update&& update);

    // Audio thread only.
    void rebuildBeforeOfflineBlock();
    void applyHandOver();
    void applyPendingTrigger (int activeIndex);
    void switchVoiceBuffer (int activeIndex);
    int buffersReferencedByVoice() const;
    void endVoice();
    float renderChunk (juce::AudioBuffer<float>& output, int offset, int numSamples, int numChannels,
                       int activeIndex, bool& voiceEnded);
    void mixScratch (juce::AudioBuffer<float>& output, int offset, int numSamples, int numChannels, float& peak);
    static float readInterpolated (const juce::AudioBuffer<float>& buffer, int channel, double position);

    juce::AudioBuffer<float> sourceBuffer;
    mutable std::mutex sourceLock;
    std::array<juce::AudioBuffer<float>, 2> processedBuffers;
    std::atomic<int> activeBufferIndex { 0 };
    std::mutex rebuildLock;
    std::atomic<int> sourceNumSamples { 0 };

    // Voice: written by the audio thread; the atomics among them are observed elsewhere.
    double playPosition = 0.0;
    std::atomic<bool> playing { false };
    std::atomic<bool> fadeOutActive { false };
    int fadeOutRemaining = 0, fadeOutLength = 0;
    std::atomic<int> voiceBufferIndex { -1 };
    int crossfadeFromIndex = -1;
    std::atomic<int> crossfadeRemaining { 0 };
    float pitchSmoothingState = 0.0f;
    double tailPosition = 0.0;
    std::atomic<int> tailRemaining { 0 };
    int tailBufferIndex = 0;
    float tailGain = 1.0f, notePitchRatio = 1.0f, tailPitchRatio = 1.0f;
    int tailSamplesRemaining = 0;

    // Records handed to the audio thread.
    std::atomic<std::uint64_t> pendingTrigger { 0 };
    std::atomic<int> pendingHandOver { (int) HandOver::none };
    std::atomic<bool> switchToTail { false };
    std::atomic<bool> keepTailOnNextNote { false };
    std::atomic<std::uint64_t> triggerCounter { 0 };
    std::atomic<std::uint32_t> playCount { 0 };
    std::atomic<std::uint64_t> observedTriggerCounter { 0 };
    // Bit i set: the audio thread may read processedBuffers[i] until it publishes again.
    std::atomic<int> buffersInUse { 0 };

    // Rebuild scheduling: requests are counted, so none is lost to a same-millisecond race.
    std::atomic<bool> refreshRequested { false };
    std::atomic<std::uint64_t> requestSequence { 0 };
    std::atomic<std::int64_t> lastRefreshRequestMs { 0 };
    std::atomic<std::int64_t> firstPendingRequestMs { 0 };
    std::atomic<std::uint64_t> completedRebuilds { 0 };
    juce::WaitableEvent workerEvent;
    std::atomic<bool> offlineRendering { false };
    std::atomic<std::int64_t> lastOfflineBlockMs { 0 };
    std::mutex workerGateLock;
    WorkerRebuildGate workerGate;

    DspState dspState;
    mutable std::mutex dspStateLock;
    RealtimePitchModulator pitchModulator;
    StreamingFxChain streamingChain;
    juce::AudioBuffer<float> renderScratch { 2, 8192 };

    std::atomic<float> velocityGain { 1.0f };
    std::atomic<float> compareGain { 1.0f };
    std::atomic<float> outputPeakDb { -std::numeric_limits<float>::infinity() };
    std::atomic<float> liveGainReductionDb { 0.0f };
    std::atomic<float> outputPeakHoldDb { -std::numeric_limits<float>::infinity() };
    std::atomic<float> gainReductionHoldDb { 0.0f };
    std::atomic<float> outputMeterHoldDb { -std::numeric_limits<float>::infinity() };
    std::atomic<bool> outputClippedHold { false };
    float blockPeakBeforeCeiling = 0.0f; // audio thread
    std::atomic<std::uint64_t> sourceVersion { 0 };
    std::atomic<double> storedSampleRate { 44100.0 };
    std::atomic<double> hostSampleRate { 44100.0 };

    mutable std::mutex previewLock;
    std::vector<float> waveformPreview, spectrumPreview;
    double previewSampleRate = 44100.0;
    std::atomic<std::uint64_t> previewVersion { 0 };
    juce::AudioBuffer<float> fullRenderBuffer;

    Pitch::Stretcher stretcher;
    std::vector<float> gainCurveScratch, semitoneCurveScratch;
    juce::AudioBuffer<float> renderWork;
    std::uint64_t renderWorkVersion = 0;
    DspState voiceCurveState; // settings gainCurveScratch was last built from
    bool voiceCurveValid = false;
    // Keeps the render's intermediate buffers, so that an edit restarts at its first stage.
    std::unique_ptr<FxChain::Renderer> renderer;
    juce::AudioBuffer<float> renderOut; // the previous full render, reused for the next

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleEngine)
};
