/*
 * Builds the compress, drive and shape cards, each a CardBase that places its controls from
 * computeHeader and binds them to processor parameters. The card_text helpers format the shown
 * values and parse typed ones, and showChoiceMenu together with ChoiceParameterPill opens popup
 * menus for choice parameters drawn by a ChoiceSelector. CompressorCard drives threshold and
 * makeup through a gesture object instead of attachments: parameter listeners store the values in
 * atomics, and timerCallback applies them to the sliders, smooths the meter readings and repaints
 * the readouts. Open menus are dismissed on resize, and the menu callbacks hold weak references so
 * that a card already destroyed is not touched.
 */
#include "gui/sculpt/effect_cards.h"

#include "gui/drawing_helpers.h"
#include "gui/widgets/tile_menu_look.h"
#include "processor/processor.h"

#include <cmath>

namespace gui
{
namespace card_text
{
// Below 10 ms the value shows two decimals, otherwise it is rounded to a whole number: 4.5 gives
// "4.50 MS" and 37.6 gives "38 MS".
juce::String attackRelease (double ms)
{
    return (ms < 10.0 ? juce::String (ms, 2) : juce::String (juce::roundToInt (ms))) + " MS";
}

// The input is in kHz. Values below 1 kHz show as whole Hz, so 0.25 gives "250 Hz". Other values
// show one decimal with a trailing ".0" dropped, so 2.0 gives "2 kHz" and 2.5 gives "2.5 kHz".
juce::String driveFrequency (double khz)
{
    const double hz = khz * 1000.0;
    if (hz < 1000.0)
        return juce::String (juce::roundToInt (hz)) + " Hz";
    auto text = juce::String (khz, 1);
    if (text.endsWith (".0"))
        text = text.dropLastCharacters (2);
    return text + " kHz";
}

std::optional<double> parseDriveFrequency (const juce::String& text)
{
    // "2k" and "2000" both mean 2 kHz; the parameter is in kHz.
    const auto hz = parseTypedNumber (text);
    if (! hz.has_value())
        return std::nullopt;
    // The parsed number is taken as Hz, so an empty or unparsable entry passes nullopt through
    // unchanged.
    return *hz / 1000.0;
}

juce::String transient (double value)
{
    // Scaled so that a value of 0.74 reads 100%, and 0.37 gives "+50%". Zero shows with no sign,
    // and negative values keep the minus sign that String adds.
    const int v = juce::roundToInt (value * 100.0 / 0.74);
    return (v > 0 ? "+" : "") + juce::String (v) + "%";
}
juce::String decibelText (double db)
{
    return juce::String (db, 1) + " dB";
}
} // namespace card_text

// Item ids are the index plus one, so the 0 that a dismissed menu reports never clashes with the
// first item. done therefore receives 0 or the chosen index + 1.
void showChoiceMenu (juce::Component& target, juce::Rectangle<int> screenArea, const juce::StringArray& items, int current,
                     float scale, int fixedWidth, int minimumWidth, std::function<void (int)> done)
{
    // The look-and-feel is shared by every menu, so its scale and item width are set again before
    // each show.
    auto& look = getFavoriteMenuLookAndFeel();
    look.setMenuScale (scale);
    look.setFixedItemWidth (fixedWidth);
    juce::PopupMenu menu;
    menu.setLookAndFeel (&look);
    for (int i = 0; i < items.size(); ++i)
        menu.addItem (i + 1, items[i], true, i == current);
    auto options = juce::PopupMenu::Options().withTargetComponent (&target).withTargetScreenArea (screenArea).withMinimumWidth (minimumWidth);
    // Menus live inside the editor so that they work in hosts and without a compositor.
    if (auto* top = target.getTopLevelComponent(); top != nullptr && top != &target && target.isShowing())
        options = options.withParentComponent (top);
    // Returns at once; done runs later on the message thread, which is why the callers capture
    // weak references.
    menu.showMenuAsync (options, std::move (done));
}

//==============================================================================
ChoiceParameterPill::ChoiceParameterPill (ChoiceSelector& p, juce::AudioProcessorValueTreeState& tree, const juce::String& id,
                                          juce::UndoManager* undo, std::function<void()> changed)
    : pill (p), onChange (std::move (changed))
{
    // The pointer is null when the id is missing or is not a choice parameter; the pill then gets
    // no attachment and showMenu does nothing.
    parameter = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (id));
    if (parameter == nullptr)
        return;
    // Runs on each change of the parameter, including host and undo changes. The value is rounded
    // and clamped to a valid choice index before it is shown in upper case.
    attachment = std::make_unique<juce::ParameterAttachment> (*parameter, [this] (float v) {
        index = juce::jlimit (0, parameter->choices.size() - 1, (int) std::lround (v));
        pill.setText (parameter->choices[index].toUpperCase());
        if (onChange)
            onChange();
    }, undo);
    // Pushes the current value once so the pill shows text before any change arrives.
    attachment->sendInitialUpdate();
}

void ChoiceParameterPill::showMenu (float scale, int minimumWidth)
{
    if (parameter == nullptr)
        return;
    juce::StringArray items;
    for (auto& c : parameter->choices)
        items.add (c.toUpperCase());
    // Recorded so that closeMenu knows there is a menu to dismiss.
    menuShowing = true;
    pill.setMenuOpen (true);
    juce::WeakReference<ChoiceParameterPill> weak (this);
    showChoiceMenu (pill, pill.getScreenBounds(), items, index, scale, -1, minimumWidth, [weak] (int result) {
        if (weak == nullptr)
            return;
        weak->menuShowing = false;
        weak->pill.setMenuOpen (false);
        // A result of 0 means the menu was dismissed. Otherwise result - 1 is the choice index,
        // written inside a begin and end gesture.
        if (result > 0 && weak->attachment != nullptr)
            weak->attachment->setValueAsCompleteGesture ((float) (result - 1));
    });
}

void ChoiceParameterPill::closeMenu()
{
    if (! menuShowing)
        return;
    // Dismisses every active popup menu, not only this one, and then resets the flags directly.
    juce::PopupMenu::dismissAllActiveMenus();
    menuShowing = false;
    pill.setMenuOpen (false);
}

//==============================================================================
ChoiceSelector::ChoiceSelector (const juce::String& title, bool pillStyle) : pill (pillStyle)
{
    setTitle (title);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Also computes topPad for the starting scale.
    setPillScale (1.0f);
}

void ChoiceSelector::setText (const juce::String& t)
{
    if (t == text)
        return;
    text = t;
    repaint();
}

void ChoiceSelector::setPillScale (float s)
{
    // The scale has a floor of 0.5.
    pillScale = juce::jmax (0.5f, s);
    // paint moves the pill text and arrow down by topPad, and layout reads it back to make the
    // pill taller by the same amount.
    topPad = juce::roundToInt (drawing::uppercaseTopPadCompensation (drawing::makeFont (UI::Typography::Size::Caption, pillScale)));
    repaint();
}

void ChoiceSelector::setMenuOpen (bool open)
{
    if (open == menuOpen)
        return;
    menuOpen = open;
    repaint();
}

void ChoiceSelector::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
}

void ChoiceSelector::mouseUp (const juce::MouseEvent& e)
{
    // A click fires only when the press started on this selector and the mouse was not dragged.
    const bool wasPressed = pressed;
    pressed = false;
    if (wasPressed && e.mouseWasClicked() && onClick)
        onClick();
}

void ChoiceSelector::paint (juce::Graphics& g)
{
    const float p = pillScale;
    const auto b = getLocalBounds().toFloat();
    const auto valueFont = drawing::makeFont (UI::Typography::Size::Caption, p);
    // In the plain style the value line sits on top and the "RATIO" caption sits below it, lower
    // by the font height plus 2 p.
    if (! pill)
    {
        g.setFont (valueFont);
        // The value text is dimmed while its menu is open.
        g.setColour (UI::kAccent.withAlpha (menuOpen ? 0.7f : 1.0f));
        g.drawFittedText (text, juce::Rectangle<float> (b.getX(), b.getY(), b.getWidth(), valueFont.getHeight()).toNearestInt(),
                          juce::Justification::centred, 1, 1.0f);
        // Spaced out where there is room for it.
        auto labelFont = valueFont.withExtraKerningFactor (0.06f);
        // The spaced label falls back to the plain font when it would be wider than the bounds
        // less 1 px.
        if (drawing::measureTextWidth (labelFont, "RATIO") > b.getWidth() - 1.0f)
            labelFont = valueFont;
        g.setFont (labelFont);
        g.setColour (UI::kTextMuted);
        g.drawFittedText ("RATIO", juce::Rectangle<float> (b.getX(), b.getY() + valueFont.getHeight() + 2.0f * p, b.getWidth(),
                                                           labelFont.getHeight()).toNearestInt(),
                          juce::Justification::centred, 1, 1.0f);
        return;
    }
    g.setColour (juce::Colours::white.withAlpha (0.2f));
    g.fillRoundedRectangle (b, 3.0f * p);
    // The text row starts topPad below the top, and cy is the middle of what is left.
    const float yt = b.getY() + (float) topPad;
    const float ht = b.getBottom() - yt;
    const float cy = yt + juce::jmax (0.0f, ht) * 0.5f;
    const float right = b.getX() + b.getWidth() - 6.0f * p;
    juce::Path tri;
    // The arrow is 5 p wide and 3 p tall, 6 p from the right edge; it points up while the menu is
    // open and down otherwise.
    if (menuOpen)
        tri.addTriangle (right - 5.0f * p, cy + 1.5f * p, right, cy + 1.5f * p, right - 2.5f * p, cy - 1.5f * p);
    else
        tri.addTriangle (right - 5.0f * p, cy - 1.5f * p, right, cy - 1.5f * p, right - 2.5f * p, cy + 1.5f * p);
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.fillPath (tri);
    g.setColour (UI::kAccent);
    g.setFont (valueFont);
    // The text starts 6 p in; its width loses 12 p of side padding and 9 p for the arrow, and an
    // ellipsis is used when it overflows.
    g.drawText (text, juce::Rectangle<float> (b.getX() + 6.0f * p, yt, juce::jmax (0.0f, juce::jmax (0.0f, b.getWidth() - 12.0f * p) - 9.0f * p),
                                              juce::jmax (0.0f, ht)),
                juce::Justification::centredLeft, true);
}

//==============================================================================
CompressorCard::SelectionProxy::SelectionProxy (VerticalSlider& s) : slider (s)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // A click focuses the slider while the proxy itself never takes focus, so key entry goes to
    // the slider.
    setMouseClickGrabsKeyboardFocus (false);
}

void CompressorCard::SelectionProxy::mouseDown (const juce::MouseEvent&)
{
    slider.grabKeyboardFocus();
}

// Hover is reported to the card so that the readout alpha in paintSliderReadout updates.
void CompressorCard::SelectionProxy::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    if (onHoverChanged)
        onHoverChanged();
}

void CompressorCard::SelectionProxy::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    if (onHoverChanged)
        onHoverChanged();
}

CompressorCard::CompressorCard (ThumpforgeProcessor& p)
    : processor (p),
      gesture (p.parameters, &p.undoManager),
      grMeter (Meter::Direction::FromTop, juce::Colour::fromRGB (255, 78, 78), "Gain reduction"),
      outMeter (Meter::Direction::FromBottom, UI::kAccent, "Output level")
{
    auto& tree = processor.parameters;
    outMeter.setLeadingEdgeColour (juce::Colour::fromRGB (255, 78, 78));
    // Read on each timer tick to feed the two meters.
    meterSource = [this] {
        return MeterReading { processor.sampleEngine.takeGainReductionDb(), processor.sampleEngine.takeOutputPeakDb() };
    };

    for (auto* c : { (juce::Component*) &grMeter, (juce::Component*) &outMeter, (juce::Component*) &threshold,
                     (juce::Component*) &makeup, (juce::Component*) &thresholdProxy, (juce::Component*) &makeupProxy,
                     (juce::Component*) &toggle, (juce::Component*) &ratio, (juce::Component*) &attack, (juce::Component*) &release })
        addAndMakeVisible (c);

    toggle.setClickingTogglesState (true);
    toggleAttachment = std::make_unique<sculpt::ToggleAttachment> (tree, "compressorEnabled", toggle, &processor.undoManager);

    // The sliders hold a normalised 0 to 1 value, and toDb maps it to dB. Each edit goes through
    // gesture begin, set and end, and the readout text is updated at once instead of waiting for
    // the listener.
    auto bindSlider = [this] (VerticalSlider& slider, const char* id, std::function<float (float)> toDb, float resetValue,
                              juce::String* text) {
        slider.typedEntryEnabled = true;
        slider.onDragStart = [this] { gesture.begin(); };
        slider.onDragEnd = [this] { gesture.end(); };
        slider.onValueChange = [this, id, toDb, text] (float n) {
            const float db = toDb (n);
            gesture.set (id, db);
            *text = card_text::decibelText (db);
            repaint();
        };
        // A double-click replays a whole drag (start, set, notify, end), so the reset goes out as
        // one gesture like any other edit.
        slider.onDoubleClick = [&slider, resetValue] (const juce::MouseEvent&) {
            if (slider.onDragStart) slider.onDragStart();
            slider.setValue (resetValue);
            if (slider.onValueChange) slider.onValueChange (resetValue);
            if (slider.onDragEnd) slider.onDragEnd();
        };
        slider.onDisplayStateChanged = [this] { repaint(); };
    };
    // Threshold maps n to n * 60 - 60, so 0 gives -60 dB, 0.5 gives -30 dB and the reset value 1
    // gives 0 dB. Makeup maps n to n * 24, so 0.5 gives 12 dB.
    bindSlider (threshold, "compressorThreshold", [] (float n) { return n * 60.0f - 60.0f; }, 1.0f, &thresholdText);
    bindSlider (makeup, "compressorMakeup", [] (float n) { return n * 24.0f; }, 0.0f, &makeupText);
    // Typed dB goes back to the normalised value, so "-30" gives 0.5; no clamping is done here.
    threshold.parseTypedValue = [] (const juce::String& t) -> std::optional<float> {
        if (auto v = parseTypedNumber (t)) return (float) ((*v + 60.0) / 60.0);
        return std::nullopt;
    };
    makeup.parseTypedValue = [] (const juce::String& t) -> std::optional<float> {
        if (auto v = parseTypedNumber (t)) return (float) (*v / 24.0);
        return std::nullopt;
    };
    thresholdProxy.onHoverChanged = makeupProxy.onHoverChanged = [this] { repaint(); };

    // With no attachment, the sliders are first set from the parameter values directly, using 0
    // when a parameter cannot be read.
    const float thr = sculpt::readParameter (tree, "compressorThreshold", 0.0f);
    const float mk = sculpt::readParameter (tree, "compressorMakeup", 0.0f);
    threshold.setValue ((thr + 60.0f) / 60.0f);
    makeup.setValue (mk / 24.0f);
    thresholdText = card_text::decibelText (threshold.getValue() * 60.0f - 60.0f);
    makeupText = card_text::decibelText (makeup.getValue() * 24.0f);

    for (auto* k : { &attack, &release })
    {
        k->typedEntryEnabled = true;
        k->showValueInDial = false;
        k->labelWithValue = true; // the value stays readable beside its label, not only while dragged
        k->labelFontSize = UI::Typography::Size::Caption;
        k->valueToText = [] (double v) { return card_text::attackRelease (v); };
        k->shortLabel = k == &attack ? "ATK" : "REL"; // where the small card has no room for the words
        k->onDisplayStateChanged = [this] { repaint(); };
    }
    // Attack and release use attachments, so they need no listener or timer path.
    attackAttachment = std::make_unique<sculpt::KnobAttachment> (tree, "compressorAttack", attack, &processor.undoManager);
    releaseAttachment = std::make_unique<sculpt::KnobAttachment> (tree, "compressorRelease", release, &processor.undoManager);

    // The same pattern as ChoiceParameterPill, written inline, except that the ratio text keeps
    // its case.
    ratioParameter = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter ("compressorRatio"));
    if (ratioParameter != nullptr)
    {
        ratioAttachment = std::make_unique<juce::ParameterAttachment> (*ratioParameter, [this] (float v) {
            ratioIndex = juce::jlimit (0, ratioParameter->choices.size() - 1, (int) std::lround (v));
            ratio.setText (ratioParameter->choices[ratioIndex]);
        }, &processor.undoManager);
        ratioAttachment->sendInitialUpdate();
        ratio.onClick = [this] { showRatioMenu(); };
    }

    // Needed because threshold and makeup have no attachment; both listeners are removed in the
    // destructor.
    tree.addParameterListener ("compressorThreshold", this);
    tree.addParameterListener ("compressorMakeup", this);
    pacer.start (*this);
}

CompressorCard::~CompressorCard()
{
    // Stops the timer before the listeners are removed, so no tick runs during destruction.
    stopTimer();
    processor.parameters.removeParameterListener ("compressorThreshold", this);
    processor.parameters.removeParameterListener ("compressorMakeup", this);
}

void CompressorCard::parameterChanged (const juce::String& id, float value)
{
    // Any thread (the audio thread under automation): record only.
    if (id == "compressorThreshold")
        pendingThreshold.store (value);
    else if (id == "compressorMakeup")
        pendingMakeup.store (value);
    else
        return;
    // The flag is stored after the value, so a tick that sees the flag also sees the new value.
    pendingChanged.store (true);
    // Only a change on the message thread wakes the pacer; changes from other threads wait for the
    // next tick.
    if (juce::MessageManager::existsAndIsCurrentThread())
        pacer.wake (*this); // an edit here: the full rate at once
}

void CompressorCard::timerCallback()
{
    // exchange clears the flag in one step, so a change that arrives during this tick sets it
    // again for the next tick.
    const bool edited = pendingChanged.exchange (false);
    if (edited)
    {
        // The slider's own edits come back here too; setValue never writes, so nothing echoes.
        if (! threshold.isDragging())
            threshold.setValue ((pendingThreshold.load() + 60.0f) / 60.0f);
        if (! makeup.isDragging())
            makeup.setValue (pendingMakeup.load() / 24.0f);
        // The text is taken from the slider values, so while dragging it shows the dragged value
        // rather than the pending one.
        thresholdText = card_text::decibelText (threshold.getValue() * 60.0f - 60.0f);
        makeupText = card_text::decibelText (makeup.getValue() * 24.0f);
        repaint();
    }

    const auto reading = meterSource ? meterSource() : MeterReading {};
    // Readings that are not finite count as rest: gain reduction has a floor of 0 and output a
    // floor of -60 dB.
    const float g = std::isfinite (reading.gainReductionDb) ? juce::jmax (reading.gainReductionDb, 0.0f) : 0.0f;
    const float o = std::isfinite (reading.outputPeakDb) ? juce::jmax (reading.outputPeakDb, -60.0f) : -60.0f;
    // Rises at once and falls halfway each tick: gain reduction dropping to 0 goes 12, 6, 3 and so
    // on, and output dropping to -60 goes -10, -35, -47.5 and so on.
    smoothedGr = g >= smoothedGr ? g : smoothedGr + (g - smoothedGr) * 0.5f;
    smoothedOut = o >= smoothedOut ? o : smoothedOut + (o - smoothedOut) * 0.5f;
    // Settled below what the readouts show: the meters are at rest.
    if (smoothedGr < 0.01f)
        smoothedGr = 0.0f;
    if (smoothedOut < -59.99f)
        smoothedOut = -60.0f;
    // Gain reduction is passed negated to the meter that fills from the top.
    grMeter.setValueDb (-smoothedGr);
    outMeter.setValueDb (smoothedOut);
    // The row is repainted only when the one-decimal text changes, limited to the row grown by 2
    // px.
    const auto newGr = juce::String (smoothedGr, 1), newOut = juce::String (smoothedOut, 1);
    if (newGr != grText || newOut != outText)
    {
        grText = newGr;
        outText = newOut;
        repaint (readoutRow.expanded (2));
    }
    // The meters have come to rest once both show nothing.
    pacer.afterTick (*this, edited || smoothedGr > 0.0f || smoothedOut > -60.0f);
}

void CompressorCard::showRatioMenu()
{
    if (ratioParameter == nullptr)
        return;
    // The item width is the widest upper-cased choice in the spaced caption font plus 24 * scale;
    // at scale 1 a widest of 30 gives 54.
    const auto font = drawing::makeFont (UI::Typography::Size::Caption, scale).withExtraKerningFactor (0.06f);
    float widest = 0.0f;
    for (auto& c : ratioParameter->choices)
        widest = juce::jmax (widest, drawing::glyphBounds (font, c.toUpperCase()).getWidth());
    const int itemWidth = juce::roundToInt (24.0f * scale + widest);
    const auto b = ratio.getBounds();
    // The area is centred on the pill horizontally and raised by r(10); the same width is passed
    // as both fixed and minimum width.
    const juce::Rectangle<int> area (b.getX() + (b.getWidth() - itemWidth) / 2, b.getY() - r (10), itemWidth, b.getHeight());
    ratioMenuShowing = true;
    ratio.setMenuOpen (true);
    juce::WeakReference<CompressorCard> weak (this);
    showChoiceMenu (ratio, localAreaToGlobal (area), ratioParameter->choices, ratioIndex, scale, itemWidth, itemWidth,
                    [weak] (int result) {
                        if (weak == nullptr)
                            return;
                        weak->ratioMenuShowing = false;
                        weak->ratio.setMenuOpen (false);
                        if (result > 0 && weak->ratioAttachment != nullptr)
                            weak->ratioAttachment->setValueAsCompleteGesture ((float) (result - 1));
                    });
}

void CompressorCard::resized()
{
    // An open menu was placed from the old bounds, so it is dismissed and the pill state is reset.
    if (ratioMenuShowing)
    {
        juce::PopupMenu::dismissAllActiveMenus();
        ratioMenuShowing = false;
        ratio.setMenuOpen (false);
    }
    const float s = scale;
    // At scale 1 this is 3.165; paintCardContent uses the same formula to find the bottom of the
    // scale ticks.
    const float bottomPad = juce::jmax (s, 0.5f) * 6.33f * 0.5f;
    for (auto* sl : { &threshold, &makeup })
    {
        sl->setVisualScale (s);
        sl->setTrackPadding ((float) r (10), bottomPad);
    }
    for (auto* m : { &grMeter, &outMeter })
    {
        m->setTrackPadding ((float) r (10), bottomPad);
        m->setBarWidth (1.5f * s);
    }
    attack.setKnobScale (s);
    release.setKnobScale (s);
    ratio.setPillScale (s);

    const auto h = computeHeader();
    toggle.setBounds (h.toggle);
    titleArea = h.title;
    const auto& inner = h.inner;
    // The body starts up to r(6) below the header, and the gap shrinks when less height remains.
    const int bodyY = inner.getY() + h.headerHeight + juce::jmin (h.rest, r (6));
    const int bodyH = h.rest - juce::jmin (h.rest, r (6));
    // The knob row is at most 44 s tall and sits at the bottom of the body.
    const int kh = juce::jmin (bodyH, juce::roundToInt (44.0f * s));
    const int ky = bodyY + bodyH - kh;
    // Attack starts 3 s left of the inner area, and release, 29 px wide at scale 1, ends 3 s past
    // its right edge.
    attack.setBounds (juce::roundToInt ((float) inner.getX() - 3.0f * s), ky, r (29), kh);
    release.setBounds (juce::roundToInt ((float) inner.getX() + (float) inner.getWidth() - 26.0f * s), ky, r (29), kh);

    const int r2 = r (2), r3 = r (3);
    const int x2 = inner.getX() + r2, y2 = bodyY + r2, w2 = juce::jmax (0, inner.getWidth() - 2 * r2);
    // The band above the knobs loses up to r(6) of gap and two r2 margins, and the sliders leave
    // r(20) below them for the readout proxies. At scale 1 with bodyH 100 this gives kh 44, bandA
    // 46 and ch 26.
    const int bandA = juce::jmax (0, (bodyH - kh) - juce::jmin (bodyH - kh, r (6)) - 2 * r2);
    const int ch = juce::jmax (0, bandA - r (20));
    // The slider centres sit 11.5 s from the left and 14.5 s from the right of the inner area.
    const int xL = juce::roundToInt ((float) inner.getX() + 11.5f * s);
    const int xR = juce::roundToInt ((float) inner.getX() + (float) inner.getWidth() - 14.5f * s);
    threshold.setBounds (xL - r (7) / 2, y2, r (7), ch);
    makeup.setBounds (xR - r (7) / 2, y2, r (7), ch);
    thresholdProxy.setBounds (xL - r (32) / 2, y2 + ch, r (32), r (20));
    makeupProxy.setBounds (xR - r (32) / 2, y2 + ch, r (32), r (20));

    // The cluster is the r2 meter, an r3 gap, the r(16) scale column, another r3 gap and the r2
    // meter, centred across w2.
    const int clusterW = r (16) + 2 * r2 + 2 * r3;
    const int gx = juce::jmax (0, (w2 - clusterW) / 2);
    grMeter.setBounds (x2 + gx, y2, r2, ch);
    scaleColumn = { x2 + gx + r2 + r3, y2, r (16), ch };
    outMeter.setBounds (x2 + gx + r2 + 2 * r3 + r (16), y2, r2, ch);

    const int captionH = juce::roundToInt (drawing::makeFont (UI::Typography::Size::Caption, s).getHeight());
    // The bottom of the row lies r(10) below the top of the body.
    readoutRow = { x2, bodyY + r (10) - captionH, w2, captionH };
    // The ratio pill fills the space between the knobs: 26 s in from each side, from the end of
    // the slider band down to 29 s below the top of the knobs.
    ratio.setBounds (juce::Rectangle<float> (std::round ((float) inner.getX() + 26.0f * s), (float) (y2 + bandA),
                                             juce::jmax (0.0f, (float) inner.getWidth() - 52.0f * s),
                                             juce::jmax (0.0f, (float) ky + 29.0f * s - (float) (y2 + bandA))).toNearestInt());
}

void CompressorCard::paintSliderReadout (juce::Graphics& g, const SelectionProxy& proxy, const VerticalSlider& slider,
                                         const juce::String& value, const juce::String& label)
{
    const auto b = proxy.getBounds();
    // Alpha is 0.85 with keyboard focus, 0.65 while hovered or dragged, and 0.5 otherwise.
    const float alpha = slider.hasKeyboardFocus (false) ? 0.85f
                        : (slider.isHovered() || slider.isDragging() || proxy.hovered) ? 0.65f : 0.5f;
    const auto colour = juce::Colours::white.withAlpha (alpha);
    const auto top = b.withHeight (b.getHeight() / 2);
    // Text being typed replaces the value and is drawn in the accent colour.
    const auto typed = slider.getTypedEntryText();
    g.setFont (drawing::makeFont (UI::Typography::Size::Caption, scale));
    g.setColour (typed.isNotEmpty() ? UI::kAccent : colour);
    g.drawFittedText (typed.isNotEmpty() ? typed : value, top, juce::Justification::centred, 1, 1.0f);
    g.setFont (drawing::makeFont (UI::Typography::Size::Body, scale));
    g.setColour (colour);
    g.drawFittedText (label, b.withTrimmedTop (b.getHeight() / 2), juce::Justification::centred, 1, 1.0f);
}

void CompressorCard::paintCardContent (juce::Graphics& g)
{
    drawCardHeading (g, titleArea, "COMPRESS", scale);
    // Nothing more is drawn until layout has given both sliders an area.
    if (threshold.getBounds().isEmpty() || makeup.getBounds().isEmpty())
        return;
    const float s = scale;
    // The tick span matches the slider track: it starts after the r(10) top padding and ends
    // before the bottom padding used in resized.
    const float tt = (float) threshold.getY() + (float) r (10);
    const float tb = (float) threshold.getBottom() - juce::jmax (s, 0.5f) * 6.33f * 0.5f;
    const auto caption = drawing::makeFont (UI::Typography::Size::Caption, s);
    g.setFont (caption);
    g.setColour (UI::kTextMuted);
    if (! readoutRow.isEmpty())
    {
        // Each readout is centred on its meter's centre line, and the box width is made even.
        const int m1 = grMeter.getX() + grMeter.getWidth() / 2, m2 = outMeter.getX() + outMeter.getWidth() / 2;
        const int span = juce::jmax (1, m2 - m1);
        const int even = span - span % 2;
        g.drawFittedText (grText, { m1 - span / 2, readoutRow.getY(), even, readoutRow.getHeight() }, juce::Justification::centred, 1, 1.0f);
        g.drawFittedText (outText, { m2 - span / 2, readoutRow.getY(), even, readoutRow.getHeight() }, juce::Justification::centred, 1, 1.0f);
    }
    // The eight labels are spaced evenly in steps of 1/7 of the span, whatever their numbers.
    static const char* const labels[] = { "0", "6", "12", "18", "24", "36", "48", "60" };
    const float t0 = tt + caption.getHeight() * 0.5f, t1 = tb - caption.getHeight() * 0.5f;
    for (int i = 0; i < 8; ++i)
    {
        const float cy = t0 + (float) i / 7.0f * (t1 - t0);
        g.drawText (labels[i], juce::Rectangle<float> (28.0f * s, 12.0f * s).withCentre ({ (float) scaleColumn.getCentreX(), cy }),
                    juce::Justification::centred, false);
    }
    paintSliderReadout (g, thresholdProxy, threshold, thresholdText, "THRES");
    paintSliderReadout (g, makeupProxy, makeup, makeupText, "GAIN");
}

//==============================================================================
DriveCard::DriveCard (ThumpforgeProcessor& p)
    : processor (p), typeChoice (type, p.parameters, "driveType", &p.undoManager)
{
    auto& tree = processor.parameters;
    addAndMakeVisible (toggle);
    addAndMakeVisible (type);
    toggle.setClickingTogglesState (true);
    toggleAttachment = std::make_unique<sculpt::ToggleAttachment> (tree, "driveEnabled", toggle, &processor.undoManager);
    // ids[i] binds to knobs[i], and the same index chooses the formatting below.
    static const char* const ids[] = { "driveAmount", "driveMix", "driveHpFreq", "driveLpFreq" };
    for (size_t i = 0; i < 4; ++i)
    {
        auto& k = *knobs[i];
        k.typedEntryEnabled = true;
        k.onDisplayStateChanged = [this] { repaint(); };
        if (i == 0)
            k.valueToText = [] (double v) { return juce::String (v, 2); };
        else if (i == 1)
        {
            // The mix reads and is typed in percent, as hosts show it.
            k.valueToText = [] (double v) { return juce::String (juce::roundToInt (v * 100.0)) + "%"; };
            // Typed percent is divided by 100, so "50" gives 0.5.
            k.parseTypedValue = [] (const juce::String& t) -> std::optional<double> {
                if (auto v = parseTypedNumber (t)) return *v / 100.0;
                return std::nullopt;
            };
        }
        else
        {
            // Both filter frequencies share the kHz text and the Hz-or-kHz parsing.
            k.valueToText = [] (double v) { return card_text::driveFrequency (v); };
            k.parseTypedValue = [] (const juce::String& t) { return card_text::parseDriveFrequency (t); };
        }
        addAndMakeVisible (k);
        // The attachment is made after the formatters are set.
        attachments[i] = std::make_unique<sculpt::KnobAttachment> (tree, ids[i], k, &processor.undoManager);
    }
    type.onClick = [this] { showTypeMenu(); };
}

DriveCard::~DriveCard() = default;

void DriveCard::showTypeMenu()
{
    // The type menu is at least r(80) wide.
    typeChoice.showMenu (scale, r (80));
}

void DriveCard::resized()
{
    // Closes an open type menu, which was placed from the old bounds.
    typeChoice.closeMenu();
    const float s = scale;
    for (auto* k : knobs)
        k->setKnobScale (s);
    type.setPillScale (s);
    const auto h = computeHeader();
    toggle.setBounds (h.toggle);
    titleArea = h.title;
    const auto& inner = h.inner;
    // The 2x2 grid is 98 s wide and 128 s tall, with columns 53 s apart and rows 68 s apart;
    // restPrime is the height left above it.
    const int gh = juce::jmin (h.rest, juce::roundToInt (128.0f * s));
    const int restPrime = h.rest - gh;
    const float gx = (float) inner.getX() + ((float) inner.getWidth() - 98.0f * s) * 0.5f;
    // gh plus restPrime equals rest, so this is the bottom of the inner area less 128 s: the grid
    // is anchored to the bottom and moves up into the pill row when space is short.
    const float gy = (float) (inner.getY() + h.headerHeight + restPrime + gh) - 128.0f * s;
    const std::array<juce::Point<float>, 4> at { { { gx, gy }, { gx + 53.0f * s, gy }, { gx, gy + 68.0f * s }, { gx + 53.0f * s, gy + 68.0f * s } } };
    for (size_t i = 0; i < 4; ++i)
        knobs[i]->setBounds (juce::roundToInt (at[i].x), juce::roundToInt (at[i].y), juce::roundToInt (45.0f * s), juce::roundToInt (60.0f * s));
    // The pill row is at most r(14) tall and centred in the space above the grid.
    const int o = juce::jmin (restPrime, juce::jmax (0, (restPrime - r (14)) / 2));
    const int th = juce::jmax (0, juce::jmin (r (14), restPrime - o));
    const int ty = inner.getY() + h.headerHeight + o;
    // The pill takes the whole row: the longest type ("TRANSFORMER") needs it at every size.
    const int pad = type.getTopPad();
    // The pill grows upward by topPad, because paint moves its text down by that amount.
    type.setBounds (inner.getX(), ty - pad, inner.getWidth(), juce::jmax (0, th + pad));
}

void DriveCard::paintCardContent (juce::Graphics& g)
{
    drawCardHeading (g, titleArea, "DRIVE", scale);
}

//==============================================================================
SubBassCard::SubBassCard (ThumpforgeProcessor& p)
{
    auto& tree = p.parameters;
    addAndMakeVisible (toggle);
    toggle.setClickingTogglesState (true);
    toggleAttachment = std::make_unique<sculpt::ToggleAttachment> (tree, "subBassEnabled", toggle, &p.undoManager);
    static const char* const ids[] = { "subBassMix", "subBassTune", "subBassDecay", "subBassTransient" };
    for (size_t i = 0; i < 4; ++i)
    {
        auto& k = *knobs[i];
        k.typedEntryEnabled = true;
        k.onDisplayStateChanged = [this] { repaint(); };
        addAndMakeVisible (k);
    }
    // The mix reads and is typed in percent, so "50" gives 0.5.
    sub.valueToText = [] (double v) { return juce::String (juce::roundToInt (v * 100.0)) + "%"; };
    sub.parseTypedValue = [] (const juce::String& t) -> std::optional<double> {
        if (auto v = parseTypedNumber (t)) return *v / 100.0;
        return std::nullopt;
    };
    tune.valueToText = [] (double v) { return juce::String (juce::roundToInt (v)) + " Hz"; };
    releaseKnob.valueToText = [] (double v) { return juce::String (juce::roundToInt (v)) + " ms"; };
    transient.valueToText = [] (double v) { return card_text::transient (v); };
    transient.parseTypedValue = [] (const juce::String& t) -> std::optional<double> {
        // Inverts card_text::transient: a typed 100 gives 0.74.
        if (auto v = parseTypedNumber (t)) return *v * 0.0074;
        return std::nullopt;
    };
    for (size_t i = 0; i < 4; ++i)
        attachments[i] = std::make_unique<sculpt::KnobAttachment> (tree, ids[i], *knobs[i], &p.undoManager);
}

void SubBassCard::resized()
{
    const float s = scale;
    for (auto* k : knobs)
        k->setKnobScale (s);
    const auto h = computeHeader();
    toggle.setBounds (h.toggle);
    titleArea = h.title;
    // The row is 204 s wide (three 53 s columns plus one 45 s dial), centred, and the 60 s knob
    // height is centred in rest, then moved down 2 s.
    const float rx = (float) h.inner.getX() + ((float) h.inner.getWidth() - 204.0f * s) * 0.5f;
    const float ry = (float) (h.inner.getY() + h.headerHeight) + ((float) h.rest - 60.0f * s) * 0.5f + 2.0f * s;
    // Each knob takes its whole 53 s column (the dial, 45 s, stays centred where it was), so its
    // label has the room of the column.
    const auto columnEdge = [&] (size_t i) { return juce::roundToInt (rx + 53.0f * s * (float) i - 4.0f * s); };
    for (size_t i = 0; i < 4; ++i)
        knobs[i]->setBounds (columnEdge (i), juce::roundToInt (ry), columnEdge (i + 1) - columnEdge (i), juce::roundToInt (60.0f * s));
    // The connectors at dial mid-height bridge the 8 s gaps after the first and second dials; none
    // is drawn before the fourth.
    const float cy = ry + 24.5f * s;
    connector1 = { rx + 45.0f * s, cy, rx + 53.0f * s, cy };
    connector2 = { rx + 98.0f * s, cy, rx + 106.0f * s, cy };
}

void SubBassCard::paintCardContent (juce::Graphics& g)
{
    drawCardHeading (g, titleArea, "SHAPE", scale);
    g.setColour (juce::Colours::white.withAlpha (0.3f));
    // Line thickness follows the scale, with a floor of 0.5.
    g.drawLine (connector1, juce::jmax (scale, 0.5f));
    g.drawLine (connector2, juce::jmax (scale, 0.5f));
}
} // namespace gui
