#pragma once

#include "dsp/dsp_config.h"
#include "dsp/dsp_math.h"

namespace Compressor
{
inline constexpr float kAttackDefault = 5.0f;
inline constexpr float kReleaseDefault = 100.0f;

inline float clampThreshold (float db) { return DspMath::clampFinite (db, -60.0f, 0.0f, 0.0f); }
inline float clampAttack (float ms) { return DspMath::clampFinite (ms, 0.01f, 100.0f, kAttackDefault); }
inline float clampRelease (float ms) { return DspMath::clampFinite (ms, 1.0f, 1000.0f, kReleaseDefault); }
inline float clampMakeup (float db) { return DspMath::clampFinite (db, 0.0f, 24.0f, 0.0f); }
inline int sanitizeRatio (int index) { return DspMath::clampIndex (index, 0, 4); }
inline float ratioValue (int index) { return DspConfig::Compressor::kRatioValues[(size_t) sanitizeRatio (index)]; }
} // namespace Compressor
