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
    void setQuantize (bool enabled) { quantize.store (enabled); }
    void setAttackSlope (float slope);
    void setDecaySlope (float slope);
    void setEnvelopePoints (const std::array<juce::Point<float>, 3>& points);
    void setSampleRate (float rate);

    Snapshot snapshot() const;
    float seedSemitonesForNoteStart() const;
    float computePitchRatio (double position, int length, float& smoothingState, const Snapshot& s) const;
    static float evalEnvelopeAt (float position, const Snapshot& s);

private:
    std::atomic<float> semitones { 0.0f };
    std::atomic<bool> pitchEnabled { true }, shapeEnabled { true }, effectsEnabled { true }, quantize { false };
    std::atomic<float> attackSlope { 0.0f }, decaySlope { 0.0f };
    std::array<std::atomic<float>, 3> pointX { { { 0.0f }, { 0.2f }, { 0.7f } } };
    std::array<std::atomic<float>, 3> pointY { { { 0.0f }, { 0.0f }, { 0.0f } } };
    std::atomic<float> sampleRate { 44100.0f };
};
