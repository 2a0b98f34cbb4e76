// Draws the interface's artwork: the SVG icons and logo, the login background and the genre
// images. Everything is procedural and deterministic, so running it again reproduces the files.
//
//   build/tools/make_art <resources folder> [output folder]
//
// Without an output folder the files are written back into the resources folder.
// The wordmark is set in the embedded Inter Medium (resources/fonts/Inter-Medium.otf).

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <iostream>

namespace
{
// Used in the float angle and phase arithmetic of the gear teeth, the kick waveform and the
// oscillator traces.
constexpr float kPi = juce::MathConstants<float>::pi;

// SVG output: plain filled paths only (no CSS, masks or filters).

juce::String number (float v)
{
    // Formats with three decimals, then strips trailing zeros and a trailing point: 2.500 becomes
    // 2.5, and 10.000 becomes 10. The '.' test stops the loop once the point is gone, so the zero
    // in 10 is kept.
    auto text = juce::String (v, 3);
    while (text.containsChar ('.') && (text.endsWithChar ('0') || text.endsWithChar ('.')))
        text = text.dropLastCharacters (1);
    // A value that rounds to zero from below can strip down to -0; it is written as 0.
    return text == "-0" ? juce::String ("0") : text;
}

// Turns a path into SVG path data with absolute coordinates, one command letter per element, each
// coordinate passed through number().
juce::String pathData (const juce::Path& path)
{
    juce::String d;
    juce::Path::Iterator it (path);
    // The iterator yields each element with its end point last: x1,y1 for lines and moves, x2,y2
    // for quadratics and x3,y3 for cubics, matching the SVG argument order.
    while (it.next())
    {
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath: d << "M" << number (it.x1) << " " << number (it.y1); break;
            case juce::Path::Iterator::lineTo: d << "L" << number (it.x1) << " " << number (it.y1); break;
            case juce::Path::Iterator::quadraticTo:
                d << "Q" << number (it.x1) << " " << number (it.y1) << " " << number (it.x2) << " " << number (it.y2);
                break;
            case juce::Path::Iterator::cubicTo:
                d << "C" << number (it.x1) << " " << number (it.y1) << " " << number (it.x2) << " " << number (it.y2) << " "
                  << number (it.x3) << " " << number (it.y3);
                break;
            case juce::Path::Iterator::closePath: d << "Z"; break;
            default: break;
        }
    }
    return d;
}

// One filled shape of the output; the path's winding rule decides the SVG fill-rule.
struct SvgPath
{
    juce::Path path;
    juce::String fill;
};

// Writes width, height and viewBox with the same numbers, so one user unit is one pixel at native
// size. Paths are emitted in order, so later ones paint over earlier ones.
bool writeSvg (const juce::File& file, float width, float height, const std::vector<SvgPath>& paths)
{
    juce::String svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number (width) << "\" height=\"" << number (height)
        << "\" viewBox=\"0 0 " << number (width) << " " << number (height) << "\">\n";
    for (const auto& p : paths)
    {
        svg << "<path fill=\"" << p.fill << "\"";
        // JUCE paths default to non-zero winding, which is also the SVG default. Paths switched to
        // even-odd need the attribute so their inner ellipses render as holes.
        if (! p.path.isUsingNonZeroWinding())
            svg << " fill-rule=\"evenodd\"";
        svg << " d=\"" << pathData (p.path) << "\"/>\n";
    }
    svg << "</svg>\n";
    // Writes the text without Unicode header bytes and with \n line endings. The returned success
    // is folded into the callers' ok flags.
    return file.replaceWithText (svg, false, false, "\n");
}

// The SVG output has only filled paths, so lines become outlines here: curved joins, with rounded
// caps, or butt caps when roundEnds is false.
juce::Path stroked (const juce::Path& centreLine, float width, bool roundEnds = true)
{
    juce::Path out;
    juce::PathStrokeType (width, juce::PathStrokeType::curved, roundEnds ? juce::PathStrokeType::rounded : juce::PathStrokeType::butt)
        .createStrokedPath (out, centreLine);
    return out;
}

juce::Path star (juce::Point<float> centre, float outer, float inner, float roundness)
{
    juce::Path p;
    // addStar takes the inner radius before the outer one, so inner and outer are swapped relative
    // to this function's own parameters.
    p.addStar (centre, 5, inner, outer, 0.0f);
    // A roundness of 0 or less returns the sharp star; a positive value rounds each corner by that
    // radius.
    return roundness > 0.0f ? p.createPathWithRoundedCorners (roundness) : p;
}

juce::Path ring (juce::Point<float> centre, float outer, float inner)
{
    juce::Path p;
    p.addEllipse (centre.x - outer, centre.y - outer, outer * 2, outer * 2);
    p.addEllipse (centre.x - inner, centre.y - inner, inner * 2, inner * 2);
    // Even-odd filling leaves the inner disc empty: with outer 5 and inner 3.6 the ring is 1.4
    // units thick.
    p.setUsingNonZeroWinding (false);
    return p;
}

juce::Path sparkle (juce::Point<float> c, float rx, float ry, float pinch)
{
    // A four-pointed star with concave sides.
    juce::Path p;
    p.startNewSubPath (c.x, c.y - ry);
    // Each quadratic runs tip to tip (top, right, bottom, left) with its control point only pinch
    // away from the centre on both axes. The smaller pinch is against rx and ry, the deeper the
    // sides curve in. For the large generate sparkle the control sits at (7.4, 9), between tips
    // (6.4, 3.4) and (12.4, 10).
    p.quadraticTo (c.x + pinch, c.y - pinch, c.x + rx, c.y);
    p.quadraticTo (c.x + pinch, c.y + pinch, c.x, c.y + ry);
    p.quadraticTo (c.x - pinch, c.y + pinch, c.x - rx, c.y);
    p.quadraticTo (c.x - pinch, c.y - pinch, c.x, c.y - ry);
    p.closeSubPath();
    return p;
}

// Fill for every white icon; the filled star, the generate sparkles and the logo carry their own
// colours.
const juce::String kWhite ("#FFFFFF");

// Writes every icon and the logo into dir as SVG and returns false if any file failed.
bool makeIcons (const juce::File& dir, const juce::Font& wordmarkFont)
{
    bool ok = true;
    // writeSvg is evaluated before && ok, so every file is still attempted after a failure, and ok
    // stays false once any write has failed.
    const auto svg = [&] (const char* name, float w, float h, std::vector<SvgPath> paths)
    { ok = writeSvg (dir.getChildFile (name), w, h, paths) && ok; };

    {   // Download: an arrow into a tray.
        juce::Path arrow;
        arrow.startNewSubPath (8.5f, 2.0f);
        arrow.lineTo (8.5f, 10.6f);
        juce::Path head;
        head.startNewSubPath (4.9f, 7.3f);
        head.lineTo (8.5f, 10.9f);
        head.lineTo (12.1f, 7.3f);
        juce::Path tray;
        tray.startNewSubPath (2.2f, 11.2f);
        tray.lineTo (2.2f, 14.6f);
        tray.lineTo (14.8f, 14.6f);
        tray.lineTo (14.8f, 11.2f);
        // Shaft, head and tray are open lines, each stroked on its own and emitted as a separate
        // path.
        svg ("download_icon.svg", 17, 17, { { stroked (arrow, 1.6f), kWhite }, { stroked (head, 1.6f), kWhite }, { stroked (tray, 1.6f), kWhite } });
    }
    {   // Favourite (not yet): a star outline.
        auto outline = star ({ 10.0f, 10.2f }, 8.6f, 3.9f, 1.0f);
        svg ("favorites_icon.svg", 20, 19, { { stroked (outline, 1.5f), kWhite } });
    }
    {   // Favourited: the filled star in its authored yellow (code compares this exact colour).
        svg ("filled_favorites_icon.svg", 12, 12, { { star ({ 6.0f, 6.3f }, 5.6f, 2.55f, 0.6f), "#F1F75A" } });
    }
    {   // Generate: a large and a small sparkle, black ink on the accent button.
        svg ("generate_icon.svg", 15, 17,
             { { sparkle ({ 6.4f, 10.0f }, 6.0f, 6.6f, 1.0f), "#000000" }, { sparkle ({ 12.2f, 3.6f }, 2.6f, 3.0f, 0.45f), "#000000" } });
    }
    {   // Prompt: text lines and a sparkle.
        juce::Path lines;
        lines.startNewSubPath (1.8f, 8.6f);
        lines.lineTo (8.2f, 8.6f);
        lines.startNewSubPath (1.8f, 13.2f);
        lines.lineTo (12.6f, 13.2f);
        svg ("prompt_icon.svg", 16, 16, { { stroked (lines, 1.7f), kWhite }, { sparkle ({ 11.8f, 5.0f }, 3.6f, 4.2f, 0.6f), kWhite } });
    }
    {   // Sculpt: three faders at different heights.
        juce::Path rails, knobs;
        // Knob i is centred at (xs[i], ys[i]) and spans ys[i] ± 1.6, so the middle knob covers 3.4
        // to 6.6 on its rail.
        const float xs[] = { 3.0f, 8.0f, 13.0f }, ys[] = { 10.0f, 5.0f, 8.5f };
        for (int i = 0; i < 3; ++i)
        {
            rails.startNewSubPath (xs[i], 1.8f);
            rails.lineTo (xs[i], 14.2f);
            knobs.addRoundedRectangle (xs[i] - 2.3f, ys[i] - 1.6f, 4.6f, 3.2f, 1.2f);
        }
        // The filled knobs come after the stroked rails, so they paint over them.
        svg ("sculpt_icon.svg", 16, 16, { { stroked (rails, 1.3f), kWhite }, { knobs, kWhite } });
    }
    {   // Favourites mode: a heart outline.
        juce::Path heart;
        heart.startNewSubPath (8.0f, 14.0f);
        // Four cubics, symmetric about x = 8: up the left side from the tip at (8, 14), over the
        // left lobe into the notch at (8, 4.6), over the right lobe and back down to the tip.
        heart.cubicTo (2.0f, 9.8f, 0.6f, 6.8f, 2.0f, 4.2f);
        heart.cubicTo (3.4f, 1.6f, 6.8f, 1.8f, 8.0f, 4.6f);
        heart.cubicTo (9.2f, 1.8f, 12.6f, 1.6f, 14.0f, 4.2f);
        heart.cubicTo (15.4f, 6.8f, 14.0f, 9.8f, 8.0f, 14.0f);
        heart.closeSubPath();
        svg ("fav_icon.svg", 16, 16, { { stroked (heart, 1.5f), kWhite } });
    }
    {   // Search: a lens and its handle.
        juce::Path handle;
        handle.startNewSubPath (9.0f, 9.0f);
        handle.lineTo (12.6f, 12.6f);
        // The handle starts at (9, 9), about 4.24 from the lens centre, which lies between radii
        // 3.6 and 5, so it starts within the ring's band.
        svg ("magnifier_icon.svg", 14, 14, { { ring ({ 6.0f, 6.0f }, 5.0f, 3.6f), kWhite }, { stroked (handle, 1.5f), kWhite } });
    }
    {   // EQ band shapes: low cut, bell, high cut.
        juce::Path low, bell, high;
        low.startNewSubPath (2.5f, 15.0f);
        // The low and high cuts mirror each other about x = 9: each is flat at y = 6 on the side
        // that passes and bends down to y = 15 on the side that is cut.
        low.cubicTo (4.5f, 8.0f, 6.0f, 6.0f, 9.5f, 6.0f);
        low.lineTo (15.5f, 6.0f);
        high.startNewSubPath (2.5f, 6.0f);
        high.lineTo (8.5f, 6.0f);
        high.cubicTo (12.0f, 6.0f, 13.5f, 8.0f, 15.5f, 15.0f);
        bell.startNewSubPath (2.0f, 12.5f);
        // The two cubics meet at the peak (9, 4) with horizontal tangents on both sides, so the
        // top is smooth.
        bell.cubicTo (6.0f, 12.5f, 6.5f, 4.0f, 9.0f, 4.0f);
        bell.cubicTo (11.5f, 4.0f, 12.0f, 12.5f, 16.0f, 12.5f);
        svg ("eq_lowcut_icon.svg", 18, 18, { { stroked (low, 1.6f), kWhite } });
        svg ("eq_bell_icon.svg", 18, 18, { { stroked (bell, 1.6f), kWhite } });
        svg ("eq_highcut_icon.svg", 18, 18, { { stroked (high, 1.6f), kWhite } });
    }
    {   // Settings: a gear with eight teeth and a round hole.
        juce::Path gear;
        const juce::Point<float> c (9.0f, 9.0f);
        const int teeth = 8;
        const float outer = 8.2f, root = 6.3f;
        for (int i = 0; i < teeth * 4; ++i)
        {
            const int phase = i % 4;
            const float r = (phase == 1 || phase == 2) ? outer : root;
            // Each tooth takes four vertices: phases 0 and 3 on the root radius, phases 1 and 2 on
            // the outer one. Offsets of ±0.22 and ±0.14 of a tooth pitch make the tip narrower
            // than the base. For tooth 0, phase 1 lies at -0.14 × 45° = -6.3°.
            const float a = 2.0f * kPi * ((float) (i / 4) + (phase == 0 ? -0.22f : phase == 1 ? -0.14f : phase == 2 ? 0.14f : 0.22f)) / (float) teeth;
            // x from sin and y from minus cos put angle 0 straight up, with angles growing
            // clockwise on screen.
            const juce::Point<float> p (c.x + r * std::sin (a), c.y - r * std::cos (a));
            if (i == 0)
                gear.startNewSubPath (p);
            else
                gear.lineTo (p);
        }
        gear.closeSubPath();
        // Rounding is applied before the hole is added, so only the toothed outline's corners are
        // softened.
        gear = gear.createPathWithRoundedCorners (0.6f);
        gear.addEllipse (c.x - 2.6f, c.y - 2.6f, 5.2f, 5.2f);
        // Even-odd filling turns the added circle of diameter 5.2 into a hole.
        gear.setUsingNonZeroWinding (false);
        svg ("settings_icon.svg", 18, 18, { { gear, kWhite } });
    }
    {   // Close: a cross.
        juce::Path cross;
        cross.startNewSubPath (1.5f, 1.5f);
        cross.lineTo (8.5f, 8.5f);
        cross.startNewSubPath (8.5f, 1.5f);
        cross.lineTo (1.5f, 8.5f);
        svg ("cancel_x_icon.svg", 10, 10, { { stroked (cross, 1.5f), kWhite } });
    }
    {   // The logo: a struck drum head (accent disc cut by two rings) and the wordmark.
        const float w = 276.589f, h = 82.658f;
        // The mark is centred in an h by h square at the left edge.
        const juce::Point<float> c (h * 0.5f, h * 0.5f);
        juce::Path mark;
        mark.addEllipse (c.x - 30.0f, c.y - 30.0f, 60.0f, 60.0f);
        mark.addEllipse (c.x - 22.0f, c.y - 22.0f, 44.0f, 44.0f);
        mark.addEllipse (c.x - 17.5f, c.y - 17.5f, 35.0f, 35.0f);
        mark.addEllipse (c.x - 10.0f, c.y - 10.0f, 20.0f, 20.0f);
        // Under even-odd filling the four ellipses alternate. The band from radius 30 to 22 is
        // filled, 22 to 17.5 is empty, 17.5 to 10 is filled, and the centre is empty.
        mark.setUsingNonZeroWinding (false);

        juce::GlyphArrangement glyphs;
        // The line is laid out at the origin; its position doesn't matter, because the path is
        // later moved by its own bounds.
        glyphs.addLineOfText (wordmarkFont, "THUMPFORGE", 0.0f, 0.0f);
        // Open the tracking a little: display caps read better spaced.
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            glyphs.moveRangeOfGlyphs (i, 1, wordmarkFont.getHeight() * 0.045f, 0.0f);
        juce::Path word;
        glyphs.createPath (word);
        const auto box = word.getBounds();
        // The word fills the span from just right of the mark to 2 units short of the right edge:
        // left is 88.658 and right 274.589, a span of 185.931.
        const float left = h + 6.0f, right = w - 2.0f;
        const float scale = (right - left) / box.getWidth();
        // The bounds are first moved to the origin, then scaled uniformly to the span's width,
        // then placed so the word's vertical centre sits on the mark's centre line.
        word.applyTransform (juce::AffineTransform::translation (-box.getX(), -box.getY())
                                 .scaled (scale)
                                 .translated (left, c.y - box.getHeight() * scale * 0.5f));
        // A hairline stroke around the outlines gives the medium weight a display heft.
        auto heft = stroked (word, 0.9f);
        // Written in order: the mark, the filled word, then the word's stroked outline, which adds
        // 0.45 on each side of every glyph edge.
        svg ("brand_logo.svg", w, h, { { mark, "#F1F058" }, { word, "#E8E8EA" }, { heft, "#E8E8EA" } });
    }
    return ok;
}

// Raster art.

struct Palette
{
    // ground and deep are the two ends of the background gradient; primary and secondary colour
    // the motifs.
    juce::Colour ground, deep, primary, secondary;
};

juce::Colour mix (juce::Colour a, juce::Colour b, float t)
{
    // t is clamped to 0..1, so callers can pass ratios such as i/3 without bounds checks.
    return a.interpolatedWith (b, juce::jlimit (0.0f, 1.0f, t));
}

void glow (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour, float alpha)
{
    // A radial gradient from the centre out to radius: full alpha at the centre, 45% of it at 35%
    // of the radius, transparent at the edge. The filled ellipse matches the gradient's extent
    // exactly.
    juce::ColourGradient gradient (colour.withAlpha (alpha), centre, colour.withAlpha (0.0f), centre.translated (radius, 0.0f), true);
    gradient.addColour (0.35, colour.withAlpha (alpha * 0.45f));
    g.setGradientFill (gradient);
    g.fillEllipse (centre.x - radius, centre.y - radius, radius * 2, radius * 2);
}

void rings (juce::Graphics& g, juce::Point<float> centre, float firstRadius, float spacing, int count, juce::Colour colour,
            float alpha, float width)
{
    for (int i = 0; i < count; ++i)
    {
        const float r = firstRadius + spacing * (float) i;
        // Each ring is 0.82 times as opaque as the one inside it: with alpha 0.75 the five rings
        // go 0.75, 0.615, 0.504, 0.413 and 0.339.
        const float fade = alpha * std::pow (0.82f, (float) i);
        g.setColour (colour.withAlpha (fade));
        g.drawEllipse (centre.x - r, centre.y - r, r * 2, r * 2, width);
    }
}

// A kick's waveform: a sine whose pitch falls fast and whose level decays.
juce::Path kickWave (juce::Rectangle<float> area, float cycles, float decay, float sweep)
{
    juce::Path p;
    // Two vertices per unit of width, at least 2, and n+1 points from t = 0 to t = 1 inclusive.
    const int n = juce::jmax (2, (int) area.getWidth() * 2);
    float phase = 0.0f;
    for (int i = 0; i <= n; ++i)
    {
        const float t = (float) i / (float) n;
        // The frequency factor starts at 1 + sweep and falls towards 1 as exp(-9t). With sweep 2.5
        // it is 3.5 at the left edge and about 1.0003 at the right.
        const float freq = 1.0f + sweep * std::exp (-t * 9.0f);
        // The phase is accumulated step by step rather than computed from t, so the falling
        // frequency bends the wave without jumps.
        phase += 2.0f * kPi * cycles * freq / (float) n;
        // A decay exp(-t·decay) times a fast attack 1 - exp(-220t), so the wave starts at zero
        // height and peaks almost at once: at t = 0.01 the attack is already about 0.89.
        const float amp = std::exp (-t * decay) * (1.0f - std::exp (-t * 220.0f));
        // At amplitude 1 the wave reaches half the area's height on either side of its centre
        // line. y grows downward, so positive sine values go up.
        const juce::Point<float> pt (area.getX() + t * area.getWidth(), area.getCentreY() - 0.5f * area.getHeight() * amp * std::sin (phase));
        if (i == 0)
            p.startNewSubPath (pt);
        else
            p.lineTo (pt);
    }
    return p;
}

void vignette (juce::Graphics& g, juce::Rectangle<float> area, float strength)
{
    // A radial gradient whose radius is the distance from the centre to the top-left corner, so
    // the corners reach the full strength alpha and the centre is untouched.
    juce::ColourGradient gradient (juce::Colours::transparentBlack, area.getCentre(), juce::Colours::black.withAlpha (strength),
                                   area.getTopLeft(), true);
    g.setGradientFill (gradient);
    g.fillRect (area);
}

// Adds the same random offset to red, green and blue of each pixel, so the noise is grey, and
// clamps each to 0..1. A fixed seed repeats the noise on every run; amount 0.018 keeps each offset
// within ±0.009.
void grain (juce::Image& image, float amount, juce::int64 seed)
{
    juce::Random random (seed);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            const float n = (random.nextFloat() - 0.5f) * amount;
            pixels.setPixelColour (x, y, juce::Colour::fromFloatRGBA (juce::jlimit (0.0f, 1.0f, c.getFloatRed() + n),
                                                                      juce::jlimit (0.0f, 1.0f, c.getFloatGreen() + n),
                                                                      juce::jlimit (0.0f, 1.0f, c.getFloatBlue() + n), 1.0f));
        }
}

void background (juce::Graphics& g, juce::Rectangle<float> area, const Palette& p)
{
    // A linear gradient from deep at the top-left corner to ground at the bottom-right corner.
    juce::ColourGradient gradient (p.deep, area.getTopLeft(), p.ground, area.getBottomRight(), false);
    g.setGradientFill (gradient);
    g.fillRect (area);
}

// Each genre's motif, drawn into an area. `wide` is the menu-card format, else the square tile.
using Motif = std::function<void (juce::Graphics&, juce::Rectangle<float>, const Palette&, bool wide)>;

void motifNone (juce::Graphics& g, juce::Rectangle<float> a, const Palette& p, bool wide)
{
    // Dots on a grid 14 apart on the card and 24 on the tile, starting half a step in. A dot's
    // alpha falls linearly with its distance from the centre and reaches 0 at 60% of the width,
    // which is 262.8 on the 438-wide card.
    const float step = wide ? 14.0f : 24.0f;
    for (float y = a.getY() + step * 0.5f; y < a.getBottom(); y += step)
        for (float x = a.getX() + step * 0.5f; x < a.getRight(); x += step)
        {
            const float d = a.getCentre().getDistanceFrom ({ x, y }) / (a.getWidth() * 0.6f);
            g.setColour (p.primary.withAlpha (0.20f * (1.0f - juce::jlimit (0.0f, 1.0f, d))));
            g.fillEllipse (x - 1.0f, y - 1.0f, 2.0f, 2.0f);
        }
    const auto c = wide ? juce::Point<float> (a.getX() + a.getWidth() * 0.74f, a.getCentreY()) : a.getCentre();
    // On the card the glow and rings sit at 74% of the width, away from the title side; on the
    // tile they are centred.
    glow (g, c, a.getHeight() * (wide ? 0.9f : 0.5f), p.primary, 0.14f);
    rings (g, c, a.getHeight() * 0.18f, a.getHeight() * 0.12f, 5, p.secondary, 0.35f, 1.0f);
}

void motifHouse (juce::Graphics& g, juce::Rectangle<float> a, const Palette& p, bool wide)
{
    // Four on the floor: four struck heads in a row, the first the loudest.
    const int count = 4;
    const float span = wide ? a.getWidth() * 0.50f : a.getWidth() * 0.9f;
    const float x0 = wide ? a.getX() + a.getWidth() * 0.36f : a.getX() + a.getWidth() * 0.05f;
    for (int i = 0; i < count; ++i)
    {
        // Heads sit at the centres of four equal slots across span. On the 438-wide card span is
        // 219 and x0 157.68, so the first centre is at 157.68 + 27.375 = 185.055.
        const juce::Point<float> c (x0 + span * ((float) i + 0.5f) / (float) count, a.getY() + a.getHeight() * (wide ? 0.58f : 0.56f));
        // 16% of the height on the card and 8% on the tile: 22.4 on the 140-high card, 28.8 on the
        // 360-high tile.
        const float r = (wide ? a.getHeight() : a.getHeight() * 0.5f) * 0.16f;
        // i/3 gives 0, 1/3, 2/3 and 1, so the colour steps from primary at the first head to
        // secondary at the last.
        glow (g, c, r * 3.2f, mix (p.primary, p.secondary, (float) i / 3.0f), 0.30f);
        rings (g, c, r, r * 0.55f, 5, mix (p.primary, p.secondary, (float) i / 3.0f), 0.75f, 1.3f);
        g.setColour (mix (p.primary, p.secondary, (float) i / 3.0f).withAlpha (0.9f));
        g.fillEllipse (c.x - r * 0.35f, c.y - r * 0.35f, r * 0.7f, r * 0.7f);
    }
}

void motifTechno (juce::Graphics& g, juce::Rectangle<float> a, const Palette& p, bool wide)
{
    // A receding grid floor under a hard horizon.
    const float horizon = a.getY() + a.getHeight() * (wide ? 0.38f : 0.42f);
    // The vanishing point sits on the horizon, at 70% of the width on the card and centred on the
    // tile.
    const float vx = wide ? a.getX() + a.getWidth() * 0.70f : a.getCentreX();
    g.setColour (p.primary.withAlpha (0.85f));
    g.fillRect (a.getX(), horizon - 0.75f, a.getWidth(), 1.5f);
    for (int i = -14; i <= 14; ++i)
    {
        // Ray ends on the bottom edge are 9% of the width apart, and i = ±14 reaches well past
        // both sides.
        const float xb = vx + (float) i * a.getWidth() * 0.09f;
        // Alpha drops 0.02 per step from the centre ray, from 0.45 down to 0.17 at i = ±14.
        g.setColour (p.primary.withAlpha (0.45f - 0.02f * (float) std::abs (i)));
        g.drawLine (vx, horizon, xb, a.getBottom(), 1.0f);
    }
    for (int j = 1; j < 12; ++j)
    {
        const float t = std::pow ((float) j / 11.0f, 2.2f);
        const float y = horizon + (a.getBottom() - horizon) * t;
        g.setColour (p.primary.withAlpha (0.15f + 0.35f * t));
        g.drawLine (a.getX(), y, a.getRight(), y, 1.0f);
    }
    glow (g, { vx, horizon }, a.getHeight() * (wide ? 0.7f : 0.45f), p.secondary, 0.45f);
    // A single sharp transient above the horizon.
    auto wave = kickWave ({ wide ? a.getX() + a.getWidth() * 0.42f : a.getX() + a.getWidth() * 0.08f, a.getY() + a.getHeight() * 0.06f,
                            wide ? a.getWidth() * 0.55f : a.getWidth() * 0.84f, (horizon - a.getY()) * 0.8f },
                          7.0f, 6.0f, 2.5f);
    g.setColour (p.secondary.withAlpha (0.9f));
    g.strokePath (wave, juce::PathStrokeType (1.4f));
}

void motifHipHop (juce::Graphics& g, juce::Rectangle<float> a, const Palette& p, bool wide)
{
    // A record: fine grooves, a label and a sheen.
    const auto c = wide ? juce::Point<float> (a.getX() + a.getWidth() * 0.70f, a.getCentreY()) : a.getCentre();
    // On the card the radius is 95% of the height, 133 on the 140-high card, so the record runs
    // past the top and bottom and is cut off by the image edges.
    const float R = wide ? a.getHeight() * 0.95f : a.getWidth() * 0.46f;
    g.setColour (juce::Colour (0xff0c0a10));
    g.fillEllipse (c.x - R, c.y - R, R * 2, R * 2);
    // Grooves run every 2.2 units from 42% of R outward. Their alpha ripples with sin(0.37·r)
    // between 0.02 and 0.18.
    for (float r = R * 0.42f; r < R; r += 2.2f)
    {
        g.setColour (p.secondary.withAlpha (0.10f + 0.08f * std::sin (r * 0.37f)));
        g.drawEllipse (c.x - r, c.y - r, r * 2, r * 2, 0.7f);
    }
    juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.0f), c.translated (-R, -R), juce::Colours::white.withAlpha (0.0f),
                                c.translated (R, R), false);
    // The sheen is a narrow diagonal band: transparent up to 45% along the line, 10% white at 50%,
    // transparent again from 55%.
    sheen.addColour (0.45, juce::Colours::white.withAlpha (0.0f));
    sheen.addColour (0.5, juce::Colours::white.withAlpha (0.10f));
    sheen.addColour (0.55, juce::Colours::white.withAlpha (0.0f));
    g.setGradientFill (sheen);
    g.fillEllipse (c.x - R, c.y - R, R * 2, R * 2);
    const float l = R * (wide ? 0.28f : 0.36f);
    juce::ColourGradient label (p.primary, c.translated (-l, -l), p.secondary, c.translated (l, l), false);
    g.setGradientFill (label);
    g.fillEllipse (c.x - l, c.y - l, l * 2, l * 2);
    g.setColour (juce::Colour (0xff0c0a10));
    // The spindle hole is 12% of the label radius, in the same dark colour as the disc.
    g.fillEllipse (c.x - l * 0.12f, c.y - l * 0.12f, l * 0.24f, l * 0.24f);
    glow (g, c, R * 1.3f, p.primary, 0.10f);
}

void motifTrap (juce::Graphics& g, juce::Rectangle<float> a, const Palette& p, bool wide)
{
    // A long 808 under a roll of hi-hat ticks in threes.
    const auto waveArea = wide ? juce::Rectangle<float> (a.getX() + a.getWidth() * 0.36f, a.getY() + a.getHeight() * 0.30f,
                                                        a.getWidth() * 0.52f, a.getHeight() * 0.62f)
                               : juce::Rectangle<float> (a.getX() + a.getWidth() * 0.06f, a.getY() + a.getHeight() * 0.34f,
                                                        a.getWidth() * 0.88f, a.getHeight() * 0.55f);
    // The glow is centred 30% of the wave's width left of its middle, where the wave is tallest.
    glow (g, waveArea.getCentre().translated (-waveArea.getWidth() * 0.3f, 0.0f), waveArea.getHeight() * 1.4f, p.primary, 0.30f);
    auto wave = kickWave (waveArea, 5.5f, 2.2f, 1.8f);
    g.setColour (p.primary.withAlpha (0.25f));
    // The same wave is stroked twice: a wide faint pass as a halo, then a thin, nearly opaque line
    // on top.
    g.strokePath (wave, juce::PathStrokeType (5.0f));
    g.setColour (p.primary.withAlpha (0.95f));
    g.strokePath (wave, juce::PathStrokeType (1.6f));

    const float top = a.getY() + a.getHeight() * (wide ? 0.10f : 0.12f);
    const float tickH = a.getHeight() * (wide ? 0.12f : 0.10f);
    const float x0 = wide ? a.getX() + a.getWidth() * 0.40f : a.getX() + a.getWidth() * 0.08f;
    const float span = wide ? a.getWidth() * 0.56f : a.getWidth() * 0.84f;
    int k = 0;
    // Six groups alternate two and three ticks, 15 in all. Each group takes a sixth of span, and
    // its ticks split that share evenly. In group 1 the third tick lies at x0 + span·(1 + 2/3)/6.
    for (int group = 0; group < 6; ++group)
        for (int j = 0; j < (group % 2 == 1 ? 3 : 2); ++j, ++k)
        {
            const float x = x0 + span * ((float) group + (float) j / (group % 2 == 1 ? 3.0f : 2.0f)) / 6.0f;
            g.setColour (p.secondary.withAlpha (0.55f + 0.4f * (float) (j == 0)));
            // A group's first tick is full height from top at alpha 0.95. The others are 70% high,
            // start 0.3·tickH lower and have alpha 0.55.
            g.fillRoundedRectangle (x, top + (j == 0 ? 0.0f : tickH * 0.3f), 2.0f, j == 0 ? tickH : tickH * 0.7f, 1.0f);
        }
}

void motifElectronic (juce::Graphics& g, juce::Rectangle<float> a, const Palette& p, bool wide)
{
    // Interfering oscillator traces.
    const float x0 = wide ? a.getX() + a.getWidth() * 0.46f : a.getX();
    const float w = wide ? a.getWidth() * 0.42f : a.getWidth(); // ends before the card's chevron
    glow (g, { x0 + w * 0.55f, a.getCentreY() }, a.getHeight() * (wide ? 0.9f : 0.5f), p.secondary, 0.25f);
    for (int line = 0; line < 9; ++line)
    {
        juce::Path trace;
        const float phase = (float) line * 0.55f;
        // Line i has amplitude (0.10 + 0.03·i) of the height, from 10% up to 34% for the ninth
        // trace.
        const float amp = a.getHeight() * (0.10f + 0.03f * (float) line);
        for (int i = 0; i <= 240; ++i)
        {
            const float t = (float) i / 240.0f;
            const float env = std::sin (kPi * t);
            // The envelope sin(πt) pins both ends to the centre line. The product of a two-cycle
            // sine and a cosine that turns 1.5 cycles across t gives the interference, and the
            // phase offsets each trace from the others.
            const float y = a.getCentreY() + amp * env * std::sin (2.0f * kPi * (2.0f * t + phase * 0.3f)) * std::cos (kPi * (t * 3.0f + phase));
            const juce::Point<float> pt (x0 + w * t, y);
            if (i == 0)
                trace.startNewSubPath (pt);
            else
                trace.lineTo (pt);
        }
        // line/8 runs from 0 to 1 over the nine traces, from primary to secondary.
        g.setColour (mix (p.primary, p.secondary, (float) line / 8.0f).withAlpha (0.65f));
        g.strokePath (trace, juce::PathStrokeType (1.1f));
    }
}

void motifAcoustic (juce::Graphics& g, juce::Rectangle<float> a, const Palette& p, bool wide)
{
    // A drum head seen from above: shell, rim, tension rods and a worn centre.
    for (int i = 0; i < 40; ++i)
    {
        const float y = a.getY() + a.getHeight() * (float) i / 40.0f;
        juce::Path grainLine;
        grainLine.startNewSubPath (a.getX(), y);
        for (int s = 1; s <= 40; ++s)
        {
            const float t = (float) s / 40.0f;
            // Two sines with line-dependent offsets give each grain line its own wobble of up to
            // 4.5 units.
            grainLine.lineTo (a.getX() + a.getWidth() * t, y + 3.0f * std::sin (t * 9.0f + (float) i * 1.7f) + 1.5f * std::sin (t * 23.0f + (float) i));
        }
        // Alpha cycles 0.05, 0.08, 0.11 across consecutive lines.
        g.setColour (p.secondary.withAlpha (0.05f + 0.03f * (float) (i % 3)));
        g.strokePath (grainLine, juce::PathStrokeType (1.0f));
    }
    const auto c = wide ? juce::Point<float> (a.getX() + a.getWidth() * 0.72f, a.getCentreY() + a.getHeight() * 0.05f) : a.getCentre();
    const float R = wide ? a.getHeight() * 0.40f : a.getWidth() * 0.40f;
    g.setColour (juce::Colour (0xff24160e));
    // The shell is drawn first and is 8% larger than the head, so a dark band stays visible around
    // the rim.
    g.fillEllipse (c.x - R * 1.08f, c.y - R * 1.08f, R * 2.16f, R * 2.16f);
    // A radial gradient whose highlight sits up and to the left of the centre, darkening towards
    // the lower right.
    juce::ColourGradient head (p.secondary.darker (0.15f), c.translated (-R * 0.3f, -R * 0.4f), p.secondary.darker (1.2f), c.translated (R, R), true);
    g.setGradientFill (head);
    g.fillEllipse (c.x - R, c.y - R, R * 2, R * 2);
    g.setColour (p.primary.withAlpha (0.85f));
    g.drawEllipse (c.x - R, c.y - R, R * 2, R * 2, 2.5f);
    for (int i = 0; i < 10; ++i)
    {
        const float ang = 2.0f * kPi * (float) i / 10.0f;
        // Ten rods at 1.04·R, inside the shell's 1.08·R edge and just outside the rim.
        const juce::Point<float> rod (c.x + R * 1.04f * std::cos (ang), c.y + R * 1.04f * std::sin (ang));
        g.setColour (p.primary);
        g.fillEllipse (rod.x - 2.2f, rod.y - 2.2f, 4.4f, 4.4f);
    }
    glow (g, c, R * 0.45f, juce::Colours::white, 0.06f);
}

// Layers, bottom to top: background, motif, a dark wash over the left 62% on the card only,
// vignette, then an optional darkening. The Graphics is scoped so all drawing has ended before
// grain edits the pixels directly.
void renderGenre (juce::Image& image, const Motif& motif, const Palette& palette, bool wide, float darken, juce::int64 seed)
{
    const auto area = image.getBounds().toFloat();
    {
        juce::Graphics g (image);
        background (g, area, palette);
        motif (g, area, palette, wide);
        if (wide)
        {
            // Keep the card's title side calm: a dark wash from the left.
            juce::ColourGradient wash (juce::Colours::black.withAlpha (0.72f), area.getTopLeft(), juce::Colours::black.withAlpha (0.0f),
                                       area.getTopLeft().translated (area.getWidth() * 0.62f, 0.0f), false);
            g.setGradientFill (wash);
            g.fillRect (area);
        }
        vignette (g, area, 0.55f);
        // A darken of 0 adds no layer; only the tiles pass a positive value.
        if (darken > 0.0f)
        {
            g.setColour (juce::Colours::black.withAlpha (darken));
            g.fillRect (area);
        }
    }
    grain (image, 0.018f, seed);
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // The old file is deleted first because FileOutputStream appends to an existing file rather
    // than replacing it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // Reports false if the file could not be opened or the PNG encoder failed.
    return out.openedOk() && png.writeImageToStream (image, out);
}

bool makeImages (const juce::File& dir)
{
    struct Genre
    {
        const char* key;
        Motif motif;
        Palette palette;
    };
    // Each genre pairs a key, used in the file names, with its motif and its palette in the order
    // ground, deep, primary, secondary.
    const Genre genres[] = {
        { "none", motifNone, { juce::Colour (0xff1a1b1e), juce::Colour (0xff26272b), juce::Colour (0xffbfc1c6), juce::Colour (0xff8d8f94) } },
        { "house", motifHouse, { juce::Colour (0xff1c0f14), juce::Colour (0xff2a1416), juce::Colour (0xffffa24a), juce::Colour (0xffff4f8b) } },
        { "techno", motifTechno, { juce::Colour (0xff06101a), juce::Colour (0xff0b1824), juce::Colour (0xff35c6ff), juce::Colour (0xff9ae8ff) } },
        { "hip-hop", motifHipHop, { juce::Colour (0xff130d1c), juce::Colour (0xff1f132b), juce::Colour (0xffffc649), juce::Colour (0xff9a6bff) } },
        { "trap", motifTrap, { juce::Colour (0xff170909), juce::Colour (0xff240d0f), juce::Colour (0xffff4450), juce::Colour (0xffffd0c8) } },
        { "electronic", motifElectronic, { juce::Colour (0xff061512), juce::Colour (0xff0a1f1d), juce::Colour (0xff2ff0c0), juce::Colour (0xff3b8cff) } },
        { "acoustic", motifAcoustic, { juce::Colour (0xff140e09), juce::Colour (0xff21170f), juce::Colour (0xffe7c48f), juce::Colour (0xffb5773f) } },
    };

    bool ok = true;
    // The seed advances once per image, so each picture gets its own grain while the set repeats
    // run to run: none's card gets 1, house's card 2 and tile 3, and so on.
    juce::int64 seed = 1;
    for (const auto& genre : genres)
    {
        // A 438 by 140 card, cleared to transparent before the background paints over it.
        juce::Image card (juce::Image::ARGB, 438, 140, true);
        renderGenre (card, genre.motif, genre.palette, true, 0.0f, seed++);
        ok = writePng (card, dir.getChildFile (juce::String ("genre-") + genre.key + "-thumbnail.png")) && ok;

        // The none genre gets only its card; every other genre also gets a square darkened tile.
        if (juce::String (genre.key) != "none")
        {
            juce::Image tile (juce::Image::ARGB, 360, 360, true);
            renderGenre (tile, genre.motif, genre.palette, false, 0.12f, seed++);
            ok = writePng (tile, dir.getChildFile (juce::String ("genre-") + genre.key + "-thumbnail-dark.png")) && ok;
        }
    }

    {   // The sign-in backdrop: ripples from a struck head, a kick's trace, a faint accent glow.
        juce::Image back (juce::Image::ARGB, 1160, 634, true);
        const auto area = back.getBounds().toFloat();
        const juce::Colour accent (0xfff1f058);
        {
            juce::Graphics g (back);
            juce::ColourGradient ground (juce::Colour (0xff1b1b1e), area.getCentre().translated (0.0f, -80.0f), juce::Colour (0xff0d0d0f),
                                         area.getBottomLeft(), true);
            g.setGradientFill (ground);
            g.fillRect (area);

            // Ripples centred low on the right, as if the head was struck just out of frame.
            const juce::Point<float> strike (area.getWidth() * 0.80f, area.getHeight() * 0.86f);
            glow (g, strike, 520.0f, accent, 0.10f);
            for (int i = 0; i < 26; ++i)
            {
                // Radii grow faster than linearly, 60, 95.4, 133.6 and onward, so the rings spread
                // apart as they go out.
                const float r = 60.0f + 34.0f * (float) i + 1.4f * (float) (i * i);
                const float alpha = 0.16f * std::exp (-(float) i * 0.11f);
                // Every fifth ring (i = 0, 5, 10, …) is accent-coloured, wider and brighter. Alpha
                // decays as 0.16·exp(-0.11·i), scaled by 0.9 for accent rings and 0.45 for white
                // ones.
                g.setColour ((i % 5 == 0 ? accent : juce::Colours::white).withAlpha (i % 5 == 0 ? alpha * 0.9f : alpha * 0.45f));
                g.drawEllipse (strike.x - r, strike.y - r, r * 2, r * 2, i % 5 == 0 ? 1.4f : 1.0f);
            }
            // A second, fainter source on the upper left balances the frame.
            const juce::Point<float> echo (area.getWidth() * 0.10f, area.getHeight() * 0.08f);
            for (int i = 0; i < 12; ++i)
            {
                // Radii 40 to 370 in steps of 30, with alpha starting at 0.05 and falling faster
                // than at the main strike.
                const float r = 40.0f + 30.0f * (float) i;
                g.setColour (juce::Colours::white.withAlpha (0.05f * std::exp (-(float) i * 0.18f)));
                g.drawEllipse (echo.x - r, echo.y - r, r * 2, r * 2, 1.0f);
            }

            // The kick's trace along the bottom third, fading in from the left.
            auto wave = kickWave ({ -20.0f, area.getHeight() * 0.60f, area.getWidth() + 40.0f, area.getHeight() * 0.34f }, 9.0f, 3.0f, 2.2f);
            // Stop positions are fractions of the line from x = 0 to 35% of the width. The white
            // stop at 0.8 sits at 28% of the width, about 325 on the 1160-wide image. Everything
            // right of 35% is accent at 0.55.
            juce::ColourGradient traceFill (accent.withAlpha (0.0f), { 0.0f, 0.0f }, accent.withAlpha (0.55f), { area.getWidth() * 0.35f, 0.0f }, false);
            traceFill.addColour (0.8, juce::Colours::white.withAlpha (0.18f));
            g.setGradientFill (traceFill);
            g.strokePath (wave, juce::PathStrokeType (1.6f));
            g.setGradientFill (traceFill);
            // The wider second pass at a quarter opacity makes a soft halo; opacity is reset to 1
            // afterwards.
            g.setOpacity (0.25f);
            g.strokePath (wave, juce::PathStrokeType (6.0f));
            g.setOpacity (1.0f);

            vignette (g, area, 0.65f);
        }
        // The backdrop has its own fixed seed, apart from the genre sequence.
        grain (back, 0.022f, 99);
        ok = writePng (back, dir.getChildFile ("login_back.png")) && ok;
    }
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    // Exit code 2 for a usage error, 1 for a failure while running, 0 on success.
    if (argc != 2 && argc != 3)
    {
        std::cerr << "usage: make_art <resources folder> [output folder]\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File resources (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto fontFile = resources.getChildFile ("fonts/Inter-Medium.otf");
    juce::MemoryBlock fontData;
    if (! fontFile.loadFileAsData (fontData))
    {
        std::cerr << "make_art: cannot read " << fontFile.getFullPathName() << "\n";
        return 1;
    }
    // The wordmark typeface is built from the font file's bytes in memory, not looked up among
    // installed fonts.
    auto typeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());
    if (typeface == nullptr)
    {
        std::cerr << "make_art: the typeface does not parse\n";
        return 1;
    }
    // Without a second argument the output goes back into the resources folder itself.
    const auto output = argc == 3 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]) : resources;
    const auto icons = output.getChildFile ("icons");
    const auto images = output.getChildFile ("images");
    // createDirectory succeeds when the folder already exists, so reruns into the same folder
    // proceed.
    if (! icons.createDirectory() || ! images.createDirectory())
    {
        std::cerr << "make_art: cannot create the output folders\n";
        return 1;
    }
    // The icons are written first; if any icon fails, || skips the images. The font is set 100
    // units high, but the logo rescales the word to its span anyway.
    if (! makeIcons (icons, juce::Font (typeface).withHeight (100.0f)) || ! makeImages (images))
    {
        std::cerr << "make_art: writing a file failed\n";
        return 1;
    }
    std::cout << "make_art: wrote " << icons.getFullPathName() << " and " << images.getFullPathName() << "\n";
    return 0;
}
