/*
 * Measures a sample's timbre. The channels are averaged to mono and cut into 4096-sample frames
 * every 1024 samples, and each frame gets amplitude, spectral and band descriptors. Frames are
 * weighted by energy with quiet ones dropped, each descriptor's shaped value is averaged into a
 * weighted mean and standard deviation, and the frame energies also give six envelope descriptors.
 * Means, deviations and envelope form the feature vector that the timbre_model logistic scores
 * turn into compression, distortion and bitcrush probabilities, and fillSummary derives the plain
 * summary fields from the same results.
 */
#include "gui/center_stage_3d/timbre_features.h"

#include "dsp/dsp_math.h"


#include <algorithm>
#include <cmath>
#include <vector>

namespace gui::center_stage_3d
{
namespace
{
    constexpr int kFrame = 4096;
    // A hop of a quarter frame, so consecutive frames overlap by 3072 samples.
    constexpr int kHop = 1024;
    constexpr int kBins = kFrame / 2 + 1; // 2049
    // A variance at or below this floor makes moments report zero kurtosis and skewness instead of
    // dividing by almost nothing.
    constexpr double kVarianceFloor = 1.1920928955078125e-7;

    // Entry i names descriptor i. featureName builds the feature names from these strings, and
    // fixedWeights finds features by those names, so renaming an entry changes those lookups.
    const char* const kDescriptorNames[kNumDescriptors] = {
        "amp_peak", "amp_rms", "amp_variance", "amp_kurtosis", "amp_skewness", "amp_zerocrossing", "amp_crestfactor",
        "amp_clip99", "amp_clip95", "amp_diffkurtosis", "amp_diffcrest", "spectral_f0", "spectral_centroid",
        "spectral_spread", "spectral_crestfactor", "spectral_decrease", "spectral_entropy", "spectral_flatness",
        "spectral_flux", "spectral_irregularity", "spectral_kurtosis", "spectral_peak", "spectral_rolloff",
        "spectral_skewness", "spectral_slope", "spectral_hfflatness", "spectral_bandratio5k", "spectral_bandratio10k",
    };

    // Shape applied to each descriptor before frame averaging, in the same order as
    // kDescriptorNames; fillSummary undoes the Log1p of the f0 and centroid entries.
    const int kShapes[kNumDescriptors] = {
        Linear, Linear, Sqrt, Log1pShifted, Linear, Sqrt, Linear, Sqrt, Sqrt, Log1pShifted, Linear, Log1p, Log1p, Linear,
        Linear, Linear, Linear, Sqrt, Linear, Linear, Log1pShifted, Log1p, Log1p, Linear, Linear, Decibel, Decibel, Decibel,
    };

    // Envelope names follow the descriptor mean/std pairs in both featureName and featureVector.
    const char* const kEnvelopeNames[kNumEnvelopeDescriptors] = {
        "env_slope", "env_sustain", "env_crest", "env_range", "env_roughness", "env_centroid",
    };

    // Each value is what applyShape gives for a raw 0: Decibel gives 10·log10(1e-8) = -80,
    // Log1pShifted gives log(1 + 2) = log 3, and the other shapes give 0. Used as the means when
    // no frame has energy.
    double neutralValue (int shape)
    {
        switch (shape)
        {
            case Decibel: return -80.0;
            case Log1pShifted: return std::log (3.0);
            default: return 0.0;
        }
    }

    // A 4096-point real FFT: one 2048-point complex radix-2 transform of the even/odd pairs,
    // then the split that recovers the real signal's spectrum.
    class RealFft
    {
    public:
        // Half the frame length, the size of the complex transform.
        static constexpr int kHalf = kFrame / 2;

        // Built once per process: a call of the analysis should not pay for ten thousand cosines.
        struct Tables
        {
            // reversed holds the 11-bit reversal of each index (2^11 = 2048), so index 1 maps to
            // 1024. twRe/twIm are the 2048-point twiddles, and spRe/spIm hold the 4096-point
            // factors for k = 0..2048 that the split step needs.
            Tables()
            {
                for (int i = 0; i < kHalf; ++i)
                {
                    int r = 0;
                    for (int bit = 0, v = i; bit < 11; ++bit, v >>= 1)
                        r = (r << 1) | (v & 1);
                    reversed[(size_t) i] = r;
                    const double a = -2.0 * juce::MathConstants<double>::pi * i / kHalf;
                    twRe[(size_t) i] = (float) std::cos (a);
                    twIm[(size_t) i] = (float) std::sin (a);
                }
                for (int k = 0; k <= kHalf; ++k)
                {
                    const double a = -2.0 * juce::MathConstants<double>::pi * k / kFrame;
                    spRe[(size_t) k] = (float) std::cos (a);
                    spIm[(size_t) k] = (float) std::sin (a);
                }
                // Divides by kFrame rather than kFrame - 1, which makes the window periodic.
                for (int i = 0; i < kFrame; ++i)
                    window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / kFrame));
            }
            std::array<int, kHalf> reversed {};
            std::array<float, kHalf> twRe {}, twIm {};
            std::array<float, kHalf + 1> spRe {}, spIm {};
            std::array<float, kFrame> window {}; // periodic Hann
        };

        // A function-local static, so the tables are built once, on first use.
        static const Tables& tables()
        {
            static const Tables t;
            return t;
        }

        // Magnitudes |X_k| for k = 0..2048 of the real input x[0..4095]. Plain float arithmetic:
        // std::complex products go through the slow NaN-aware library routine.
        void magnitudes (const float* x, float* out)
        {
            // Even samples become real parts and odd samples imaginary parts, stored in
            // bit-reversed order so the in-place butterflies below finish in natural order.
            const auto& t = tables();
            for (int i = 0; i < kHalf; ++i)
            {
                re[(size_t) t.reversed[(size_t) i]] = x[2 * i];
                im[(size_t) t.reversed[(size_t) i]] = x[2 * i + 1];
            }
            // Each pass merges blocks of length size/2 into blocks of length size; step picks
            // every (2048/size)-th twiddle, so the first pass (size 2, step 1024) only uses the
            // twiddle 1.
            for (int size = 2; size <= kHalf; size <<= 1)
            {
                const int half = size / 2, step = kHalf / size;
                for (int start = 0; start < kHalf; start += size)
                    for (int j = 0; j < half; ++j)
                    {
                        const float wr = t.twRe[(size_t) (j * step)], wi = t.twIm[(size_t) (j * step)];
                        const size_t p = (size_t) (start + j), q = p + (size_t) half;
                        const float br = re[q] * wr - im[q] * wi;
                        const float bi = re[q] * wi + im[q] * wr;
                        re[q] = re[p] - br;
                        im[q] = im[p] - bi;
                        re[p] += br;
                        im[p] += bi;
                    }
            }
            // For k = 0 and k = 2048 both a and b are 0, so DC and Nyquist come from Z[0] alone:
            // the split factor is 1 at k = 0 and -1 at k = 2048, giving even + odd and even - odd.
            for (int k = 0; k <= kHalf; ++k)
            {
                const size_t a = (size_t) (k % kHalf), b = (size_t) ((kHalf - k) % kHalf);
                // even = (Z[k] + conj Z[M-k]) / 2, odd = (Z[k] - conj Z[M-k]) / 2i
                const float evenRe = 0.5f * (re[a] + re[b]), evenIm = 0.5f * (im[a] - im[b]);
                const float oddRe = 0.5f * (im[a] + im[b]), oddIm = -0.5f * (re[a] - re[b]);
                const float xr = evenRe + t.spRe[(size_t) k] * oddRe - t.spIm[(size_t) k] * oddIm;
                const float xi = evenIm + t.spRe[(size_t) k] * oddIm + t.spIm[(size_t) k] * oddRe;
                out[k] = std::sqrt (xr * xr + xi * xi);
            }
        }

    private:
        // Working buffers that magnitudes overwrites on each call.
        std::array<float, kHalf> re {}, im {};
    };

    // Central moments from raw ones; kurtosis and skewness, 0 for (near) constant input.
    void moments (const float* x, int n, double& variance, double& kurtosis, double& skewness)
    {
        // Raw power sums in double. Both callers pass n of 4096 or 4095, so the divisions below
        // never see n = 0.
        double s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        for (int i = 0; i < n; ++i)
        {
            const double v = x[i], v2 = v * v;
            s1 += v;
            s2 += v2;
            s3 += v2 * v;
            s4 += v2 * v2;
        }
        const double mu = s1 / n, e2 = s2 / n, e3 = s3 / n, e4 = s4 / n;
        variance = e2 - mu * mu;
        kurtosis = skewness = 0.0;
        if (variance > kVarianceFloor)
        {
            const double m3 = e3 - 3.0 * mu * e2 + 2.0 * mu * mu * mu;
            const double m4 = e4 - 4.0 * mu * e3 + 6.0 * mu * mu * e2 - 3.0 * mu * mu * mu * mu;
            // Kurtosis minus 3, so a Gaussian-like frame reads about 0.
            kurtosis = m4 / (variance * variance) - 3.0;
            skewness = m3 / std::pow (variance, 1.5);
        }
    }

    struct Extractor
    {
        // Per-bin frequencies and band start bins depend only on the rate. At 48000 Hz the bin
        // width is 11.71875 Hz, so b4 = 342, b5 = 427, b10 = 854, y50 = 5 (58.6 Hz) and above10k =
        // 854. At rates whose bins never pass 10 kHz, above10k stays kBins and b10 is clamped to
        // the last bin.
        explicit Extractor (double rate)
        {
            double sum = 0.0;
            for (int k = 0; k < kBins; ++k)
            {
                freq[(size_t) k] = (float) (k * rate / kFrame);
                sum += freq[(size_t) k];
            }
            meanFreq = sum / kBins;
            const double df = rate / kFrame;
            b4 = std::min ((int) std::ceil (4000.0 / df), kBins - 1);
            b5 = std::min ((int) std::ceil (5000.0 / df), kBins - 1);
            b10 = std::min ((int) std::ceil (10000.0 / df), kBins - 1);
            y50 = kBins;
            for (int k = 0; k < kBins; ++k)
                if (freq[(size_t) k] >= 50.0f)
                {
                    y50 = k;
                    break;
                }
            above10k = kBins;
            for (int k = 0; k < kBins; ++k)
                if (freq[(size_t) k] > 10000.0f)
                {
                    above10k = k;
                    break;
                }
        }

        // s must already hold kBins values; the magnitudes are scaled by 1/4096, and values below
        // 1e-30 are flushed to zero so later sums and logs see exact zeros.
        void spectrum (const float* x, std::vector<float>& s)
        {
            const auto& window = RealFft::tables().window;
            for (int i = 0; i < kFrame; ++i)
                work[(size_t) i] = x[i] * window[(size_t) i];
            fft.magnitudes (work.data(), s.data());
            for (auto& v : s)
            {
                v /= (float) kFrame;
                if (v < 1.0e-30f)
                    v = 0.0f;
            }
        }

        // High-band flatness is the geometric over the arithmetic mean of bin power from about 4
        // kHz up. Powers are floored at 1e-10 of that mean so the log stays finite. Band ratios
        // are the shares of total power above 5 kHz and 10 kHz. Outputs stay 0 when their
        // denominators are 0.
        void bandDescriptors (const std::vector<float>& s, double s2, double* d) const
        {
            double m = 0.0;
            for (int k = b4; k < kBins; ++k)
                m += (double) s[(size_t) k] * s[(size_t) k];
            m /= (kBins - b4);
            if (m > 0.0)
            {
                double logSum = 0.0;
                for (int k = b4; k < kBins; ++k)
                    logSum += DspMath::fastLog2 ((float) std::max ((double) s[(size_t) k] * s[(size_t) k], 1.0e-10 * m));
                d[SpectralHfFlatness] = std::exp2 (logSum / (kBins - b4)) / m;
            }
            if (s2 > 0.0)
            {
                double e5 = 0.0, e10 = 0.0;
                for (int k = b5; k < kBins; ++k)
                    e5 += (double) s[(size_t) k] * s[(size_t) k];
                for (int k = b10; k < kBins; ++k)
                    e10 += (double) s[(size_t) k] * s[(size_t) k];
                d[SpectralBandRatio5k] = e5 / s2;
                d[SpectralBandRatio10k] = e10 / s2;
            }
        }

        void spectralDescriptors (const std::vector<float>& s, const std::vector<float>& previous, bool first, double s1,
                                  double s2, double* d) const
        {
            // 11: harmonic-product pitch.
            const int length = above10k - y50;
            const int c = length / 5;
            if (c >= 2)
            {
                double best = -1.0;
                int bestIndex = 0;
                for (int k = 0; k < c; ++k)
                {
                    // Offset k = 0 keeps reading bin y50, so the lowest candidate scores that
                    // bin's magnitude to the fifth power.
                    double p = s[(size_t) (y50 + k)];
                    for (int h = 2; h <= 5 && h * k < length; ++h)
                        p *= s[(size_t) (y50 + h * k)];
                    if (p > best)
                    {
                        best = p;
                        bestIndex = k;
                    }
                }
                d[SpectralF0] = freq[(size_t) (y50 + bestIndex)];
            }

            double centroid = 0.0, spread = 0.0;
            // Centroid, spread and the statistics that follow are magnitude-weighted, with s1 as
            // the total magnitude; a spectrum summing to zero leaves them all at 0.
            if (s1 > 0.0)
            {
                for (int k = 0; k < kBins; ++k)
                    centroid += (double) freq[(size_t) k] * s[(size_t) k];
                centroid /= s1;
                for (int k = 0; k < kBins; ++k)
                {
                    const double df = freq[(size_t) k] - centroid;
                    spread += df * df * s[(size_t) k];
                }
                spread = std::sqrt (spread / s1);
                d[SpectralCentroid] = centroid;
                d[SpectralSpread] = spread;

                float maxS = 0.0f;
                int maxK = 0;
                double irregular = 0.0, logSum = 0.0, running = 0.0;
                // Rolloff is the first bin where the running magnitude reaches 85% of s1; the last
                // bin is kept if rounding stops the sum short.
                int rolloff = kBins - 1;
                bool rolled = false;
                for (int k = 0; k < kBins; ++k)
                {
                    const float v = s[(size_t) k];
                    if (v > maxS)
                    {
                        maxS = v;
                        maxK = k;
                    }
                    if (k > 0)
                        irregular += std::abs ((double) v - s[(size_t) k - 1]);
                    // The 1e-5 floor keeps silent bins from sending the log to minus infinity;
                    // flatness is then the geometric over the arithmetic mean of the magnitudes.
                    logSum += DspMath::fastLog2 (std::max (v, 1.0e-5f));
                    running += v;
                    if (! rolled && running >= 0.85 * s1)
                    {
                        rolloff = k;
                        rolled = true;
                    }
                }
                d[SpectralCrestFactor] = maxS / s1;
                d[SpectralIrregularity] = irregular / s1;
                d[SpectralFlatness] = std::exp2 (logSum / kBins) / (s1 / kBins);
                d[SpectralPeak] = freq[(size_t) maxK];
                d[SpectralRolloff] = freq[(size_t) rolloff];

                if (spread > 0.0)
                {
                    double k3 = 0.0, k4 = 0.0;
                    for (int k = 0; k < kBins; ++k)
                    {
                        const double df = freq[(size_t) k] - centroid, df2 = df * df;
                        k3 += df2 * df * s[(size_t) k];
                        k4 += df2 * df2 * s[(size_t) k];
                    }
                    d[SpectralKurtosis] = k4 / (s1 * spread * spread * spread * spread) - 3.0;
                    d[SpectralSkewness] = k3 / (s1 * spread * spread * spread);
                }

                // Least-squares slope of magnitude against bin frequency.
                double slopeNum = 0.0, slopeDen = 0.0;
                const double meanS = s1 / kBins;
                for (int k = 0; k < kBins; ++k)
                {
                    const double df = freq[(size_t) k] - meanFreq;
                    slopeNum += df * (s[(size_t) k] - meanS);
                    slopeDen += df * df;
                }
                if (slopeDen > 0.0)
                    d[SpectralSlope] = slopeNum / slopeDen;
            }

            // Each bin's drop from bin 0 is divided by its index, then normalised by the magnitude
            // above bin 0; this runs even when s1 is 0, and the upper > 0 check covers that case.
            double decrease = 0.0, upper = 0.0;
            for (int k = 1; k < kBins; ++k)
            {
                decrease += ((double) s[(size_t) k] - s[0]) / k;
                upper += s[(size_t) k];
            }
            if (upper > 0.0)
                d[SpectralDecrease] = decrease / upper;

            if (s2 > 0.0)
            {
                // Entropy, in bits, of the power distribution over bins, divided by a fixed
                // constant.
                double entropy = 0.0;
                for (int k = 0; k < kBins; ++k)
                {
                    const double p = (double) s[(size_t) k] * s[(size_t) k] / s2;
                    if (p > 0.0)
                        entropy -= p * DspMath::fastLog2 ((float) p);
                }
                d[SpectralEntropy] = entropy / 11.000704;
            }

            // The first frame has no predecessor, so its flux stays 0.
            if (! first)
            {
                double flux = 0.0;
                for (int k = 0; k < kBins; ++k)
                {
                    const double diff = (double) s[(size_t) k] - previous[(size_t) k];
                    flux += diff * diff;
                }
                d[SpectralFlux] = std::sqrt (flux) / kBins;
            }
        }

        RealFft fft;
        std::array<float, kBins> freq {};
        // Holds the windowed frame, so the caller's samples stay untouched.
        std::vector<float> work = std::vector<float> ((size_t) kFrame, 0.0f);
        double meanFreq = 0.0;
        int b4 = 0, b5 = 0, b10 = 0, y50 = 0, above10k = 0;
    };

    // Time-domain descriptors of one 4096-sample frame. Crossings are changes of sign bit, so a
    // step between +0.0 and -0.0 also counts; the rate divides by the 4095 adjacent pairs.
    void timeDescriptors (const float* x, double* d)
    {
        double peak = 0.0, sumSq = 0.0;
        int crossings = 0;
        for (int i = 0; i < kFrame; ++i)
        {
            peak = std::max (peak, (double) std::abs (x[i]));
            sumSq += (double) x[i] * x[i];
            if (i > 0 && std::signbit (x[i]) != std::signbit (x[i - 1]))
                ++crossings;
        }
        const double rms = std::sqrt (sumSq / kFrame);
        d[AmpPeak] = peak;
        d[AmpRms] = rms;
        double variance = 0, kurtosis = 0, skewness = 0;
        moments (x, kFrame, variance, kurtosis, skewness);
        d[AmpVariance] = variance;
        d[AmpKurtosis] = kurtosis;
        d[AmpSkewness] = skewness;
        d[AmpZeroCrossing] = (double) crossings / (kFrame - 1);
        // Crest in dB only when peak and RMS are both above 1e-12; otherwise it stays 0.
        if (peak > 1.0e-12 && rms > 1.0e-12)
            d[AmpCrestFactor] = 20.0 * std::log10 (peak / rms);

        // First differences give the kurtosis and crest of the slope signal, which reacts to
        // high-frequency content and sharp edges.
        std::array<float, kFrame - 1> diff {};
        double diffPeak = 0.0, diffSq = 0.0;
        for (int i = 0; i < kFrame - 1; ++i)
        {
            diff[(size_t) i] = x[i + 1] - x[i];
            diffPeak = std::max (diffPeak, (double) std::abs (diff[(size_t) i]));
            diffSq += (double) diff[(size_t) i] * diff[(size_t) i];
        }
        double dv = 0, dk = 0, ds = 0;
        moments (diff.data(), kFrame - 1, dv, dk, ds);
        d[AmpDiffKurtosis] = dk;
        const double diffRms = std::sqrt (diffSq / (kFrame - 1));
        if (diffPeak > 1.0e-12 && diffRms > 1.0e-12)
            d[AmpDiffCrest] = 20.0 * std::log10 (diffPeak / diffRms);
    }

    // Works on frame energies in dB. Only frames within 80 dB of the loudest count, from the first
    // such frame to the last; D holds their levels floored at that limit and W their power.
    void envelopeDescriptors (const std::vector<double>& energies, double globalPeak, double sampleRate, double* env)
    {
        const int frames = (int) energies.size();
        std::vector<double> level ((size_t) frames);
        double maxLevel = -1.0e300;
        for (int t = 0; t < frames; ++t)
        {
            // Energies are floored at 1e-12, so silent frames read -120 dB.
            level[(size_t) t] = 10.0 * std::log10 (std::max (energies[(size_t) t], 1.0e-12));
            maxLevel = std::max (maxLevel, level[(size_t) t]);
        }
        const double floorDb = maxLevel - 80.0;
        int firstActive = -1, lastActive = -1;
        for (int t = 0; t < frames; ++t)
            if (level[(size_t) t] > floorDb)
            {
                if (firstActive < 0)
                    firstActive = t;
                lastActive = t;
            }
        if (firstActive < 0)
            return;

        const int n = lastActive - firstActive + 1;
        std::vector<double> D ((size_t) n), W ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            D[(size_t) i] = std::max (level[(size_t) (firstActive + i)], floorDb);
            W[(size_t) i] = std::pow (10.0, D[(size_t) i] / 10.0);
        }

        // Slope from the (first) loudest frame to the end of the region.
        const int top = (int) (std::max_element (D.begin(), D.end()) - D.begin());
        const int points = n - top;
        if (points >= 2)
        {
            double st = 0, sd = 0, stt = 0, std_ = 0;
            for (int i = top; i < n; ++i)
            {
                const double time = i * (double) kHop / sampleRate;
                st += time;
                sd += D[(size_t) i];
                stt += time * time;
                std_ += time * D[(size_t) i];
            }
            const double denominator = points * stt - st * st;
            if (denominator > 0.0)
                env[EnvSlope] = juce::jlimit (-1000.0, 1000.0, (points * std_ - st * sd) / denominator);
        }

        // u is the number of frames in the first 50 ms, at least 1; at 48000 Hz, 0.05 × 48000 /
        // 1024 = 2.34 gives 2.
        const int u = std::max (1, (int) std::floor (0.05 * sampleRate / kHop));
        double early = 0.0, late = 0.0;
        for (int i = 0; i < std::min (n, u); ++i)
            early += W[(size_t) i];
        early /= std::min (n, u);
        if (n > u)
        {
            for (int i = u; i < n; ++i)
                late += W[(size_t) i];
            late /= (n - u);
        }
        // Sustain is the late mean power over the early mean power in dB, clamped to ±120. A
        // region no longer than u leaves late at 0, so the result comes out strongly negative.
        env[EnvSustain] = juce::jlimit (-120.0, 120.0, 10.0 * std::log10 (std::max (late, 1.0e-12) / std::max (early, 1.0e-12)));

        double meanW = 0.0, weighted = 0.0;
        for (int i = 0; i < n; ++i)
        {
            meanW += W[(size_t) i];
            weighted += i * W[(size_t) i];
        }
        // Crest compares the peak sample in dB with the mean frame power in dB; the centroid is
        // the power-weighted mean frame index scaled to 0..1 by n - 1.
        env[EnvCrest] = 20.0 * std::log10 (globalPeak) - 10.0 * std::log10 (std::max (meanW / n, 1.0e-12));
        env[EnvCentroid] = meanW > 0.0 ? (weighted / meanW) / std::max (1, n - 1) : 0.0;

        std::vector<double> sorted = D;
        std::sort (sorted.begin(), sorted.end());
        // Linear interpolation between sorted levels: with n = 11, q = 0.95 gives position 9.5,
        // halfway between sorted[9] and sorted[10]; with n = 1 both indices are 0.
        auto percentile = [&] (double q) {
            const double position = q * (n - 1);
            const int lower = (int) std::floor (position);
            const int upper = std::min (lower + 1, n - 1);
            return sorted[(size_t) lower] + (sorted[(size_t) upper] - sorted[(size_t) lower]) * (position - lower);
        };
        env[EnvRange] = percentile (0.95) - percentile (0.10);

        // Roughness is the RMS of how each frame-to-frame step differs from the average step of
        // the straight line from the first level to the last.
        if (n >= 2)
        {
            const double meanStep = (D[(size_t) n - 1] - D[0]) / (n - 1);
            double sq = 0.0;
            for (int i = 1; i < n; ++i)
            {
                const double step = D[(size_t) i] - D[(size_t) i - 1] - meanStep;
                sq += step * step;
            }
            env[EnvRoughness] = std::sqrt (sq / (n - 1));
        }
    }

    float finiteOrZero (double v)
    {
        return std::isfinite (v) ? (float) v : 0.0f;
    }

    // f0 and centroid were averaged after Log1p, so exp(mean) - 1 returns Hz. Brightness is the
    // centroid over Nyquist, clamped to 0..1. Noisiness is the geometric mean of irregularity and
    // entropy. Crest turns the mean dB crest back into a ratio and maps ratios 1..12 onto 0..1: 20
    // dB gives a ratio of 10 and (10 - 1) / 11 ≈ 0.82.
    void fillSummary (TimbreFeatures& f, double sampleRate, int numSamples)
    {
        f.peak = finiteOrZero (f.means[AmpPeak]);
        f.rms = finiteOrZero (f.means[AmpRms]);
        f.f0Hz = finiteOrZero (std::exp (f.means[SpectralF0]) - 1.0);
        f.centroidHz = finiteOrZero (std::exp (f.means[SpectralCentroid]) - 1.0);
        f.brightness = sampleRate > 0.0 ? juce::jlimit (0.0f, 1.0f, finiteOrZero (f.centroidHz / (0.5 * sampleRate))) : 0.0f;
        f.entropy = finiteOrZero (f.means[SpectralEntropy]);
        f.flatness = finiteOrZero (std::min (1.0, f.means[SpectralFlatness] * f.means[SpectralFlatness]));
        f.irregularity = juce::jlimit (0.0f, 1.0f, finiteOrZero (f.means[SpectralIrregularity]));
        f.noisiness = finiteOrZero (std::sqrt ((double) f.irregularity * juce::jlimit (0.0, 1.0, (double) f.entropy)));
        f.crest = juce::jlimit (0.0f, 1.0f, finiteOrZero ((std::pow (10.0, f.means[AmpCrestFactor] / 20.0) - 1.0) / 11.0));
        f.envelopeCrest = finiteOrZero (f.envelope[EnvCrest]);
        f.durationSeconds = numSamples > 0 && sampleRate > 0.0 ? finiteOrZero (numSamples / sampleRate) : 0.0f;
    }
} // namespace

// Out-of-range indices give nullptr, or shape 0 for descriptorShape.
const char* descriptorName (int d) { return d >= 0 && d < kNumDescriptors ? kDescriptorNames[d] : nullptr; }
const char* envelopeName (int d) { return d >= 0 && d < kNumEnvelopeDescriptors ? kEnvelopeNames[d] : nullptr; }
int descriptorShape (int d) { return d >= 0 && d < kNumDescriptors ? kShapes[d] : 0; }

// Feature 2i is descriptor i's mean and 2i + 1 its deviation, followed by the envelope values. The
// table is built once and is static, so the returned pointers stay valid.
const char* featureName (int index)
{
    static const auto names = [] {
        std::array<std::string, kNumFeatures> n;
        for (int i = 0; i < kNumDescriptors; ++i)
        {
            n[(size_t) (2 * i)] = std::string (kDescriptorNames[i]) + "_mean";
            n[(size_t) (2 * i + 1)] = std::string (kDescriptorNames[i]) + "_std";
        }
        for (int i = 0; i < kNumEnvelopeDescriptors; ++i)
            n[(size_t) (2 * kNumDescriptors + i)] = kEnvelopeNames[i];
        return n;
    }();
    return index >= 0 && index < kNumFeatures ? names[(size_t) index].c_str() : nullptr;
}

// Negative inputs are clamped to 0 before the non-linear shapes. Log1pShifted adds 2 because
// excess kurtosis is never below -2, so kurtosis 0 maps to log 3. Decibel adds 1e-8, so 0 maps to
// -80 dB.
double applyShape (int shape, double v)
{
    switch (shape)
    {
        case Sqrt: return std::sqrt (std::max (0.0, v));
        case Log1p: return std::log (1.0 + std::max (0.0, v));
        case Log1pShifted: return std::log (1.0 + std::max (0.0, v + 2.0));
        case Decibel: return 10.0 * std::log10 (std::max (0.0, v) + 1.0e-8);
        default: return v;
    }
}

// Same layout as featureName, so index i here is the feature named featureName(i).
std::array<float, kNumFeatures> TimbreFeatures::featureVector() const
{
    std::array<float, kNumFeatures> v {};
    for (int i = 0; i < kNumDescriptors; ++i)
    {
        v[(size_t) (2 * i)] = (float) means[i];
        v[(size_t) (2 * i + 1)] = (float) stds[i];
    }
    for (int i = 0; i < kNumEnvelopeDescriptors; ++i)
        v[(size_t) (2 * kNumDescriptors + i)] = (float) envelope[i];
    return v;
}

// A rate that is not positive and finite returns the default-built features.
TimbreFeatures computeTimbreFeatures (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    TimbreFeatures f;
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return f;

    const int channels = buffer.getNumChannels();
    // With no channels, n is 0, so the division by channels below never runs.
    const int n = channels > 0 ? buffer.getNumSamples() : 0;
    std::vector<float> mono ((size_t) n, 0.0f);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* src = buffer.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] += src[i];
    }
    for (auto& v : mono)
    {
        v *= 1.0f / (float) channels;
        // One non-finite sample discards the whole analysis and returns default features rather
        // than a partly filled result.
        if (! std::isfinite (v))
            return {}; // NaN or infinity: no timbre at all
    }

    // At least one frame, with the tail zero-padded to a full frame: 10000 samples give 1 +
    // ceil(5904 / 1024) = 7 frames over 6 × 1024 + 4096 = 10240 padded samples.
    const int frames = 1 + (int) std::ceil (std::max (0, n - kFrame) / (double) kHop);
    std::vector<float> padded ((size_t) ((frames - 1) * kHop + kFrame), 0.0f);
    double globalPeak = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const float v = std::abs (mono[(size_t) i]) < 1.0e-30f ? 0.0f : mono[(size_t) i];
        padded[(size_t) i] = v;
        globalPeak = std::max (globalPeak, (double) std::abs (v));
    }

    // Energy weights.
    std::vector<double> energy ((size_t) frames, 0.0), weight ((size_t) frames, 0.0);
    double maxEnergy = 0.0;
    // Energy is the mean square of each frame.
    for (int t = 0; t < frames; ++t)
    {
        const float* x = padded.data() + (size_t) t * kHop;
        double e = 0.0;
        for (int i = 0; i < kFrame; ++i)
            e += (double) x[i] * x[i];
        energy[(size_t) t] = e / kFrame;
        maxEnergy = std::max (maxEnergy, energy[(size_t) t]);
    }
    double totalEnergy = 0.0;
    for (auto& e : energy)
    {
        // Frames more than 60 dB below the loudest are zeroed; the negated test also zeroes
        // everything when the maximum is 0. A zeroed frame gets weight 0, so its time and spectral
        // descriptors are skipped and it leaves the averages.
        if (! (e > 1.0e-6 * maxEnergy))
            e = 0.0;
        totalEnergy += e;
    }
    for (int t = 0; t < frames; ++t)
        weight[(size_t) t] = energy[(size_t) t] / (totalEnergy + 1.0e-12);
    // Valid only when at least one frame keeps energy; the weights then sum to almost 1.
    f.valid = totalEnergy > 0.0;

    // Per-frame descriptors.
    Extractor extractor (sampleRate);
    std::vector<std::array<double, kNumDescriptors>> rows ((size_t) frames);
    std::vector<float> spectrum ((size_t) kBins), previous ((size_t) kBins, 0.0f);
    for (int t = 0; t < frames; ++t)
    {
        auto& d = rows[(size_t) t];
        d.fill (0.0);
        const float* x = padded.data() + (size_t) t * kHop;
        extractor.spectrum (x, spectrum);
        double s1 = 0.0, s2 = 0.0;
        for (float v : spectrum)
        {
            s1 += v;
            s2 += (double) v * v;
        }
        if (weight[(size_t) t] > 0.0)
        {
            timeDescriptors (x, d.data());
            // t == 0 rather than the previous frame's weight decides the flux skip, so a loud
            // frame after a dropped one still measures flux against that frame's spectrum.
            extractor.spectralDescriptors (spectrum, previous, t == 0, s1, s2, d.data());
        }
        // Band descriptors run on every frame, but rows of frames with weight 0 never reach the
        // averages.
        extractor.bandDescriptors (spectrum, s2, d.data());
        // previous now holds this frame's spectrum; the old buffer is overwritten by the next call
        // to spectrum.
        std::swap (spectrum, previous);
    }

    // Clipping is measured against the highest peak among kept frames: the share of each frame's
    // samples within 1% and 5% of it.
    double clipPeak = 0.0;
    for (int t = 0; t < frames; ++t)
        if (weight[(size_t) t] > 0.0)
            clipPeak = std::max (clipPeak, rows[(size_t) t][AmpPeak]);
    if (clipPeak > 1.0e-12)
        for (int t = 0; t < frames; ++t)
        {
            if (! (weight[(size_t) t] > 0.0))
                continue;
            const float* x = padded.data() + (size_t) t * kHop;
            int over99 = 0, over95 = 0;
            for (int i = 0; i < kFrame; ++i)
            {
                const double a = std::abs (x[i]);
                over99 += a >= 0.99 * clipPeak ? 1 : 0;
                over95 += a >= 0.95 * clipPeak ? 1 : 0;
            }
            rows[(size_t) t][AmpClip99] = (double) over99 / kFrame;
            rows[(size_t) t][AmpClip95] = (double) over95 / kFrame;
        }

    // Energy-weighted aggregation of the shaped values.
    if (f.valid)
    {
        // Means accumulate with +=, so they must start at zero. Because the weights sum to about
        // 1, the results are weighted averages of shaped values, and the second pass gives the
        // weighted standard deviation around them.
        for (int t = 0; t < frames; ++t)
            if (weight[(size_t) t] > 0.0)
                for (int j = 0; j < kNumDescriptors; ++j)
                    f.means[j] += weight[(size_t) t] * applyShape (kShapes[j], rows[(size_t) t][(size_t) j]);
        for (int t = 0; t < frames; ++t)
            if (weight[(size_t) t] > 0.0)
                for (int j = 0; j < kNumDescriptors; ++j)
                {
                    const double dv = applyShape (kShapes[j], rows[(size_t) t][(size_t) j]) - f.means[j];
                    f.stds[j] += weight[(size_t) t] * dv * dv;
                }
        for (auto& s : f.stds)
            s = std::sqrt (std::max (0.0, s));
    }
    else
    {
        // With no energy at all, each mean takes its shape's neutral value and every deviation
        // keeps its starting value.
        for (int j = 0; j < kNumDescriptors; ++j)
            f.means[j] = neutralValue (kShapes[j]);
    }

    // Uses the energy vector after quiet frames were zeroed, so those frames read -120 dB inside
    // envelopeDescriptors.
    if (globalPeak > 1.0e-12)
        envelopeDescriptors (energy, globalPeak, sampleRate, f.envelope);

    if (f.valid)
    {
        // predict returns compression, distortion and bitcrush in that order.
        const auto p = timbre_model::predict (f.featureVector());
        f.compressionProbability = p[0];
        f.distortionProbability = p[1];
        f.bitcrushProbability = p[2];
    }
    // Also runs for invalid input, where the neutral means give an f0 and centroid of exp(0) - 1 =
    // 0.
    fillSummary (f, sampleRate, n);
    return f;
}

namespace timbre_model
{
const char* modelName (int model)
{
    static const char* const names[] = { "compression", "distortion", "bitcrush" };
    return model >= 0 && model < kNumModels ? names[model] : nullptr;
}

// The exponent is always -|z|, so exp never overflows: z = -1000 gives about 0 rather than
// computing exp(1000).
double sigmoid (double z)
{
    const double e = std::exp (-std::abs (z));
    return z >= 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
}

// A linear score over the feature vector, with c[0] as the intercept and c[j + 1] as the weight of
// feature j; an out-of-range model scores 0.
double score (int model, const std::array<float, kNumFeatures>& features)
{
    if (model < 0 || model >= kNumModels)
        return 0.0;
    const auto& c = kModels[(size_t) model];
    double z = c[0];
    for (int j = 0; j < kNumFeatures; ++j)
        z += c[(size_t) j + 1] * (double) features[(size_t) j];
    return z;
}

double probability (int model, const std::array<float, kNumFeatures>& features)
{
    // 0.5 is sigmoid(0), the same value an out-of-range score of 0 would give.
    if (model < 0 || model >= kNumModels)
        return 0.5;
    return sigmoid (score (model, features));
}

std::array<float, kNumModels> predict (const std::array<float, kNumFeatures>& features)
{
    return { (float) probability (Compression, features), (float) probability (Distortion, features),
             (float) probability (Bitcrush, features) };
}

double fixedIntercept (int model)
{
    static const double intercepts[] = { 3.7356682829712913, -23.57225828080468, -17.051968868654676 };
    // An out-of-range model gets 0.
    return model >= 0 && model < kNumModels ? intercepts[model] : 0.0;
}

std::vector<std::pair<int, double>> fixedWeights (int model)
{
    // Finds a feature by the name featureName builds; a name that is not there gives -1.
    auto index = [] (const char* name) {
        for (int i = 0; i < kNumFeatures; ++i)
            if (std::string (featureName (i)) == name)
                return i;
        return -1;
    };
    // Returns (feature index, weight) pairs per model, with an empty list for unknown models.
    switch (model)
    {
        case Compression:
            return { { index ("amp_rms_std"), -12.2367 }, { index ("amp_variance_std"), -11.4013 }, { index ("env_centroid"), 11.2864 },
                     { index ("spectral_crestfactor_std"), -10.8796 }, { index ("amp_zerocrossing_mean"), 10.4147 } };
        case Distortion:
            return { { index ("spectral_flatness_mean"), 10.6679 }, { index ("spectral_crestfactor_mean"), -9.2257 },
                     { index ("spectral_entropy_std"), 8.23 } };
        case Bitcrush:
            return { { index ("spectral_flatness_mean"), -16.9284 }, { index ("amp_zerocrossing_std"), -11.3055 },
                     { index ("amp_peak_std"), 6.9874 } };
        default: return {};
    }
}
} // namespace timbre_model
} // namespace gui::center_stage_3d
