/*
 * Tests the shared drawing helpers and the look-and-feel. Fonts are built from the embedded Inter
 * typeface at pixel heights multiplied by a scale, with a floor for small text. Text is measured
 * with real glyph widths. Clamping, easing and word wrapping are checked as pure functions. The
 * drawing routines render into blank ARGB images that are then checked pixel by pixel.
 * StyleLookAndFeel must resolve any font name to the embedded typeface.
 */
#include "gui/drawing_helpers.h"
#include "gui/style/look_and_feel.h"

#include <gtest/gtest.h>

namespace
{
using UI::Typography::Size;
namespace drawing = gui::drawing;

TEST (DrawingHelpers, FontsUseTheEmbeddedTypefaceAtScaledPixelHeights)
{
    struct Case
    {
        Size size;
        float scale, expectedHeight;
    };
    // No text under 10 px at the designed sizes (scale 1 and up); below them, 10 px shrinks
    // with the scale, which never drops under one half.
    const Case cases[] = {
        { Size::Heading, 1.0f, 13.0f }, { Size::Body, 1.0f, 10.0f },   { Size::Caption, 1.0f, 10.0f },
        { Size::Heading, 2.0f, 26.0f }, { Size::Body, 1.5f, 13.5f },   { Size::Caption, 1.5f, 10.5f },
        { Size::Caption, 1.2f, 10.0f }, { Size::Caption, 0.75f, 7.5f }, { Size::Heading, 0.5f, 6.5f },
        { Size::Caption, 0.2f, 5.0f },  { static_cast<Size> (7), 2.0f, 18.0f },
    };
    // Worked heights: Heading at scale 2 is 13 × 2 = 26; Caption at 0.75 drops below the floor and
    // becomes 10 × 0.75 = 7.5; a scale of 0.2 is raised to one half, so 10 × 0.5 = 5. A value
    // outside the named sizes still yields a font.
    for (const auto& c : cases)
    {
        const auto font = drawing::makeFont (c.size, c.scale);
        EXPECT_FLOAT_EQ (font.getHeight(), c.expectedHeight) << static_cast<int> (c.size) << " @ " << c.scale;
        EXPECT_EQ (font.getTypefacePtr(), drawing::getInterfaceTypeface());
    }
    // Both scales become 0.5 after the lower bound, so the two fonts compare equal.
    EXPECT_EQ (drawing::makeFont (Size::Body, 0.2f), drawing::makeFont (Size::Body, 0.5f));

    auto typeface = drawing::getInterfaceTypeface();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Inter");
    // Outlines come from the embedded file: a capital has ink.
    EXPECT_GT (drawing::glyphBounds (drawing::makeFontWithHeight (20.0f), "H").getHeight(), 10.0f);
}

TEST (DrawingHelpers, FontFollowsTheScaleOfItsEditor)
{
    juce::Component editor, child;
    editor.addAndMakeVisible (child);
    // The child has no scale of its own; makeFont takes the scale from its editor ancestor, so
    // Heading becomes 13 × 2 = 26.
    UI::Scaling::setScale (editor, 2.0f);
    EXPECT_FLOAT_EQ (drawing::makeFont (Size::Heading, child).getHeight(), 26.0f);
}

TEST (DrawingHelpers, TextIsMeasuredWithTheFont)
{
    const auto font = drawing::makeFont (Size::Heading, 1.0f);
    const float narrow = drawing::measureTextWidth (font, "IIII");
    const float wide = drawing::measureTextWidth (font, "WWWW");
    EXPECT_GT (narrow, 0.0f);
    EXPECT_GT (wide, narrow * 1.5f); // a character count would call these equal
    // Doubling the scale doubles the measured width, within half a pixel.
    EXPECT_NEAR (drawing::measureTextWidth (drawing::makeFont (Size::Heading, 2.0f), "WWWW"), wide * 2.0f, 0.5f);
}

TEST (DrawingHelpers, UppercasePadIsNeverNegative)
{
    // Across heights from 5 to 60 px the pad stays at or above zero and below half the font
    // height.
    for (float h : { 5.0f, 9.0f, 13.0f, 26.0f, 60.0f })
    {
        const float pad = drawing::uppercaseTopPadCompensation (drawing::makeFontWithHeight (h));
        EXPECT_GE (pad, 0.0f);
        EXPECT_LT (pad, h * 0.5f);
    }
}

TEST (DrawingHelpers, Clamps)
{
    // clampInt rounds before clamping, so 2.6 becomes 3 and 14.6 becomes 15 and then 10;
    // scaledAtLeastOne turns 0.2 × 1 into 1 rather than 0, and 15 × 1.6 into 24.
    EXPECT_EQ (drawing::clampInt (2.6f, 0, 10), 3);
    EXPECT_EQ (drawing::clampInt (-4.0f, 0, 10), 0);
    EXPECT_EQ (drawing::clampInt (14.6f, 0, 10), 10);
    EXPECT_FLOAT_EQ (drawing::clampFloat (-1.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ (drawing::clampFloat (1.5f, 0.0f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ (drawing::clampFloat (0.25f, 0.0f, 1.0f), 0.25f);
    EXPECT_EQ (drawing::scaledAtLeastOne (0.2f, 1.0f), 1);
    EXPECT_EQ (drawing::scaledAtLeastOne (15.0f, 1.6f), 24);
}

// A cleared, fully transparent image, so any pixel with alpha comes from the drawing call under
// test.
juce::Image blankImage (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    return image;
}

TEST (DrawingHelpers, SurfaceOutlineOnlyWithAVisibleBorder)
{
    const juce::Colour fill (0xff102030), border (0xffff0000);
    struct Case
    {
        juce::Colour border;
        float thickness;
        bool outlined;
    };
    // The outline appears only with a non-transparent border and a thickness above zero; pixel
    // (20, 4) lies on the top edge of the rectangle drawn at y = 4, while (20, 20) is inside the
    // fill.
    for (const auto& c : { Case { border, 2.0f, true }, Case { border, 0.0f, false }, Case { juce::Colours::transparentBlack, 2.0f, false } })
    {
        auto image = blankImage (40, 40);
        {
            juce::Graphics g (image);
            drawing::drawSurface (g, { 4.0f, 4.0f, 32.0f, 32.0f }, 0.0f, fill, c.border, c.thickness);
        }
        EXPECT_EQ (image.getPixelAt (20, 20), fill);
        EXPECT_EQ (image.getPixelAt (20, 4) == border.withAlpha (1.0f), c.outlined);
    }
}

TEST (DrawingHelpers, DockBackgroundLeavesTheSceneVisible)
{
    auto image = blankImage (60, 60);
    {
        juce::Graphics g (image);
        drawing::drawDockBackground (g, image.getBounds().toFloat());
    }
    // The centre stays fully transparent, so whatever lies behind the dock shows through.
    EXPECT_EQ (image.getPixelAt (30, 30).getAlpha(), 0);
}

// Counts pixels with alpha above 40 across the full image width, in the rows the area spans, that
// lie outside the area.
int inkColumnsOutside (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (! area.contains (x, y) && image.getPixelAt (x, y).getAlpha() > 40)
                ++count;
    return count;
}

TEST (DrawingHelpers, SelectedReadoutSqueezesToItsArea)
{
    // "123456.78 MS" is far wider than the 40 px value area, so the readout must squeeze it to fit
    // whether selected or not.
    const juce::Rectangle<int> valueArea (40, 10, 40, 16);
    for (bool selected : { false, true })
    {
        auto image = blankImage (120, 50);
        {
            juce::Graphics g (image);
            g.setFont (drawing::makeFontWithHeight (12.0f));
            drawing::drawSelectableReadout (g, valueArea, { 40, 28, 40, 14 }, "123456.78 MS", "ATTACK", false, selected);
        }
        // The area is widened by one column on each side to allow for edge antialiasing; the
        // centre-row scan below then confirms the text was drawn at all.
        EXPECT_EQ (inkColumnsOutside (image, valueArea.expanded (1, 0)), 0) << "selected " << selected;
        bool anyInk = false;
        for (int x = valueArea.getX(); x < valueArea.getRight(); ++x)
            anyInk = anyInk || image.getPixelAt (x, valueArea.getCentreY()).getAlpha() > 40;
        EXPECT_TRUE (anyInk);
    }
}

TEST (DrawingHelpers, AnalyzerGraphOnATinyAreaCollapsesWithoutFailing)
{
    auto image = blankImage (80, 80);
    juce::Graphics g (image);
    // Both calls draw into the same image; the call with a zero-sized area must return without
    // failing.
    drawing::drawAnalyzerGraph (g, { 10.0f, 10.0f, 36.0f, 32.0f }, 1.0f);
    drawing::drawAnalyzerGraph (g, { 10.0f, 10.0f, 0.0f, 0.0f }, 1.0f);
    // The dots sit at the collapsed corner (x + 18, y + 16) in the accent colour.
    const auto dot = image.getPixelAt (28, 26);
    EXPECT_NEAR (dot.getFloatRed(), UI::kAccent.getFloatRed(), 0.02f);
    EXPECT_NEAR (dot.getFloatGreen(), UI::kAccent.getFloatGreen(), 0.02f);
    EXPECT_NEAR (dot.getFloatBlue(), UI::kAccent.getFloatBlue(), 0.02f);
}

TEST (DrawingHelpers, SmoothstepEasesClampedProgress)
{
    EXPECT_FLOAT_EQ (drawing::smoothstep (-1.0f), 0.0f);
    // Progress is clamped to 0…1 and eased as 3t² − 2t³, so 0.25 gives 0.1875 − 0.03125 = 0.15625.
    EXPECT_FLOAT_EQ (drawing::smoothstep (0.5f), 0.5f);
    EXPECT_FLOAT_EQ (drawing::smoothstep (0.25f), 0.15625f);
    EXPECT_FLOAT_EQ (drawing::smoothstep (3.0f), 1.0f);
}

TEST (DrawingHelpers, MessagesWrapAndShortenOnlyBetweenWords)
{
    const auto font = drawing::makeFontWithHeight (12.0f);
    const juce::String message ("CAN'T REACH THE SERVICE. CHECK YOUR CONNECTION AND TRY AGAIN.");
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    const float whole = font.getStringWidthFloat (message);
    struct Case
    {
        float width;
        int maxLines;
    } cases[] = { { whole + 1.0f, 1 }, { whole * 0.6f, 2 }, { whole * 0.6f, 1 }, { whole * 0.3f, 2 }, { whole * 0.3f, 9 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " / " + juce::String (c.maxLines));
        const auto lines = drawing::wrapAtWords (font, message, c.width, c.maxLines);
        ASSERT_FALSE (lines.isEmpty());
        EXPECT_LE (lines.size(), c.maxLines);
        const bool shortened = lines[lines.size() - 1].endsWith (ellipsis);
        // Joining the lines with spaces and dropping a trailing ellipsis must give a prefix of the
        // message that ends where a space or full stop follows, which shows that no word was
        // split.
        auto rebuilt = lines.joinIntoString (" ");
        if (shortened)
            rebuilt = rebuilt.dropLastCharacters (1);
        // Every line holds whole words of the message, in order, and fits unless it is one word.
        EXPECT_TRUE (message.startsWith (rebuilt)) << rebuilt;
        EXPECT_TRUE (shortened || rebuilt == message);
        const auto next = message.substring (rebuilt.length());
        EXPECT_TRUE (next.isEmpty() || next.startsWithChar (' ') || next.startsWithChar ('.')) << "cut inside a word: " << rebuilt;
        for (const auto& line : lines)
            EXPECT_TRUE (font.getStringWidthFloat (line) <= c.width || ! line.containsChar (' ')) << line;
    }
    // A string of only spaces yields no lines at all.
    EXPECT_TRUE (drawing::wrapAtWords (font, "  ", 100.0f, 2).isEmpty());
}

TEST (StyleLookAndFeel, EveryFontJuceDrawsUsesTheEmbeddedTypeface)
{
    gui::StyleLookAndFeel lookAndFeel;
    // The default sans-serif name, a named system family and a name that does not exist all
    // resolve to the embedded typeface.
    for (const auto& name : { juce::Font::getDefaultSansSerifFontName(), juce::String ("DejaVu Sans"), juce::String ("Nonexistent") })
        EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (name, 14.0f, juce::Font::plain)), drawing::getInterfaceTypeface());
}
} // namespace
