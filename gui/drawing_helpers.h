#pragma once

#include "gui/style/colours.h"
#include "gui/style/scaling.h"
#include "gui/style/typography.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Shared drawing helpers. Message thread only.
namespace gui::drawing
{
// The embedded interface typeface (Inter Medium), parsed once per process.
juce::Typeface::Ptr getInterfaceTypeface();

// A font of the interface typeface with the given pixel height.
juce::Font makeFontWithHeight (float height);

// A size class at a scale; the scale never drops below one half.
juce::Font makeFont (UI::Typography::Size size, float scale);

// A size class at the scale of the editor the component belongs to.
juce::Font makeFont (UI::Typography::Size size, const juce::Component& component);

// Width of a single line of text in the font. Layouts measure text with this instead of
// guessing widths from character counts.
float measureTextWidth (const juce::Font& font, const juce::String& text);

// A message laid out in at most maxLines lines of the width, broken between words; when it
// does not fit, the last line ends after its last whole word that fits, with an ellipsis.
// Callers keep the whole text in a tooltip and the log.
juce::StringArray wrapAtWords (const juce::Font& font, const juce::String& text, float width, int maxLines);

// Tight bounds of the glyph outlines of a line of text laid out with its baseline at y = 0.
juce::Rectangle<float> glyphBounds (const juce::Font& font, const juce::String& text);

// The downward nudge that centres capital-only text optically; never negative.
float uppercaseTopPadCompensation (const juce::Font& font);

// The contrast ratio of two colours as legibility guidelines define it (1 to 21); each is
// taken as drawn over an opaque ground.
float contrastRatio (juce::Colour text, juce::Colour ground);

int clampInt (float value, int low, int high);
float clampFloat (float value, float low, float high);

// A scaled length rounded to whole pixels and kept at least one pixel long.
int scaledAtLeastOne (float length, float scale);

void drawSurface (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius,
                  juce::Colour fill, juce::Colour border, float borderThickness);

// Docks stay transparent over the scene: the surface is painted at alpha 0.
void drawDockBackground (juce::Graphics& g, juce::Rectangle<float> area);

// One footer column of a readout: value above, label below; a selected value is bracketed.
void drawSelectableReadout (juce::Graphics& g, juce::Rectangle<int> valueArea, juce::Rectangle<int> labelArea,
                            const juce::String& valueText, const juce::String& labelText, bool hovered, bool selected);

// The placeholder graph shown while no processed preview of a sample exists.
void drawAnalyzerGraph (juce::Graphics& g, juce::Rectangle<float> area, float scale);

// An SVG resource as a drawable; null when the data does not parse.
std::unique_ptr<juce::Drawable> createDrawable (const void* data, size_t size);

// A copy of a drawable with one colour replaced (icons are drawn in white ink for this).
std::unique_ptr<juce::Drawable> recolouredCopy (const juce::Drawable& source, juce::Colour from, juce::Colour to);

// Draws a drawable centred within an area, shrunk to fit but never enlarged past its own size
// unless allowGrow is set.
void drawIconCentred (juce::Graphics& g, const juce::Drawable& icon, juce::Rectangle<float> area,
                      float opacity, bool allowGrow = true);

// Smoothstep easing of a clamped progress, shared by timed transitions.
float smoothstep (float t) noexcept;
} // namespace gui::drawing
