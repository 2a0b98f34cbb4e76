/*
 * Tests the biquad stages and the four-band Equalizer built on them. cookbookDb computes the
 * reference response from the cookbook formulas here. Each filter type is checked against it
 * twice: through magnitudeDbAt, and by filtering a one-second sine and comparing steady RMS
 * levels. Further tests pin the control-to-Hz and control-to-Q mappings and require neutral
 * controls to leave samples bit-identical. The Equalizer tests cover activity thresholds, band
 * spacing, the third channel and the bells' ±15 dB range.
 */
#include "dsp/biquad_filter.h"
#include "dsp/equalizer.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <complex>

namespace
{
constexpr double kRate = 48000.0;

// Response of the cookbook design straight from its formulas, independent of the code under test.
double cookbookDb (BiquadFilter::Type type, double f0, double q, double gainDb, double f, double rate)
{
    // w0 is the corner in radians per sample and alpha sets the bandwidth from Q, e.g. 1000 Hz at
    // 48 kHz gives w0 ≈ 0.1309.
    const double w0 = 2.0 * M_PI * f0 / rate, alpha = std::sin (w0) / (2.0 * q), c = std::cos (w0);
    double b[3] {}, a[3] { 1.0, 0.0, 0.0 };
    // A squared is the linear peak gain, so 9 dB gives A = 10^0.225 ≈ 1.679.
    const double A = std::pow (10.0, gainDb / 40.0);
    switch (type)
    {
        case BiquadFilter::Type::LowPass: b[0] = (1 - c) / 2; b[1] = 1 - c; b[2] = (1 - c) / 2; a[0] = 1 + alpha; a[1] = -2 * c; a[2] = 1 - alpha; break;
        case BiquadFilter::Type::HighPass: b[0] = (1 + c) / 2; b[1] = -(1 + c); b[2] = (1 + c) / 2; a[0] = 1 + alpha; a[1] = -2 * c; a[2] = 1 - alpha; break;
        case BiquadFilter::Type::BandPass: b[0] = q * alpha; b[1] = 0; b[2] = -q * alpha; a[0] = 1 + alpha; a[1] = -2 * c; a[2] = 1 - alpha; break;
        case BiquadFilter::Type::Peak: b[0] = 1 + alpha * A; b[1] = -2 * c; b[2] = 1 - alpha * A; a[0] = 1 + alpha / A; a[1] = -2 * c; a[2] = 1 - alpha / A; break;
    }
    // z1 is e^(-jω) at the probe frequency, standing for z^-1, and z2 for z^-2.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * f / rate), z2 = z1 * z1;
    // a[0] is left unnormalized, since it divides out in the ratio.
    const auto h = (b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2);
    return 20.0 * std::log10 (std::abs (h));
}

// Gain from input to output over the last half (where a filtered sine is steady), in dB.
double steadyGainDb (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input)
{
    // Compares RMS over the second half only, e.g. samples 24000..47999 of a 48000-sample buffer,
    // after the filter's start-up transient.
    const int half = input.getNumSamples() / 2;
    return 20.0 * std::log10 ((double) output.getRMSLevel (0, half, half) / (double) input.getRMSLevel (0, half, half));
}

// Steady-state gain of a processed sine, in dB.
double measuredDb (const BiquadFilter::StageConfig& stage, double f, double rate)
{
    // A sine of amplitude 0.25 goes through a one-stage cascade in place, and the gain is measured
    // against a copy.
    const int n = (int) rate; // one second; the last half is steady
    auto buffer = testsignals::sine (n, f, rate, 0.25f);
    const auto input = buffer;
    BiquadFilter::applyCascade (buffer, &stage, 1, rate);
    return steadyGainDb (buffer, input);
}
} // namespace

TEST (BiquadFilter, ResponseMatchesTheCookbook)
{
    using T = BiquadFilter::Type;
    struct Case
    {
        T type;
        float f0, q, gain;
    };
    const Case cases[] = {
        { T::LowPass, 1000.0f, 0.707f, 0.0f }, { T::LowPass, 200.0f, 4.0f, 0.0f },   { T::HighPass, 80.0f, 0.707f, 0.0f },
        { T::HighPass, 2000.0f, 2.0f, 0.0f },  { T::BandPass, 1200.0f, 1.0f, 0.0f }, { T::Peak, 240.0f, 0.707f, 9.0f },
        { T::Peak, 3000.0f, 5.0f, -12.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string ((int) c.type) + " at " + std::to_string (c.f0));
        // Probes each design at its corner, an octave either side and at 50 Hz and 5 kHz.
        for (const double f : { (double) c.f0, (double) c.f0 * 0.5, (double) c.f0 * 2.0, 50.0, 5000.0 })
        {
            const double expected = cookbookDb (c.type, c.f0, c.q, c.gain, f, kRate);
            EXPECT_NEAR (BiquadFilter::magnitudeDbAt (c.type, c.f0, c.q, c.gain, (float) f, kRate), expected, 0.01) << f;
            // Deep stopband points are checked only against the analytic response, not by
            // measurement.
            if (expected > -30.0)
            {
                EXPECT_NEAR (measuredDb ({ c.type, c.f0, c.q, c.gain }, f, kRate), expected, 0.01) << f;
            }
        }
    }
    // The textbook identities at the corner: a low-pass rises to Q there, a peak to its gain.
    EXPECT_NEAR (BiquadFilter::magnitudeDbAt (T::LowPass, 1000.0f, 4.0f, 0.0f, 1000.0f, kRate), 20.0 * std::log10 (4.0), 0.01);
    EXPECT_NEAR (BiquadFilter::magnitudeDbAt (T::Peak, 500.0f, 1.0f, 6.0f, 500.0f, kRate), 6.0, 0.01);
}

TEST (BiquadFilter, ControlsMapIntoEachTypesRange)
{
    struct Case
    {
        int type;
        float control;
        double rate;
        float hz;
    };
    // Type is an int here; type 7 at full control gives 12000 Hz like type 2. The top of type 0
    // stays 18000 Hz at both 44.1 and 96 kHz, and type 2 reaches 12000 Hz even at a 22050 Hz rate.
    const Case cases[] = {
        { 0, -1.0f, 44100.0, 120.0f },  { 0, 1.0f, 44100.0, 18000.0f }, { 1, 1.0f, 44100.0, 2500.0f },
        { 1, -1.0f, 44100.0, 20.0f },   { 2, 0.0f, 44100.0, 1200.0f },  { 2, 1.0f, 22050.0, 12000.0f },
        { 7, 1.0f, 44100.0, 12000.0f }, { 0, 1.0f, 96000.0, 18000.0f },
    };
    // The tolerance is relative: 1e-4 of the expected Hz.
    for (const auto& c : cases)
        EXPECT_NEAR (BiquadFilter::cutoffHzFromControl (c.control, c.type, c.rate), c.hz, c.hz * 1.0e-4f)
            << c.type << " " << c.control << " @" << c.rate;

    // Control 0 gives the Butterworth Q of 0.707, +1 gives 8 and -1 gives 0.35.
    EXPECT_NEAR (BiquadFilter::resonanceQFromControl (0.0f), 0.707f, 1.0e-6f);
    EXPECT_NEAR (BiquadFilter::resonanceQFromControl (1.0f), 8.0f, 1.0e-5f);
    EXPECT_NEAR (BiquadFilter::resonanceQFromControl (-1.0f), 0.35f, 1.0e-6f);
}

TEST (BiquadFilter, NeutralControlsLeaveTheBufferBitIdentical)
{
    for (int type = 0; type < 3; ++type)
    {
        auto buffer = testsignals::sine (2000, 300.0, 44100.0);
        const auto original = buffer;
        // Controls within ±0.00005 of neutral must leave every sample exactly unchanged, not
        // merely close.
        BiquadFilter::apply (buffer, type, 0.00005f, -0.00005f, 44100.0);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (buffer.getSample (0, i), original.getSample (0, i));
    }
}

TEST (Equalizer, ActiveBandsAndOrdering)
{
    // Twelve values, read as four groups of position, gain and Q; here every gain is 0, with band
    // 0 at position 0 and band 3 at 1.
    Equalizer::Values defaults { 0.0f, 0.0f, 0.707f, 0.3597271f, 0.0f, 0.707f, 0.5927171f, 0.0f, 0.707f, 1.0f, 0.0f, 0.707f };
    auto buffer = testsignals::sine (4000, 440.0, 44100.0);
    // Grows to three channels, keeping channel 0, and copies it into channel 2 for the check
    // below.
    buffer.setSize (3, 4000, true, true);
    buffer.copyFrom (2, 0, buffer, 0, 0, 4000);
    const auto original = buffer;
    Equalizer::applyEq (buffer, defaults, 44100.0);
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ (buffer.getSample (0, i), original.getSample (0, i));

    auto settings = Equalizer::makeSettings (defaults);
    // A bell gain control of 0.003 is too small to switch the band on, while 0.004 is enough.
    settings.bands[1].gainDb = Equalizer::bellGainDbFromControl (0.003f);
    EXPECT_FALSE (Equalizer::isBandActive (settings.bands[1], 44100.0));
    settings.bands[1].gainDb = Equalizer::bellGainDbFromControl (0.004f);
    EXPECT_TRUE (Equalizer::isBandActive (settings.bands[1], 44100.0));

    // Gains on the pass bands are carried but never heard.
    auto withGains = defaults;
    // Indices 1 and 10 are the gains of the outer pass bands.
    withGains[1] = 1.0f;
    withGains[10] = -1.0f;
    auto b = original;
    Equalizer::applyEq (b, withGains, 44100.0);
    EXPECT_EQ (b.getSample (0, 1234), original.getSample (0, 1234));

    // A third channel is never filtered.
    auto loud = defaults;
    // Full gain on bell 1 changes channel 0 but must leave channel 2 untouched.
    loud[4] = 1.0f;
    auto c = original;
    Equalizer::applyEq (c, loud, 44100.0);
    EXPECT_NE (c.getSample (0, 3000), original.getSample (0, 3000));
    EXPECT_EQ (c.getSample (2, 3000), original.getSample (2, 3000));

    // Bands keep their order 0.02 apart, pushed up from below and down from the top.
    const auto up = Equalizer::makeSettings ({ 0.5f, 0, 0.707f, 0.1f, 0, 0.707f, 0.6f, 0, 0.707f, 0.9f, 0, 0.707f });
    EXPECT_NEAR (up.bands[1].x, 0.52f, 1.0e-6f);
    // From the top at 1.0, band 2 is pushed down to 0.98 and band 1 below it to 0.96.
    const auto down = Equalizer::makeSettings ({ 0.0f, 0, 0.707f, 0.99f, 0, 0.707f, 0.995f, 0, 0.707f, 1.0f, 0, 0.707f });
    EXPECT_NEAR (down.bands[2].x, 0.98f, 1.0e-6f);
    EXPECT_NEAR (down.bands[1].x, 0.96f, 1.0e-6f);

    // The high-pass band at 10 kHz on the axis still filters at the stage's 2500 Hz maximum:
    // at its corner a Q of 0.707 gives 20 log10 (0.707) = -3.01 dB, drawn and heard.
    Equalizer::Band hp { Equalizer::HighPassBand, 0.9f, 0.0f, 0.707f };
    // The band is given position 0.9 but evaluated at the 2500 Hz stage maximum, where it sits
    // 3.01 dB down.
    EXPECT_NEAR (Equalizer::bandMagnitudeDbAt (hp, 2500.0f, 44100.0), -3.01, 0.01);
    auto atCorner = testsignals::sine (44100, 2500.0, 44100.0, 0.25f);
    const auto cornerInput = atCorner;
    // Band 0 is the high-pass at 0.9; the other bands sit above it at zero gain.
    Equalizer::applyEq (atCorner, Equalizer::Values { 0.9f, 0, 0.707f, 0.95f, 0, 0.707f, 0.97f, 0, 0.707f, 1.0f, 0, 0.707f }, 44100.0);
    EXPECT_NEAR (steadyGainDb (atCorner, cornerInput), -3.01, 0.02);
}

TEST (Equalizer, BellsBoostAndCutByFifteenDecibelsAtFullControl)
{
    // Position 0.5 on the 20 Hz..20 kHz axis is 20 * sqrt (1000) = 632.46 Hz; a peaking
    // stage reaches its full gain at its centre, whatever its Q.
    struct Case
    {
        int gainIndex; // 4: bell 1, 7: bell 2
        float control, q;
        double expectedDb;
    };
    const Case cases[] = { { 4, 1.0f, 0.707f, 15.0 }, { 4, -1.0f, 2.0f, -15.0 }, { 7, 0.5f, 0.707f, 7.5 }, { 7, -0.2f, 5.0f, -3.0 } };
    for (const auto& c : cases)
    {
        Equalizer::Values values { 0.0f, 0.0f, 0.707f, 0.3597271f, 0.0f, 0.707f, 0.5927171f, 0.0f, 0.707f, 1.0f, 0.0f, 0.707f };
        // The value before the gain is that bell's position and the one after is its Q.
        values[(size_t) c.gainIndex - 1] = 0.5f;
        values[(size_t) c.gainIndex] = c.control;
        values[(size_t) c.gainIndex + 1] = c.q;
        if (c.gainIndex == 4)
            values[6] = 0.7f; // bell 2 out of the way above bell 1
        // One second at 632.456 Hz, the frequency at position 0.5, with amplitude 0.05.
        auto tone = testsignals::sine (44100, 632.456, 44100.0, 0.05f);
        const auto input = tone;
        Equalizer::applyEq (tone, values, 44100.0);
        // The expected gain is 15 dB times the control, e.g. 0.5 gives 7.5 dB and -0.2 gives -3
        // dB.
        EXPECT_NEAR (steadyGainDb (tone, input), c.expectedDb, 0.02) << c.gainIndex << " " << c.control;
    }
}
