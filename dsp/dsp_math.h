#pragma once

#include <algorithm>
#include <cmath>

namespace DspMath
{
inline constexpr float kJustBelowOne = 0.99999994f;

// Clamps a value into [lo, hi]; a non-finite value becomes fallback (already in range).
inline float clampFinite (float value, float lo, float hi, float fallback)
{
    return std::isfinite (value) ? std::clamp (value, lo, hi) : fallback;
}

inline int clampIndex (int value, int lo, int hi)
{
    return std::clamp (value, lo, hi);
}

// One-pole coefficient for a time constant in seconds at rate R: y += coef * (x - y).
inline float coef (double seconds, double sampleRate)
{
    return (float) (1.0 - std::exp (-1.0 / (seconds * sampleRate)));
}

// Bends magnitudes above the knee smoothly toward full scale, keeping the sign.
inline float softClip (float y, float knee)
{
    const float a = std::abs (y);
    if (! (a > knee))
        return y;
    const float room = 1.0f - knee;
    const float bent = std::min (knee + room * std::tanh ((a - knee) / room), kJustBelowOne);
    return y < 0.0f ? -bent : bent;
}

// Slow automatic level control used by the drive and the sub bass.
struct LevelFollower
{
    float u = 0.5f;

    float gainFor (float input)
    {
        const float d = std::abs (input) - u;
        u += d > 0.0f ? d * 0.05f : d * 0.00002f;
        return u <= 1.0f ? 1.0f : 1.0f / u;
    }
};

inline bool allFinite (std::initializer_list<float> values)
{
    for (float v : values)
        if (! std::isfinite (v))
            return false;
    return true;
}
} // namespace DspMath
