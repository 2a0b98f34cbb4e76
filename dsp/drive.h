#pragma once

#include "dsp/dsp_math.h"

namespace Drive
{
inline constexpr int kTypeDefault = 0;
inline constexpr float kHpFreqDefault = 0.02f;
inline constexpr float kLpFreqDefault = 20.0f;

inline float clampDrive (float amount) { return DspMath::clampFinite (amount, 0.0f, 4.0f, 0.4f); }
inline float clampMix (float mix) { return DspMath::clampFinite (mix, 0.0f, 1.0f, 0.0f); }
inline float clampHpFreq (float khz) { return DspMath::clampFinite (khz, 0.02f, 2.0f, kHpFreqDefault); }
inline float clampLpFreq (float khz) { return DspMath::clampFinite (khz, 0.2f, 20.0f, kLpFreqDefault); }
inline int sanitizeType (int type) { return DspMath::clampIndex (type, 0, 6); }
} // namespace Drive
