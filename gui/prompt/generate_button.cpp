/*
 * Implements the GENERATE row: a filled accent pill drawn by its own look-and-feel, an outlined
 * IMPORT pill, two chevron buttons laid over GENERATE's ends, and a wrapped status line below.
 * Every state setter stores its value and calls updateStates, which derives button text, enabled
 * states, tooltips, arrow visibility and stacking order from all the flags together. Only a switch
 * of generating also re-runs resized, because GENERATE then widens over IMPORT. Click handlers
 * recheck the same flags before calling out.
 */
#include "gui/prompt/generate_button.h"

#include "BinaryData.h"
#include "gui/drawing_helpers.h"

#include <cmath>

namespace gui
{
GenerateButton::ButtonLookAndFeel::ButtonLookAndFeel()
    : icon (drawing::createDrawable (BinaryData::generate_icon_svg, (size_t) BinaryData::generate_icon_svgSize))
{
}

void GenerateButton::ButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                              bool isMouseOverButton, bool isButtonDown)
{
    const auto bounds = button.getLocalBounds().toFloat().reduced (0.5f);
    auto colour = UI::kAccent;
    // Disabled dims to 88% brightness at 68% alpha; otherwise a press darkens and hover slightly
    // brightens.
    if (! button.isEnabled())
        colour = colour.withBrightness (colour.getBrightness() * 0.88f).withAlpha (0.68f);
    else if (isButtonDown)
        colour = colour.darker (0.08f);
    else if (isMouseOverButton)
        colour = colour.brighter (0.03f);
    g.setColour (colour);
    // A radius of half the height makes both ends full semicircles.
    g.fillRoundedRectangle (bounds, ((float) button.getHeight() - 1.0f) * 0.5f);
    if (button.hasKeyboardFocus (false))
    {
        // Keyboard focus: a dark ring just inside the pill, legible on the accent.
        const float k = juce::jmax (0.5f, (float) button.getHeight() / 32.0f);
        const auto ring = bounds.reduced (2.0f * k);
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.drawRoundedRectangle (ring, ring.getHeight() * 0.5f, juce::jmax (1.0f, 1.2f * k));
    }
}

void GenerateButton::ButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const float h = (float) button.getHeight();
    const float k = juce::jmax (0.5f, h / 32.0f);
    const bool enabled = button.isEnabled();
    // The text size follows the button's own height, not the editor scale, so it tracks whatever
    // bounds resized gave.
    const auto font = drawing::makeFont (UI::Typography::Size::Heading, k);
    const auto text = button.getButtonText().toUpperCase();

    const float iconW = 15.0f * k, iconH = 16.1f * k, gap = 7.0f * k;
    const float textW = std::ceil (drawing::measureTextWidth (font, text));
    // A long busy text keeps the pill to itself: the icon gives way.
    const bool withIcon = icon != nullptr && iconW + gap + textW <= (float) button.getWidth() - 16.0f * k;
    const float groupW = (withIcon ? iconW + gap : 0.0f) + textW;
    float x = ((float) button.getWidth() - groupW) * 0.5f;

    if (withIcon)
    {
        const juce::Rectangle<float> box (x, (h - iconH) * 0.5f, iconW, iconH);
        drawing::drawIconCentred (g, *icon, box, enabled ? 1.0f : 0.48f, false);
        x += iconW + gap;
    }
    g.setColour (juce::Colours::black.withAlpha (enabled ? 1.0f : 0.5f));
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> (x, 0.0f, textW + 2.0f, h), juce::Justification::centredLeft, false);
}

GenerateButton::ImportButton::ImportButton() : juce::Button ("IMPORT")
{
    setTitle ("Import");
    setTooltip ("Import your own kicks: up to five WAV, AIFF, FLAC or Ogg files (or drop them on the stage)");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
}

void GenerateButton::ImportButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const float k = juce::jmax (0.5f, (float) getHeight() / 32.0f);
    const auto bounds = getLocalBounds().toFloat().reduced (0.75f * k);
    const bool enabled = isEnabled();
    auto colour = UI::kAccent.withAlpha (enabled ? 1.0f : 0.45f);
    // Hover and press tint the inside of the outline; a disabled IMPORT gets no tint and a 45%
    // outline.
    if (enabled && (isMouseOverButton || isButtonDown))
    {
        g.setColour (UI::kAccent.withAlpha (isButtonDown ? 0.22f : 0.12f));
        g.fillRoundedRectangle (bounds, bounds.getHeight() * 0.5f);
    }
    g.setColour (colour);
    g.drawRoundedRectangle (bounds, bounds.getHeight() * 0.5f, juce::jmax (1.0f, 1.3f * k));
    // Focus adds a second, inner outline in the same colour.
    if (hasKeyboardFocus (false))
    {
        const auto ring = bounds.reduced (2.5f * k);
        g.drawRoundedRectangle (ring, ring.getHeight() * 0.5f, juce::jmax (1.0f, 1.0f * k));
    }
    g.setFont (drawing::makeFont (UI::Typography::Size::Body, k));
    g.drawText (getButtonText(), bounds, juce::Justification::centred, false);
}

GenerateButton::ArrowButton::ArrowButton (bool pointsRight) : juce::Button ({}), right (pointsRight)
{
    setTitle (pointsRight ? "Next generation" : "Previous generation");
    setTooltip (pointsRight ? "Next generation" : "Previous generation");
    setTriggeredOnMouseDown (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The arrows stay out of the Tab order.
    setWantsKeyboardFocus (false);
}

void GenerateButton::ArrowButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const auto bounds = getLocalBounds().toFloat();
    const bool enabled = isEnabled();
    if (enabled && (isMouseOverButton || isButtonDown))
    {
        g.setColour (juce::Colours::black.withAlpha (isButtonDown ? 0.14f : 0.08f));
        g.fillEllipse (bounds);
    }
    const auto c = bounds.getCentre();
    // The chevron spans 32% of the width and 48% of the height around the centre; the left one
    // mirrors the right.
    const float hw = 0.16f * bounds.getWidth(), hh = 0.24f * bounds.getHeight();
    juce::Path chevron;
    if (right)
    {
        chevron.startNewSubPath (c.x - hw, c.y - hh);
        chevron.lineTo (c.x + hw, c.y);
        chevron.lineTo (c.x - hw, c.y + hh);
    }
    else
    {
        chevron.startNewSubPath (c.x + hw, c.y - hh);
        chevron.lineTo (c.x - hw, c.y);
        chevron.lineTo (c.x + hw, c.y + hh);
    }
    g.setColour (juce::Colours::black.withAlpha (enabled ? 0.92f : 0.45f));
    g.strokePath (chevron, juce::PathStrokeType (juce::jmax (1.2f, 0.06f * bounds.getHeight()), juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
}

GenerateButton::GenerateButton()
{
    primary.setLookAndFeel (&lookAndFeel);
    primary.setButtonText ("GENERATE");
    primary.setTitle ("Generate");
    primary.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Tab reaches GENERATE; Return or Space on it generates.
    primary.setWantsKeyboardFocus (true);
    primary.onClick = [this]
    {
        if (! generating && generateAvailable && onGenerate)
            onGenerate();
    };
    // IMPORT checks only generating, not generateAvailable, so it stays usable without an account.
    importButton.onClick = [this]
    {
        if (! generating && onImport)
            onImport();
    };
    previous.onClick = [this]
    {
        if (! generating && previousAvailable && onPreviousGeneration)
            onPreviousGeneration();
    };
    next.onClick = [this]
    {
        if (! generating && nextAvailable && onNextGeneration)
            onNextGeneration();
    };
    addAndMakeVisible (primary);
    addAndMakeVisible (importButton);
    // Added hidden; updateStates shows each arrow only when its direction is available.
    addChildComponent (previous);
    addChildComponent (next);
    updateStates();
}

GenerateButton::~GenerateButton()
{
    primary.setLookAndFeel (nullptr);
}

void GenerateButton::setGenerating (bool shouldShowGenerating)
{
    const bool layoutChanges = generating != shouldShowGenerating;
    generating = shouldShowGenerating;
    // Stopping drops the elapsed counter so the next run starts at plain GENERATING...; starting
    // clears the last status line.
    if (! generating)
        elapsedSeconds = -1;
    else
        statusMessage.clear();
    updateStates();
    if (layoutChanges)
        resized();
}

void GenerateButton::setStatusMessage (const juce::String& message, bool isError)
{
    // Upper-cased for the line under the pill, while help text and tooltip keep the message as
    // given.
    statusMessage = message.toUpperCase();
    statusIsError = isError;
    primary.setHelpText (message);
    // The line under the button may shorten it: the whole message is the tooltip.
    setTooltip (message);
    repaint();
}

juce::Rectangle<int> GenerateButton::getStatusBounds() const
{
    const auto pill = primary.getBounds().getUnion (importButton.getBounds());
    // Everything below the lower of the two pills down to the bottom edge; zero height when the
    // pills fill the component.
    return pill.withY (pill.getBottom()).withHeight (juce::jmax (0, getHeight() - pill.getBottom()));
}

void GenerateButton::paint (juce::Graphics& g)
{
    if (statusMessage.isEmpty())
        return;
    const auto area = getStatusBounds();
    if (area.getHeight() <= 0)
        return;
    const float k = juce::jmax (0.5f, (float) primary.getHeight() / 32.0f);
    const auto font = drawing::makeFont (UI::Typography::Size::Body, k);
    g.setFont (font);
    g.setColour (statusIsError ? UI::kSlopeColour : UI::kTextMuted);
    const float lineHeight = font.getHeight() * 1.15f;
    // As many lines as fit at 1.15 times the font height, at least one; e.g. a 30-pixel area with
    // a 12-pixel font gives lineHeight 13.8 and 2 lines.
    const int maxLines = juce::jmax (1, (int) std::floor ((float) area.getHeight() / lineHeight));
    const auto lines = drawing::wrapAtWords (font, statusMessage, (float) area.getWidth(), maxLines);
    // The block of wrapped lines is centred vertically in the status area.
    auto row = area.toFloat().withSizeKeepingCentre ((float) area.getWidth(), lineHeight * (float) lines.size());
    for (const auto& line : lines)
        g.drawText (line, row.removeFromTop (lineHeight), juce::Justification::centred, false);
}

void GenerateButton::setGenerationNavigationAvailability (bool previousIsAvailable, bool nextIsAvailable)
{
    previousAvailable = previousIsAvailable;
    nextAvailable = nextIsAvailable;
    updateStates();
}

void GenerateButton::setElapsedSeconds (int seconds)
{
    // An unchanged value returns early, sparing updateStates and its repaint.
    if (elapsedSeconds == seconds)
        return;
    elapsedSeconds = seconds;
    updateStates();
}

void GenerateButton::setBusyText (const juce::String& text)
{
    if (busyText == text)
        return;
    busyText = text;
    updateStates();
}

void GenerateButton::setGenerateAvailable (bool available, const juce::String& reason)
{
    generateAvailable = available;
    // The reason is kept only while unavailable; becoming available clears it.
    unavailableReason = available ? juce::String() : reason;
    updateStates();
}

void GenerateButton::updateStates()
{
    juce::String text ("GENERATE");
    // Busy text wins over the counter; e.g. elapsedSeconds 7 reads GENERATING... 7S, and -1 reads
    // GENERATING... alone.
    if (generating && busyText.isNotEmpty())
        text = busyText;
    else if (generating)
        text = elapsedSeconds >= 0 ? "GENERATING... " + juce::String (elapsedSeconds) + "S" : juce::String ("GENERATING...");
    primary.setButtonText (text);
    primary.setEnabled (! generating && generateAvailable);
    // When unavailable the reason replaces the shortcut tooltip.
    primary.setTooltip (generateAvailable ? juce::String ("Generate new kicks (Ctrl+Enter)") : unavailableReason);
    // While busy GENERATE's text takes the whole row: IMPORT, off, waits beneath it.
    importButton.setEnabled (! generating);
    // The pill on top depends on the mode, and the arrows are raised after it so they stay
    // clickable over GENERATE's ends.
    if (generating)
        primary.toFront (false);
    else
        importButton.toFront (false);
    previous.toFront (false);
    next.toFront (false);
    // An available arrow stays visible during a generation but takes no clicks.
    previous.setVisible (previousAvailable);
    next.setVisible (nextAvailable);
    previous.setEnabled (previousAvailable && ! generating);
    next.setEnabled (nextAvailable && ! generating);
    repaint();
}

void GenerateButton::resized()
{
    const int W = getWidth(), H = getHeight();
    // The scale is the least of the editor scale and what the height (32 design pixels) and width
    // (219.44) allow, never below 0.5; e.g. editor scale 1.5 in a 300 by 40 component gives
    // min(1.5, 1.25, 1.367) = 1.25.
    const float s = juce::jmax (0.5f, juce::jmin (UI::Scaling::getScale (this), (float) juce::jmax (H, 1) / 32.0f,
                                                  (float) juce::jmax (W, 1) / 219.43999f));
    const int pw = juce::roundToInt (219.43999f * s), ph = juce::roundToInt (32.0f * s);
    // IMPORT takes the right end of GENERATE's designed width.
    const int iw = juce::roundToInt (60.0f * s), gapW = juce::roundToInt (6.0f * s);
    const auto row = juce::Rectangle<int> (pw, ph).withCentre (getLocalBounds().getCentre());
    // Idle, GENERATE stops short of IMPORT: at scale 1 the row is 219 wide, IMPORT takes 60 at its
    // right end and GENERATE 219 - 60 - 6 = 153.
    const auto primaryBounds = generating ? row : row.withWidth (pw - iw - gapW);
    primary.setBounds (primaryBounds);
    importButton.setBounds (row.withLeft (row.getRight() - iw));

    const float k = juce::jmax (0.5f, (float) ph / 32.0f);
    // Arrows are 24k squares inset 4k from GENERATE's ends and centred on it vertically, so they
    // follow it when it widens during a generation.
    const int a = juce::roundToInt (24.0f * k), inset = juce::roundToInt (4.0f * k);
    const int ay = primaryBounds.getCentreY() - a / 2;
    previous.setBounds (primaryBounds.getX() + inset, ay, a, a);
    next.setBounds (primaryBounds.getRight() - inset - a, ay, a, a);
    previous.toFront (false);
    next.toFront (false);
}
} // namespace gui
