/*
 * Paints one level bar in a component that lets mouse clicks through, and exposes the level to
 * assistive tools as a read-only progress bar. setValueDb stores a dB level; levelToY maps dB onto
 * the padded track between lo and hi. getBarBounds turns that into a centred rectangle, either
 * rising from lo or hanging from hi. paint fills it, optionally with a gradient towards a
 * leading-edge colour. MeterValue reads the same stored value for the accessibility handler.
 */
#include "gui/widgets/meter.h"

#include <cmath>

namespace gui
{
namespace
{
class MeterValue : public juce::AccessibilityValueInterface
{
public:
    explicit MeterValue (Meter& m) : meter (m) {}
    bool isReadOnly() const override { return true; }
    // Silence (minus infinity) or NaN is reported as -1000.
    double getCurrentValue() const override { return std::isfinite (meter.getValueDb()) ? (double) meter.getValueDb() : -1000.0; }
    void setValue (double) override {}
    juce::String getCurrentValueAsString() const override
    {
        const float v = meter.getValueDb();
        return std::isfinite (v) ? juce::String (v, 1) + " dB" : juce::String ("silent");
    }
    void setValueAsString (const juce::String&) override {}
    // An empty range: no bounds are reported.
    AccessibleValueRange getRange() const override { return {}; }

private:
    Meter& meter;
};
} // namespace

Meter::Meter (Direction d, juce::Colour c, const juce::String& accessibleTitle) : direction (d), colour (c)
{
    setTitle (accessibleTitle);
    // Clicks go through to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
}

void Meter::setRangeDb (float minDb, float maxDb)
{
    lo = minDb;
    hi = maxDb;
    repaint();
}

void Meter::setTrackPadding (float top, float bottom)
{
    padTop = top;
    padBottom = bottom;
    repaint();
}

void Meter::setBarWidth (float width)
{
    barWidth = width;
    repaint();
}

void Meter::setLeadingEdgeColour (juce::Colour c)
{
    leadingEdge = c;
    hasLeadingEdge = true;
    repaint();
}

void Meter::setValueDb (float valueDb)
{
    const float old = value;
    value = valueDb;
    // Meters update at the display rate; skip repaints that would change nothing visible.
    if (std::isfinite (old) && std::isfinite (valueDb) && std::abs (old - valueDb) < 0.001f)
        return;
    repaint();
}

float Meter::levelToY (float db) const
{
    const float top = padTop, bottom = (float) getHeight() - padBottom;
    if (! (hi > lo))
        return bottom;
    // A linear map with clamping: lo at the bottom, hi at the top. Example: height 128, padTop 28,
    // range -60..0, level -30 gives 128 − 100 × 0.5 = 78. An empty or inverted range pins every
    // level to the bottom.
    return bottom + (top - bottom) * (juce::jlimit (lo, hi, db) - lo) / (hi - lo);
}

juce::Rectangle<float> Meter::getBarBounds() const
{
    if (! std::isfinite (value))
        return {};
    float y0 = 0.0f, y1 = 0.0f;
    if (direction == Direction::FromBottom)
    {
        // At or below lo, nothing shows.
        if (! (value > lo))
            return {};
        y0 = levelToY (value);
        y1 = levelToY (lo);
    }
    else
    {
        // A FromTop value is a negative amount below hi: -6 with range -60..0 spans from hi down
        // to -6. Zero or positive values draw nothing.
        if (! (value < 0.0f))
            return {};
        y0 = levelToY (hi);
        y1 = levelToY (hi + value);
    }
    // Bars less than half a pixel tall are skipped.
    if (y1 - y0 < 0.5f)
        return {};
    return { ((float) getWidth() - barWidth) * 0.5f, y0, barWidth, y1 - y0 };
}

void Meter::paint (juce::Graphics& g)
{
    const auto bar = getBarBounds();
    if (bar.isEmpty())
        return;
    if (hasLeadingEdge)
    {
        // Fixed end in the plain colour, moving end in the leading-edge colour.
        const bool fromBottom = direction == Direction::FromBottom;
        const juce::Point<float> fixedEnd (bar.getCentreX(), fromBottom ? bar.getBottom() : bar.getY());
        const juce::Point<float> movingEnd (bar.getCentreX(), fromBottom ? bar.getY() : bar.getBottom());
        juce::ColourGradient gradient (colour, fixedEnd, leadingEdge, movingEnd, false);
        // The plain colour holds for the first 78% of the length, then blends into the leading
        // edge over the rest.
        gradient.addColour (0.78, colour);
        g.setGradientFill (gradient);
    }
    else
    {
        g.setColour (colour);
    }
    g.fillRect (bar);
}

std::unique_ptr<juce::AccessibilityHandler> Meter::createAccessibilityHandler()
{
    // The handler has no actions and only the read-only value interface.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::progressBar,
                                                         juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<MeterValue> (*this) });
}
} // namespace gui
