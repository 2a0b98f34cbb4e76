#pragma once

#include "dsp/biquad_filter.h"
#include "dsp/compressor.h"
#include "dsp/drive.h"
#include "dsp/equalizer.h"
#include "dsp/inline_safety_limiter.h"
#include "dsp/output_ceiling.h"
#include "dsp/sub_bass.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The sculpting chain run live on the audition voice, block by block. Setters store
// atomics (any thread); processBlock reads them once per block and never allocates.
class StreamingFxChain
{
public:
    // Resets every stage; called while the audio thread is not running.
    void prepare (double hostSampleRate, int blockSize);
    void setSampleRate (float rate);

    // A retrigger during playback holds the transient shaper off for 128 samples. Audio thread.
    void noteOn (bool wasPlaying);
    int tailBudgetSamples() const;
    void processBlock (juce::AudioBuffer<float>& buffer);
    // The voice fell silent and the chain stops running: the block that wakes it starts every
    // stage from the settings of that moment, not from where its smoothing stood before the
    // silence, and with no memory of the last note. Audio thread.
    void rest();
    // The largest magnitude of the last block before the output ceiling. Audio thread.
    float getPeakBeforeCeiling() const { return peakBeforeCeiling; }

    // Largest compressor gain reduction of the last block, dB (positive).
    float getGainReductionDb() const { return gainReductionDb.load(); }

    void setEffectsEnabled (bool v) { effectsEnabled.store (v); }
    void setShapeEnabled (bool v) { shapeEnabled.store (v); }
    void setOutputLevelDb (float db) { outputLevelDb.store (db); }
    // A/B: the chain lets the unprocessed kick through at compareGain instead of the output level.
    void setCompareDry (bool v) { compareDry.store (v); }
    void setCompareGain (float gain) { compareGain.store (gain); }

    void setSubBassMix (float v) { subBassMix.store (v); }
    void setSubBassTune (float v) { subBassTune.store (v); }
    void setSubBassDecay (float v) { subBassDecay.store (v); }
    void setSubBassTransient (float v) { subBassTransient.store (v); }
    void setSubBassEnabled (bool v) { subBassEnabled.store (v); }

    void setDriveType (int v) { driveType.store (v); }
    void setDriveAmount (float v) { driveAmount.store (v); }
    void setDriveMix (float v) { driveMix.store (v); }
    void setDriveHpFreq (float v) { driveHpFreq.store (v); }
    void setDriveLpFreq (float v) { driveLpFreq.store (v); }
    void setDriveEnabled (bool v) { driveEnabled.store (v); }

    void setFilterType (int v) { filterType.store (v); }
    void setFilterCutoff (float v) { filterCutoff.store (v); }
    void setFilterResonance (float v) { filterResonance.store (v); }
    void setFilterEnabled (bool v) { filterEnabled.store (v); }

    void setEqHpCutoff (float v) { eqHpCutoff.store (v); }
    void setEqHpGain (float v) { eqHpGain.store (v); }
    void setEqHpQ (float v) { eqHpQ.store (v); }
    void setEqBell1Cutoff (float v) { eqBell1Cutoff.store (v); }
    void setEqBell1Gain (float v) { eqBell1Gain.store (v); }
    void setEqBell1Q (float v) { eqBell1Q.store (v); }
    void setEqBell2Cutoff (float v) { eqBell2Cutoff.store (v); }
    void setEqBell2Gain (float v) { eqBell2Gain.store (v); }
    void setEqBell2Q (float v) { eqBell2Q.store (v); }
    void setEqLpCutoff (float v) { eqLpCutoff.store (v); }
    void setEqLpGain (float v) { eqLpGain.store (v); }
    void setEqLpQ (float v) { eqLpQ.store (v); }
    void setEqEnabled (bool v) { eqEnabled.store (v); }

    void setCompressorThreshold (float v) { compressorThreshold.store (v); }
    void setCompressorRatio (int v) { compressorRatio.store (v); }
    void setCompressorAttack (float v) { compressorAttack.store (v); }
    void setCompressorRelease (float v) { compressorRelease.store (v); }
    void setCompressorMakeup (float v) { compressorMakeup.store (v); }
    void setCompressorEnabled (bool v) { compressorEnabled.store (v); }

private:
    std::atomic<bool> effectsEnabled { true }, shapeEnabled { true }, compareDry { false };
    std::atomic<float> outputLevelDb { 0.0f }, compareGain { 1.0f };
    std::atomic<float> subBassMix { 0.0f }, subBassTune { 45.0f }, subBassDecay { 45.0f }, subBassTransient { 0.0f };
    std::atomic<bool> subBassEnabled { true };
    std::atomic<int> driveType { 0 };
    std::atomic<float> driveAmount { 0.4f }, driveMix { 0.0f }, driveHpFreq { 0.02f }, driveLpFreq { 20.0f };
    std::atomic<bool> driveEnabled { true };
    std::atomic<int> filterType { 0 };
    std::atomic<float> filterCutoff { 0.0f }, filterResonance { 0.0f };
    std::atomic<bool> filterEnabled { true };
    std::atomic<float> eqHpCutoff { 0.0f }, eqHpGain { 0.0f }, eqHpQ { 0.707f };
    std::atomic<float> eqBell1Cutoff { 0.3597271f }, eqBell1Gain { 0.0f }, eqBell1Q { 0.707f };
    std::atomic<float> eqBell2Cutoff { 0.5927171f }, eqBell2Gain { 0.0f }, eqBell2Q { 0.707f };
    std::atomic<float> eqLpCutoff { 1.0f }, eqLpGain { 0.0f }, eqLpQ { 0.707f };
    std::atomic<bool> eqEnabled { true };
    std::atomic<float> compressorThreshold { 0.0f };
    std::atomic<int> compressorRatio { 1 };
    std::atomic<float> compressorAttack { 5.0f }, compressorRelease { 100.0f }, compressorMakeup { 0.0f };
    std::atomic<bool> compressorEnabled { true };

    std::atomic<float> sampleRate { 44100.0f };
    std::atomic<float> gainReductionDb { 0.0f };

    // Stage state: touched by the audio thread only.
    SubBassStream subBass;
    InlineSafetyLimiterStream firstLimiter;
    DriveStream drive;
    BiquadFilterStream filter;
    EqualizerStream equalizer;
    InlineSafetyLimiterStream secondLimiter;
    CompressorStream compressor;
    OutputCeilingStream ceiling;
    float peakBeforeCeiling = 0.0f;
    float outputGain = 1.0f; // where the last block's gain ramp ended
    bool outputGainSettled = false;
    bool resting = false;

    void wake();
    // Output level (or the A/B gain), ramped over the block from where the last one ended,
    // then the ceiling.
    void finishBlock (juce::AudioBuffer<float>& buffer, double rate, float targetGain);
};
