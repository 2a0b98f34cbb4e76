#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <ctime>
#include <map>
#include <string>

inline constexpr double kBenchRate = 44100.0;

// A stereo kick: a 200 Hz to 50 Hz sweep under an exponential decay.
inline juce::AudioBuffer<float> benchKick (int numSamples)
{
    juce::AudioBuffer<float> b (2, numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / kBenchRate;
        phase += juce::MathConstants<double>::twoPi * (50.0 + 150.0 * std::exp (-t * 30.0)) / kBenchRate;
        const auto v = (float) (0.9 * std::sin (phase) * std::exp (-t * 5.0));
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

// CPU time of the calling thread: the DSP figures are single-threaded, and on a machine
// shared with other builds the wall clock mostly measures the others.
inline double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Mean seconds per iteration of each benchmark, so main can print side-by-side ratios.
inline std::map<std::string, double>& benchResults()
{
    static std::map<std::string, double> results;
    return results;
}
