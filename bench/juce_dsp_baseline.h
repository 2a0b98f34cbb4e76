/*
 * A fixed juce::dsp chain that processes stereo buffers in place: a 50 Hz high-pass, a tanh
 * waveshaper, low-passes at 4 kHz and 1.2 kHz, a 40 Hz high-pass, peak filters at 240 Hz and 1.2
 * kHz, a compressor and a limiter, run in that order. The constructor fixes every setting, and
 * process runs the whole chain over the buffer.
 */
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>

// The chain's stages built from juce::dsp processors (five biquads, a waveshaper, compressor,
// limiter): the baseline the benchmarks and the engine's output check measure against.
class JuceDspBaseline
{
public:
    JuceDspBaseline (double rate, int blockSize)
    {
        using C = juce::dsp::IIR::Coefficients<float>;
        *chain.get<0>().state = *C::makeHighPass (rate, 50.0);
        // Plain tanh with no gain applied before it, so the signal is soft-clipped toward ±1.
        chain.get<1>().functionToUse = [] (float x) { return std::tanh (x); };
        *chain.get<2>().state = *C::makeLowPass (rate, 4000.0, 0.707);
        *chain.get<3>().state = *C::makeLowPass (rate, 1200.0, 2.9);
        *chain.get<4>().state = *C::makeHighPass (rate, 40.0, 0.707);
        *chain.get<5>().state = *C::makePeakFilter (rate, 240.0, 0.707, 2.0f);
        *chain.get<6>().state = *C::makePeakFilter (rate, 1200.0, 0.707, 0.6f);
        // Compression starts 20 dB below full scale, at a ratio of 10:1.
        chain.get<7>().setThreshold (-20.0f);
        chain.get<7>().setRatio (10.0f);
        chain.get<8>().setThreshold (-0.2f);
        // Prepared after the settings, for two channels and at most blockSize samples, so buffers
        // given to process must stay within both.
        chain.prepare ({ rate, (juce::uint32) blockSize, 2 });
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        chain.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

private:
    using Filter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    // Indices 0 to 8 used with get<> follow this order. Each ProcessorDuplicator shares one
    // coefficient set across both channels and keeps separate filter state for each.
    juce::dsp::ProcessorChain<Filter, juce::dsp::WaveShaper<float>, Filter, Filter, Filter, Filter, Filter,
                              juce::dsp::Compressor<float>, juce::dsp::Limiter<float>>
        chain;
};
