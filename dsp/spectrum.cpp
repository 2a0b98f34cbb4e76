/*
 * Computes a magnitude spectrum of a sample and maps frequencies onto a 0..1 logarithmic axis from
 * 20 Hz to 20 kHz. compute keeps its FFT, Hann window and work buffer per thread, so concurrent
 * callers never share scratch. It reads at most the first kFftSize samples, zero-padding shorter
 * input, and scales each bin against the loudest one.
 */
#include "dsp/spectrum.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace Spectrum
{
namespace
{
    struct ThreadState
    {
        juce::dsp::FFT fft { kFftOrder };
        juce::dsp::WindowingFunction<float> window { (size_t) kFftSize, juce::dsp::WindowingFunction<float>::hann, false };
        // The frequency-only transform needs twice kFftSize floats of room.
        std::vector<float> work = std::vector<float> ((size_t) kFftSize * 2, 0.0f);
    };

    ThreadState& threadState()
    {
        thread_local ThreadState state;
        return state;
    }

    // ln(1000), since 20 kHz / 20 Hz = 1000: frequencyToX(632.5) = ln(31.62) / 6.908 ≈ 0.5, and
    // xToFrequency(0.5) = 20 · 1000^0.5 ≈ 632.5.
    constexpr float kLnThousand = 6.9077554f;
} // namespace

std::vector<float> compute (const float* samples, int count)
{
    auto& state = threadState();
    // Clearing first zero-pads a short input and drops any values left from the previous call.
    std::fill (state.work.begin(), state.work.end(), 0.0f);
    if (samples != nullptr && count > 0)
    {
        const int n = std::min (count, kFftSize);
        for (int i = 0; i < n; ++i)
            state.work[(size_t) i] = std::isfinite (samples[i]) ? samples[i] : 0.0f;
    }
    state.window.multiplyWithWindowingTable (state.work.data(), (size_t) kFftSize);
    state.fft.performFrequencyOnlyForwardTransform (state.work.data(), false);

    float peak = 0.0f;
    for (int k = 0; k < kNumBins; ++k)
        peak = std::max (peak, state.work[(size_t) k]);

    std::vector<float> result ((size_t) kNumBins, kFloorDb);
    // Silent or empty input returns every bin at kFloorDb.
    if (! (peak > 0.0f))
        return result;
    for (int k = 0; k < kNumBins; ++k)
    {
        // The 1e-10 floor keeps log10 off zero before the result is clamped to kFloorDb.
        const float ratio = std::max (state.work[(size_t) k] / peak, 1.0e-10f);
        result[(size_t) k] = std::max (20.0f * std::log10 (ratio), kFloorDb);
    }
    return result;
}

float frequencyToX (float hz)
{
    if (! (hz > 20.0f))
        return 0.0f;
    if (hz >= 20000.0f)
        return 1.0f;
    return std::log (hz / 20.0f) / kLnThousand;
}

float xToFrequency (float x)
{
    if (! (x > 0.0f))
        return 20.0f;
    if (x >= 1.0f)
        return 20000.0f;
    return 20.0f * std::pow (1000.0f, x);
}
} // namespace Spectrum
