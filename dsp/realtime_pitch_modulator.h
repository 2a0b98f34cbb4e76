#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>

// Live form of the pitch curve: the voice reads its buffer at the rate this computes.
class RealtimePitchModulator
{
public:
    struct Snapshot
    {
        bool effectsEnabled = true;
        bool shapeEnabled = true;
        bool pitchEnabled = true;
        bool quantize = false;
        float semitones = 0.0f;
        float attackSlope = 0.0f;
        float decaySlope = 0.0f;
        std::array<juce::Point<float>, 3> points { { { 0.0f, 0.0f }, { 0.2f, 0.0f }, { 0.7f, 0.0f } } };
        float sampleRate = 44100.0f;
    };

    void setSemitones (float semitones);
    void setPitchEnabled (bool enabled) { pitchEnabled.store (enabled); }
    void setShapeEnabled (bool enabled) { shapeEnabled.store (enabled); }
    void setEffectsEnabled (bool enabled) { effectsEnabled.store (enabled); }
    // A/B: the unprocessed kick plays at its own pitch.
    void setCompareDry (bool enabled) { compareDry.store (enabled); }
    void setQuantize (bool enabled) { quantize.store (enabled); }
    void setAttackSlope (float slope);
    void setDecaySlope (float slope);
    void setEnvelopePoints (const std::array<juce::Point<float>, 3>& points);
    void setSampleRate (float rate);

    // A snapshot with everything that stays fixed within a block worked out once: the
    // smoothing coefficient, the segment exponents, whether the curve is flat, and the
    // last rate, so that a flat or settled curve costs no exp, exp2 or pow per sample.
    // Gives exactly the rates of computePitchRatio.
    class RatePath
    {
    public:
        explicit RatePath (const Snapshot& s);
        float next (double position, int length, float& smoothingState)
        {
            // A flat curve whose smoother has arrived: nothing moves, the rate is the last one.
            if (flat && active && length >= 2 && haveLast && smoothingState == lastState && smoothingState == flatTarget)
                return lastRate;
            return step (position, length, smoothingState);
        }

    private:
        float step (double position, int length, float& smoothingState);

        Snapshot snap;
        bool active = false, flat = false;
        float smoothing = 0.0f, attackExponent = 1.0f, decayExponent = 1.0f, flatTarget = 0.0f;
        float lastState = 0.0f, lastRate = 1.0f;
        bool haveLast = false;
    };

    Snapshot snapshot() const;
    float seedSemitonesForNoteStart() const;
    float computePitchRatio (double position, int length, float& smoothingState, const Snapshot& s) const;
    static float evalEnvelopeAt (float position, const Snapshot& s);

private:
    std::atomic<float> semitones { 0.0f };
    std::atomic<bool> pitchEnabled { true }, shapeEnabled { true }, effectsEnabled { true }, quantize { false }, compareDry { false };
    std::atomic<float> attackSlope { 0.0f }, decaySlope { 0.0f };
    std::array<std::atomic<float>, 3> pointX { { { 0.0f }, { 0.2f }, { 0.7f } } };
    std::array<std::atomic<float>, 3> pointY { { { 0.0f }, { 0.0f }, { 0.0f } } };
    std::atomic<float> sampleRate { 44100.0f };
};
