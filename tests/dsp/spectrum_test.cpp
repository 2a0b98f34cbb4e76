/*
 * Checks Spectrum's analysis and axis mapping: compute always yields 4097 dB values floored at -96
 * and reads at most 8192 samples, while the frequency axis maps 20 Hz to 20 kHz logarithmically
 * onto 0..1 and clamps outside that range.
 */
#include "dsp/spectrum.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

TEST (Spectrum, SilenceAndEmptyInputAreAllFloor)
{
    const std::vector<float> zeros (1000, 0.0f);
    for (const auto& result : { Spectrum::compute (zeros.data(), 1000), Spectrum::compute (nullptr, 0),
                                Spectrum::compute (zeros.data(), -5) })
    {
        // Silence, a null pointer and a negative length must all give the full-length result at
        // the floor, not an empty vector.
        ASSERT_EQ (result.size(), 4097u);
        for (float v : result)
            ASSERT_EQ (v, -96.0f);
    }
}

TEST (Spectrum, SineAtBinCentrePeaksAtItsBin)
{
    const int bin = 100;
    const double rate = 44100.0;
    // 100 * 44100 / 8192 ≈ 538.33 Hz sits exactly on bin 100, so there is no leakage and the peak
    // reads exactly 0 dB.
    const auto sine = testsignals::sine (8192, bin * rate / 8192.0, rate);
    const auto result = Spectrum::compute (sine.getReadPointer (0), sine.getNumSamples());
    EXPECT_EQ (result[(size_t) bin], 0.0f);
    EXPECT_LT (result[(size_t) bin + 10], -40.0f);
    for (float v : result)
        ASSERT_GE (v, -96.0f);
}

TEST (Spectrum, InputBeyond8192SamplesIsIgnored)
{
    auto a = testsignals::sine (8192, 300.0, 44100.0);
    auto b = testsignals::sine (20000, 300.0, 44100.0);
    // Samples past 8192 become a loud constant, which would change the result if compute read
    // them.
    for (int i = 8192; i < 20000; ++i)
        b.setSample (0, i, 0.9f);
    EXPECT_EQ (Spectrum::compute (a.getReadPointer (0), 8192), Spectrum::compute (b.getReadPointer (0), 20000));
}

TEST (Spectrum, FrequencyAxisIsThreeDecades)
{
    // Each decade takes a third of the axis, so 200 Hz lands at 1/3, while 5 Hz and 40 kHz clamp
    // to the ends.
    const std::pair<float, float> toX[] = { { 20.0f, 0.0f }, { 20000.0f, 1.0f }, { 5.0f, 0.0f },
                                            { 40000.0f, 1.0f }, { 200.0f, 1.0f / 3.0f }, { 2000.0f, 2.0f / 3.0f } };
    for (const auto& [hz, x] : toX)
        EXPECT_NEAR (Spectrum::frequencyToX (hz), x, 1.0e-5f) << hz;
    EXPECT_NEAR (Spectrum::xToFrequency (0.5f), 20.0f * std::sqrt (1000.0f), 1.0e-2f);
    EXPECT_EQ (Spectrum::xToFrequency (-1.0f), 20.0f);
    EXPECT_EQ (Spectrum::xToFrequency (2.0f), 20000.0f);
}
