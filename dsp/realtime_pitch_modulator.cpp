#include "dsp/realtime_pitch_modulator.h"

#include "dsp/envelope.h"
#include "dsp/pitch.h"

#include <cmath>

namespace
{
float finiteOr (float value, float fallback)
{
    return std::isfinite (value) ? value : fallback;
}
} // namespace

void RealtimePitchModulator::setSemitones (float value)
{
    semitones.store (Pitch::clampSemitones (value));
}

void RealtimePitchModulator::setAttackSlope (float slope)
{
    if (std::isfinite (slope))
        attackSlope.store (juce::jlimit (-2.0f, 2.0f, slope));
}

void RealtimePitchModulator::setDecaySlope (float slope)
{
    if (std::isfinite (slope))
        decaySlope.store (juce::jlimit (-2.0f, 2.0f, slope));
}

void RealtimePitchModulator::setEnvelopePoints (const std::array<juce::Point<float>, 3>& points)
{
    for (size_t i = 0; i < 3; ++i)
    {
        pointX[i].store (juce::jlimit (0.0f, 1.0f, finiteOr (points[i].x, pointX[i].load())));
        pointY[i].store (Pitch::clampSemitones (finiteOr (points[i].y, pointY[i].load())));
    }
}

void RealtimePitchModulator::setSampleRate (float rate)
{
    if (std::isfinite (rate))
        sampleRate.store (juce::jmax (rate, 44100.0f));
}

RealtimePitchModulator::Snapshot RealtimePitchModulator::snapshot() const
{
    Snapshot s;
    s.effectsEnabled = effectsEnabled.load();
    s.shapeEnabled = shapeEnabled.load();
    s.pitchEnabled = pitchEnabled.load();
    s.quantize = quantize.load();
    s.semitones = semitones.load();
    s.attackSlope = attackSlope.load();
    s.decaySlope = decaySlope.load();
    for (size_t i = 0; i < 3; ++i)
        s.points[i] = { pointX[i].load(), pointY[i].load() };
    s.sampleRate = juce::jmax (sampleRate.load(), 44100.0f);
    return s;
}

float RealtimePitchModulator::seedSemitonesForNoteStart() const
{
    if (! (effectsEnabled.load() && shapeEnabled.load() && pitchEnabled.load()))
        return 0.0f;
    const float value = semitones.load() + pointY[0].load();
    return quantize.load() ? std::round (value) : value;
}

float RealtimePitchModulator::evalEnvelopeAt (float t, const Snapshot& s)
{
    t = juce::jlimit (0.0f, 1.0f, t);
    const auto& p = s.points;
    auto segment = [] (float a, float b, float slope, float u) {
        return a + (b - a) * std::pow (u, EnvelopeShaper::segmentExponent (a, b, slope));
    };
    if (t <= p[0].x)
        return p[0].y;
    if (t <= p[1].x)
        return segment (p[0].y, p[1].y, s.attackSlope,
                        juce::jlimit (0.0f, 1.0f, (t - p[0].x) / juce::jmax (p[1].x - p[0].x, 0.0001f)));
    if (t <= p[2].x)
        return segment (p[1].y, p[2].y, s.decaySlope,
                        juce::jlimit (0.0f, 1.0f, (t - p[1].x) / juce::jmax (p[2].x - p[1].x, 0.0001f)));
    return p[2].y;
}

float RealtimePitchModulator::computePitchRatio (double position, int length, float& state, const Snapshot& s) const
{
    if (! (s.effectsEnabled && s.shapeEnabled && s.pitchEnabled) || length < 2)
    {
        state = 0.0f;
        return 1.0f;
    }
    const float t = (float) juce::jlimit (0.0, 1.0, position / (double) (length - 1));
    float target = evalEnvelopeAt (t, s) + s.semitones;
    if (s.quantize)
        target = std::round (target);

    const float k = 1.0f - std::exp (-1.0f / juce::jmax (0.002f * s.sampleRate, 1.0f));
    if (! std::isfinite (state))
        state = target;
    state += (target - state) * k;
    if (std::abs (target - state) < 0.001f)
        state = target;
    return juce::jmax (std::exp2 (state / 12.0f), 0.001f);
}
