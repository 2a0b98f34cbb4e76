/*
 * Checks every resource embedded through BinaryData. allResources lists each one with its original
 * file name and bytes, and the tests pick SVGs or PNGs by extension, each also checking the total
 * so that an added or removed file fails. SVGs must use only plain markup, parse to non-empty
 * drawables and carry ink of the colour the UI later swaps. PNGs must decode, match a known size
 * or be a wide enough dark variant, and show some range of brightness. A last test loads the
 * bundled typeface and checks that its licence text is embedded beside it.
 */
#include "BinaryData.h"
#include "gui/drawing_helpers.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using gui::drawing::createDrawable;
using gui::drawing::recolouredCopy;

// The star's colour as written in its SVG; recolouredCopy must swap exactly this colour.
const juce::Colour kAuthoredStar (0xfff1f75a);

// data and size point into the embedded binary data; nothing is copied.
struct Resource
{
    juce::String identifier, fileName;
    const char* data;
    int size;
};

std::vector<Resource> allResources()
{
    std::vector<Resource> list;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        int size = 0;
        const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        list.push_back ({ BinaryData::namedResourceList[i], BinaryData::getNamedResourceOriginalFilename (BinaryData::namedResourceList[i]), data, size });
    }
    return list;
}

// Renders a drawable into an image and counts pixels close to a colour.
int inkOfColour (const juce::Drawable& drawable, juce::Colour colour)
{
    // A cleared 64×64 ARGB image, so only drawn pixels gain alpha; the drawable is fitted centred
    // within it.
    juce::Image image (juce::Image::ARGB, 64, 64, true);
    {
        // The Graphics is scoped so that drawing ends before the pixels are read.
        juce::Graphics g (image);
        drawable.drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    int count = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // A pixel counts when nearly opaque and each channel is within 7 of the colour:
            // against white, (250,250,250) counts but (240,255,255) does not.
            if (c.getAlpha() > 200 && std::abs (c.getRed() - colour.getRed()) < 8 && std::abs (c.getGreen() - colour.getGreen()) < 8
                && std::abs (c.getBlue() - colour.getBlue()) < 8)
                ++count;
        }
    return count;
}

TEST (EmbeddedResources, EverySvgParsesIsPlainAndRecolours)
{
    int svgCount = 0;
    for (const auto& r : allResources())
    {
        if (! r.fileName.endsWith (".svg"))
            continue;
        ++svgCount;
        SCOPED_TRACE (r.fileName.toStdString());
        const auto text = juce::String::fromUTF8 (r.data, r.size);
        // Only plain filled paths: JUCE's parser ignores CSS, masks and filters in part.
        for (const char* banned : { "<style", "style=", "class=", "<mask", "filter", "<clipPath", "<image", "stroke" })
            EXPECT_FALSE (text.contains (banned)) << banned;

        auto drawable = createDrawable (r.data, (size_t) r.size);
        // A failed parse ends the whole test, since ASSERT returns from it.
        ASSERT_NE (drawable, nullptr);
        EXPECT_FALSE (drawable->getDrawableBounds().isEmpty());

        if (r.fileName == "filled_favorites_icon.svg")
        {
            // The favourite star is compared by its authored colour and swapped on hover.
            EXPECT_GT (inkOfColour (*drawable, kAuthoredStar), 20);
            // The hover copy must hold no authored-colour pixels, only the primary text colour in
            // their place.
            auto hover = recolouredCopy (*drawable, kAuthoredStar, UI::kTextPrimary);
            EXPECT_EQ (inkOfColour (*hover, kAuthoredStar), 0);
            EXPECT_GT (inkOfColour (*hover, UI::kTextPrimary), 20);
        }
        else if (r.fileName == "generate_icon.svg")
        {
            EXPECT_GT (inkOfColour (*drawable, juce::Colours::black), 20); // black ink on the accent button
        }
        else if (r.fileName == "brand_logo.svg")
        {
            EXPECT_GT (inkOfColour (*drawable, UI::kAccent), 20);
        }
        else
        {
            // White ink, so that code can tint it: after recolouring no white remains.
            EXPECT_GT (inkOfColour (*drawable, juce::Colours::white), 5);
            auto tinted = recolouredCopy (*drawable, juce::Colours::white, UI::kAccent);
            EXPECT_EQ (inkOfColour (*tinted, juce::Colours::white), 0);
            EXPECT_GT (inkOfColour (*tinted, UI::kAccent), 5);
        }
    }
    // Fourteen SVGs in all; adding or removing one must change this count.
    EXPECT_EQ (svgCount, 14);
}

TEST (EmbeddedResources, EveryPngDecodesAtItsSize)
{
    // Known sizes by file name; any other PNG must be a "-dark" image at least 256 px wide.
    const std::map<juce::String, juce::Point<int>> expectedSizes {
        { "login_back.png", { 1160, 634 } },
        { "genre-none-thumbnail.png", { 438, 140 } },
        { "genre-house-thumbnail.png", { 438, 140 } },
        { "genre-techno-thumbnail.png", { 438, 140 } },
        { "genre-hip-hop-thumbnail.png", { 438, 140 } },
        { "genre-trap-thumbnail.png", { 438, 140 } },
        { "genre-electronic-thumbnail.png", { 438, 140 } },
        { "genre-acoustic-thumbnail.png", { 438, 140 } },
    };
    int pngCount = 0;
    for (const auto& r : allResources())
    {
        if (! r.fileName.endsWith (".png"))
            continue;
        ++pngCount;
        SCOPED_TRACE (r.fileName.toStdString());
        const auto image = juce::ImageFileFormat::loadFrom (r.data, (size_t) r.size);
        ASSERT_TRUE (image.isValid());
        if (auto it = expectedSizes.find (r.fileName); it != expectedSizes.end())
        {
            EXPECT_EQ (image.getWidth(), it->second.x);
            EXPECT_EQ (image.getHeight(), it->second.y);
        }
        else
        {
            EXPECT_TRUE (r.fileName.endsWith ("-dark.png"));
            EXPECT_GE (image.getWidth(), 256); // grid tiles are drawn up to about 130 px at scale 2
        }
        // Not a flat fill: the image has visible structure.
        float lo = 1.0f, hi = 0.0f;
        // Samples every fifth pixel each way and needs more than 0.2 between the darkest and
        // brightest samples.
        for (int y = 0; y < image.getHeight(); y += 5)
            for (int x = 0; x < image.getWidth(); x += 5)
            {
                const float b = image.getPixelAt (x, y).getBrightness();
                lo = juce::jmin (lo, b);
                hi = juce::jmax (hi, b);
            }
        EXPECT_GT (hi - lo, 0.2f);
    }
    // With eight sizes listed, the other six PNGs must be "-dark" ones.
    EXPECT_EQ (pngCount, 14);
}

TEST (EmbeddedResources, TypefaceShipsWithItsLicence)
{
    int size = 0;
    // The licence is looked up by its generated resource name and the font loaded from memory;
    // both must be present for the font to ship.
    const char* licence = BinaryData::getNamedResource ("InterOFL_txt", size);
    ASSERT_NE (licence, nullptr);
    EXPECT_TRUE (juce::String::fromUTF8 (licence, size).contains ("SIL OPEN FONT LICENSE Version 1.1"));
    auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::InterMedium_otf, (size_t) BinaryData::InterMedium_otfSize);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Inter");
}
} // namespace
