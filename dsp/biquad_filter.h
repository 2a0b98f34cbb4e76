#pragma once

#include "dsp/dsp_math.h"

namespace BiquadFilter
{
inline int sanitizeFilterType (int type) { return DspMath::clampIndex (type, 0, 2); }
inline float sanitizeCutoffValue (float value) { return DspMath::clampFinite (value, -1.0f, 1.0f, 0.0f); }
inline float sanitizeResonanceValue (float value) { return DspMath::clampFinite (value, -1.0f, 1.0f, 0.0f); }
inline bool isNeutral (float cutoff, float resonance)
{
    return std::abs (cutoff) <= 0.0001f && std::abs (resonance) <= 0.0001f;
}
} // namespace BiquadFilter
