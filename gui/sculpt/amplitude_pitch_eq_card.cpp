/*
 * Implements the SCULPT card with four tabs (AMPLITUDE, PITCH, EQ, FILTER) and the two envelope
 * overlays it shows over the processed waveform. Edits go one way: an overlay raises a callback,
 * and the card writes processor parameters through its gesture helper, bracketed by begin/end so
 * one drag becomes one undo step. Values come back the other way: the parameter listener only
 * raises an atomic flag, and the paced timer then re-reads every parameter into the overlays and
 * rebuilds the waveform path. The same tick polls the engine's visualization preview by version
 * number. Whether a preview exists decides which overlays are visible.
 */
#include "gui/sculpt/amplitude_pitch_eq_card.h"

#include "dsp/pitch.h"
#include "gui/drawing_helpers.h"
#include "gui/style/scaling.h"
#include "gui/widgets/typed_value.h"
#include "processor/processor.h"

#include <cmath>

namespace gui
{
namespace
{
// Every parameter whose change must refresh the card. The constructor registers the card as
// listener for each of them and the destructor removes it, so both loops stay in step.
const char* const kListenedParams[] = {
    "eqHpCutoff", "eqHpGain", "eqHpQ", "eqBell1Cutoff", "eqBell1Gain", "eqBell1Q", "eqBell2Cutoff", "eqBell2Gain", "eqBell2Q",
    "eqLpCutoff", "eqLpGain", "eqLpQ", "filterType", "filterCutoff", "filterResonance", "envelopeEnabled", "filterEnabled",
    "eqEnabled", "pitchSemitones", "pitchEnabled", "effectsEnabled", "shapeEnabled", "compressorThreshold", "compressorRatio",
    "compressorAttack", "compressorRelease", "compressorMakeup", "compressorEnabled", "amplitudeSliderDb",
    "amplitudeEnvPoint1X", "amplitudeEnvPoint1Y", "amplitudeEnvPoint2X", "amplitudeEnvPoint2Y", "amplitudeEnvPoint3X",
    "amplitudeEnvPoint3Y", "amplitudeEnvAttackSlope", "amplitudeEnvDecaySlope", "pitchEnvPoint1X", "pitchEnvPoint1Y",
    "pitchEnvPoint2X", "pitchEnvPoint2Y", "pitchEnvPoint3X", "pitchEnvPoint3Y", "pitchEnvAttackSlope", "pitchEnvDecaySlope",
    "pitchEnvQuantize", "sampleRootNoteMidi"
};
// X,Y pairs for the three amplitude points: point i lives at indices 2i and 2i+1, so point 1 (the
// peak) is Point2X/Point2Y.
const std::array<const char*, 6> kEnvParamIds { "amplitudeEnvPoint1X", "amplitudeEnvPoint1Y", "amplitudeEnvPoint2X",
                                                "amplitudeEnvPoint2Y", "amplitudeEnvPoint3X", "amplitudeEnvPoint3Y" };
const std::array<const char*, 6> kPitchEnvParamIds { "pitchEnvPoint1X", "pitchEnvPoint1Y", "pitchEnvPoint2X",
                                                     "pitchEnvPoint2Y", "pitchEnvPoint3X", "pitchEnvPoint3Y" };
// Three entries per band in HP, bell 1, bell 2, LP order: band b uses indices 3b (cutoff), 3b+1
// (gain) and 3b+2 (Q).
const std::array<const char*, 12> kEqBandParamIds { "eqHpCutoff", "eqHpGain", "eqHpQ", "eqBell1Cutoff", "eqBell1Gain", "eqBell1Q",
                                                    "eqBell2Cutoff", "eqBell2Gain", "eqBell2Q", "eqLpCutoff", "eqLpGain", "eqLpQ" };
// The order gives selectedTab its meaning: 0 amplitude, 1 pitch, 2 EQ, 3 filter. kTabCount must
// match the number of titles.
const char* const kTabTitles[] = { "AMPLITUDE", "PITCH", "EQ", "FILTER" };
constexpr int kTabCount = 4;

// The default shape a point or slope returns to on a double-click.
const std::array<juce::Point<float>, 3> kAmplitudeDefaults { { { 0.0f, -60.0f }, { 0.0f, 0.0f }, { 1.0f, -60.0f } } };
// Pitch points sit at 0 semitones, so a reset pitch envelope leaves the pitch untouched.
const std::array<juce::Point<float>, 3> kPitchDefaults { { { 0.0f, 0.0f }, { 0.2f, 0.0f }, { 0.7f, 0.0f } } };
constexpr float kAmplitudeDefaultSlope = 2.0f, kPitchDefaultSlope = 0.0f;

// Footer text for a time: rounded to whole milliseconds, and a non-finite value shows as "0 MS".
// For example, 12.6 gives "13 MS".
juce::String msText (float ms)
{
    return juce::String (juce::roundToInt (std::isfinite (ms) ? ms : 0.0f)) + " MS";
}
} // namespace

// Shared base of the amplitude and pitch overlays: the shaper on the left, a vertical slider
// column on the right and the ATTACK/DECAY readouts in the footer row.
EnvelopeOverlayBase::EnvelopeOverlayBase (EnvelopeShaperBase& s, const juce::String& sliderTitle, const juce::String& label)
    : shaper (s), slider (sliderTitle), sliderLabel (label)
{
    addAndMakeVisible (slider);
    addAndMakeVisible (attackReadout);
    addAndMakeVisible (decayReadout);
    slider.onDisplayStateChanged = [this] { repaint(); };
    // Committing typed text first raises onDragStart and then onDragEnd, so a typed time is
    // written as one gesture, just like a drag.
    attackReadout.onBeforeCommit = decayReadout.onBeforeCommit = [this] { if (onDragStart) onDragStart(); };
    attackReadout.onValueCommitted = [this] (const juce::String& t) {
        if (auto v = parseTypedNumber (t); v.has_value() && onAttackMsTyped)
            onAttackMsTyped ((float) *v);
        // onDragEnd runs even when the text did not parse, so the gesture opened by onBeforeCommit
        // is always closed.
        if (onDragEnd) onDragEnd();
    };
    decayReadout.onValueCommitted = [this] (const juce::String& t) {
        if (auto v = parseTypedNumber (t); v.has_value() && onDecayMsTyped)
            onDecayMsTyped ((float) *v);
        if (onDragEnd) onDragEnd();
    };
}

// The shaper is a member of the derived class, so it is not built yet when this base constructor
// runs. The derived constructor must call this first.
void EnvelopeOverlayBase::initShaper()
{
    // Called by the derived overlay once its shaper member exists.
    addAndMakeVisible (shaper);
    // Sent to the back so the slider column and the footer readouts stay above the shaper.
    shaper.toBack();
    // A press on the peak sends typed digits to ATTACK, on the end point to DECAY.
    shaper.onHandlePressed = [this] (int index) {
        // Handle 1 is the peak and handle 2 the end point. Any other handle leaves the focus on
        // the shaper itself.
        if (index == 1) attackReadout.grabKeyboardFocus();
        else if (index == 2) decayReadout.grabKeyboardFocus();
        else shaper.grabKeyboardFocus();
    };
}

void EnvelopeOverlayBase::setScale (float s)
{
    // When the stored scale is not updated, the relayout and repaint are skipped.
    if (! UI::Scaling::updateStoredScale (scale, s))
        return;
    resized();
    repaint();
}

void EnvelopeOverlayBase::setFooterValues (float attackMs, float decayMs)
{
    attackReadout.setValueText (msText (attackMs));
    decayReadout.setValueText (msText (decayMs));
}

// Splits the overlay into the shaper (top left), the slider column c (right) and a footer row of
// height f. Both sizes are capped by the component. At s = 1 the footer is 24 px, the column 36 px
// and trackPad = 8.33/2 ≈ 4.17 px.
void EnvelopeOverlayBase::layoutBase()
{
    const float s = scale;
    const int w = getWidth(), h = getHeight();
    const int f = juce::jmin (h, juce::roundToInt (24.0f * s));
    const int c = juce::jmin (w, juce::roundToInt (36.0f * s));
    // Scales below 0.5 still get the padding of 0.5, so the track ends never touch the edges.
    trackPad = juce::jmax (0.0f, juce::jmax (s, 0.5f) * 8.33f / 2.0f);
    slider.setTrackPadding (trackPad, trackPad);
    slider.setVisualScale (s);
    slider.setBounds (w - c + juce::roundToInt (4.0f * s) - juce::roundToInt (4.0f * s), 0, c, h - f);
    shaper.setBounds (0, 0, w - c, h - f);
    shaper.setVisualScale (s);
    const int t = f;
    const int a = juce::jmin (w - c, juce::roundToInt (38.0f * s));
    for (auto* r : { &attackReadout, &decayReadout })
    {
        r->setScale (s);
        r->setValueOffsetY (juce::roundToInt (2.0f * s));
    }
    // The readout row starts 3*s below the footer's top and is 3*s shorter, so it ends at the
    // bottom edge.
    const int rowY = h + juce::roundToInt (3.0f * s) - t;
    attackReadout.setBounds (-juce::roundToInt (2.0f * s) + juce::roundToInt (2.0f * s), rowY, a, t - juce::roundToInt (3.0f * s));
    // DECAY sits right after ATTACK and narrows to zero when the shaper area has no room left.
    decayReadout.setBounds (a, rowY, juce::jmax (0, juce::jmin (w - c - a, juce::roundToInt (38.0f * s))), t - juce::roundToInt (3.0f * s));
}

// The slider's value and label area under the slider column, centred on the slider. It is 36*s
// wide and as tall as the footer minus 3*s. paint splits it into a value half and a label half.
juce::Rectangle<int> EnvelopeOverlayBase::footerLabelArea() const
{
    const float s = scale;
    const int h = getHeight();
    const int fh = juce::roundToInt (juce::jmin ((float) h, 24.0f * s));
    const int width = juce::roundToInt (36.0f * s);
    const int cx = slider.getBounds().getCentreX();
    return { cx - width / 2, juce::roundToInt ((float) h - juce::jmin ((float) h, 24.0f * s)) + juce::roundToInt (3.0f * s)
                                 + juce::roundToInt (2.0f * s) - juce::roundToInt (2.0f * s),
             width, fh - juce::roundToInt (3.0f * s) };
}

void EnvelopeOverlayBase::paint (juce::Graphics& g)
{
    const auto area = footerLabelArea();
    const auto top = area.withHeight (area.getHeight() / 2);
    const auto bottom = area.withTrimmedTop (area.getHeight() / 2);
    const auto font = drawing::makeFont (UI::Typography::Size::Caption, scale);
    g.setFont (font);
    const auto typed = slider.getTypedEntryText();
    g.setColour (UI::kAccent);
    // Text being typed into the slider takes the place of the stored value text.
    g.drawFittedText (typed.isNotEmpty() ? typed : sliderValueText, top.expanded (juce::roundToInt (6.0f * scale), 0),
                      juce::Justification::centred, 1, 0.8f);
    // The label is brightest with keyboard focus, a little dimmer while dragged or hovered, and
    // dim otherwise.
    const float alpha = slider.hasKeyboardFocus (false) ? 0.85f : (slider.isDragging() || slider.isHovered()) ? 0.65f : 0.5f;
    g.setColour (juce::Colours::white.withAlpha (alpha));
    g.drawFittedText (sliderLabel, bottom, juce::Justification::centred, 1, 1.0f);
}

AmplitudeOverlay::AmplitudeOverlay() : EnvelopeOverlayBase (ampShaper, "Amplitude", "AMP")
{
    initShaper();
    slider.typedEntryEnabled = true;
    // Typed dB are converted to the slider's 0..1 position through the same curve the slider uses.
    slider.parseTypedValue = [] (const juce::String& t) -> std::optional<float> {
        if (auto v = parseTypedNumber (t)) return dbToSlider ((float) *v);
        return std::nullopt;
    };
    slider.onValueChange = [this] (float n) {
        sliderDb = sliderToDb (n);
        sliderValueText = sliderText (sliderDb);
        repaint();
        if (onSliderChanged)
            onSliderChanged (sliderDb);
    };
    slider.onDragStart = [this] { if (onDragStart) onDragStart(); };
    slider.onDragEnd = [this] { if (onDragEnd) onDragEnd(); };
    slider.onDoubleClick = [this] (const juce::MouseEvent&) { if (onSliderReset) onSliderReset(); };
    // Starts at 0 dB with the slider at the top; setAmplitudeSliderValue later brings in the
    // parameter's value.
    sliderValueText = sliderText (0.0f);
    slider.setValue (1.0f);
}

// Square-root curve that gives the quiet end more travel. For example, -15 dB gives 1 - sqrt(0.25)
// = 0.5. Anything at or below -60 dB, and any non-finite value, is 0.
float AmplitudeOverlay::dbToSlider (float db)
{
    if (! std::isfinite (db) || db <= -60.0f)
        return 0.0f;
    if (db >= 0.0f)
        return 1.0f;
    return 1.0f - std::sqrt (-db / 60.0f);
}

// Inverse of dbToSlider: 0.5 gives k = 0.5 and -60 * 0.25 = -15 dB. Positions outside 0..1 are
// clamped first.
float AmplitudeOverlay::sliderToDb (float n)
{
    const float k = 1.0f - juce::jlimit (0.0f, 1.0f, n);
    return -60.0f * k * k;
}

juce::String AmplitudeOverlay::sliderText (float db)
{
    // The bottom of the range, -60 dB, shows as -INF.
    return db <= -60.0f ? juce::String ("-INF dB") : juce::String (db, 1) + " dB";
}

void AmplitudeOverlay::setAmplitudeSliderValue (float db)
{
    db = juce::jlimit (-60.0f, 0.0f, std::isfinite (db) ? db : 0.0f);
    // Nothing changes when the value is the same and the text is already set. The slider is then
    // not moved, so a parameter echo cannot fight a drag in progress.
    if (std::abs (db - sliderDb) < 0.0001f && sliderValueText.isNotEmpty())
        return;
    sliderDb = db;
    sliderValueText = sliderText (db);
    slider.setValue (dbToSlider (db));
    repaint();
}

void AmplitudeOverlay::resized()
{
    layoutBase();
    // Maps the shaper's vertical range inside the track padding, the same padding the slider uses.
    ampShaper.setVerticalMapping (trackPad, (float) shaper.getHeight() - trackPad);
}

PitchOverlay::PitchOverlay() : EnvelopeOverlayBase (pitchShaper, "Pitch", "PITCH")
{
    initShaper();
    slider.typedEntryEnabled = true;
    slider.parseTypedValue = [] (const juce::String& t) -> std::optional<float> {
        // Typed semitones are clamped to ±24 and mapped onto 0..1. For example, 12 gives 36/48 =
        // 0.75.
        if (auto v = parseTypedNumber (t)) return (juce::jlimit (-24.0f, 24.0f, (float) *v) + 24.0f) / 48.0f;
        return std::nullopt;
    };
    slider.onValueChange = [this] (float n) {
        // Inverse mapping: 0.75 gives 48*0.75 - 24 = 12 semitones.
        semitones = 48.0f * n - 24.0f;
        pitchShaper.setSliderSemitones (semitones);
        updateLabel();
        if (onSliderChanged)
            onSliderChanged (semitones);
    };
    slider.onDragStart = [this] { if (onDragStart) onDragStart(); };
    slider.onDragEnd = [this] { if (onDragEnd) onDragEnd(); };
    slider.onDoubleClick = [this] (const juce::MouseEvent&) { if (onSliderReset) onSliderReset(); };
    slider.setValue (0.5f);
    updateLabel();

    addAndMakeVisible (rootReadout);
    rootReadout.setTitle ("Root note");
    rootReadout.setDescription ("The kick's root note, measured from its body: type a note (C1, F#0) or a MIDI number to correct it");
    rootReadout.setValueText (noteName (rootNote));
    // A note that does not parse puts back the current root's name instead of leaving the typed
    // text.
    rootReadout.onValueCommitted = [this] (const juce::String& t) {
        if (auto note = parseNoteName (t); note.has_value() && onRootNoteTyped)
            onRootNoteTyped (*note);
        else
            rootReadout.setValueText (noteName (rootNote));
    };
}

juce::String PitchOverlay::noteName (int midiNote)
{
    return juce::MidiMessage::getMidiNoteName (juce::jlimit (0, 127, midiNote), true, true, 3);
}

// Accepts a bare MIDI number of up to three digits, or a letter, an optional sharp or flat and an
// octave. For example, "F#0" gives 5 + 1 + 12*2 = 30, and "C1" gives 36.
std::optional<int> PitchOverlay::parseNoteName (const juce::String& typed)
{
    const auto text = typed.trim().toUpperCase().removeCharacters (" ");
    if (text.isEmpty())
        return std::nullopt;
    if (text.containsOnly ("0123456789"))
    {
        const int number = text.getIntValue();
        return text.length() <= 3 && number <= 127 ? std::optional<int> (number) : std::nullopt;
    }
    // Semitones above C for each letter, indexed from 'A'.
    static const int offsets[] = { 9, 11, 0, 2, 4, 5, 7 }; // A B C D E F G
    const auto letter = text[0];
    if (letter < 'A' || letter > 'G')
        return std::nullopt;
    int note = offsets[letter - 'A'];
    int i = 1;
    // A second 'B' means flat only when more text follows, so "B1" stays the note B while "EB1" is
    // E flat.
    if (text[i] == '#')
        ++note, ++i;
    else if (text[i] == 'B' && text.length() > 2)
        --note, ++i;
    const auto octaveText = text.substring (i);
    // The octave may start with minus signs and must be at most three characters long.
    if (octaveText.isEmpty() || ! octaveText.trimCharactersAtStart ("-").containsOnly ("0123456789") || octaveText.length() > 3)
        return std::nullopt;
    const int midi = note + 12 * (octaveText.getIntValue() + 2); // C3 is 60
    return midi >= 0 && midi <= 127 ? std::optional<int> (midi) : std::nullopt;
}

// With quantize on, the label shows whole semitones relative to the root. For example, root 36
// with slider 2.6 gives round(38.6) - 36 = 3. With quantize off it shows the frequency offset from
// the root's pitch.
void PitchOverlay::updateLabel()
{
    if (quantize)
    {
        const int relative = juce::roundToInt ((float) rootNote + semitones) - rootNote;
        sliderValueText = Pitch::relativeSemitoneLabel (relative) + (relative != 0 ? " st" : "");
    }
    else
        sliderValueText = Pitch::relativeHzLabel (Pitch::midiToHz ((float) rootNote + semitones) - Pitch::midiToHz ((float) rootNote));
    repaint();
}

void PitchOverlay::setQuantize (bool q)
{
    quantize = q;
    pitchShaper.setQuantize (q);
    updateLabel();
}

void PitchOverlay::setRootNoteMidi (int note)
{
    rootNote = juce::jlimit (0, 127, note);
    pitchShaper.setRootNoteMidi (rootNote);
    // The readout's text is not replaced while the user is typing a note into it.
    if (! rootReadout.isTyping())
        rootReadout.setValueText (noteName (rootNote));
    updateLabel();
}

void PitchOverlay::setPitchSliderValue (float st)
{
    st = juce::jlimit (-24.0f, 24.0f, std::isfinite (st) ? st : 0.0f);
    // Echoes of the current value are ignored, so the slider does not move during its own drag.
    if (std::abs (st - semitones) < 0.0001f)
        return;
    semitones = st;
    pitchShaper.setSliderSemitones (st);
    slider.setValue ((st + 24.0f) / 48.0f);
    updateLabel();
}

void PitchOverlay::resized()
{
    layoutBase();
    // ROOT follows ATTACK and DECAY, left of QUANTIZE.
    const auto decay = getDecayReadout().getBounds();
    rootReadout.setScale (scale);
    rootReadout.setValueOffsetY (juce::roundToInt (2.0f * scale));
    rootReadout.setBounds (decay.getRight(), decay.getY(), juce::jmax (0, juce::jmin (decay.getWidth(), quantizeArea().getX() - decay.getRight())),
                           decay.getHeight());
    // Half of the padded height: the centre line, 0 semitones, lies at trackPad + l, and l is the
    // distance to ±full range.
    const float l = juce::jmax (0.0f, ((float) shaper.getHeight() - 2.0f * trackPad) / 2.0f);
    pitchShaper.setVerticalMapping (trackPad + l, l);
}

// Hit box of the QUANTIZE switch in the footer. It starts 44*s left of the slider column and is
// 42*s wide, the same place paintOverChildren draws the switch.
juce::Rectangle<int> PitchOverlay::quantizeArea() const
{
    const float s = scale;
    const float w = (float) getWidth(), h = (float) getHeight();
    const float fh = juce::jmin (h, 24.0f * s);
    const float qx = w - juce::jmin (w, 36.0f * s) - 44.0f * s;
    return juce::Rectangle<float> (qx, h - fh + 3.0f * s, 42.0f * s, fh).toNearestInt();
}

// Draws the switch as a pill with a knob: accent-coloured with the knob on the right when on, grey
// with the knob on the left when off. "QUANTIZE" is written in the lower half of the footer row.
void PitchOverlay::paintOverChildren (juce::Graphics& g)
{
    const float s = scale;
    const float w = (float) getWidth(), h = (float) getHeight();
    const float fh = juce::jmin (h, 24.0f * s);
    const float qx = w - juce::jmin (w, 36.0f * s) - 44.0f * s, qy = h - fh;
    const juce::Rectangle<float> body (qx + 12.0f * s, qy + 3.0f * s - 4.5f * s + 0.25f * fh, 18.0f * s, 9.0f * s);
    g.setColour (quantize ? UI::kAccent : juce::Colour::fromRGB (140, 140, 140));
    g.fillRoundedRectangle (body, 4.5f * s);
    g.setColour (UI::kStrokeStrong);
    g.drawRoundedRectangle (body, 4.5f * s, juce::jmax (0.5f, s));
    const float kd = 6.0f * s;
    const float kx = quantize ? body.getRight() - 1.5f * s - kd : body.getX() + 1.5f * s;
    g.setColour (juce::Colours::black);
    g.fillEllipse (kx, body.getCentreY() - kd * 0.5f, kd, kd);
    g.setColour (UI::kTextMuted);
    g.setFont (drawing::makeFont (UI::Typography::Size::Caption, s));
    const float top = qy + 3.0f * s;
    const float lowerHalf = (fh - 3.0f * s) * 0.5f;
    g.drawFittedText ("QUANTIZE", juce::Rectangle<float> (qx - 6.0f * s, top + lowerHalf, 42.0f * s + 12.0f * s, lowerHalf).toNearestInt(),
                      juce::Justification::centred, 1, 0.8f);
}

// Only asks for the flipped value. The shown state changes when the parameter comes back through
// refreshOverlayFromParameters and setQuantize.
void PitchOverlay::mouseDown (const juce::MouseEvent& e)
{
    if (quantizeArea().contains (e.getPosition()) && onQuantizeToggled)
        onQuantizeToggled (! quantize);
}

// The filter overlay gets a function that returns the engine's stored sample rate, so it reads the
// rate each time it needs it.
AmplitudePitchEqCard::AmplitudePitchEqCard (ThumpforgeProcessor& p)
    : processor (p), gesture (p.parameters, &p.undoManager),
      filter (p.parameters, &p.undoManager, [&p] { return p.sampleEngine.getStoredSampleRate(); })
{
    setTitle ("Amplitude, pitch, EQ and filter");
    // Added hidden: layoutOverlays decides which overlay and which section switch are visible.
    addChildComponent (amplitude);
    addChildComponent (pitch);
    addChildComponent (eq);
    addChildComponent (filter);
    const char* sectionIds[] = { "envelopeEnabled", "pitchEnabled", "eqEnabled", "filterEnabled" };
    for (size_t i = 0; i < sectionToggles.size(); ++i)
    {
        sectionToggles[i].setClickingTogglesState (true);
        addChildComponent (sectionToggles[i]);
        // Each tab's on/off switch is bound to its section parameter, in tab order.
        sectionAttachments[i] = std::make_unique<sculpt::ToggleAttachment> (processor.parameters, sectionIds[i], sectionToggles[i],
                                                                           &processor.undoManager);
    }
    for (auto* id : kListenedParams)
        processor.parameters.addParameterListener (id, this);
    wireAmplitude();
    wirePitch();
    wireEq();
    // Reads the preview first, then loads all three overlays from the parameters before the timer
    // starts.
    refreshProcessedPreview();
    for (int k = 0; k < 3; ++k)
        refreshOverlayFromParameters ((OverlayKind) k);
    pacer.start (*this);
}

AmplitudePitchEqCard::~AmplitudePitchEqCard()
{
    // The timer is stopped before the listeners go, so no tick runs on a card that is being torn
    // down.
    stopTimer();
    for (auto* id : kListenedParams)
        processor.parameters.removeParameterListener (id, this);
}

float AmplitudePitchEqCard::param (const char* id, float fallback) const
{
    return sculpt::readParameter (processor.parameters, id, fallback);
}

// Switches a section on inside the current gesture, so the drag that needs it and the switch share
// one undo step. The fallback of 1 treats a missing parameter as already on.
void AmplitudePitchEqCard::ensureEnabled (const char* id)
{
    if (param (id, 1.0f) < 0.5f)
        gesture.set (id, 1.0f);
}

void AmplitudePitchEqCard::wireAmplitude()
{
    auto& shaper = amplitude.getShaper();
    // Each drag on the amplitude envelope or its slider turns on the envelope and the effects
    // chain.
    auto start = [this] {
        gesture.begin();
        ensureEnabled ("envelopeEnabled");
        ensureEnabled ("effectsEnabled");
    };
    auto end = [this] { gesture.end(); };
    shaper.setDragStartCallback (start);
    shaper.setDragEndCallback (end);
    amplitude.onDragStart = start;
    amplitude.onDragEnd = end;
    shaper.setPointDraggedCallback ([this] (int i, juce::Point<float> pt) {
        // Point i writes its X,Y pair. For example, i = 2 writes amplitudeEnvPoint3X and
        // amplitudeEnvPoint3Y.
        gesture.set (kEnvParamIds[(size_t) i * 2], pt.x);
        gesture.set (kEnvParamIds[(size_t) i * 2 + 1], pt.y);
    });
    shaper.setSlopeDraggedCallback ([this] (int i, float v) {
        gesture.set (i == 0 ? "amplitudeEnvAttackSlope" : "amplitudeEnvDecaySlope", v);
    });
    shaper.setResetCallback ([this] (const juce::MouseEvent& e) { resetEnvelope (true, e); });
    amplitude.onAttackMsTyped = [this] (float ms) { applyTypedEnvelopeTime (kEnvParamIds, true, ms); };
    amplitude.onDecayMsTyped = [this] (float ms) { applyTypedEnvelopeTime (kEnvParamIds, false, ms); };
    amplitude.onSliderChanged = [this] (float db) { gesture.set ("amplitudeSliderDb", db); };
    // A double-click on the slider is wrapped in start/end: one undo step, and the section is
    // switched on.
    amplitude.onSliderReset = [this, start, end] {
        start();
        gesture.set ("amplitudeSliderDb", 0.0f);
        end();
    };
}

void AmplitudePitchEqCard::wirePitch()
{
    auto& shaper = pitch.getShaper();
    auto start = [this] {
        gesture.begin();
        ensureEnabled ("pitchEnabled");
        ensureEnabled ("effectsEnabled");
    };
    auto end = [this] { gesture.end(); };
    shaper.setDragStartCallback (start);
    shaper.setDragEndCallback (end);
    pitch.onDragStart = start;
    pitch.onDragEnd = end;
    shaper.setPointDraggedCallback ([this] (int i, juce::Point<float> pt) {
        gesture.set (kPitchEnvParamIds[(size_t) i * 2], pt.x);
        gesture.set (kPitchEnvParamIds[(size_t) i * 2 + 1], pt.y);
    });
    shaper.setSlopeDraggedCallback ([this] (int i, float v) { gesture.set (i == 0 ? "pitchEnvAttackSlope" : "pitchEnvDecaySlope", v); });
    shaper.setResetCallback ([this] (const juce::MouseEvent& e) { resetEnvelope (false, e); });
    pitch.onAttackMsTyped = [this] (float ms) { applyTypedEnvelopeTime (kPitchEnvParamIds, true, ms); };
    pitch.onDecayMsTyped = [this] (float ms) { applyTypedEnvelopeTime (kPitchEnvParamIds, false, ms); };
    pitch.onSliderChanged = [this] (float st) { gesture.set ("pitchSemitones", st); };
    pitch.onSliderReset = [this, start, end] {
        start();
        gesture.set ("pitchSemitones", 0.0f);
        end();
    };
    // These one-shot changes are written as complete gestures on their own, without a drag around
    // them.
    pitch.onQuantizeToggled = [this] (bool q) { gesture.setAsCompleteGesture ("pitchEnvQuantize", q ? 1.0f : 0.0f); };
    pitch.onRootNoteTyped = [this] (int note) { gesture.setAsCompleteGesture ("sampleRootNoteMidi", (float) note); };
}

void AmplitudePitchEqCard::wireEq()
{
    eq.setScale (scale);
    eq.onDragStart = [this] (int) {
        gesture.begin();
        ensureEnabled ("eqEnabled");
        ensureEnabled ("effectsEnabled");
    };
    eq.onDragEnd = [this] (int) { gesture.end(); };
    // Band b writes cutoff and gain at 3b and 3b+1. For example, band 2 writes eqBell2Cutoff and
    // eqBell2Gain.
    eq.onBandChanged = [this] (int band, float cutoff, float gain) {
        gesture.set (kEqBandParamIds[(size_t) band * 3], cutoff);
        gesture.set (kEqBandParamIds[(size_t) band * 3 + 1], gain);
    };
    eq.onQChanged = [this] (int band, float q) { gesture.set (kEqBandParamIds[(size_t) band * 3 + 2], q); };
    // Band reset: gain goes to 0 and cutoff and Q to their parameter defaults, converted from the
    // normalised default. Missing parameters are skipped.
    eq.onBandReset = [this] (int band) {
        for (int k = 0; k < 3; ++k)
        {
            const char* id = kEqBandParamIds[(size_t) band * 3 + (size_t) k];
            if (auto* p = processor.parameters.getParameter (id))
                gesture.set (id, k == 1 ? 0.0f : p->convertFrom0to1 (p->getDefaultValue()));
        }
    };
}

// Double-click reset. It first works out what lies under the pointer, in the shaper's own
// coordinates, and then resets only that: a point, a slope, or the whole shape when nothing was
// hit.
void AmplitudePitchEqCard::resetEnvelope (bool amp, const juce::MouseEvent& e)
{
    EnvelopeShaperBase& shaper = amp ? (EnvelopeShaperBase&) amplitude.getShaper() : (EnvelopeShaperBase&) pitch.getShaper();
    const auto& ids = amp ? kEnvParamIds : kPitchEnvParamIds;
    const auto& defaults = amp ? kAmplitudeDefaults : kPitchDefaults;
    const float defaultSlope = amp ? kAmplitudeDefaultSlope : kPitchDefaultSlope;
    const char* slopeIds[2] = { amp ? "amplitudeEnvAttackSlope" : "pitchEnvAttackSlope",
                                amp ? "amplitudeEnvDecaySlope" : "pitchEnvDecaySlope" };
    const auto hit = shaper.findHandleAt (e.getEventRelativeTo (&shaper).position);
    const auto& current = shaper.getPoints();

    gesture.begin();
    if (hit.kind == EnvelopeShaperBase::DragKind::Point)
    {
        // Only the point under the pointer goes home, held between its neighbours.
        const int i = hit.index;
        float x = defaults[(size_t) i].x;
        if (i == 1)
            x = envelope::clampOrdered (x, amp ? 0.0f : 0.02f, current[2].x - 0.02f);
        else if (i == 2)
            x = envelope::clampOrdered (x, current[1].x + 0.02f, 1.0f);
        gesture.set (ids[(size_t) i * 2], x);
        gesture.set (ids[(size_t) i * 2 + 1], defaults[(size_t) i].y);
    }
    else if (hit.kind == EnvelopeShaperBase::DragKind::Slope)
    {
        gesture.set (slopeIds[hit.index == 0 ? 0 : 1], defaultSlope);
    }
    else
    {
        for (size_t i = 0; i < 3; ++i)
        {
            gesture.set (ids[i * 2], defaults[i].x);
            gesture.set (ids[i * 2 + 1], defaults[i].y);
        }
        gesture.set (slopeIds[0], defaultSlope);
        gesture.set (slopeIds[1], defaultSlope);
    }
    gesture.end();
    // Marks the edit so the next timer tick refreshes the overlays.
    parametersChanged.store (true);
}

// The sample's length as heard after the pitch shift. For example, +12 semitones gives a ratio of
// 2, so a 400 ms sample lasts 200 ms. A ratio that is not positive counts as 1.
double AmplitudePitchEqCard::effectiveDurationMs() const
{
    // The pitch parameter, not the engine's copy, which lags behind it by one push.
    const double ratio = std::exp2 ((double) param ("pitchSemitones") / 12.0);
    return processor.sampleEngine.getSampleDurationMs() / (ratio > 0.0 ? ratio : 1.0);
}

// Converts a typed time into an envelope X in 0..1 of the effective duration. For example, d = 400
// ms and an attack of 100 ms give t = 0.25. DECAY is measured from the peak: with the peak at
// 0.25, a decay of 100 ms puts the end point at 0.5.
void AmplitudePitchEqCard::applyTypedEnvelopeTime (const std::array<const char*, 6>& ids, bool attack, float ms)
{
    const double d = effectiveDurationMs();
    // Nothing is written while the duration is unknown or zero, or when the typed value is not
    // finite. Negative times count as 0.
    if (! (d > 0.0) || ! std::isfinite (ms))
        return;
    const float t = (float) ((double) juce::jmax (0.0f, ms) / d);
    const float x2 = param (ids[2]), x3 = param (ids[4]);
    if (attack)
        gesture.set (ids[2], envelope::clampOrdered (t, 0.0f, x3 - 0.02f));
    else
        gesture.set (ids[4], envelope::clampOrdered (x2 + t, x2 + 0.02f, 1.0f));
    parametersChanged.store (true);
}

void AmplitudePitchEqCard::parameterChanged (const juce::String&, float)
{
    parametersChanged.store (true); // any thread: record only
    // Waking the pacer reads component state, so it is done only from the message thread.
    // Audio-thread changes wait for the next regular tick.
    if (juce::MessageManager::existsAndIsCurrentThread())
        pacer.wake (*this); // an edit here: the full rate at once
}

// Each tick polls the preview and takes the edit flag. The pacer is told whether anything changed:
// an edit, a new preview version or a preview appearing or going away.
void AmplitudePitchEqCard::timerCallback()
{
    const auto version = previewVersion;
    const bool hadPreview = previewPresent;
    refreshProcessedPreview();
    const bool edited = parametersChanged.exchange (false);
    pacer.afterTick (*this, edited || version != previewVersion || hadPreview != previewPresent);
    if (edited)
    {
        for (int k = 0; k < 3; ++k)
            refreshOverlayFromParameters ((OverlayKind) k);
        // The filter counts as active only when its own section, shaping and effects are all on.
        filter.setActive (param ("filterEnabled", 1.0f) >= 0.5f && param ("shapeEnabled", 1.0f) >= 0.5f
                          && param ("effectsEnabled", 1.0f) >= 0.5f);
        buildWaveformPath();
        repaint();
    }
}

// Pushes parameter values into one overlay. The footer times are fractions of the effective
// duration: with d = 400 ms, a peak at 0.1 and an end at 0.6 show 40 MS and 200 MS.
void AmplitudePitchEqCard::refreshOverlayFromParameters (OverlayKind kind)
{
    const double d = effectiveDurationMs();
    auto points = [this] (const std::array<const char*, 6>& ids) {
        return std::array<juce::Point<float>, 3> { { { param (ids[0]), param (ids[1]) }, { param (ids[2]), param (ids[3]) },
                                                     { param (ids[4]), param (ids[5]) } } };
    };
    if (kind == OverlayKind::Amplitude)
    {
        const auto pts = points (kEnvParamIds);
        amplitude.setEnvelopePoints (pts);
        amplitude.setSlopes (param ("amplitudeEnvAttackSlope"), param ("amplitudeEnvDecaySlope"));
        amplitude.setAmplitudeSliderValue (param ("amplitudeSliderDb"));
        amplitude.setFooterValues ((float) ((double) pts[1].x * d), (float) ((double) (pts[2].x - pts[1].x) * d));
    }
    else if (kind == OverlayKind::Pitch)
    {
        const auto pts = points (kPitchEnvParamIds);
        pitch.setEnvelopePoints (pts);
        pitch.setSlopes (param ("pitchEnvAttackSlope"), param ("pitchEnvDecaySlope"));
        pitch.setQuantize (param ("pitchEnvQuantize") >= 0.5f);
        // A root note that cannot be read falls back to MIDI 36.
        pitch.setRootNoteMidi (juce::roundToInt (param ("sampleRootNoteMidi", 36.0f)));
        pitch.setPitchSliderValue (param ("pitchSemitones"));
        pitch.setFooterValues ((float) ((double) pts[1].x * d), (float) ((double) (pts[2].x - pts[1].x) * d));
    }
    else
    {
        eq.setSampleRate (processor.sampleEngine.getStoredSampleRate());
        for (int b = 0; b < 4; ++b)
            eq.setBandParams (b, param (kEqBandParamIds[(size_t) b * 3]), param (kEqBandParamIds[(size_t) b * 3 + 1]),
                              param (kEqBandParamIds[(size_t) b * 3 + 2], 0.707f));
    }
}

void AmplitudePitchEqCard::refreshProcessedPreview()
{
    // The preview is copied only after it changed (checked without the engine's lock).
    if (previewPolled && processor.sampleEngine.getVisualizationPreviewVersion() == previewVersion)
        return;
    previewPolled = true;
    std::vector<float> wave, spectrum;
    double rate = 44100.0;
    std::uint64_t version = 0;
    const bool ok = processor.sampleEngine.copyVisualizationPreview (wave, spectrum, &rate, &version);
    const bool present = ok && ! wave.empty();
    // The copy can come back with the same version and presence, for example when the version
    // moved between the check and the copy. Then nothing is redrawn.
    if (version == previewVersion && present == previewPresent)
        return;
    previewVersion = version;
    waveformPreview = std::move (wave);
    spectrumPreview = std::move (spectrum);
    previewSampleRate = rate;
    const bool flipped = present != previewPresent;
    previewPresent = present;
    // Overlay visibility depends on previewPresent, so a flip needs a relayout. A newly present
    // preview also refreshes the overlays, whose times depend on the sample's duration.
    if (flipped)
    {
        layoutOverlays();
        if (present)
            for (int k = 0; k < 3; ++k)
                refreshOverlayFromParameters ((OverlayKind) k);
    }
    // Without a preview the EQ gets an empty spectrum.
    eq.setSpectrumMagnitudes (present ? spectrumPreview : std::vector<float> {}, previewSampleRate);
    buildWaveformPath();
    repaint();
}

// Tabs are laid out left to right at their text widths, starting 3% into the content. Room is kept
// on the right for the section switch (8+13+6 scaled). The three gaps share what is left and are
// clamped to 4*s..12*s: at s = 1, a room of 18 gives 6 px gaps and a room of 60 is capped at 12.
// An index outside 0..3 gives an empty rectangle.
juce::Rectangle<int> AmplitudePitchEqCard::tabBounds (int tab) const
{
    const auto c = getCardContentBounds().toFloat();
    const float s = scale;
    const auto font = drawing::makeFont (UI::Typography::Size::Heading, s);
    const float th = juce::jmin (juce::jmax (0.0f, c.getHeight() - 16.0f * s), 20.0f * s);
    float x = c.getX() + 0.03f * c.getWidth();
    // The gaps narrow before the titles would reach the section switch at the right.
    float widths = 0.0f;
    for (int i = 0; i < kTabCount; ++i)
        widths += drawing::measureTextWidth (font, kTabTitles[i]);
    const float room = c.getRight() - 8.0f * s - 13.0f * s - 6.0f * s - x - widths;
    const float gap = juce::jlimit (4.0f * s, 12.0f * s, room / (float) (kTabCount - 1));
    for (int i = 0; i < kTabCount; ++i)
    {
        const float w = drawing::measureTextWidth (font, kTabTitles[i]);
        if (i == tab)
            return juce::Rectangle<float> (x, c.getY() + 8.0f * s, w, th).toNearestInt();
        x += w + gap;
    }
    return {};
}

// The graph area under the tab strip. The strip takes up to 26*s of the height left after 8*s top
// and bottom insets, and the area has 4*s side insets.
juce::Rectangle<int> AmplitudePitchEqCard::computeOverlayGraphArea() const
{
    const auto c = getCardContentBounds().toFloat();
    const float s = scale;
    const float inner = juce::jmax (0.0f, c.getHeight() - 16.0f * s);
    const float b = juce::jmin (inner, 26.0f * s);
    return juce::Rectangle<float> (c.getX() + 4.0f * s, c.getY() + 8.0f * s + b, juce::jmax (0.0f, c.getWidth() - 8.0f * s),
                                   inner - b).toNearestInt();
}

void AmplitudePitchEqCard::layoutOverlays()
{
    const auto area = computeOverlayGraphArea();
    amplitude.setBounds (area);
    pitch.setBounds (area);
    eq.setBounds (area);
    filter.setBounds (area);
    amplitude.setScale (scale);
    pitch.setScale (scale);
    eq.setScale (scale);
    filter.setScale (scale);
    amplitude.setVisible (previewPresent && selectedTab == 0);
    pitch.setVisible (previewPresent && selectedTab == 1);
    eq.setVisible (previewPresent && selectedTab == 2);
    // The filter tab is the only one that shows while no preview exists.
    filter.setVisible (selectedTab == 3); // its controls need no sample
    // Switch size: at s = 1, round(13) * 0.92 = 11.96 gives 12 px, never less than 1.
    const int t = juce::jmax (1, juce::roundToInt ((float) juce::jmax (1, juce::roundToInt (13.0f * scale)) * 0.92f));
    const auto tab = tabBounds (0);
    const auto content = getCardContentBounds();
    for (size_t i = 0; i < sectionToggles.size(); ++i)
    {
        // All four switches share one spot at the right end of the tab row, centred on its height.
        // Only the selected tab's switch is shown.
        sectionToggles[i].setBounds (content.getRight() - juce::roundToInt (8.0f * scale) - t, tab.getCentreY() - t / 2, t, t);
        sectionToggles[i].setVisible ((int) i == selectedTab);
    }
    buildWaveformPath();
}

void AmplitudePitchEqCard::resized()
{
    layoutOverlays();
}

void AmplitudePitchEqCard::selectTab (int tab)
{
    tab = juce::jlimit (0, kTabCount - 1, tab);
    if (tab == selectedTab)
        return;
    selectedTab = tab;
    layoutOverlays();
    repaint();
}

// Tab hit boxes are widened by 4*s across and 8*s down. Where they overlap, the last tab wins.
void AmplitudePitchEqCard::mouseMove (const juce::MouseEvent& e)
{
    int hit = -1;
    for (int i = 0; i < kTabCount; ++i)
        if (tabBounds (i).expanded (juce::roundToInt (4.0f * scale), juce::roundToInt (8.0f * scale)).contains (e.getPosition()))
            hit = i;
    setMouseCursor (hit >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (hit != hoveredTab)
    {
        hoveredTab = hit;
        repaint();
    }
}

void AmplitudePitchEqCard::mouseUp (const juce::MouseEvent& e)
{
    for (int i = 0; i < kTabCount; ++i)
        if (tabBounds (i).expanded (juce::roundToInt (4.0f * scale), juce::roundToInt (8.0f * scale)).contains (e.getPosition()))
            selectTab (i);
}

// Rebuilds the waveform drawn behind the amplitude and pitch tabs. It draws one point per pixel
// over the shaper's part of the graph area, leaving out the slider column and the footer, with
// amplitude scaled to 0.45 of that height around its middle.
void AmplitudePitchEqCard::buildWaveformPath()
{
    waveformPath.clear();
    const auto count = waveformPreview.size();
    if (! previewPresent || count == 0 || selectedTab >= 2)
        return;
    const auto area = computeOverlayGraphArea().toFloat();
    const float s = scale;
    const float gw = area.getWidth(), gh = area.getHeight();
    const float drawnW = gw - juce::jmin (gw, 36.0f * s);
    const float drawnH = gh - juce::jmin (gh, 24.0f * s);
    const int points = juce::jmax (1, juce::roundToInt (drawnW));
    const float centre = area.getY() + drawnH * 0.5f;
    const float left = std::round (area.getX());

    // Linear interpolation between neighbouring preview samples, with the position clamped to the
    // buffer.
    auto sampleAt = [this, count] (double pos) {
        pos = juce::jlimit (0.0, (double) (count - 1), pos);
        const auto i0 = (size_t) pos;
        const auto i1 = juce::jmin (count - 1, i0 + 1);
        const float frac = (float) (pos - (double) i0);
        return waveformPreview[i0] + (waveformPreview[i1] - waveformPreview[i0]) * frac;
    };

    // With pitch shaping on, the drawn time axis follows the pitch envelope.
    std::vector<double> warped;
    // The time axis is warped only when effects, shaping and pitch are all on and there are at
    // least two samples.
    const bool warp = param ("effectsEnabled", 1.0f) >= 0.5f && param ("shapeEnabled", 1.0f) >= 0.5f
                      && param ("pitchEnabled", 1.0f) >= 0.5f && count > 1;
    if (warp)
    {
        const std::array<juce::Point<float>, 3> pts { { { param ("pitchEnvPoint1X"), param ("pitchEnvPoint1Y") },
                                                        { param ("pitchEnvPoint2X"), param ("pitchEnvPoint2Y") },
                                                        { param ("pitchEnvPoint3X"), param ("pitchEnvPoint3Y") } } };
        const float aS = param ("pitchEnvAttackSlope"), dS = param ("pitchEnvDecaySlope");
        const float base = param ("pitchSemitones");
        const bool quantize = param ("pitchEnvQuantize") >= 0.5f;
        warped.resize (count);
        warped[0] = 0.0;
        // warped[k] is the playback time at which sample k is reached. Each step lasts 1/rate,
        // with rate = 2^(n/12): at +12 semitones each step takes 0.5, so that stretch is drawn at
        // half its width.
        for (size_t k = 1; k < count; ++k)
        {
            const float u = (float) (k - 1) / (float) (count - 1);
            float n = envelope::evaluate (pts, aS, dS, u) + base;
            if (quantize)
                n = std::round (n);
            // The rate is kept at 0.001 or more, so a very low pitch cannot produce an infinite
            // step.
            const double rate = juce::jmax (0.001, std::exp2 ((double) n / 12.0));
            warped[k] = warped[k - 1] + 1.0 / rate;
        }
    }

    size_t cursor = 0;
    for (int i = 0; i < points; ++i)
    {
        const double frac = points > 1 ? (double) i / (double) (points - 1) : 0.0;
        double pos = (double) (count - 1) * frac;
        if (warp)
        {
            const double target = warped.back() * frac;
            // Pixels move forward in time, so the cursor only moves forward and the whole search
            // is one pass over the samples.
            while (cursor + 1 < count && warped[cursor + 1] < target)
                ++cursor;
            const double span = cursor + 1 < count ? warped[cursor + 1] - warped[cursor] : 0.0;
            // The sample position lies between cursor and cursor+1, in proportion to where the
            // target time falls in that step. A zero-length step uses the cursor itself.
            pos = (double) cursor + (span > 0.0 ? juce::jlimit (0.0, 1.0, (target - warped[cursor]) / span) : 0.0);
        }
        const juce::Point<float> p (left + (points > 1 ? drawnW * (float) frac : 0.0f), centre - sampleAt (pos) * 0.45f * drawnH);
        if (i == 0)
            waveformPath.startNewSubPath (p);
        else
            waveformPath.lineTo (p);
    }
}

void AmplitudePitchEqCard::paintCardContent (juce::Graphics& g)
{
    const float s = scale;
    g.setFont (drawing::makeFont (UI::Typography::Size::Heading, s));
    for (int i = 0; i < kTabCount; ++i)
    {
        g.setColour (i == selectedTab ? UI::kAccent : (i == hoveredTab ? UI::kTextPrimary : UI::kTextMuted));
        g.drawText (kTabTitles[i], tabBounds (i).expanded (2, 0), juce::Justification::centredLeft, false);
    }
    // The filter tab draws its own content, so only the titles are painted here.
    if (selectedTab == 3)
        return;
    if (! previewPresent)
    {
        // Without a preview, an empty analyzer graph fills the space below the tabs.
        const auto c = getCardContentBounds().toFloat();
        const float top = (float) tabBounds (0).getBottom();
        drawing::drawAnalyzerGraph (g, c.withTrimmedTop (juce::jmax (0.0f, top - c.getY())), s);
        return;
    }
    // The EQ overlay draws its own spectrum.
    if (selectedTab == 2)
        return;
    const auto area = computeOverlayGraphArea().toFloat();
    juce::Graphics::ScopedSaveState save (g);
    const float gw = area.getWidth(), gh = area.getHeight();
    // Clipped to the shaper's part of the graph, the same area buildWaveformPath drew into, so the
    // line never runs under the slider column or the footer.
    g.reduceClipRegion (juce::Rectangle<float> (std::round (area.getX()), std::round (area.getY()), gw - juce::jmin (gw, 36.0f * s),
                                                std::round (gh - juce::jmin (gh, 24.0f * s))).toNearestInt());
    g.setColour (UI::kStrokeSoft.withAlpha (0.4f));
    g.strokePath (waveformPath, juce::PathStrokeType (juce::jmax (0.5f, s)));
}
} // namespace gui
