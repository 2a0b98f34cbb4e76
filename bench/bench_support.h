#pragma once

#include "dsp/sample_engine.h"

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

// Sculpt settings with every stage of the chain sounding; shared by the benchmarks and the
// engine's output-difference check so that both measure the same chain.
inline SampleEngine::DspState everyStageOn()
{
    SampleEngine::DspState s;
    s.envelopePoints = { { { 0.0f, -60.0f }, { 0.02f, 0.0f }, { 1.0f, -60.0f } } };
    s.envelopeAttackSlope = s.envelopeDecaySlope = 2.0f;
    s.pitchSemitones = 3.0f;
    s.pitchEnvelopePoints = { { { 0.0f, 12.0f }, { 0.1f, 0.0f }, { 0.7f, 0.0f } } };
    s.subBassMix = 1.0f;
    s.subBassTransient = 0.3f;
    s.driveType = 3;
    s.driveAmount = 1.5f;
    s.driveMix = 0.5f;
    s.driveHpFreq = 0.05f;
    s.driveLpFreq = 8.0f;
    s.filterCutoff = 0.3f;
    s.filterResonance = 0.3f;
    s.eqHpCutoff = 0.1f;
    s.eqBell1Gain = 0.4f;
    s.eqBell2Gain = -0.3f;
    s.eqLpCutoff = 0.85f;
    s.compressorThreshold = -20.0f;
    s.compressorRatio = 2;
    return s;
}

// Prints the engine speed table of the interleaved rounds, when they ran.
void printEngineSpeedTable();

// Mean seconds per iteration of each benchmark, so main can print side-by-side ratios.
inline std::map<std::string, double>& benchResults()
{
    static std::map<std::string, double> results;
    return results;
}
