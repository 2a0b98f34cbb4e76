#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// Fast transcendental functions for per-sample work, accurate to about 1e-7 relative:
// far below anything audible, and shared by the offline and live forms of every stage.
inline float fastExp2 (float x)
{
    if (! (x > -126.0f))
        return x != x ? x : 0.0f; // NaN stays NaN; very negative underflows to 0
    if (x >= 128.0f)
        return HUGE_VALF;
    const float fl = std::floor (x);
    const float u = x - fl - 0.5f; // in [-0.5, 0.5)
    const float t = u * 0.69314718f;
    // e^t by Taylor to t^6, times sqrt(2) for the centring
    const float p = 1.0f + t * (1.0f + t * (0.5f + t * (1.0f / 6.0f + t * (1.0f / 24.0f + t * (1.0f / 120.0f + t * (1.0f / 720.0f))))));
    const std::int32_t e = (std::int32_t) fl + 127;
    std::uint32_t bits = (std::uint32_t) e << 23;
    float scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return p * 1.41421356f * scale;
}

inline float fastLog2 (float x)
{
    if (! (x > 0.0f) || ! std::isfinite (x))
        return std::log2 (x);
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    int exponent = (int) ((bits >> 23) & 0xffu) - 126;
    if (exponent == -126)
        return std::log2 (x); // subnormal input: rare, take the slow path
    bits = (bits & 0x807fffffu) | 0x3f000000u; // mantissa scaled into [0.5, 1)
    float m;
    std::memcpy (&m, &bits, sizeof (m));
    if (m < 0.70710678f)
    {
        m *= 2.0f;
        --exponent;
    }
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    const float lnM = 2.0f * s * (1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f)))));
    return (float) exponent + lnM * 1.44269504f;
}

inline float fastTanh (float x)
{
    const float a = std::abs (x);
    if (a < 0.01f)
    {
        const float x2 = x * x;
        return x * (1.0f - x2 * (1.0f / 3.0f - x2 * (2.0f / 15.0f)));
    }
    if (! (a < 9.0f))
        return x != x ? x : (x > 0.0f ? 1.0f : -1.0f);
    const float e = fastExp2 (2.0f * 1.44269504f * a);
    const float t = 1.0f - 2.0f / (e + 1.0f);
    return x < 0.0f ? -t : t;
}

// sin(2 pi phase) for a phase in [0, 1).
inline float fastSinTwoPi (float phase)
{
    float x = phase - std::floor (phase) - 0.5f; // sin(2 pi p) = -sin(2 pi (p - 0.5))
    if (x > 0.25f)
        x = 0.5f - x;
    else if (x < -0.25f)
        x = -0.5f - x;
    const float y = x * 6.28318531f; // within [-pi/2, pi/2]
    const float y2 = y * y;
    const float s = y * (1.0f - y2 * (1.0f / 6.0f - y2 * (1.0f / 120.0f - y2 * (1.0f / 5040.0f - y2 * (1.0f / 362880.0f - y2 * (1.0f / 39916800.0f))))));
    return -s;
}

// Bends magnitudes above the knee smoothly toward full scale, keeping the sign.
inline float softClip (float y, float knee)
{
    const float a = std::abs (y);
    if (! (a > knee))
        return y;
    const float room = 1.0f - knee;
    const float bent = std::min (knee + room * fastTanh ((a - knee) / room), kJustBelowOne);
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
