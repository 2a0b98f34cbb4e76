#include "dsp/drive.h"

#include <cmath>

namespace Drive
{
Coefficients Coefficients::make (float hpKhz, float lpKhz, double sampleRate)
{
    const double twoPi = juce::MathConstants<double>::twoPi;
    return { DspMath::coef (0.005, sampleRate), DspMath::coef (0.045, sampleRate), DspMath::coef (0.002, sampleRate),
             (float) std::exp (-twoPi * 1000.0 * (double) clampHpFreq (hpKhz) / sampleRate),
             (float) std::exp (-twoPi * 1000.0 * (double) clampLpFreq (lpKhz) / sampleRate) };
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
