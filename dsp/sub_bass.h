#pragma once

#include "dsp/dsp_math.h"

namespace SubBass
{
inline constexpr float kDecayMsDefault = 45.0f;

inline float clampMix (float mix) { return DspMath::clampFinite (mix, 0.0f, 2.0f, 0.0f); }
inline float clampTuneHz (float hz) { return DspMath::clampFinite (hz, 20.0f, 100.0f, 45.0f); }
inline float clampDecayMs (float ms) { return DspMath::clampFinite (ms, 10.0f, 1000.0f, kDecayMsDefault); }
inline float clampTransient (float amount) { return DspMath::clampFinite (amount, -0.74f, 0.74f, 0.0f); }

// Samples the sub needs to fall by 60 dB after the sample ends (6.91 ~ ln 1000).
inline int tailLengthSamples (float mix, float decayMs, double sampleRate)
{
    if (! (sampleRate > 0.0) || ! (clampMix (mix) > 0.0001f))
        return 0;
    return (int) std::lround (sampleRate * ((double) clampDecayMs (decayMs) / 1000.0) * 6.91);
}
} // namespace SubBass
