/*
 * Builds a scrolling panel of labelled sliders that push stage parameters straight into the
 * renderer, split into two groups that a pair of mode buttons switch between. The constructor
 * reads the renderer's current shape and look values once, creates every row through addSlider
 * with a setter lambda, then shows only the rows whose mode matches controlMode. setControlMode
 * recolours the buttons, flips row visibility and calls resized, which places the viewport under
 * the painted heading and hands off to layoutContent to stack the visible rows inside the
 * scrollable content component. Each slider logs its value when a drag ends.
 */
#include "gui/center_stage_3d/control_panel.h"

#include "gui/center_stage_3d/renderer.h"
#include "gui/drawing_helpers.h"
#include "processor/app_logger.h"

#include <cmath>

namespace gui::center_stage_3d
{
namespace
{
// Used by the viewport setup and by layoutContent, which narrows the content by this much whenever
// the rows overflow and the vertical bar appears.
constexpr int kScrollBarThickness = 10;

// Gives every slider's text box the interface's body font.
class SliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Lets the base class build the text box, then swaps its font so the value readout matches the
    // labels; the returned label goes back to the slider.
    juce::Label* createSliderTextBox (juce::Slider& slider) override
    {
        auto* box = juce::LookAndFeel_V4::createSliderTextBox (slider);
        box->setFont (drawing::makeFont (UI::Typography::Size::Body, slider));
        return box;
    }
};
} // namespace

// sliderLook is made before any slider so addSlider can hand each one its pointer.
ControlPanel::ControlPanel (Renderer& r) : renderer (r), sliderLook (std::make_unique<SliderLookAndFeel>())
{
    setComponentID ("stage_control_panel");
    // false: the viewport does not own content, which is a member of this panel.
    viewport.setViewedComponent (&content, false);
    // layoutContent sizes content to the viewport's width, so only vertical scrolling is needed.
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (kScrollBarThickness);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, UI::kTextMuted.withAlpha (0.56f));
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::backgroundColourId, UI::kStrokeSoft.withAlpha (0.4f));
    addAndMakeVisible (viewport);

    for (auto* button : { &deformButton, &materialButton })
    {
        // The buttons never toggle themselves; which one looks selected comes from
        // colourModeButtons, driven by controlMode.
        button->setClickingTogglesState (false);
        button->setTriggeredOnMouseDown (false);
        button->setColour (juce::TextButton::buttonColourId, UI::kCardSurfaceAlt.withAlpha (0.82f));
        button->setColour (juce::TextButton::buttonOnColourId, UI::kAccent.withAlpha (0.92f));
        button->setColour (juce::TextButton::textColourOffId, UI::kTextMuted);
        button->setColour (juce::TextButton::textColourOnId, juce::Colours::black.withAlpha (0.85f));
        content.addAndMakeVisible (*button);
    }
    // Clicking the mode that is already selected does nothing, since setControlMode returns early.
    deformButton.onClick = [this] { setControlMode (ControlMode::Deform); };
    materialButton.onClick = [this] { setControlMode (ControlMode::Material); };

    const auto shape = renderer.getShapeParameters();
    const auto look = renderer.getLookParameters();
    // The setters capture this raw renderer pointer and call the renderer directly, without going
    // through the panel.
    auto* rp = &renderer;
    using M = ControlMode;

    // Arguments are label, min, max, step, starting value, decimals shown, setter and group; e.g.
    // Vortex runs 0 to 3 in steps of 0.1 and shows 2 decimals.
    addSlider ("Vortex", 0, 3, 0.1, shapeMember (shape, 0), 2, [rp] (float v) { rp->setVortexIntensity (v); }, M::Deform);
    addSlider ("Wave", 0, 0.8, 0.01, shapeMember (shape, 1), 2, [rp] (float v) { rp->setAmplitude (v); }, M::Deform);
    addSlider ("Viscosity", 0.5, 5, 0.1, shapeMember (shape, 2), 2, [rp] (float v) { rp->setViscosity (v); }, M::Deform);
    addSlider ("Tension", 0, 2, 0.01, shapeMember (shape, 3), 2, [rp] (float v) { rp->setSurfaceTension (v); }, M::Deform);
    addSlider ("Turbulence", 0, 4, 0.1, shapeMember (shape, 4), 2, [rp] (float v) { rp->setTurbulence (v); }, M::Deform);
    addSlider ("Crater", 0, 1, 0.05, shapeMember (shape, 5), 2, [rp] (float v) { rp->setCraterIntensity (v); }, M::Deform);
    // Whole steps of 1, so 0 decimals; the value still reaches the setter as a float.
    addSlider ("Diameter", 3, 40, 1, shapeMember (shape, 6), 0, [rp] (float v) { rp->setCraterDensity (v); }, M::Deform);
    addSlider ("Spikes", 0, 1.5, 0.05, shapeMember (shape, 7), 2, [rp] (float v) { rp->setSpikesIntensity (v); }, M::Deform);
    addSlider ("Density", 5, 60, 1, shapeMember (shape, 8), 0, [rp] (float v) { rp->setSpikesDensity (v); }, M::Deform);
    addSlider ("Speed", 0, 1, 0.01, shapeMember (shape, 9), 2, [rp] (float v) { rp->setAnimationSpeed (v); }, M::Deform);
    addSlider ("Twist", -4, 4, 0.01, shapeMember (shape, 11), 2, [rp] (float v) { rp->setTwist (v); }, M::Deform);

    // Each lambda captures the channel index c by value, so each of the three sliders writes its
    // own component.
    const char* channels[] = { "R", "G", "B" };
    for (int c = 0; c < 3; ++c)
        addSlider (juce::String ("Surface ") + channels[c], 0, 1, 0.01, look.surfaceColor[(size_t) c], 2,
                   [rp, c] (float v) { rp->setMaterialSurfaceColorChannel (c, v); }, M::Material);
    for (int c = 0; c < 3; ++c)
        addSlider (juce::String ("Light ") + channels[c], 0, 1, 0.01, look.lightColor[(size_t) c], 2,
                   [rp, c] (float v) { rp->setMaterialLightColorChannel (c, v); }, M::Material);
    addSlider ("Light Amt", 0, 3, 0.01, look.lightAmount, 2, [rp] (float v) { rp->setLightAmount (v); }, M::Material);
    // Az spans -180..180 and El -90..90 in whole steps, hence 0 decimals.
    addSlider ("Light Az", -180, 180, 1, look.lightAzimuth, 0, [rp] (float v) { rp->setLightAzimuth (v); }, M::Material);
    addSlider ("Light El", -90, 90, 1, look.lightElevation, 0, [rp] (float v) { rp->setLightElevation (v); }, M::Material);
    addSlider ("Light Dist", 1, 20, 0.1, look.lightDistance, 1, [rp] (float v) { rp->setLightDistance (v); }, M::Material);
    addSlider ("Iridescence", 0, 1, 0.01, look.iridescence, 2, [rp] (float v) { rp->setMaterialIridescence (v); }, M::Material);
    addSlider ("Edge Width", 0, 1, 0.01, look.edgeWidth, 2, [rp] (float v) { rp->setMaterialEdgeWidth (v); }, M::Material);
    // The renderer accepts glow up to 8; past 3 it only washes the spheres out.
    addSlider ("Edge Glow", 0, 3, 0.01, look.edgeGlow, 2, [rp] (float v) { rp->setMaterialEdgeGlow (v); }, M::Material);
    addSlider ("Body Alpha", 0, 1, 0.01, look.baseAlpha, 2, [rp] (float v) { rp->setMaterialBaseAlpha (v); }, M::Material);
    addSlider ("Core Size", 0, 0.95, 0.01, look.coreDiameter, 2, [rp] (float v) { rp->setCoreDiameter (v); }, M::Material);
    addSlider ("Core Vib", 0, 1, 0.01, look.coreVibration, 2, [rp] (float v) { rp->setCoreVibration (v); }, M::Material);
    addSlider ("Core Wave", 0, 1, 0.01, look.coreWaveStrength, 2, [rp] (float v) { rp->setCoreWaveStrength (v); }, M::Material);
    addSlider ("Core Spd", 0, 3, 0.01, look.coreWaveSpeed, 2, [rp] (float v) { rp->setCoreWaveSpeed (v); }, M::Material);
    for (int c = 0; c < 3; ++c)
        addSlider (juce::String ("Core ") + channels[c], 0, 1, 0.01, look.coreColor[(size_t) c], 2,
                   [rp, c] (float v) { rp->setCoreColorChannel (c, v); }, M::Material);

    // Same visibility pass as in setControlMode, which cannot be reused here: its early return
    // would skip everything because controlMode already holds Deform.
    colourModeButtons();
    for (auto& entry : sliders)
    {
        const bool shown = entry->mode == controlMode;
        entry->label->setVisible (shown);
        entry->slider->setVisible (shown);
    }
}

// Detaches each slider from sliderLook so no slider still refers to it when it is freed.
ControlPanel::~ControlPanel()
{
    for (auto& entry : sliders)
        entry->slider->setLookAndFeel (nullptr);
}

// Gives the text each slider shows and logs: fixed decimals when decimals is above zero, otherwise
// the nearest whole number, e.g. 12.6 with 0 decimals gives "13".
juce::String ControlPanel::formatSliderValue (double value, int decimals)
{
    if (decimals > 0)
    {
        // A value that rounds to zero reads "0.00", never "-0.00".
        const double step = std::pow (10.0, (double) decimals);
        // E.g. -0.004 at 2 decimals: -0.4 rounds to -0.0, and -0.0 / 100 is still -0.0, which the
        // test below turns into a plain 0.0.
        const double rounded = std::round (value * step) / step;
        return juce::String (rounded == 0.0 ? 0.0 : rounded, decimals);
    }
    const int whole = juce::roundToInt (value);
    return juce::String (whole);
}

// Creates and owns one label and slider row, adds both to content and appends the entry; call
// order sets top-to-bottom order within each mode. Both are made visible here, so the
// constructor's later pass hides the rows of the other mode.
void ControlPanel::addSlider (const juce::String& labelText, double min, double max, double interval, double initialValue,
                              int decimals, std::function<void (float)> onChange, ControlMode mode)
{
    auto entry = std::make_unique<SliderEntry>();
    entry->mode = mode;
    entry->decimals = decimals;

    entry->label = std::make_unique<juce::Label> (labelText, labelText);
    auto& label = *entry->label;
    label.setColour (juce::Label::textColourId, UI::kTextMuted);
    label.setFont (drawing::makeFont (UI::Typography::Size::Body, *this));
    label.setJustificationType (juce::Justification::centredLeft);
    // A scale of 1.0 stops the label text from being squeezed horizontally to fit.
    label.setMinimumHorizontalScale (1.0f);

    entry->slider = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    auto& slider = *entry->slider;
    // The title gives accessibility the same text as the label.
    slider.setName (labelText);
    slider.setTitle (labelText);
    slider.setLookAndFeel (sliderLook.get());
    // Starting text box size only; layoutContent replaces it on every layout.
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 20);
    // With the wheel off, scrolling over a slider moves the list rather than the value.
    slider.setScrollWheelEnabled (false);
    slider.setRange (min, max, interval);
    slider.setColour (juce::Slider::backgroundColourId, UI::kStrokeStrong.withAlpha (0.45f));
    slider.setColour (juce::Slider::trackColourId, UI::kAccent);
    slider.setColour (juce::Slider::thumbColourId, UI::kAccent);
    slider.setColour (juce::Slider::textBoxTextColourId, UI::kTextPrimary);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::black.withAlpha (0.22f));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    // Captures decimals so the box shows the same rounding as the log line in onDragEnd.
    slider.textFromValueFunction = [decimals] (double v) { return formatSliderValue (v, decimals); };
    // Typed text is read as a plain number; text that is not numeric gives 0, which the slider
    // then keeps within its range.
    slider.valueFromTextFunction = [] (const juce::String& text) { return text.trim().getDoubleValue(); };
    // Without notification: building the panel must not push its starting values back.
    slider.setValue (initialValue, juce::dontSendNotification);
    // No notification went out, so the text box is refreshed by hand to show initialValue through
    // textFromValueFunction.
    slider.updateText();

    auto* sliderPtr = &slider;
    // The setter is moved into this lambda; an empty std::function is skipped.
    slider.onValueChange = [sliderPtr, change = std::move (onChange)] {
        if (change)
            change ((float) sliderPtr->getValue());
    };
    // Logging only when a drag ends writes one line per drag rather than one per value step.
    slider.onDragEnd = [sliderPtr, labelText, decimals] {
        AppLogger::log (LogLevel::INFO, "CenterStage control | " + labelText + "=" + formatSliderValue (sliderPtr->getValue(), decimals));
    };

    content.addAndMakeVisible (label);
    content.addAndMakeVisible (slider);
    sliders.push_back (std::move (entry));
}

// Linear search by label text; returns the first match or nullptr. Labels keep the exact text
// given to addSlider, e.g. "Surface R".
juce::Slider* ControlPanel::findSlider (const juce::String& labelText) const
{
    for (auto& entry : sliders)
        if (entry->label->getText() == labelText)
            return entry->slider.get();
    return nullptr;
}

// Re-lays out after flipping visibility because the two groups have different row counts and so
// different content heights.
void ControlPanel::setControlMode (ControlMode mode)
{
    if (mode == controlMode)
        return;
    controlMode = mode;
    colourModeButtons();
    for (auto& entry : sliders)
    {
        const bool shown = entry->mode == controlMode;
        entry->label->setVisible (shown);
        entry->slider->setVisible (shown);
    }
    resized();
    repaint();
}

void ControlPanel::colourModeButtons()
{
    for (auto* button : { &deformButton, &materialButton })
    {
        // A button is current when "is the deform button" matches "mode is Deform"; e.g. in
        // Material mode deformButton gives true == false, false, and materialButton gives false ==
        // false, true.
        const bool current = (button == &deformButton) == (controlMode == ControlMode::Deform);
        // Selection shows through the off colours because the buttons never enter their toggled-on
        // state.
        button->setColour (juce::TextButton::buttonColourId, current ? UI::kAccent.withAlpha (0.92f) : UI::kCardSurfaceAlt.withAlpha (0.82f));
        button->setColour (juce::TextButton::textColourOffId, current ? juce::Colours::black.withAlpha (0.85f) : UI::kTextMuted);
    }
}

// Draws the rounded backdrop and the heading; the heading uses the same padding p and height t
// that resized leaves free above the viewport.
void ControlPanel::paint (juce::Graphics& g)
{
    using drawing::clampInt;
    const float W = (float) getWidth(), H = (float) getHeight();
    drawing::drawSurface (g, getLocalBounds().toFloat(), 20.0f, juce::Colours::black.withAlpha (0.38f),
                          UI::kStrokeSoft.withAlpha (0.55f), 1.0f);
    const int p = clampInt (0.05f * W, 14, 18), q = clampInt (0.04f * H, 10, 14), t = clampInt (0.09f * H, 22, 30);
    g.setColour (UI::kTextPrimary);
    g.setFont (drawing::makeFont (UI::Typography::Size::Heading, *this));
    g.drawText ("SCULPT CONTROLS",
                juce::Rectangle<int> (p, q, juce::jmax (0, getWidth() - 2 * p), juce::jmin (juce::jmax (0, getHeight() - 2 * q), t)),
                juce::Justification::centredLeft, true);
}

void ControlPanel::resized()
{
    using drawing::clampInt;
    const float W = (float) getWidth(), H = (float) getHeight();
    // Each value is a share of the panel's size passed through clampInt with two pixel limits.
    const int p = clampInt (0.05f * W, 14, 18), v = clampInt (0.04f * H, 12, 16);
    const int t = clampInt (0.09f * H, 22, 30), g = clampInt (0.022f * H, 5, 8);
    const int f = juce::jmax (0, getHeight() - 2 * v);
    // k reserves the heading plus a gap, capped at f so a very short panel gives the viewport zero
    // height, not negative; e.g. with H = 400, v = 16, t = 30 and g = 8, f = 368 and k = 38, so
    // the viewport sits at y = 54 and is 330 tall.
    const int k = juce::jmin (f, t + g);
    viewport.setBounds (p, v + k, juce::jmax (0, getWidth() - 2 * p), f - k);
    // Content is laid out after setBounds because it depends on the viewport's new size.
    layoutContent();
}

void ControlPanel::layoutContent()
{
    using drawing::clampInt;
    const float W = (float) getWidth(), H = (float) getHeight();
    const int m = clampInt (0.075f * H, 22, 30), b = clampInt (0.02f * W, 6, 10);
    const int a = clampInt (0.016f * H, 4, 8), r = clampInt (0.011f * H, 2, 6), h = clampInt (0.078f * H, 20, 34);

    int rows = 0;
    for (auto& entry : sliders)
        rows += entry->mode == controlMode ? 1 : 0;
    // At least 1, so an empty group still reserves one row.
    const int n = juce::jmax (1, rows);
    const int viewHeight = juce::jmax (1, viewport.getHeight());
    // Button strip m, first gap a, gaps r between rows and n rows of h, never less than the
    // viewport so short lists fill it; e.g. 11 Deform rows with m = 30, a = 8, r = 6, h = 34 need
    // 30 + 8 + 60 + 374 = 472.
    const int contentHeight = juce::jmax (m + a + (n - 1) * r + n * h, viewHeight);
    // Taller content means the vertical bar will show, so its thickness comes off the width to
    // keep rows out from under it.
    const int contentWidth = juce::jmax (1, viewport.getWidth() - (contentHeight > viewHeight ? kScrollBarThickness : 0));
    content.setSize (contentWidth, contentHeight);

    const int modeHeight = juce::jmin (contentHeight, m);
    // Two buttons with gap b between them; the material button takes any odd pixel, e.g. 201 wide
    // with b = 6 gives 97 and 98.
    const int deformWidth = (contentWidth - b) / 2;
    deformButton.setBounds (0, 0, juce::jmax (0, deformWidth), modeHeight);
    materialButton.setBounds (deformWidth + b, 0, juce::jmax (0, contentWidth - deformWidth - b), modeHeight);

    const float cw = (float) contentWidth;
    const int labelWidth = juce::jmin (contentWidth, clampInt (0.3f * cw, 78, 120));
    const int textBoxWidth = clampInt (0.22f * cw, 62, 86);
    const int textBoxHeight = clampInt (0.86f * (float) h, 18, 30);
    const auto bodyFont = drawing::makeFont (UI::Typography::Size::Body, *this);

    int y = modeHeight;
    bool first = true;
    for (auto& entry : sliders)
    {
        // Fonts are refreshed on hidden rows too, so rows of the other mode are ready when shown.
        entry->label->setFont (bodyFont);
        if (entry->mode != controlMode)
            continue;
        // Gaps and rows are capped at the space left below y, so rows past the bottom get zero
        // height instead of spilling over.
        const int gap = juce::jmin (juce::jmax (0, contentHeight - y), first ? a : r);
        y += gap;
        const int rowHeight = juce::jmin (juce::jmax (0, contentHeight - y), h);
        first = false;
        entry->label->setBounds (0, y, labelWidth, rowHeight);
        const int rest = contentWidth - labelWidth;
        // The slider starts a small gap after the label, capped at the width that remains.
        const int sliderX = labelWidth + juce::jmin (rest, clampInt (0.025f * cw, 8, 12));
        entry->slider->setBounds (sliderX, y, juce::jmax (0, contentWidth - sliderX), rowHeight);
        // Reapplied on each layout because the box scales with content width and row height.
        entry->slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, textBoxWidth, textBoxHeight);
        y += rowHeight;
    }
}
} // namespace gui::center_stage_3d
