#include "dsp/output_ceiling.h"

#include "dsp/dsp_math.h"

namespace OutputCeiling
{
float process (juce::AudioBuffer<float>& buffer, double sampleRate, State& state)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n < 1 || channels < 1)
        return 0.0f;

    float largest = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        largest = std::max (largest, buffer.getMagnitude (ch, 0, n));
    if (state.reduction <= 0.0f && largest <= kCeiling)
        return largest; // nothing to do: the samples stay exactly as they are

    // The reduction decays by a factor per sample and is dropped once below 1e-6, so that
    // the samples come back exactly as they were.
    const float keep = 1.0f - DspMath::coef (kReleaseSeconds, std::max (sampleRate, 1.0));
    float* const* data = buffer.getArrayOfWritePointers();
    float reduction = std::isfinite (state.reduction) ? std::clamp (state.reduction, 0.0f, 1.0f) : 0.0f;
    for (int i = 0; i < n; ++i)
    {
        float peak = 0.0f;
        bool broken = false;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float a = std::abs (data[ch][i]);
            broken = broken || ! std::isfinite (a);
            peak = std::max (peak, a);
        }
        if (broken)
        {
            for (int ch = 0; ch < channels; ++ch)
                data[ch][i] = 0.0f; // a broken sample is dropped, not passed on or limited
            continue;
        }
        reduction *= keep;
        if (reduction < 1.0e-6f)
            reduction = 0.0f;
        float g = 1.0f - reduction;
        if (peak * g > kCeiling)
        {
            g = kCeiling / peak;
            reduction = 1.0f - g;
        }
        if (reduction > 0.0f || peak > kCeiling)
            for (int ch = 0; ch < channels; ++ch)
                data[ch][i] = std::clamp (data[ch][i] * g, -kCeiling, kCeiling); // the division may round up
    }
    state.reduction = reduction;
    return largest;
}
} // namespace OutputCeiling
