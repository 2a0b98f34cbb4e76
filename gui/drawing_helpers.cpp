/*
 * Builds fonts from one embedded typeface shared across the process, measures and wraps text in
 * those fonts, and paints recurring interface pieces: bordered surfaces, bracketed readouts, a
 * placeholder analyzer graph and centred icons. Every font maker goes through makeFontWithHeight,
 * which falls back to a default font of the same height when the embedded typeface is unavailable.
 * Layout and wrapping measure text with the font's string width. Exact placement lays the text out
 * as glyphs and reads either their advance extent or their outline bounds. The rest are stateless
 * helpers for clamping, colour contrast and easing.
 */
#include "gui/drawing_helpers.h"

#include "BinaryData.h"

#include <cmath>

namespace gui::drawing
{
namespace
{
juce::Typeface::Ptr getMediumTypeface()
{
    // Thread-safe lazy creation; the typeface is shared for the life of the process.
    static const juce::Typeface::Ptr typeface =
        juce::Typeface::createSystemTypefaceFor (BinaryData::InterMedium_otf, (size_t) BinaryData::InterMedium_otfSize);
    return typeface;
}

// Lays the text out at the origin and keeps the furthest glyph right edge, so the result is the
// advance extent of the whole run; empty text gives 0.
float glyphRunWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // Trailing and leading spaces have no ink but take room: use the advance extent.
    float right = 0.0f;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        right = juce::jmax (right, glyphs.getGlyph (i).getRight());
    return right;
}
} // namespace

juce::Typeface::Ptr getInterfaceTypeface()
{
    return getMediumTypeface();
}

juce::Font makeFontWithHeight (float height)
{
    // When the typeface pointer is null, a plain font of the requested height is returned instead.
    if (auto typeface = getMediumTypeface())
        return juce::Font (typeface).withHeight (height);
    return juce::Font (height);
}

juce::Font makeFont (UI::Typography::Size size, float scale)
{
    // No text is smaller than 10 px at the designed sizes (scale 1 and up), captions included; a
    // window made smaller than the smallest designed size shrinks it with everything else.
    constexpr float kMinimumLegibleHeight = 10.0f;
    // The scale is first raised to the minimum scale. For a base height of 8: at s = 1.5, max(12,
    // 10) = 12; at s = 1, max(8, 10) = 10; at s = 0.8, max(6.4, 8) = 8.
    const float s = juce::jmax (scale, UI::Scaling::kMinimumScale);
    return makeFontWithHeight (juce::jmax (UI::Typography::baseHeight (size) * s, kMinimumLegibleHeight * juce::jmin (s, 1.0f)));
}

float contrastRatio (juce::Colour text, juce::Colour ground)
{
    // Relative luminance: each 0 to 255 channel is linearised, with a linear segment below 0.03928
    // and a 2.4 power curve above it, then weighted 0.2126, 0.7152 and 0.0722.
    auto luminance = [] (juce::Colour c) {
        auto channel = [] (juce::uint8 v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
    };
    // The ground is made opaque and the text composited over it, so a translucent text colour is
    // measured as it appears. White over black gives 1.05 / 0.05 = 21, and identical colours give
    // 1.
    const auto opaqueGround = ground.withAlpha (1.0f);
    const double a = luminance (opaqueGround.overlaidWith (text)), b = luminance (opaqueGround);
    return (float) ((juce::jmax (a, b) + 0.05) / (juce::jmin (a, b) + 0.05));
}

juce::Font makeFont (UI::Typography::Size size, const juce::Component& component)
{
    return makeFont (size, UI::Scaling::getScale (&component));
}

float measureTextWidth (const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat (text);
}

juce::StringArray wrapAtWords (const juce::Font& font, const juce::String& text, float width, int maxLines)
{
    juce::StringArray words;
    // Splits on single spaces after trimming; removeEmptyStrings drops the empties left by
    // repeated spaces. Empty text or maxLines of zero or less returns no lines.
    words.addTokens (text.trim(), " ", {});
    words.removeEmptyStrings();
    juce::StringArray lines;
    if (words.isEmpty() || maxLines <= 0)
        return lines;
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    int next = 0;
    while (next < words.size() && lines.size() < maxLines)
    {
        // Each line takes its first word unconditionally, so a word wider than the width still
        // gets a line of its own and the loop always advances. More words are appended while the
        // joined string fits. Only the final permitted line, when words remain, is ended with an
        // ellipsis.
        const bool last = lines.size() == maxLines - 1;
        juce::String line = words[next++];
        while (next < words.size() && font.getStringWidthFloat (line + " " + words[next]) <= width)
            line << " " << words[next++];
        if (last && next < words.size())
        {
            // The text goes on: end after a whole word with an ellipsis, dropping words until it fits.
            auto kept = juce::StringArray::fromTokens (line, " ", {});
            // Trailing words are dropped while the line plus ellipsis is too wide, but the first
            // word always stays even if it alone overflows. Trailing punctuation is stripped
            // before the ellipsis, so a kept word "end." becomes "end" followed by the ellipsis.
            while (kept.size() > 1 && font.getStringWidthFloat (kept.joinIntoString (" ") + ellipsis) > width)
                kept.remove (kept.size() - 1);
            line = kept.joinIntoString (" ").trimCharactersAtEnd (".,;:") + ellipsis;
        }
        lines.add (line);
    }
    return lines;
}

juce::Rectangle<float> glyphBounds (const juce::Font& font, const juce::String& text)
{
    // Outline bounds are relative to the baseline, so glyphs above it have a negative top; text
    // with no outlines, such as spaces, gives an empty rectangle.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    return outline.getBounds();
}

float uppercaseTopPadCompensation (const juce::Font& font)
{
    // A capital H's outline gives the cap top (negative) and bottom. The result is the descent
    // minus the cap bottom, minus the space from ascent to cap top, floored at 0. With ascent 8,
    // descent 3 and H spanning -7 to 0: 3 - 0 - (8 - 7) = 2.
    const auto box = glyphBounds (font, "H");
    if (box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
        return 0.0f;
    const float top = box.getY();
    const float height = box.getHeight();
    return juce::jmax (0.0f, font.getDescent() - (top + height) - (font.getAscent() + top));
}

int clampInt (float value, int low, int high)
{
    // Rounds to the nearest integer first, then limits to the range.
    return juce::jlimit (low, high, juce::roundToInt (value));
}

float clampFloat (float value, float low, float high)
{
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

int scaledAtLeastOne (float length, float scale)
{
    // A length of 0.4 at scale 1 rounds to 0 and is raised to 1.
    return juce::jmax (1, juce::roundToInt (length * scale));
}

void drawSurface (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius,
                  juce::Colour fill, juce::Colour border, float borderThickness)
{
    g.setColour (fill);
    g.fillRoundedRectangle (area, cornerRadius);
    // The border is stroked only when it has thickness and a visible colour; the fill is always
    // painted.
    if (borderThickness > 0.0f && ! border.isTransparent())
    {
        g.setColour (border);
        g.drawRoundedRectangle (area, cornerRadius, borderThickness);
    }
}

void drawDockBackground (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (UI::kDockSurface.withAlpha (0.0f));
    g.fillRoundedRectangle (area, 22.0f);
}

void drawSelectableReadout (juce::Graphics& g, juce::Rectangle<int> valueArea, juce::Rectangle<int> labelArea,
                            const juce::String& valueText, const juce::String& labelText, bool hovered, bool selected)
{
    // Alpha is 0.85 when selected, 0.65 when hovered and 0.5 otherwise; the label uses the same
    // colour. The current font is saved because the selected branch may change it, and it is
    // restored before the label is drawn.
    const auto colour = juce::Colours::white.withAlpha (selected ? 0.85f : (hovered ? 0.65f : 0.5f));
    const auto keptFont = g.getCurrentFont();

    if (! selected)
    {
        g.setColour (colour);
        g.drawFittedText (valueText, valueArea, juce::Justification::centred, 1);
    }
    else
    {
        auto font = keptFont;
        const juce::String open ("[ "), close (" ]");
        float width = glyphRunWidth (font, open + valueText + close);
        // When the bracketed text is wider than the column, the horizontal scale shrinks by the
        // ratio. A 120 px run in a 100 px column is scaled by 0.833 and then re-measured, so
        // centring uses the width actually drawn.
        if (width > (float) valueArea.getWidth() && width > 0.0f)
        {
            font.setHorizontalScale (font.getHorizontalScale() * (float) valueArea.getWidth() / width);
            width = glyphRunWidth (font, open + valueText + close);
        }
        g.setFont (font);

        // The run starts half its width left of the column centre. Each piece is drawn
        // left-aligned at the running x and moves x on by its own width, so the white brackets and
        // the state-coloured value sit edge to edge.
        float x = (float) valueArea.getCentreX() - width * 0.5f;
        const auto drawRun = [&] (const juce::String& text, juce::Colour c)
        {
            const float w = glyphRunWidth (font, text);
            g.setColour (c);
            g.drawText (text, juce::Rectangle<float> (x, (float) valueArea.getY(), w + 1.0f, (float) valueArea.getHeight()),
                        juce::Justification::centredLeft, false);
            x += w;
        };
        drawRun (open, juce::Colours::white);
        drawRun (valueText, colour);
        drawRun (close, juce::Colours::white);
    }

    g.setFont (keptFont);
    g.setColour (colour);
    g.drawFittedText (labelText, labelArea, juce::Justification::centred, 1);
}

void drawAnalyzerGraph (juce::Graphics& g, juce::Rectangle<float> area, float scale)
{
    g.setColour (UI::Sculpt::Cards::kBackgroundColour);
    g.fillRoundedRectangle (area, 18.0f);

    // Insets are 18 px at each side and 16 px at the top. Gaps of 28 and 10 px come out of the
    // inner height as far as it allows; 62% of the rest is graph and the remaining 38% is the
    // footer below the base. Height 232 gives inner 200, rest 162, graph 100.44, footer 61.56.
    const float x = area.getX(), y = area.getY();
    const float innerW = juce::jmax (0.0f, area.getWidth() - 36.0f);
    const float innerH = juce::jmax (0.0f, area.getHeight() - 32.0f);
    const float left = x + 18.0f, right = left + innerW, mid = left + innerW / 2.0f;

    const float gap1 = juce::jmin (innerH, 28.0f);
    float rest = innerH - gap1;
    const float gap2 = juce::jmin (rest, 10.0f);
    rest -= gap2;
    const float top = y + 16.0f + gap1 + gap2;
    const float graphH = 0.62f * rest;
    const float base = top + graphH;
    const float footerH = rest - graphH;

    juce::Path noise;
    // Nineteen points fall linearly from 0.9 to 0.12 of the graph height above the base, with an 8
    // px sine ripple added.
    noise.startNewSubPath (left, base - 0.1f * graphH);
    for (int i = 0; i <= 18; ++i)
    {
        const float f = (float) i / 18.0f;
        noise.lineTo (left + innerW * f, base - ((1.0f - f) * 0.78f + 0.12f) * graphH + 8.0f * std::sin (0.72f * (float) i));
    }
    g.setColour (UI::kStrokeSoft.withMultipliedAlpha (0.65f));
    g.strokePath (noise, juce::PathStrokeType (1.4f));

    juce::Path envelope;
    envelope.startNewSubPath (left, top + 8.0f);
    envelope.quadraticTo (mid, top + 0.12f * graphH, mid + 8.0f, base - 6.0f);
    envelope.lineTo (right, base - 22.0f);
    g.setColour (UI::kAccent);
    g.strokePath (envelope, juce::PathStrokeType (2.0f));

    // Four 11 px dots in the accent colour mark the envelope's start, curve, knee and end.
    for (const auto& p : { juce::Point<float> (left - 5.5f, top + 2.0f), juce::Point<float> (mid - 5.5f, top + 0.28f * graphH),
                           juce::Point<float> (mid + 3.0f, base - 10.0f), juce::Point<float> (right - 8.0f, base - 28.0f) })
        g.fillEllipse (p.x, p.y, 11.0f, 11.0f);

    g.setColour (UI::kTextMuted);
    g.setFont (makeFont (UI::Typography::Size::Body, scale));
    const int L = juce::roundToInt (left), W = juce::roundToInt (innerW);
    const int rowY = juce::roundToInt (base), rowH = juce::roundToInt (footerH);
    // Footer columns take the remaining inner width left to right, capped at 60, 80, 60 and 70 px,
    // so a narrow graph gets shrunken or zero-width columns rather than overlapping ones. The last
    // label is right-aligned to the right edge.
    const int w1 = juce::jmin (W, 60), w2 = juce::jmin (W - w1, 80), w3 = juce::jmin (W - w1 - w2, 60);
    const int w4 = juce::jmin (W - w1 - w2 - w3, 70);
    g.drawText ("0 MS", L, rowY, w1, rowH, juce::Justification::centredLeft, false);
    g.drawText ("333 MS", L + w1, rowY, w2, rowH, juce::Justification::centredLeft, false);
    g.drawText ("EXP", L + w1 + w2, rowY, w3, rowH, juce::Justification::centredLeft, false);
    g.drawText ("-6 DB", L + W - w4, rowY, w4, rowH, juce::Justification::centredRight, false);
}

std::unique_ptr<juce::Drawable> createDrawable (const void* data, size_t size)
{
    // Null data or zero size returns null without attempting a parse.
    if (data == nullptr || size == 0)
        return nullptr;
    return juce::Drawable::createFromImageData (data, size);
}

std::unique_ptr<juce::Drawable> recolouredCopy (const juce::Drawable& source, juce::Colour from, juce::Colour to)
{
    // The source is left untouched; only the copy has its colour replaced, and a null copy is
    // passed through.
    auto copy = source.createCopy();
    if (copy != nullptr)
        copy->replaceColour (from, to);
    return copy;
}

void drawIconCentred (juce::Graphics& g, const juce::Drawable& icon, juce::Rectangle<float> area, float opacity, bool allowGrow)
{
    // An icon with empty bounds or an empty target area draws nothing. Without allowGrow, an area
    // larger than the icon keeps the icon at its natural size.
    const auto own = icon.getDrawableBounds();
    if (own.isEmpty() || area.isEmpty())
        return;
    const int flags = juce::RectanglePlacement::centred | (allowGrow ? 0 : juce::RectanglePlacement::onlyReduceInSize);
    icon.drawWithin (g, area, juce::RectanglePlacement (flags), opacity);
}

float smoothstep (float t) noexcept
{
    const float x = juce::jlimit (0.0f, 1.0f, t);
    // Computes 3x² - 2x³ on the clamped input. For example, 0.5 gives 0.5 and 0.25 gives 0.15625;
    // inputs outside 0 to 1 give 0 or 1.
    return (3.0f - 2.0f * x) * x * x;
}
} // namespace gui::drawing
