#pragma once

#include <vector>

// Whole-sample magnitude spectrum and the shared 20 Hz..20 kHz logarithmic axis.
namespace Spectrum
{
inline constexpr int kFftOrder = 13;
inline constexpr int kFftSize = 1 << kFftOrder;
inline constexpr int kNumBins = kFftSize / 2 + 1;
inline constexpr float kFloorDb = -96.0f;

// kNumBins values in dB relative to the loudest bin, never below kFloorDb.
std::vector<float> compute (const float* samples, int count);

float frequencyToX (float hz);
float xToFrequency (float x);
} // namespace Spectrum
