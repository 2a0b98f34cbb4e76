/*
 * Runs every registered Google Benchmark, then prints ratios between the seconds-per-iteration
 * results that benchmarks stored under keys in benchResults(), and then the engine speed table. A
 * line is printed only when its keys exist. A run filtered to some benchmarks therefore prints
 * only the figures it has.
 */
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <string>

namespace
{
void printRatio (const char* what, const std::string& a, const std::string& b)
{
    const auto& r = benchResults();
    // Prints nothing unless both results exist and the divisor is positive, which avoids a
    // division by zero.
    if (r.count (a) != 0 && r.count (b) != 0 && r.at (b) > 0.0)
        std::printf ("  %-58s %8.3fx\n", what, r.at (a) / r.at (b));
}
} // namespace

int main (int argc, char** argv)
{
    // Kept alive for the whole run, so benchmarks that build JUCE GUI-side objects find JUCE
    // initialised.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    // Unknown flags end the run with status 1 before any benchmark starts.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf ("\nRatios (lower is faster):\n");
    printRatio ("streaming chain / juce::dsp chain, 512-sample block", "stream512", "juce512");
    printRatio ("streaming chain / juce::dsp chain, 64-sample block", "stream64", "juce64");
    printRatio ("processBlock, default settings, note playing / juce::dsp chain, 512", "process512", "juce512");
    printRatio ("full render, engine renderer (cold) / plain applyTo", "renderCold", "renderPlain");
    printRatio ("re-render after an EQ edit / cold render", "renderEq", "renderCold");
    printRatio ("re-render after a filter edit / cold render", "renderFilter", "renderCold");
    printRatio ("re-render after a compressor edit / cold render", "renderCompressor", "renderCold");
    printRatio ("re-render after a drive edit / cold render", "renderDrive", "renderCold");
    const auto& results = benchResults();
    // Each of these results is seconds per render of a one-second kick, so its inverse is how many
    // times faster than real time it runs. Example: 0.002 s prints 500x.
    for (const char* key : { "renderPlain", "renderCold", "renderEq", "renderFilter", "renderCompressor" })
        if (results.count (key) != 0 && results.at (key) > 0.0)
            std::printf ("  %-58s %8.0fx real time\n", (std::string ("1 s kick, every stage on: ") + key).c_str(),
                         1.0 / results.at (key));
    printEngineSpeedTable();
    printRatio ("stage frame with two crater bakes / with cached fields", "bakeFrame", "cachedFrame");
    const auto& r = benchResults();
    if (r.count ("bakeFrame") != 0 && r.count ("cachedFrame") != 0)
        std::printf ("  %-58s %8.1f ms\n", "one crater-field cube map bake (6 faces of 512 x 512)",
                     (r.at ("bakeFrame") - r.at ("cachedFrame")) * 1000.0 / 2.0);
    return 0;
}
