#include "dsp/envelope.h"

#include <algorithm>
#include <cmath>

namespace EnvelopeShaper
{
namespace
{
    using ShapeTable = std::array<float, kShapeTableSize + 1>;

    void fillShapeTable (ShapeTable& table, float exponent)
    {
        for (int j = 0; j < kShapeTableSize; ++j)
            table[(size_t) j] = std::pow ((float) j / (float) kShapeTableSize, exponent);
        table[kShapeTableSize] = 1.0f;
    }

    // u is within 0..1 here, so truncation is the floor.
    inline float lookUp (const ShapeTable& table, float u)
    {
        const float scaled = u * (float) kShapeTableSize;
        const int index = juce::jmin ((int) scaled, kShapeTableSize - 1);
        const float frac = scaled - (float) index;
        return table[(size_t) index] + (table[(size_t) index + 1] - table[(size_t) index]) * frac;
    }

    const std::array<float, kLevelTableSize>& levelTable()
    {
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

        const float d = numSamples > 1 ? (float) (numSamples - 1) : 1.0f;
        const float attackSpan = juce::jmax (p[1].x - p[0].x, 0.0001f);
        const float decaySpan = juce::jmax (p[2].x - p[1].x, 0.0001f);

        // The points in locals: the curve written through a float pointer could alias them.
        const float x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y, x2 = p[2].x, y2 = p[2].y;
        for (int i = 0; i < numSamples; ++i)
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
    const float s = juce::jlimit (-2.0f, 2.0f, std::isfinite (slope) ? slope : 0.0f);
    return a <= b ? std::exp2 (-s) : std::exp2 (s);
}

namespace
{
    // levelToGain with the table at hand (the curve build looks it up once, not per sample).
    inline float gainFromTable (const std::array<float, kLevelTableSize>& table, float levelDb)
    {
        if (! (levelDb > -60.0f))
            return 0.0f;
        const float p = (levelDb + 60.0f) * 17.05f;
        if (p <= 0.0f)
            return table.front();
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
    const int n = juce::jmin ((int) curve.size(), buffer.getNumSamples());
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), curve.data(), n);
}
} // namespace EnvelopeShaper
