/*
 * Holds the pitch settings in atomics that any thread may set, and turns them into playback rates
 * for a voice. snapshot copies the atomics once per block. RatePath precomputes what stays fixed
 * in that snapshot, then per sample evaluates the three-point curve plus the base transpose,
 * optionally rounds it, smooths it over about 2 ms and converts it to a speed ratio. The caller
 * owns the smoothing state and passes it in on every call.
 */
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
        // A non-finite coordinate keeps its stored value. x is held to 0..1 and y to the semitone
        // range.
        pointX[i].store (juce::jlimit (0.0f, 1.0f, finiteOr (points[i].x, pointX[i].load())));
        pointY[i].store (Pitch::clampSemitones (finiteOr (points[i].y, pointY[i].load())));
    }
}

void RealtimePitchModulator::setSampleRate (float rate)
{
    // A non-finite rate is ignored, and 22050 is stored as 44100.
    if (std::isfinite (rate))
        sampleRate.store (juce::jmax (rate, 44100.0f));
}

RealtimePitchModulator::Snapshot RealtimePitchModulator::snapshot() const
{
    Snapshot s;
    // A/B compare turns effects off in the snapshot, so the dry kick plays at its own pitch.
    s.effectsEnabled = effectsEnabled.load() && ! compareDry.load();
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
    // The starting value, unsmoothed, is the base transpose plus the first point's level, rounded
    // when quantizing. It is 0 when any of the three switches is off.
    if (! (effectsEnabled.load() && shapeEnabled.load() && pitchEnabled.load()))
        return 0.0f;
    const float value = semitones.load() + pointY[0].load();
    return quantize.load() ? std::round (value) : value;
}

namespace
{
// pow (u, 1) is u: skipping the call for straight segments changes nothing.
float segment (float a, float b, float exponent, float u)
{
    return a + (b - a) * (exponent == 1.0f ? u : std::pow (u, exponent));
}

// For example, points (0,0), (0.2,12) and (0.7,0) with a straight attack give 6 at t = 0.1. The
// 0.0001 floor keeps a zero-width segment from dividing by zero.
float envelopeAt (float t, const RealtimePitchModulator::Snapshot& s, float attackExponent, float decayExponent)
{
    t = juce::jlimit (0.0f, 1.0f, t);
    const auto& p = s.points;
    if (t <= p[0].x)
        return p[0].y;
    if (t <= p[1].x)
        return segment (p[0].y, p[1].y, attackExponent,
                        juce::jlimit (0.0f, 1.0f, (t - p[0].x) / juce::jmax (p[1].x - p[0].x, 0.0001f)));
    if (t <= p[2].x)
        return segment (p[1].y, p[2].y, decayExponent,
                        juce::jlimit (0.0f, 1.0f, (t - p[1].x) / juce::jmax (p[2].x - p[1].x, 0.0001f)));
    return p[2].y;
}
} // namespace

float RealtimePitchModulator::evalEnvelopeAt (float t, const Snapshot& s)
{
    const auto& p = s.points;
    return envelopeAt (t, s, EnvelopeShaper::segmentExponent (p[0].y, p[1].y, s.attackSlope),
                       EnvelopeShaper::segmentExponent (p[1].y, p[2].y, s.decaySlope));
}

RealtimePitchModulator::RatePath::RatePath (const Snapshot& s) : snap (s)
{
    active = s.effectsEnabled && s.shapeEnabled && s.pitchEnabled;
    const auto& p = s.points;
    attackExponent = EnvelopeShaper::segmentExponent (p[0].y, p[1].y, s.attackSlope);
    decayExponent = EnvelopeShaper::segmentExponent (p[1].y, p[2].y, s.decaySlope);
    // A one-pole coefficient for a 2 ms time constant: at 44100 Hz that is 88.2 samples, or about
    // 0.0113 per sample.
    smoothing = 1.0f - std::exp (-1.0f / juce::jmax (0.002f * s.sampleRate, 1.0f));
    // Equal levels make every segment a + 0 * finite = a, whatever the exponents.
    flat = p[0].y == p[1].y && p[1].y == p[2].y && std::isfinite (attackExponent) && std::isfinite (decayExponent);
    flatTarget = p[0].y + s.semitones;
    if (s.quantize)
        flatTarget = std::round (flatTarget);
}

float RealtimePitchModulator::RatePath::step (double position, int length, float& state)
{
    if (! active || length < 2)
    {
        state = 0.0f;
        return 1.0f;
    }
    float target = flatTarget;
    if (! flat)
    {
        const float t = (float) juce::jlimit (0.0, 1.0, position / (double) (length - 1));
        target = envelopeAt (t, snap, attackExponent, decayExponent) + snap.semitones;
        if (snap.quantize)
            target = std::round (target);
    }

    // A non-finite state starts at the target instead of gliding toward it.
    if (! std::isfinite (state))
        state = target;
    state += (target - state) * smoothing;
    // Snapping within 0.001 semitones lets the smoother land exactly on the target, which next()
    // needs before it can skip step.
    if (std::abs (target - state) < 0.001f)
        state = target;
    // exp2 runs only when the smoothed value has changed. For example, 12 semitones gives a rate
    // of 2, and the rate never falls below 0.001.
    if (! (haveLast && state == lastState))
    {
        lastState = state;
        lastRate = juce::jmax (std::exp2 (state / 12.0f), 0.001f);
        haveLast = true;
    }
    return lastRate;
}

float RealtimePitchModulator::computePitchRatio (double position, int length, float& state, const Snapshot& s) const
{
    // A fresh RatePath on each call, so no cached rate carries over between calls.
    RatePath path (s);
    return path.next (position, length, state);
}
