#pragma once

#include "dsp/biquad_filter.h"

#if defined(__SSE2__)
 #include <emmintrin.h>

// A biquad section on left and right at once, in the two lowest lanes of an SSE register.
// Each lane does exactly its channel's scalar arithmetic in the same order, so the result is
// the scalar path's, bit for bit.
namespace StereoBiquad
{
inline __m128 load (const float* left, const float* right, int i)
{
    return _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
}

inline void store (float* left, float* right, int i, __m128 v)
{
    _mm_store_ss (left + i, v);
    _mm_store_ss (right + i, _mm_shuffle_ps (v, v, 1));
}

struct Lanes
{
    __m128 b0, b1, b2, a1, a2, x1, x2, y1, y2;

    static Lanes from (const BiquadFilter::Coefficients& c, const BiquadFilter::State& l = {},
                       const BiquadFilter::State& r = {})
    {
        return { _mm_set1_ps (c.b0),
                 _mm_set1_ps (c.b1),
                 _mm_set1_ps (c.b2),
                 _mm_set1_ps (c.a1),
                 _mm_set1_ps (c.a2),
                 _mm_setr_ps (l.x1, r.x1, 0.0f, 0.0f),
                 _mm_setr_ps (l.x2, r.x2, 0.0f, 0.0f),
                 _mm_setr_ps (l.y1, r.y1, 0.0f, 0.0f),
                 _mm_setr_ps (l.y2, r.y2, 0.0f, 0.0f) };
    }

    // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, as BiquadFilter::State::process.
    __m128 process (__m128 v)
    {
        __m128 y = _mm_mul_ps (b0, v);
        y = _mm_add_ps (y, _mm_mul_ps (b1, x1));
        y = _mm_add_ps (y, _mm_mul_ps (b2, x2));
        y = _mm_sub_ps (y, _mm_mul_ps (a1, y1));
        y = _mm_sub_ps (y, _mm_mul_ps (a2, y2));
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        return y;
    }

    void storeInto (BiquadFilter::State& left, BiquadFilter::State& right) const
    {
        alignas (16) float s[4][4];
        _mm_store_ps (s[0], x1);
        _mm_store_ps (s[1], x2);
        _mm_store_ps (s[2], y1);
        _mm_store_ps (s[3], y2);
        left = { s[0][0], s[1][0], s[2][0], s[3][0] };
        right = { s[0][1], s[1][1], s[2][1], s[3][1] };
    }
};
} // namespace StereoBiquad
#endif
