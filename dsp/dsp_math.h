#pragma once

#include <algorithm>
#include <cmath>

namespace DspMath
{
// Clamps a value into [lo, hi]; a non-finite value becomes fallback (already in range).
inline float clampFinite (float value, float lo, float hi, float fallback)
{
    return std::isfinite (value) ? std::clamp (value, lo, hi) : fallback;
}

inline int clampIndex (int value, int lo, int hi)
{
    return std::clamp (value, lo, hi);
}
} // namespace DspMath
