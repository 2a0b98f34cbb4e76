#pragma once

#include "dsp/dsp_config.h"
#include "dsp/dsp_math.h"

namespace Equalizer
{
inline float sanitizeQ (float q)
{
    return DspMath::clampFinite (q, DspConfig::Eq::kQMin, DspConfig::Eq::kQMax, DspConfig::Eq::kQDefault);
}
} // namespace Equalizer
