#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Per lane: a where the mask is set, else b.
inline __m128 selectLanes (__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}

// fastLog2 of four values in their plain range (positive, finite, normal: check with
// isPlainLog2Input), with exactly the scalar arithmetic per lane.
inline __m128 isPlainLog2Input (__m128 x)
{
    const __m128i exponent = _mm_and_si128 (_mm_srli_epi32 (_mm_castps_si128 (x), 23), _mm_set1_epi32 (0xff));
    return _mm_and_ps (_mm_and_ps (_mm_cmpgt_ps (x, _mm_setzero_ps()), _mm_cmplt_ps (x, _mm_set1_ps (3.4028234e38f))),
                       _mm_castsi128_ps (_mm_cmpgt_epi32 (exponent, _mm_setzero_si128())));
}

inline __m128 fastLog2Plain (__m128 x)
{
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128i bits = _mm_castps_si128 (x);
    __m128i exponent = _mm_sub_epi32 (_mm_and_si128 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (0xff)), _mm_set1_epi32 (126));
    __m128 m = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 ((int) 0x807fffffu)), _mm_set1_epi32 (0x3f000000)));
    const __m128 low = _mm_cmplt_ps (m, _mm_set1_ps (0.70710678f));
    m = _mm_or_ps (_mm_and_ps (low, _mm_mul_ps (m, _mm_set1_ps (2.0f))), _mm_andnot_ps (low, m));
    exponent = _mm_add_epi32 (exponent, _mm_castps_si128 (low)); // all ones is -1
    const __m128 s = _mm_div_ps (_mm_sub_ps (m, one), _mm_add_ps (m, one));
    const __m128 s2 = _mm_mul_ps (s, s);
    __m128 poly = _mm_add_ps (_mm_set1_ps (1.0f / 7.0f), _mm_mul_ps (s2, _mm_set1_ps (1.0f / 9.0f)));
    poly = _mm_add_ps (_mm_set1_ps (1.0f / 5.0f), _mm_mul_ps (s2, poly));
    poly = _mm_add_ps (_mm_set1_ps (1.0f / 3.0f), _mm_mul_ps (s2, poly));
    poly = _mm_add_ps (one, _mm_mul_ps (s2, poly));
    const __m128 lnM = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (2.0f), s), poly);
    return _mm_add_ps (_mm_cvtepi32_ps (exponent), _mm_mul_ps (lnM, _mm_set1_ps (1.44269504f)));
}

// fastExp2 of four values inside (-126, 128) (check with isPlainExp2Input), exactly per lane.
inline __m128 isPlainExp2Input (__m128 x)
{
    return _mm_and_ps (_mm_cmpgt_ps (x, _mm_set1_ps (-126.0f)), _mm_cmplt_ps (x, _mm_set1_ps (128.0f)));
}

inline __m128 fastExp2Plain (__m128 x)
{
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (x));
    const __m128 floored = _mm_sub_ps (truncated, _mm_and_ps (_mm_cmpgt_ps (truncated, x), one));
    const __m128 t = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (x, floored), _mm_set1_ps (0.5f)), _mm_set1_ps (0.69314718f));
    __m128 p = _mm_add_ps (_mm_set1_ps (1.0f / 120.0f), _mm_mul_ps (t, _mm_set1_ps (1.0f / 720.0f)));
    p = _mm_add_ps (_mm_set1_ps (1.0f / 24.0f), _mm_mul_ps (t, p));
    p = _mm_add_ps (_mm_set1_ps (1.0f / 6.0f), _mm_mul_ps (t, p));
    p = _mm_add_ps (_mm_set1_ps (0.5f), _mm_mul_ps (t, p));
    p = _mm_add_ps (one, _mm_mul_ps (t, p));
    p = _mm_add_ps (one, _mm_mul_ps (t, p));
    const __m128 scale = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (_mm_cvttps_epi32 (floored), _mm_set1_epi32 (127)), 23));
    return _mm_mul_ps (_mm_mul_ps (p, _mm_set1_ps (1.41421356f)), scale);
}
// fastTanh of four values, exactly per lane (a NaN lane stays NaN).
inline __m128 fastTanhWide (__m128 x)
{
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 a = _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    const __m128 small = _mm_cmplt_ps (a, _mm_set1_ps (0.01f));
    const __m128 inside = _mm_cmplt_ps (a, _mm_set1_ps (9.0f));
    // small: the odd series
    const __m128 x2 = _mm_mul_ps (x, x);
    const __m128 series = _mm_mul_ps (x, _mm_sub_ps (one, _mm_mul_ps (x2, _mm_sub_ps (_mm_set1_ps (1.0f / 3.0f),
                                                                                       _mm_mul_ps (x2, _mm_set1_ps (2.0f / 15.0f))))));
    // middle: 1 - 2 / (e + 1) with e = 2^(2 log2(e) a), the sign of x
    const __m128 middle = _mm_andnot_ps (small, inside);
    const __m128 argument = _mm_mul_ps (_mm_set1_ps (2.0f * 1.44269504f), a);
    const __m128 e = fastExp2Plain (_mm_and_ps (middle, argument)); // other lanes: exp2 (0), unused
    const __m128 t = _mm_sub_ps (one, _mm_div_ps (_mm_set1_ps (2.0f), _mm_add_ps (e, one)));
    const __m128 negative = _mm_cmplt_ps (x, _mm_setzero_ps());
    const __m128 signedT = _mm_or_ps (_mm_and_ps (negative, _mm_sub_ps (_mm_setzero_ps(), t)), _mm_andnot_ps (negative, t));
    // outside: +-1, and NaN as it came
    const __m128 positive = _mm_cmpgt_ps (x, _mm_setzero_ps());
    const __m128 unit = _mm_or_ps (_mm_and_ps (positive, one), _mm_andnot_ps (positive, _mm_set1_ps (-1.0f)));
    const __m128 nan = _mm_cmpunord_ps (x, x);
    const __m128 outside = _mm_or_ps (_mm_and_ps (nan, x), _mm_andnot_ps (nan, unit));
    return _mm_or_ps (_mm_and_ps (small, series), _mm_or_ps (_mm_and_ps (middle, signedT), _mm_andnot_ps (inside, outside)));
}

// std::floor of four values (values of 2^23 and more are whole already; NaN stays NaN).
inline __m128 floorWide (__m128 x)
{
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (x));
    const __m128 floored = _mm_sub_ps (truncated, _mm_and_ps (_mm_cmpgt_ps (truncated, x), one));
    const __m128 fractional = _mm_cmplt_ps (_mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))), _mm_set1_ps (8388608.0f));
    return _mm_or_ps (_mm_and_ps (fractional, floored), _mm_andnot_ps (fractional, x));
}

// fastSinTwoPi of four phases, exactly per lane.
inline __m128 fastSinTwoPiWide (__m128 phase)
{
    const __m128 half = _mm_set1_ps (0.5f);
    __m128 p = _mm_sub_ps (_mm_sub_ps (phase, floorWide (phase)), half);
    const __m128 above = _mm_cmpgt_ps (p, _mm_set1_ps (0.25f));
    const __m128 below = _mm_andnot_ps (above, _mm_cmplt_ps (p, _mm_set1_ps (-0.25f)));
    const __m128 reflected = _mm_or_ps (_mm_and_ps (below, _mm_sub_ps (_mm_set1_ps (-0.5f), p)), _mm_andnot_ps (below, p));
    p = _mm_or_ps (_mm_and_ps (above, _mm_sub_ps (half, p)), _mm_andnot_ps (above, reflected));
    const __m128 y = _mm_mul_ps (p, _mm_set1_ps (6.28318531f));
    const __m128 y2 = _mm_mul_ps (y, y);
    __m128 poly = _mm_sub_ps (_mm_set1_ps (1.0f / 362880.0f), _mm_mul_ps (y2, _mm_set1_ps (1.0f / 39916800.0f)));
    poly = _mm_sub_ps (_mm_set1_ps (1.0f / 5040.0f), _mm_mul_ps (y2, poly));
    poly = _mm_sub_ps (_mm_set1_ps (1.0f / 120.0f), _mm_mul_ps (y2, poly));
    poly = _mm_sub_ps (_mm_set1_ps (1.0f / 6.0f), _mm_mul_ps (y2, poly));
    poly = _mm_sub_ps (_mm_set1_ps (1.0f), _mm_mul_ps (y2, poly));
    return _mm_xor_ps (_mm_mul_ps (y, poly), _mm_castsi128_ps (_mm_set1_epi32 ((int) 0x80000000u)));
}
#endif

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

#if defined(__SSE2__)
// softClip of four values, exactly per lane; values at or below the knee pass untouched.
inline __m128 softClipWide (__m128 y, float knee)
{
    const __m128 a = _mm_and_ps (y, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    const __m128 over = _mm_cmpgt_ps (a, _mm_set1_ps (knee));
    if (_mm_movemask_ps (over) == 0)
        return y;
    const float room = 1.0f - knee;
    const __m128 t = fastTanhWide (_mm_div_ps (_mm_sub_ps (a, _mm_set1_ps (knee)), _mm_set1_ps (room)));
    const __m128 bent = _mm_min_ps (_mm_add_ps (_mm_set1_ps (knee), _mm_mul_ps (_mm_set1_ps (room), t)), _mm_set1_ps (kJustBelowOne));
    const __m128 sign = _mm_and_ps (y, _mm_castsi128_ps (_mm_set1_epi32 ((int) 0x80000000u)));
    return _mm_or_ps (_mm_and_ps (over, _mm_or_ps (bent, sign)), _mm_andnot_ps (over, y));
}
#endif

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

// Bit-identical runs of samples: the same arithmetic on them gives the same result, so a
// channel that repeats another (a mono kick on two channels) can take its result.
inline bool sameBits (const float* a, const float* b, int n)
{
    return a == b || std::memcmp (a, b, sizeof (float) * (size_t) std::max (n, 0)) == 0;
}

inline bool allFinite (std::initializer_list<float> values)
{
    for (float v : values)
        if (! std::isfinite (v))
            return false;
    return true;
}
} // namespace DspMath
