/*
 * Renders a three-point envelope (start, peak, end) to one value per sample, either as linear gain
 * for amplitude or as raw semitones for pitch, and multiplies a buffer by a gain curve. walkCurve
 * is the shared core. It builds two shape tables from the segment exponents, maps each sample
 * index to a 0..1 position and interpolates the attack or decay segment there. It hands each value
 * to a callback, which the gain builder passes through the -60..0 dB level table and the semitone
 * builder stores as it is. Both builders reuse the caller's vector, so repeated calls of the same
 * length allocate nothing.
 */
#include "dsp/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace EnvelopeShaper
{
namespace
{
    using ShapeTable = std::array<float, kShapeTableSize + 1>;

    // Each entry is (j / 256) raised to the exponent, so entry 0 is 0 and the curve rises to 1. An
    // exponent of 1 gives a straight line, 0.5 a curve that bows upward and 2 one that sags.
    void fillShapeTable (ShapeTable& table, float exponent)
    {
        for (int j = 0; j < kShapeTableSize; ++j)
            table[(size_t) j] = std::pow ((float) j / (float) kShapeTableSize, exponent);
        // The extra last entry is exactly 1, so interpolating from index 255 has a right neighbour
        // and u = 1 lands on the segment's end value.
        table[kShapeTableSize] = 1.0f;
    }

    // u is within 0..1 here, so truncation is the floor.
    inline float lookUp (const ShapeTable& table, float u)
    {
        const float scaled = u * (float) kShapeTableSize;
        // The clamp keeps u = 1 inside the table. For example, scaled 256 gives index 255 and frac
        // 1.0, which returns table[256] = 1. u = 0.5 gives index 128 and frac 0.
        const int index = juce::jmin ((int) scaled, kShapeTableSize - 1);
        const float frac = scaled - (float) index;
        return table[(size_t) index] + (table[(size_t) index + 1] - table[(size_t) index]) * frac;
    }

    const std::array<float, kLevelTableSize>& levelTable()
    {
        // Built once on first use and shared by every later call. Index 0 holds 10^(-60/20) =
        // 0.001, and with 1024 entries the last index lands at about 0 dB, a gain of 1.
        static const auto table = [] {
            std::array<float, kLevelTableSize> t {};
            for (int i = 0; i < kLevelTableSize; ++i)
                t[(size_t) i] = std::pow (10.0f, ((float) i * 0.058651026f - 60.0f) / 20.0f);
            return t;
        }();
        return table;
    }

    // The shared curve walk: value in the envelope's own unit for each sample.
    template <typename Emit>
    void walkCurve (int numSamples, const Points& p, float attackSlope, float decaySlope, Emit&& emit)
    {
        ShapeTable attack {}, decay {};
        fillShapeTable (attack, segmentExponent (p[0].y, p[1].y, attackSlope));
        fillShapeTable (decay, segmentExponent (p[1].y, p[2].y, decaySlope));

        // The first sample sits at position 0 and the last at exactly 1, so the end point's value
        // is reached. A single-sample curve divides by 1 and evaluates only position 0.
        const float d = numSamples > 1 ? (float) (numSamples - 1) : 1.0f;
        // Coinciding points would make a span of zero. The floor keeps the divisions below finite,
        // and the segment tests on x then decide which value is used.
        const float attackSpan = juce::jmax (p[1].x - p[0].x, 0.0001f);
        const float decaySpan = juce::jmax (p[2].x - p[1].x, 0.0001f);

        // The points in locals: the curve written through a float pointer could alias them.
        const float x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y, x2 = p[2].x, y2 = p[2].y;
        int i = 0;
#if defined(__SSE2__)
        // Four samples at a time with the arithmetic below, lane by lane (the table look-ups
        // stay scalar); both segments are computed and the right one kept.
        {
            const __m128 dv = _mm_set1_ps (d), zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);
            const __m128 size = _mm_set1_ps ((float) kShapeTableSize);
            const __m128i last = _mm_set1_epi32 (kShapeTableSize - 1);
            const __m128 vx0 = _mm_set1_ps (x0), vx1 = _mm_set1_ps (x1), vx2 = _mm_set1_ps (x2);
            const __m128 spanA = _mm_set1_ps (attackSpan), spanD = _mm_set1_ps (decaySpan);
            auto clampUnit = [&] (__m128 v) { return _mm_max_ps (zero, _mm_min_ps (one, v)); }; // as jlimit (0, 1, v)
            alignas (16) std::int32_t indexA[4], indexD[4];
            alignas (16) float fracA[4], fracD[4], x[4];
            // Only whole groups of four are handled here. The scalar loop below picks up the
            // remaining zero to three samples and continues from the same i, so emit always sees
            // indices in ascending order.
            for (; i + 4 <= numSamples; i += 4)
            {
                const __m128 xs = _mm_div_ps (_mm_cvtepi32_ps (_mm_setr_epi32 (i, i + 1, i + 2, i + 3)), dv);
                const __m128 scaledA = _mm_mul_ps (clampUnit (_mm_div_ps (_mm_sub_ps (xs, vx0), spanA)), size);
                const __m128 scaledD = _mm_mul_ps (clampUnit (_mm_div_ps (_mm_sub_ps (xs, vx1), spanD)), size);
                // min (truncation, last): the scaled positions are within 0 .. 256
                __m128i ia = _mm_cvttps_epi32 (scaledA), id = _mm_cvttps_epi32 (scaledD);
                // A per-lane min(index, 255): the compare mask keeps the index where it is below
                // 255 and takes 255 elsewhere. A lane at scaled 256 becomes index 255 with frac
                // 1.0, as in lookUp.
                ia = _mm_or_si128 (_mm_and_si128 (_mm_cmplt_epi32 (ia, last), ia), _mm_andnot_si128 (_mm_cmplt_epi32 (ia, last), last));
                id = _mm_or_si128 (_mm_and_si128 (_mm_cmplt_epi32 (id, last), id), _mm_andnot_si128 (_mm_cmplt_epi32 (id, last), last));
                _mm_store_si128 ((__m128i*) indexA, ia);
                _mm_store_si128 ((__m128i*) indexD, id);
                _mm_store_ps (fracA, _mm_sub_ps (scaledA, _mm_cvtepi32_ps (ia)));
                _mm_store_ps (fracD, _mm_sub_ps (scaledD, _mm_cvtepi32_ps (id)));
                _mm_store_ps (x, xs);
                for (int k = 0; k < 4; ++k)
                {
                    float value;
                    // Points at or before the start hold y0, and positions past the end point hold
                    // y2. Each segment scales the 0..1 shape by its own rise, so a falling segment
                    // (y1 < y0) descends along the same table.
                    if (x[k] <= x0)
                        value = y0;
                    else if (x[k] <= x1)
                    {
                        const auto a = (size_t) indexA[k];
                        value = y0 + (y1 - y0) * (attack[a] + (attack[a + 1] - attack[a]) * fracA[k]);
                    }
                    else if (x[k] <= x2)
                    {
                        const auto a = (size_t) indexD[k];
                        value = y1 + (y2 - y1) * (decay[a] + (decay[a + 1] - decay[a]) * fracD[k]);
                    }
                    else
                        value = y2;
                    emit (i + k, value);
                }
            }
            juce::ignoreUnused (vx2);
        }
#endif
        for (; i < numSamples; ++i)
        {
            const float x = (float) i / d;
            float value;
            if (x <= x0)
                value = y0;
            else if (x <= x1)
                value = y0 + (y1 - y0) * lookUp (attack, juce::jlimit (0.0f, 1.0f, (x - x0) / attackSpan));
            else if (x <= x2)
                value = y1 + (y2 - y1) * lookUp (decay, juce::jlimit (0.0f, 1.0f, (x - x1) / decaySpan));
            else
                value = y2;
            emit (i, value);
        }
    }
} // namespace

float segmentExponent (float a, float b, float slope)
{
    // A non-finite slope counts as 0, giving exponent 1 and a straight segment. For a rising
    // segment, slope 1 gives exp2(-1) = 0.5. For a falling one it gives 2. A slope of 5 is clamped
    // to 2, giving 0.25 when rising.
    const float s = juce::jlimit (-2.0f, 2.0f, std::isfinite (slope) ? slope : 0.0f);
    return a <= b ? std::exp2 (-s) : std::exp2 (s);
}

namespace
{
    // levelToGain with the table at hand (the curve build looks it up once, not per sample).
    inline float gainFromTable (const std::array<float, kLevelTableSize>& table, float levelDb)
    {
        // Written as a negated comparison so that NaN also returns silence.
        if (! (levelDb > -60.0f))
            return 0.0f;
        // For example, -30 dB gives p = 511.5, which interpolates halfway between entries 511 and
        // 512.
        const float p = (levelDb + 60.0f) * 17.05f;
        if (p <= 0.0f)
            return table.front();
        // Levels at or above the table's top hold its last gain instead of reading past the end.
        if (p >= (float) (kLevelTableSize - 1))
            return table.back();
        const int index = (int) p; // p > 0: truncation is the floor
        const float frac = p - (float) index;
        return table[(size_t) index] + (table[(size_t) index + 1] - table[(size_t) index]) * frac;
    }
} // namespace

float levelToGain (float levelDb)
{
    return gainFromTable (levelTable(), levelDb);
}

void buildGainCurve (std::vector<float>& curve, int numSamples, const Points& points,
                     float attackSlope, float decaySlope, float levelOffsetDb)
{
    if (numSamples < 1)
    {
        curve.clear();
        return;
    }
    curve.resize ((size_t) numSamples);
    // The offset is added to every dB value of the curve, so it can only lower the level, by up to
    // 60 dB. A non-finite offset counts as 0.
    const float offset = juce::jlimit (-60.0f, 0.0f, std::isfinite (levelOffsetDb) ? levelOffsetDb : 0.0f);
    const auto& table = levelTable();
    float* out = curve.data();
    walkCurve (numSamples, points, attackSlope, decaySlope,
               [out, offset, &table] (int i, float db) { out[i] = gainFromTable (table, db + offset); });
}

std::vector<float> buildGainCurve (int numSamples, const Points& points,
                                   float attackSlope, float decaySlope, float levelOffsetDb)
{
    std::vector<float> curve;
    buildGainCurve (curve, numSamples, points, attackSlope, decaySlope, levelOffsetDb);
    return curve;
}

bool buildSemitoneCurve (std::vector<float>& curve, int numSamples, const Points& points,
                         float attackSlope, float decaySlope)
{
    if (numSamples < 1)
    {
        curve.clear();
        return true;
    }
    curve.resize ((size_t) numSamples);
    float* out = curve.data();
    walkCurve (numSamples, points, attackSlope, decaySlope, [out] (int i, float semis) { out[i] = semis; });
    // An empty curve counts as flat. Otherwise the curve is flat only when every sample is within
    // 0.001 semitones of zero.
    return std::all_of (out, out + numSamples, [] (float semis) { return std::abs (semis) < 0.001f; });
}

std::vector<float> buildSemitoneCurve (int numSamples, const Points& points, float attackSlope, float decaySlope)
{
    std::vector<float> curve;
    buildSemitoneCurve (curve, numSamples, points, attackSlope, decaySlope);
    return curve;
}

void apply (juce::AudioBuffer<float>& buffer, const std::vector<float>& curve)
{
    // Only the overlap is scaled. Buffer samples past the curve's end keep their level, and a
    // longer curve's extra values are ignored.
    const int n = juce::jmin ((int) curve.size(), buffer.getNumSamples());
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), curve.data(), n);
}
} // namespace EnvelopeShaper
