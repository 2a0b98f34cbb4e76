/*
 * Shared interface colours as inline constants, so every translation unit sees one object per
 * name. Several entries are written as another entry, or as white or black with an alpha, so a
 * change to the base carries over to them.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

// The interface palette: a dark ground, two stroke tones and one yellow accent.
// Derived colours are written as their derivation so that a change to a base moves them too.
namespace UI
{
// The single accent. It also serves as the pitch root colour and, through the look-and-feel, as
// the default fill, highlight and caret.
inline const juce::Colour kAccent = juce::Colour::fromRGB (241, 240, 88);
inline const juce::Colour kEditorBackground = juce::Colour::fromRGB (30, 30, 30);
inline const juce::Colour kRootTop = juce::Colour::fromRGB (25, 25, 27);
inline const juce::Colour kDockSurface = juce::Colour::fromRGB (15, 15, 17);
inline const juce::Colour kCardSurface = juce::Colour::fromRGB (33, 33, 36);
inline const juce::Colour kCardSurfaceAlt = juce::Colour::fromRGB (28, 28, 31);
inline const juce::Colour kMenuSurface = juce::Colour::fromRGB (43, 43, 43);
inline const juce::Colour kLightGrey = juce::Colour::fromRGB (164, 166, 163);
// Both stroke tones are the light grey at 20% and 38% opacity. They sit below kLightGrey so the
// base is initialised first.
inline const juce::Colour kStrokeSoft = kLightGrey.withAlpha (0.2f);
inline const juce::Colour kStrokeStrong = kLightGrey.withAlpha (0.38f);
inline const juce::Colour kTextPrimary = juce::Colour::fromRGB (232, 232, 234);
inline const juce::Colour kTextMuted = juce::Colour::fromRGB (145, 146, 149);
inline const juce::Colour kTextDim = juce::Colour::fromRGB (92, 93, 96);
// Plain white at one third opacity, so the track takes its tone from whatever lies beneath it.
inline const juce::Colour kSliderTrackColour = juce::Colours::white.withAlpha (0.33f);
inline const juce::Colour kSlopeColour = juce::Colour::fromRGB (232, 86, 64);
// Follows the accent, so the pitch root changes whenever the accent does.
inline const juce::Colour kPitchRootColour = kAccent;
// Failures the user should notice: a warm orange-red, apart from the accent and the neutrals.
inline const juce::Colour kWarning = juce::Colour::fromRGB (244, 112, 72);

namespace Components::ToggleSwitch
{
inline const juce::Colour kInactiveBackground = juce::Colour::fromRGB (25, 25, 25);
}

namespace Prompt
{
// The heading and the option text are the same half-transparent white.
inline const juce::Colour kHeadingTextColour = juce::Colours::white.withAlpha (0.5f);
inline const juce::Colour kOptionTextColour = juce::Colours::white.withAlpha (0.5f);
inline const juce::Colour kOptionSelectedHoverColour = juce::Colour::fromRGB (252, 255, 177);

namespace SampleOrbs
{
inline const juce::Colour kOrbHighlight = juce::Colour::fromRGB (166, 166, 166);
inline const juce::Colour kOrbEdge = juce::Colour::fromRGB (74, 74, 74);
inline const juce::Colour kSelectedOrbHighlight = juce::Colours::white;
inline const juce::Colour kSelectedOrbEdge = juce::Colour::fromRGB (158, 158, 158);
} // namespace SampleOrbs
} // namespace Prompt

namespace Favorites::Search
{
inline const juce::Colour kBackground = juce::Colours::black.withAlpha (0.57f);
inline const juce::Colour kBorder = juce::Colour::fromRGB (57, 57, 57);
inline const juce::Colour kPillBackground = juce::Colour::fromRGB (55, 55, 55);
inline const juce::Colour kAddBorder = juce::Colours::white.withAlpha (0.36f);
inline const juce::Colour kPlusColour = juce::Colour::fromRGB (217, 217, 217);
// The same grey as kPlusColour, at 60% opacity.
inline const juce::Colour kCaretColour = juce::Colour::fromRGB (217, 217, 217).withAlpha (0.6f);
// These search colours are aliases of the muted and dim text tones, so they follow those tones.
inline const juce::Colour kTextColour = kTextMuted;
inline const juce::Colour kPlaceholderColour = kTextDim;
inline const juce::Colour kPillText = kTextMuted;
inline const juce::Colour kPillClearColour = kTextMuted;
} // namespace Favorites::Search

namespace CenterStage::QuickControls
{
inline const juce::Colour kEnergyKnobGradientEnd = juce::Colour::fromRGB (255, 78, 78);
}

namespace Sculpt
{
namespace Cards
{
// Fully transparent, so a sculpt card shows only its border over what lies behind it.
inline const juce::Colour kBackgroundColour = juce::Colour::fromRGBA (0, 0, 0, 0);
// withAlpha replaces the 128 alpha, so the border ends up as white at 30% opacity.
inline const juce::Colour kBorderColour = juce::Colour::fromRGBA (255, 255, 255, 128).withAlpha (0.3f);
} // namespace Cards

namespace Eq
{
// The fill inside an EQ handle ring matches the root top colour.
inline const juce::Colour kHandleRingFill = kRootTop;
}
} // namespace Sculpt
} // namespace UI
