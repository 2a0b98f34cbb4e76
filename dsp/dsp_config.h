#pragma once

#include <array>
#include <atomic>

namespace DspConfig
{
namespace Eq
{
    inline constexpr float kQDefault = 0.707f;
    inline constexpr float kQMin = 0.1f;
    inline constexpr float kQMax = 18.0f;
    inline constexpr float kBell1CutoffDefault = 0.3597271f; // 240 Hz on the 20 Hz..20 kHz axis
    inline constexpr float kBell2CutoffDefault = 0.5927171f; // 1200 Hz
}

namespace Pitch
{
    inline constexpr int kDefaultRootNoteMidi = 36;
    inline constexpr float kMinSemitones = -24.0f;
    inline constexpr float kMaxSemitones = 24.0f;
}

namespace Compressor
{
    inline constexpr int kRatioDefault = 1;
    inline constexpr std::array<float, 5> kRatioValues { 2.0f, 4.0f, 8.0f, 10.0f, 20.0f };
}

namespace MidiPitch
{
    // Key follow: process-wide, switched by the settings panel, read on the audio thread.
    inline std::atomic<bool> kEnabled { true };
    inline constexpr int kReferenceNote = 36;
    inline constexpr int kLowestNote = 12;
    inline constexpr int kHighestNote = 60;
}
} // namespace DspConfig
