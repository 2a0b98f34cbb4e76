/*
 * Builds the output card: a switch for the whole chain in the header with an A/B toggle beside it,
 * and a body holding the shaping switch, a peak meter with a hold mark and a latching clip light,
 * and a level knob. Each control is bound to its parameter through an attachment that records to
 * the processor's undo manager. A timer runs only while the card is visible; on each tick it polls
 * meterSource, smooths the bar, tracks the held peak and latches the clip flag. It then repaints
 * only the regions that changed and reports activity to the pacer. A click on the lit clip light
 * clears it.
 */
#include "gui/sculpt/output_card.h"

#include "gui/drawing_helpers.h"
#include "gui/keyboard_actions.h"
#include "gui/widgets/typed_value.h"
#include "processor/processor.h"

#include <cmath>

namespace gui
{
namespace
{
// Used by the clip light, the bar near 0 dB and the peak text while the clip light is on.
const juce::Colour kClipColour = juce::Colour::fromRGB (255, 78, 78);
} // namespace

CompareButton::CompareButton() : juce::Button ("A/B")
{
    setTitle ("A/B: hear the unprocessed kick at the same level");
    // The button flips its own toggle state on click; its attachment carries that state to the
    // parameter.
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void CompareButton::setButtonScale (float s)
{
    scale = s;
    repaint();
}

void CompareButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    // The half-pixel inset keeps the focus ring inside the bounds, and a radius of half the height
    // makes the ends fully round.
    const auto b = getLocalBounds().toFloat().reduced (0.5f);
    const bool on = getToggleState();
    const float corner = b.getHeight() * 0.5f;
    if (on)
    {
        g.setColour (UI::kAccent.withAlpha (down ? 0.8f : 1.0f));
        g.fillRoundedRectangle (b, corner);
    }
    else
    {
        // When off, the fill is white at three strengths for rest, hover and press.
        g.setColour (juce::Colours::white.withAlpha (down ? 0.28f : (over ? 0.22f : 0.14f)));
        g.fillRoundedRectangle (b, corner);
    }
    // The focus ring is drawn whether the button is on or off.
    if (hasKeyboardFocus (false))
    {
        g.setColour (UI::kAccent.withAlpha (0.8f));
        g.drawRoundedRectangle (b, corner, juce::jmax (1.0f, scale));
    }
    // Dark text on the lit pill, light text on the dark one: both well above 4.5:1.
    g.setColour (on ? juce::Colour::fromRGB (20, 20, 22) : UI::kTextPrimary);
    g.setFont (drawing::makeFont (UI::Typography::Size::Caption, scale).boldened());
    g.drawText ("A/B", getLocalBounds(), juce::Justification::centred, false);
}

OutputCard::OutputCard (ThumpforgeProcessor& p)
{
    setTitle ("Output");
    auto& tree = p.parameters;
    // Both switches toggle on click; their state comes from the attachments below.
    for (auto* b : { &master, &shaping })
    {
        b->setClickingTogglesState (true);
        addAndMakeVisible (b);
    }
    master.setTooltip ("The whole sculpt chain on or off");
    shaping.setTooltip ("Envelopes, pitch and filter on or off");
    compare.setTooltip (describeKeyAction (KeyAction::CompareUnprocessed));
    addAndMakeVisible (compare);
    // Each attachment binds a control to its parameter id with the processor's undo manager.
    masterAttachment = std::make_unique<sculpt::ToggleAttachment> (tree, "effectsEnabled", master, &p.undoManager);
    shapingAttachment = std::make_unique<sculpt::ToggleAttachment> (tree, "shapeEnabled", shaping, &p.undoManager);
    compareAttachment = std::make_unique<sculpt::ToggleAttachment> (tree, "abCompare", compare, &p.undoManager);

    level.typedEntryEnabled = true;
    // The plus sign appears only above +0.05 dB: 0.04 shows as "0.0 dB" and 3.2 as "+3.2 dB",
    // while negative values carry their own minus.
    level.valueToText = [] (double db) { return (db > 0.05 ? "+" : "") + juce::String (db, 1) + " dB"; };
    level.parseTypedValue = [] (const juce::String& t) { return parseTypedNumber (t); };
    level.onDisplayStateChanged = [this] { repaint(); };
    addAndMakeVisible (level);
    levelAttachment = std::make_unique<sculpt::KnobAttachment> (tree, "outputLevel", level, &p.undoManager);

    // The default source reads the engine's output peak and clip flag once per tick.
    meterSource = [&p] { return Reading { p.sampleEngine.takeOutputMeterPeakDb(), p.sampleEngine.takeOutputClipped() }; };
}

OutputCard::~OutputCard()
{
    // Stops the timer before the members are destroyed, so no tick runs during teardown.
    stopTimer();
}

void OutputCard::visibilityChanged()
{
    // The meter only reads while it can be seen: a hidden card costs nothing.
    if (isVisible())
        pacer.start (*this);
    else
        stopTimer();
}

void OutputCard::timerCallback()
{
    // With no source, the reading is -inf and unclipped, which the next line turns into the floor.
    const auto reading = meterSource ? meterSource() : Reading {};
    // Non-finite peaks become -60 dB; finite peaks are clamped to [-60, 0] dB.
    const float o = std::isfinite (reading.peakDb) ? juce::jlimit (kFloorDb, 0.0f, reading.peakDb) : kFloorDb;
    const float oldLevel = levelDb, oldHeld = heldDb;
    const bool oldClip = clipLit;
    // The bar rises at once and falls by half the distance per frame; the hold mark keeps the
    // loudest peak for a moment, so a one-sample peak stays readable.
    levelDb = o >= levelDb ? o : levelDb + (o - levelDb) * 0.5f;
    // Falling toward the floor halves the gap each tick, from -10 to -35 to -47.5 and so on.
    // Within 0.05 dB of -60 the bar snaps to the floor, so the value comes to rest exactly.
    if (levelDb < kFloorDb + 0.05f)
        levelDb = kFloorDb;
    // A peak at or above the held one, and above the floor, restarts the 30-tick hold. Once the
    // hold runs out, the mark drops 1.5 dB per tick but never below the bar.
    if (o > kFloorDb && o >= heldDb)
    {
        heldDb = o;
        holdLeft = kHoldTicks;
    }
    else if (holdLeft > 0)
    {
        --holdLeft;
    }
    else
    {
        heldDb = juce::jmax (levelDb, heldDb - 1.5f);
    }
    // The clip flag latches: it is cleared only by a click in mouseUp.
    clipLit = clipLit || reading.clipped;
    // Shows "-inf" while the held mark sits at the floor, otherwise one decimal.
    peakText = heldDb <= kFloorDb + 0.05f ? juce::String ("-inf") : juce::String (heldDb, 1) + " dB";
    // At rest nothing changes and nothing is drawn.
    if (levelDb != oldLevel || heldDb != oldHeld)
        repaint (meterArea.getUnion (peakArea).expanded (r (3)));
    if (clipLit != oldClip)
        repaint (clipLight.expanded (r (3)));
    // A hold that is still counting down counts as activity even when nothing moved this tick.
    pacer.afterTick (*this, levelDb != oldLevel || heldDb != oldHeld || clipLit != oldClip || holdLeft > 0);
}

void OutputCard::mouseUp (const juce::MouseEvent& e)
{
    // Only a click, not a drag, within 5 scaled units of the lit light clears it.
    if (clipLit && e.mouseWasClicked() && clipLight.expanded (r (5)).contains (e.getPosition()))
    {
        clipLit = false;
        repaint (clipLight.expanded (r (3)));
    }
}

// Maps [-60, 0] dB linearly across the meter: -30 dB lands in the middle, and values outside the
// range clamp to the ends.
float OutputCard::xForDb (float db) const
{
    const auto m = meterArea.toFloat();
    return m.getX() + m.getWidth() * (juce::jlimit (kFloorDb, 0.0f, db) - kFloorDb) / -kFloorDb;
}

void OutputCard::resized()
{
    const float s = scale;
    level.setKnobScale (s);
    compare.setButtonScale (s);
    const auto h = computeHeader();
    master.setBounds (h.toggle);
    const auto& inner = h.inner;
    const int abW = r (34), abH = r (15);
    // A/B is 34×15 units, right-aligned and centred vertically on the header switch; the title
    // stops 4 units before it.
    compare.setBounds (inner.getRight() - abW, h.toggle.getCentreY() - abH / 2, abW, abH);
    titleArea = h.title.withRight (compare.getX() - r (4));

    // Body: shaping switch, meter, level knob, left to right.
    const int bodyTop = inner.getY() + h.headerHeight + juce::jmin (h.rest, r (4));
    const int bodyH = juce::jmax (0, inner.getBottom() - bodyTop);
    const int knobW = r (45), knobH = juce::jmin (bodyH, r (60));
    // The knob is 45 units wide and at most 60 tall, at the right edge and centred vertically in
    // the body.
    level.setBounds (inner.getRight() - knobW, bodyTop + (bodyH - knobH) / 2, knobW, knobH);

    const int t = h.toggle.getWidth();
    const int midY = bodyTop + bodyH / 2;
    // The shaping switch matches the header switch's size and sits just above the body's vertical
    // middle.
    shaping.setBounds (h.toggle.getX(), midY - r (7) - t / 2, t, t);
    shapingLabel = { shaping.getRight() + r (4), shaping.getY() - r (2), r (64), t + r (4) };

    const int meterLeft = shapingLabel.getRight() + r (6);
    const int light = r (8);
    // Leaves 8 units before the knob, then the 8-unit clip light and a 5-unit gap. A negative
    // width floors at zero, which leaves meterArea empty so that paint skips the meter.
    const int meterRight = level.getX() - r (8) - light - r (5);
    meterArea = { meterLeft, midY - r (10), juce::jmax (0, meterRight - meterLeft), r (6) };
    clipLight = { meterArea.getRight() + r (5), meterArea.getCentreY() - light / 2, light, light };
    const int captionH = juce::roundToInt (drawing::makeFont (UI::Typography::Size::Caption, s).getHeight());
    // The peak row spans the meter and the clip light, 5 units below the bar.
    peakArea = { meterArea.getX(), meterArea.getBottom() + r (5), meterArea.getWidth() + r (5) + light, captionH };
}

void OutputCard::paintCardContent (juce::Graphics& g)
{
    const float s = scale;
    drawCardHeading (g, titleArea, "OUTPUT", s);

    const auto body = drawing::makeFont (UI::Typography::Size::Body, s);
    const auto caption = drawing::makeFont (UI::Typography::Size::Caption, s);
    g.setFont (body);
    g.setColour (UI::kTextPrimary.withAlpha (0.8f));
    // The SHAPING label is one body line high, centred on the switch.
    g.drawText ("SHAPING", shapingLabel.withHeight (juce::roundToInt (body.getHeight())).withCentre (
                               { shapingLabel.getCentreX(), shaping.getBounds().getCentreY() }),
                juce::Justification::centredLeft, false);
    g.setFont (caption);
    g.setColour (UI::kTextMuted);
    g.drawText ("ENV, PITCH, FILTER", juce::Rectangle<int> (shaping.getX(), shaping.getBottom() + r (5),
                                                           shapingLabel.getRight() - shaping.getX(), juce::roundToInt (caption.getHeight())),
                juce::Justification::centredLeft, false);

    // With no room for the meter, the meter, clip light and peak row are all skipped.
    if (meterArea.isEmpty())
        return;
    // The meter: a track, the level bar, the 0 dB end and the held peak's mark.
    const auto m = meterArea.toFloat();
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.fillRoundedRectangle (m, m.getHeight() * 0.5f);
    if (levelDb > kFloorDb)
    {
        // Above -0.5 dB the bar turns the clip colour.
        g.setColour (levelDb > -0.5f ? kClipColour : UI::kAccent);
        g.fillRoundedRectangle (m.withRight (xForDb (levelDb)), m.getHeight() * 0.5f);
    }
    if (heldDb > kFloorDb)
    {
        const float x = xForDb (heldDb);
        g.setColour (juce::Colours::white.withAlpha (0.9f));
        // The hold mark is at least one pixel wide and overhangs the bar by 2 scaled units above
        // and below.
        g.fillRect (juce::Rectangle<float> (x - juce::jmax (1.0f, s) * 0.5f, m.getY() - 2.0f * s, juce::jmax (1.0f, s),
                                            m.getHeight() + 4.0f * s));
    }
    g.setColour (clipLit ? kClipColour : juce::Colours::white.withAlpha (0.18f));
    g.fillEllipse (clipLight.toFloat());

    g.setFont (caption);
    g.setColour (UI::kTextMuted);
    g.drawText ("PEAK", peakArea, juce::Justification::centredLeft, false);
    // The peak value turns the clip colour while the clip light is on.
    g.setColour (clipLit ? kClipColour : UI::kTextPrimary.withAlpha (0.85f));
    g.drawText (peakText, peakArea, juce::Justification::centredRight, false);
}
} // namespace gui
