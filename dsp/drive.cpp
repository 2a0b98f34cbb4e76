#include "dsp/drive.h"

#include <cmath>

namespace Drive
{
float shape (int type, float x)
{
    switch (type)
    {
        case 1: return std::clamp (x, -0.7f, 0.7f);
        case 2: return x >= 0.0f ? std::tanh (2.2f * x) / 2.2f : std::tanh (4.5f * x) / 4.5f;
        case 3: return (std::tanh (1.4f * (x + 0.22f)) - 0.29861653f) / 1.4f;
        case 4:
            if (x > 1.0f)
                return 2.0f / 3.0f;
            if (x < -1.0f)
                return -2.0f / 3.0f;
            return x - x * x * x / 3.0f;
        case 5: return 0.6f * std::sin (x * (5.0f / 3.0f) * juce::MathConstants<float>::halfPi);
        case 6:
        {
            const float z = x / (1.0f + 0.6f * std::abs (x));
            return z + 0.05f * z * z;
        }
        default: return std::tanh (x);
    }
}

Coefficients Coefficients::make (float hpKhz, float lpKhz, double sampleRate)
{
    const double twoPi = juce::MathConstants<double>::twoPi;
    return { DspMath::coef (0.005, sampleRate), DspMath::coef (0.045, sampleRate), DspMath::coef (0.002, sampleRate),
             (float) std::exp (-twoPi * 1000.0 * (double) clampHpFreq (hpKhz) / sampleRate),
             (float) std::exp (-twoPi * 1000.0 * (double) clampLpFreq (lpKhz) / sampleRate) };
}

float processSample (ChannelState& s, const Coefficients& c, int type, float amount, float mix, float x)
{
    const float ax = std::abs (x);
    s.e1 += (ax > s.e1 ? c.attack : c.release) * (ax - s.e1);
    s.e2 += c.smooth * (s.e1 - s.e2);
    s.e3 += c.smooth * (s.e2 - s.e3);

    float v = 1.0f;
    if (type == 2 || type == 3) // quiet passages of diode and tube get pushed harder
        v = s.e3 < 0.0f ? 4.0f : 1.0f + 3.0f * (1.0f - std::min (s.e3, 1.0f));

    const float shaped = shape (type, (8.0f * amount + 1.0f) * x * v);
    s.dcBlocked = 0.995f * s.dcBlocked + (shaped - s.previousShaped);
    s.previousShaped = shaped;

    s.lowState += (1.0f - c.highPole) * (s.dcBlocked - s.lowState);
    const float high = s.dcBlocked - s.lowState;
    s.wet += (1.0f - c.lowPole) * (high - s.wet);

    const float dry = x * (1.0f - mix);
    const float r = 0.7f * s.wet * s.level.gainFor (mix * s.wet + dry);
    return dry + mix * r * (r * r + 27.0f) / (9.0f * r * r + 27.0f);
}

void apply (juce::AudioBuffer<float>& buffer, int type, float amount, float mix, float hpKhz, float lpKhz,
            double sampleRate)
{
    const float w = clampMix (mix);
    if (! (w > 0.0001f) || ! (sampleRate > 0.0))
        return;
    const int t = sanitizeType (type);
    const float a = clampDrive (amount);
    const auto c = Coefficients::make (hpKhz, lpKhz, sampleRate);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        ChannelState s;
        float* d = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            d[i] = processSample (s, c, t, a, w, d[i]);
    }
}
} // namespace Drive

//==============================================================================
void DriveStream::reset()
{
    channels = {};
    smoothedMix = 0.0f;
    started = false;
}

void DriveStream::process (juce::AudioBuffer<float>& buffer, int type, float amount, float mix, float hpKhz,
                           float lpKhz, double sampleRate)
{
    const int n = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    if (n < 1 || numChannels < 1 || ! (sampleRate > 0.0))
        return;

    const float mixTarget = Drive::clampMix (mix);
    if (mixTarget <= 0.0001f && smoothedMix <= 0.0001f)
    {
        if (started)
            reset(); // fully dry: costs nothing until the mix comes back
        return;
    }

    const float hpTarget = Drive::clampHpFreq (hpKhz), lpTarget = Drive::clampLpFreq (lpKhz);
    const float amountTarget = Drive::clampDrive (amount);
    if (! started)
    {
        smoothedHp = hpTarget;
        smoothedLp = lpTarget;
        smoothedAmount = amountTarget;
        started = true;
    }
    else
    {
        const float kBlock = 1.0f - (float) std::exp (-(double) n / (0.03 * sampleRate));
        smoothedHp += (hpTarget - smoothedHp) * kBlock;
        smoothedLp += (lpTarget - smoothedLp) * kBlock;
    }

    const auto c = Drive::Coefficients::make (smoothedHp, smoothedLp, sampleRate);
    const int t = Drive::sanitizeType (type);
    const float k = DspMath::coef (0.03, sampleRate);
    float* data[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };
    for (int i = 0; i < n; ++i)
    {
        smoothedAmount += (amountTarget - smoothedAmount) * k;
        smoothedMix += (mixTarget - smoothedMix) * k;
        for (int ch = 0; ch < numChannels; ++ch)
            data[ch][i] = Drive::processSample (channels[(size_t) ch], c, t, smoothedAmount, smoothedMix, data[ch][i]);
    }

    for (auto& s : channels)
        if (! s.isFinite())
            s = {};
    if (! std::isfinite (smoothedAmount) || ! std::isfinite (smoothedMix))
        reset();
}
