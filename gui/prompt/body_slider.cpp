/*
 * Builds the BODY control from a heading, a 0..1 slider in 0.01 steps and LIGHT/HEAVY labels, all
 * sized from one stored scale. A private look-and-feel draws the track as a thin line with a
 * filled part and a round thumb, and the Track subclass hands the keyboard table's keys on to the
 * parent. setValue silences onValueChange through the notifying flag, so only user moves reach the
 * owner.
 */
#include "gui/prompt/body_slider.h"

#include "gui/drawing_helpers.h"
#include "gui/keyboard_actions.h"

namespace gui
{
namespace
{
int atLeastOne (float v)
{
    return juce::jmax (1, juce::roundToInt (v));
}

void styleLabel (juce::Label& label, const juce::String& text, juce::Colour colour, juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, colour);
    label.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label.setBorderSize ({});
    label.setJustificationType (justification);
    label.setInterceptsMouseClicks (false, false);
    // Labels are mouse-transparent and hidden from accessibility; the slider's own title carries
    // the name.
    label.setAccessible (false);
}
} // namespace

void BodySlider::SliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                                      float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    // The track line is scale pixels thick, never under half a pixel; the thumb is sized from it.
    const float t = juce::jmax (0.5f, scale);
    const float left = (float) x, w = (float) width;
    const float cy = (float) y + (float) height * 0.5f;

    g.setColour (UI::kSliderTrackColour);
    g.fillRect (left, cy - t * 0.5f, w, t);

    const float d = 6.33f * t;
    const float fraction = w > 0.0f ? juce::jlimit (0.0f, 1.0f, (sliderPos - left) / w) : 0.5f;
    // The thumb centre runs from half a diameter inside each end; e.g. scale 1, a 200-pixel track
    // and sliderPos at left + 100 give d = 6.33 and thumbX = left + 3.165 + 193.67 * 0.5 = left +
    // 100.
    float thumbX = left + d * 0.5f + (w - d) * fraction;
    // When the track is narrower than the thumb, the inner jmax keeps the limits ordered and the
    // thumb sits at the left end.
    thumbX = juce::jlimit (left + d * 0.5f, juce::jmax (left + d * 0.5f, left + w - d * 0.5f), thumbX);

    g.setColour (UI::kAccent);
    g.fillRect (left, cy - t * 0.5f, thumbX - left, t);
    g.fillEllipse (thumbX - d * 0.5f, cy - d * 0.5f, d, d);
    if (slider.hasKeyboardFocus (false))
    {
        // Keyboard focus (Up and Down move the value): a halo around the thumb.
        g.setColour (UI::kAccent.withAlpha (0.35f));
        g.drawEllipse (thumbX - d, cy - d, 2.0f * d, 2.0f * d, t);
    }
}

bool BodySlider::Track::keyPressed (const juce::KeyPress& key)
{
    // A key the keyboard table maps returns false, so it goes on to the parent instead of moving
    // the slider.
    if (findKeyAction (key).has_value())
        return false;
    return juce::Slider::keyPressed (key);
}

BodySlider::BodySlider()
{
    styleLabel (heading, "BODY", UI::Prompt::kHeadingTextColour, juce::Justification::centredLeft);
    styleLabel (lightLabel, "LIGHT", UI::Prompt::kOptionTextColour, juce::Justification::centredLeft);
    styleLabel (heavyLabel, "HEAVY", UI::Prompt::kOptionTextColour, juce::Justification::centredRight);

    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setRange (0.0, 1.0, 0.01);
    slider.setValue (0.5, juce::dontSendNotification);
    slider.setDoubleClickReturnValue (true, 0.5, juce::ModifierKeys::altModifier);
    slider.setScrollWheelEnabled (false);
    slider.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The thumb is a little taller than the track row; let it draw past the row.
    slider.setPaintingIsUnclipped (true);
    slider.setLookAndFeel (&sliderLookAndFeel);
    slider.setTitle ("Body");
    slider.setTextValueSuffix ("");
    slider.onValueChange = [this]
    {
        // Forwards only while notifying is true; setValue clears it for its own call.
        if (notifying && onValueChange)
            onValueChange (slider.getValue());
    };

    for (auto* c : { static_cast<juce::Component*> (&heading), static_cast<juce::Component*> (&slider),
                     static_cast<juce::Component*> (&lightLabel), static_cast<juce::Component*> (&heavyLabel) })
        addAndMakeVisible (c);
    setScale (1.0f);
    // setScale lays out only on a reported scale change, so the first layout is run here
    // regardless.
    resized();
}

BodySlider::~BodySlider()
{
    // Detaches the look-and-feel so the slider no longer refers to it while the members are
    // destroyed.
    slider.setLookAndFeel (nullptr);
}

void BodySlider::setScale (float newScale)
{
    const bool changed = UI::Scaling::updateStoredScale (scale, newScale);
    sliderLookAndFeel.scale = scale;
    heading.setFont (drawing::makeFont (UI::Typography::Size::Heading, scale));
    lightLabel.setFont (drawing::makeFont (UI::Typography::Size::Body, scale));
    heavyLabel.setFont (drawing::makeFont (UI::Typography::Size::Body, scale));
    if (changed)
    {
        resized();
        repaint();
    }
}

int BodySlider::getPreferredHeight() const
{
    // e.g. 44.65 rounds to 45 pixels at scale 1 and to 89 at scale 2.
    return juce::roundToInt (44.65f * scale);
}

juce::Rectangle<int> BodySlider::computeBounds (int x, int y, int width) const
{
    return { x, y, juce::jmax (1, width), getPreferredHeight() };
}

void BodySlider::setValue (double value)
{
    const juce::ScopedValueSetter<bool> quiet (notifying, false);
    slider.setValue (juce::jlimit (0.0, 1.0, value), juce::dontSendNotification);
}

double BodySlider::getValue() const
{
    return slider.getValue();
}

void BodySlider::resized()
{
    const float s = scale;
    const int H = getHeight(), W = getWidth();
    // Heading, gap, track, gap and label rows stack downwards, each capped by the height still
    // left; at scale 1 and 45 pixels they are 15, 9, 6, 4 and 11.
    const int a = juce::jmin (H, atLeastOne (15.0f * s));
    const int b = juce::jmin (H - a, atLeastOne (9.0f * s));
    int rest = H - a - b;
    // The track row keeps at least 4 pixels while that much height remains.
    const int c = juce::jmin (rest, juce::jmax (4, juce::roundToInt (6.0f * s)));
    rest -= c;
    const int gap = juce::jmin (rest, atLeastOne (4.0f * s));
    rest -= gap;
    const int labelRow = juce::jmin (rest, atLeastOne (11.0f * s));

    heading.setBounds (0, 0, W, a);
    slider.setBounds (0, a + b, W, c);
    lightLabel.setBounds (0, a + b + c + gap, W / 2, labelRow);
    // The right half takes W - W / 2, so an odd width loses no pixel.
    heavyLabel.setBounds (W / 2, a + b + c + gap, W - W / 2, labelRow);
}
} // namespace gui
