#include "dsp/body_pitch.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace body_pitch
{
double measureHz (const float* x0, int numSamples, double sampleRate, double fromSeconds, double toSeconds)
{
    if (x0 == nullptr || numSamples <= 0 || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return 0.0;
    const int start = juce::jlimit (0, numSamples, (int) (fromSeconds * sampleRate));
    const int end = juce::jlimit (start, numSamples, (int) (toSeconds * sampleRate));
    const int minLag = (int) (sampleRate / kHighestHz), maxLag = (int) (sampleRate / kLowestHz);
    const int span = end - start - maxLag;
    if (minLag < 2 || span < minLag)
        return 0.0;

    const float* x = x0 + start;
    // The first window's energy is the same for every lag, and each later window's comes from
    // running sums of squares; only the products are summed anew per lag, in several
    // independent sums (the search runs for every kick the service makes).
    double e0 = 0.0;
    for (int i = 0; i < span; ++i)
        e0 += (double) x[i] * (double) x[i];
    // The lag past maxLag (for the peak's interpolation) reaches one sample past the stretch,
    // which may be past the buffer's end: only samples that exist are read.
    const int available = std::min (maxLag + 1 + span, numSamples - start);
    std::vector<double> squares ((size_t) available + 1, 0.0);
    for (int i = 0; i < available; ++i)
        squares[(size_t) i + 1] = squares[(size_t) i] + (double) x[i] * (double) x[i];
    auto correlation = [&] (int lag) {
        const float* b = x + lag;
        const int reach = std::min (span, available - lag);
        double s[4] = { 0.0, 0.0, 0.0, 0.0 };
        int i = 0;
        for (; i + 4 <= reach; i += 4)
            for (int k = 0; k < 4; ++k)
                s[k] += (double) x[i + k] * (double) b[i + k];
        for (; i < reach; ++i)
            s[0] += (double) x[i] * (double) b[i];
        const double sum = (s[0] + s[1]) + (s[2] + s[3]);
        const double e1 = squares[(size_t) (lag + reach)] - squares[(size_t) lag];
        return e0 > 0.0 && e1 > 0.0 ? sum / std::sqrt (e0 * e1) : 0.0;
    };

    // The first strong peak after the correlation has dipped: the fundamental's period. Later
    // peaks (two or three periods) can score as high on a decaying tone, so the earliest peak
    // within 15 % of the best one wins.
    std::vector<double> values ((size_t) (maxLag + 2), -1.0); // the slot past maxLag stays below any peak
    for (int lag = minLag - 1; lag <= maxLag; ++lag)
        values[(size_t) lag] = correlation (lag);
    int firstDip = minLag;
    while (firstDip <= maxLag && values[(size_t) firstDip] >= 0.0)
        ++firstDip;
    double bestValue = 0.0;
    for (int lag = firstDip; lag <= maxLag; ++lag)
        bestValue = std::max (bestValue, values[(size_t) lag]);
    if (bestValue < 0.3)
        return 0.0;
    int best = 0;
    for (int lag = firstDip; lag <= maxLag && best == 0; ++lag)
        if (values[(size_t) lag] >= 0.85 * bestValue && values[(size_t) lag] >= values[(size_t) lag - 1]
            && values[(size_t) lag] >= values[(size_t) lag + 1])
            best = lag;
    if (best == 0)
        return 0.0;
    const double a = correlation (best - 1), b = correlation (best), c = correlation (best + 1);
    const double denominator = a - 2.0 * b + c;
    const double offset = std::abs (denominator) > 1.0e-12 ? 0.5 * (a - c) / denominator : 0.0;
    return sampleRate / ((double) best + juce::jlimit (-0.5, 0.5, offset));
}

int midiNoteForHz (double hz)
{
    if (! std::isfinite (hz) || hz <= 0.0)
        return -1;
    return juce::jlimit (0, 127, (int) std::lround (69.0 + 12.0 * std::log2 (hz / 440.0)));
}

namespace
{
    // The body sits far below this, so the mix is averaged down to about this rate first: the
    // search then costs the same for a 44.1 kHz and a 384 kHz file.
    constexpr double kAnalysisRate = 11025.0;
    constexpr double kWindowSeconds = 0.1;
    constexpr double kStepSeconds = 0.02;
    // After the peak: the click and the first, fastest part of the sweep.
    constexpr double kSkipAfterPeakSeconds = 0.02;
    // Where the kick has faded this far (-40 dB) below its loudest moment, only room is left.
    constexpr double kAudibleFloor = 0.01;

    std::vector<float> mixedAndReduced (const juce::AudioBuffer<float>& kick, double sampleRate, double& rate)
    {
        const int factor = juce::jmax (1, (int) std::floor (sampleRate / kAnalysisRate));
        rate = sampleRate / factor;
        const int channels = kick.getNumChannels();
        const int length = kick.getNumSamples() / factor;
        std::vector<float> out ((size_t) juce::jmax (0, length));
        for (int i = 0; i < length; ++i)
        {
            double sum = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const float* x = kick.getReadPointer (c) + i * factor;
                for (int k = 0; k < factor; ++k)
                    sum += (double) x[k];
            }
            const double value = sum / (double) (factor * juce::jmax (1, channels));
            out[(size_t) i] = std::isfinite (value) ? (float) value : 0.0f;
        }
        return out;
    }
} // namespace

int estimateRootNote (const juce::AudioBuffer<float>& kick, double sampleRate, int fallback)
{
    if (kick.getNumChannels() < 1 || kick.getNumSamples() < 1 || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return fallback;
    double rate = 0.0;
    const auto mono = mixedAndReduced (kick, sampleRate, rate);
    const int n = (int) mono.size();
    if (n == 0)
        return fallback;

    // Loudness in 5 ms steps: where the kick peaks and until when it is audible.
    const int hop = juce::jmax (1, (int) (0.005 * rate));
    std::vector<double> rms;
    for (int i = 0; i + hop <= n; i += hop)
    {
        double e = 0.0;
        for (int k = 0; k < hop; ++k)
            e += (double) mono[(size_t) (i + k)] * (double) mono[(size_t) (i + k)];
        rms.push_back (std::sqrt (e / hop));
    }
    if (rms.empty())
        return fallback;
    const auto loudest = std::max_element (rms.begin(), rms.end());
    if (*loudest <= 0.0)
        return fallback;
    const int peakFrame = (int) (loudest - rms.begin());
    int lastFrame = peakFrame;
    for (int f = (int) rms.size() - 1; f > peakFrame; --f)
        if (rms[(size_t) f] >= *loudest * kAudibleFloor)
        {
            lastFrame = f;
            break;
        }
    const double peakSeconds = (double) (peakFrame * hop) / rate;
    const double endSeconds = (double) ((lastFrame + 1) * hop) / rate;

    // The pitch of every window that holds one, from just after the attack to the fade.
    struct Reading
    {
        double at, hz;
    };
    std::vector<Reading> readings;
    for (double from = peakSeconds + kSkipAfterPeakSeconds; from + kWindowSeconds <= endSeconds + 1.0e-9; from += kStepSeconds)
        if (const double hz = measureHz (mono.data(), n, rate, from, from + kWindowSeconds); hz > 0.0)
            readings.push_back ({ from, hz });
    if (readings.empty())
    {
        // Shorter than one window past the attack: whatever the audible part holds.
        const double hz = measureHz (mono.data(), n, rate, peakSeconds, endSeconds);
        return hz > 0.0 ? midiNoteForHz (hz) : fallback;
    }

    // Where the sweep has settled: the median of the readings in the last third of the audible
    // part (the last reading when the kick holds a pitch only early on).
    const double lastThird = readings.front().at + (2.0 / 3.0) * (readings.back().at - readings.front().at);
    std::vector<double> settled;
    for (const auto& r : readings)
        if (r.at >= lastThird)
            settled.push_back (r.hz);
    if (settled.empty())
        settled.push_back (readings.back().hz);
    std::nth_element (settled.begin(), settled.begin() + (long) settled.size() / 2, settled.end());
    return midiNoteForHz (settled[settled.size() / 2]);
}
} // namespace body_pitch
