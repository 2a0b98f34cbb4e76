/*
 * Turns the twelve equaliser parameter values into four ordered bands (high-pass, two bells,
 * low-pass) and then into biquad stages. Offline, applyEq runs only the active stages as one
 * cascade. EqualizerStream does the same per audio block. It caches the stages until the values or
 * the rate change, and it blends each band's filtered output with its input by a wet amount that
 * each band ramps toward its target. Bands resting at zero wet are skipped. Stereo blocks take a
 * vectorised path that holds both channels in one register.
 */
#include "dsp/equalizer.h"

#include "dsp/spectrum.h"
#include "dsp/stereo_biquad.h"

namespace Equalizer
{
float cutoffHzFromControl (float x)
{
    return Spectrum::xToFrequency (DspMath::clampFinite (x, 0.0f, 1.0f, 0.0f));
}

float maxCutoff01 (double sampleRate)
{
    // Rates below 44.1 kHz and non-finite rates count as 44.1 kHz. For example, at 48 kHz the
    // limit is 0.49 × 48000 = 23520 Hz, capped to 18000 Hz before its position on the axis is
    // taken.
    const double rate = std::isfinite (sampleRate) ? std::max (sampleRate, 44100.0) : 44100.0;
    return Spectrum::frequencyToX ((float) std::min (std::max (0.49 * rate, 120.0), 18000.0));
}

Settings makeSettings (const Values& v)
{
    Settings s;
    const int types[4] = { HighPassBand, BellBand, BellBand, LowPassBand };
    for (size_t b = 0; b < 4; ++b)
    {
        s.bands[b].type = types[b];
        // Each band owns three consecutive values (x, gain, Q), so b * 3 + 1 is the band's gain.
        // The gain is computed for all four bands, but stageFor uses it only for the bells.
        s.bands[b].gainDb = bellGainDbFromControl (v[b * 3 + 1]);
        s.bands[b].q = std::isfinite (v[b * 3 + 2]) ? v[b * 3 + 2] : DspConfig::Eq::kQDefault;
    }

    auto unit = [] (float x) { return DspMath::clampFinite (x, 0.0f, 1.0f, 0.0f); };
    // Keep the bands in order, 0.02 apart: first pushing upward, then back down from the top.
    const float hp = unit (v[0]);
    // Upward pass: each band sits at least 0.02 above the one below it. The downward pass then
    // pulls bands back under the one above. For example, all four at 0.99 become 0.99, 1.01, 1.03,
    // 1.05 going up, then 0.94, 0.96, 0.98, 1.0 coming down.
    const float b1 = std::max (unit (v[3]), hp + 0.02f);
    const float b2 = std::max (unit (v[6]), b1 + 0.02f);
    const float lp = std::max (unit (v[9]), b2 + 0.02f);
    const float lpDown = unit (lp);
    const float b2Down = unit (std::min (b2, lpDown - 0.02f));
    const float b1Down = unit (std::min (b1, b2Down - 0.02f));
    const float hpDown = unit (std::min (hp, b1Down - 0.02f));
    s.bands[0].x = hpDown;
    s.bands[1].x = b1Down;
    s.bands[2].x = b2Down;
    s.bands[3].x = lpDown;
    return s;
}

BiquadFilter::StageConfig stageFor (const Band& band)
{
    BiquadFilter::StageConfig stage;
    stage.type = band.type == HighPassBand ? BiquadFilter::Type::HighPass
               : band.type == LowPassBand  ? BiquadFilter::Type::LowPass
                                           : BiquadFilter::Type::Peak;
    stage.frequency = cutoffHzFromControl (band.x);
    stage.q = sanitizeQ (band.q);
    // The gain is forced to 0 for the pass filters, so the HP and LP gain parameters never reach a
    // stage.
    stage.gainDb = band.type == BellBand ? band.gainDb : 0.0f;
    return stage;
}

bool isBandActive (const Band& band, double sampleRate)
{
    switch (band.type)
    {
        // The pass filters count as active only when moved off their neutral end of the axis, and
        // a bell only when its gain exceeds 0.05 dB. Any unknown type is inactive.
        case HighPassBand: return band.x > 0.0001f;
        case BellBand: return std::abs (band.gainDb) > 0.05f;
        case LowPassBand: return band.x < maxCutoff01 (sampleRate) - 0.0001f;
        default: return false;
    }
}

void applyEq (juce::AudioBuffer<float>& buffer, const Values& values, double sampleRate)
{
    applyEq (buffer, makeSettings (values), sampleRate);
}

void applyEq (juce::AudioBuffer<float>& buffer, const Settings& settings, double sampleRate)
{
    std::array<BiquadFilter::StageConfig, 4> stages {};
    int count = 0;
    // Active stages are packed to the front in band order, so count is 0..4 and the cascade never
    // sees an inactive band.
    for (const auto& band : settings.bands)
        if (isBandActive (band, sampleRate))
            stages[(size_t) count++] = stageFor (band);
    BiquadFilter::applyCascade (buffer, stages.data(), count, sampleRate);
}

float bandMagnitudeDbAt (const Band& band, float evalHz, double sampleRate)
{
    if (band.type < HighPassBand || band.type > LowPassBand)
        return 0.0f;
    Band clamped = band;
    // Only x is clamped here. Gain and Q pass through stageFor, which sanitises Q.
    clamped.x = DspMath::clampFinite (band.x, 0.0f, 1.0f, 0.0f);
    const auto stage = stageFor (clamped);
    return BiquadFilter::magnitudeDbAt (stage.type, stage.frequency, stage.q, stage.gainDb, evalHz, sampleRate);
}
} // namespace Equalizer

#if defined(__SSE2__)
// The sounding bands over both channels, their count known at compile time so that every
// band's memory stays in registers through the block.
template <size_t Count>
void EqualizerStream::processStereo (float* left, float* right, int n, const std::array<size_t, 4>& live, bool settled)
{
    std::array<StereoBiquad::Lanes, Count> lanes;
    __m128 wets[Count];
    for (size_t j = 0; j < Count; ++j)
    {
        auto& band = bands[live[j]];
        // Each band's coefficients and both channels' filter memories are copied into registers.
        // They are written back at the end, so the bands' memories must not be touched by anything
        // else during the block.
        lanes[j] = StereoBiquad::Lanes::from (band.currentCoefficients(), band.state (0), band.state (1));
        wets[j] = _mm_set1_ps (band.getWet());
    }
    for (int i = 0; i < n; ++i)
    {
        __m128 v = StereoBiquad::load (left, right, i);
        for (size_t j = 0; j < Count; ++j)
        {
            // When settled, every band's wet is constant for the block. Otherwise nextWet is
            // called once per sample per band, the same count as in the scalar path, so the ramps
            // advance identically on either path.
            const __m128 w = settled ? wets[j] : _mm_set1_ps (bands[live[j]].nextWet());
            const __m128 y = lanes[j].process (v);
            // A wet of 0 passes v unchanged and a wet of 1 takes the filter output, so bands can
            // fade in and out without clicks.
            v = _mm_add_ps (v, _mm_mul_ps (_mm_sub_ps (y, v), w));
        }
        StereoBiquad::store (left, right, i, v);
    }
    for (size_t j = 0; j < Count; ++j)
        lanes[j].storeInto (bands[live[j]].state (0), bands[live[j]].state (1));
}
#endif

void EqualizerStream::reset()
{
    for (auto& band : bands)
        band.reset();
}

void EqualizerStream::process (juce::AudioBuffer<float>& buffer, const Equalizer::Values& values, double sampleRate,
                               float wetTarget)
{
    const int n = buffer.getNumSamples();
    if (n < 1 || buffer.getNumChannels() < 1)
        return;

    // The bands' stages follow from the values through a few transcendental functions:
    // worked out again only when a value moved.
    if (! stagesKnown || values != stageValues || sampleRate != stageRate)
    {
        const auto settings = Equalizer::makeSettings (values);
        for (size_t b = 0; b < 4; ++b)
        {
            stages[b] = Equalizer::stageFor (settings.bands[b]);
            active[b] = Equalizer::isBandActive (settings.bands[b], sampleRate);
        }
        stageValues = values;
        stageRate = sampleRate;
        stagesKnown = true;
    }
    bool settled = true;
    std::array<size_t, 4> live {};
    size_t numLive = 0;
    for (size_t b = 0; b < 4; ++b)
    {
        const auto& stage = stages[b];
        // An inactive band is driven toward zero wet even when the equaliser as a whole is on.
        const float target = active[b] ? wetTarget : 0.0f;
        bands[b].beginBlock (n, stage.type, stage.frequency, stage.q, stage.gainDb, sampleRate, target);
        if (bands[b].isDry())
        {
            // Switched off as a whole, the equaliser keeps its bands' memories running (at
            // zero wet) so that switching it on resumes from them. A band that is neutral by
            // its own settings passes the input: it rests until it fades back in.
            if (wetTarget > 0.0f || ! active[b])
            {
                bands[b].clearMemory();
                continue;
            }
        }
        // live keeps the sounding bands in order. Its unused entries stay 0 and are never read,
        // since every loop stops at numLive.
        live[numLive++] = b;
        settled = settled && bands[b].isSettled();
    }
    if (numLive == 0)
        return;

    // The sounding bands in one pass.
    const int channels = std::min (buffer.getNumChannels(), 2);
    float* data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };
#if defined(__SSE2__)
    if (channels == 2)
    {
        // numLive is 1..4 here, so the default case handles exactly four bands.
        switch (numLive)
        {
            case 1: processStereo<1> (data[0], data[1], n, live, settled); break;
            case 2: processStereo<2> (data[0], data[1], n, live, settled); break;
            case 3: processStereo<3> (data[0], data[1], n, live, settled); break;
            default: processStereo<4> (data[0], data[1], n, live, settled); break;
        }
        // endBlock runs for all four bands, including the ones skipped this block.
        for (auto& band : bands)
            band.endBlock();
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
    {
        float wet[4];
        for (size_t j = 0; j < numLive; ++j)
            wet[j] = settled ? bands[live[j]].getWet() : bands[live[j]].nextWet();
        for (int ch = 0; ch < channels; ++ch)
        {
            float* d = data[ch];
            float v = d[i];
            for (size_t j = 0; j < numLive; ++j)
            {
                const float y = bands[live[j]].processSample (ch, v);
                v += (y - v) * wet[j];
            }
            d[i] = v;
        }
    }
    for (auto& band : bands)
        band.endBlock();
}
