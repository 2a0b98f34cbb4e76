#pragma once

#include "dsp/biquad_filter.h"
#include "dsp/dsp_config.h"

#include <array>

// Four bands on the 20 Hz..20 kHz axis: high-pass, two bells, low-pass.
namespace Equalizer
{
enum BandType
{
    HighPassBand = 0,
    BellBand = 1,
    LowPassBand = 2
};

struct Band
{
    int type = BellBand;
    float x = 0.5f;      // position on the frequency axis
    float gainDb = 0.0f; // bells only
    float q = DspConfig::Eq::kQDefault;
};

struct Settings
{
    std::array<Band, 4> bands {};
};

// The twelve parameter values in order: HP x, gain, Q; bell 1 x, gain, Q; bell 2 ...; LP ...
using Values = std::array<float, 12>;

inline float sanitizeQ (float q)
{
    return DspMath::clampFinite (q, DspConfig::Eq::kQMin, DspConfig::Eq::kQMax, DspConfig::Eq::kQDefault);
}
inline float bellGainDbFromControl (float control) { return DspMath::clampFinite (control, -1.0f, 1.0f, 0.0f) * 15.0f; }
float cutoffHzFromControl (float x);
float maxCutoff01 (double sampleRate);

Settings makeSettings (const Values& values);
// The stage a band becomes, and whether it is active by the offline rules.
BiquadFilter::StageConfig stageFor (const Band& band);
bool isBandActive (const Band& band, double sampleRate);

void applyEq (juce::AudioBuffer<float>& buffer, const Values& values, double sampleRate);
void applyEq (juce::AudioBuffer<float>& buffer, const Settings& settings, double sampleRate);
float bandMagnitudeDbAt (const Band& band, float evalHz, double sampleRate);
} // namespace Equalizer

class EqualizerStream
{
public:
    void reset();
    void process (juce::AudioBuffer<float>& buffer, const Equalizer::Values& values, double sampleRate, float wetTarget);

private:
    std::array<BiquadFilterStream, 4> bands;
    std::array<BiquadFilter::StageConfig, 4> stages {};
    std::array<bool, 4> active {};
    Equalizer::Values stageValues {};
    double stageRate = 0.0;
    bool stagesKnown = false;
#if defined(__SSE2__)
    template <size_t Count>
    void processStereo (float* left, float* right, int n, const std::array<size_t, 4>& live, bool settled);
#endif
};
