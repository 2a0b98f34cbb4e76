/*
 * Builds the quick controls over the centre stage (a pitch knob, a small decay envelope editor and
 * an energy knob) and a separate MIDI pitch readout. The pitch knob uses a plain slider
 * attachment. The decay editor and energy knob write through ParameterGestures and listen to their
 * parameters, so outside changes flow back into them. The listener only sets atomic dirty flags; a
 * paced timer on the message thread applies them and refreshes the waveform when the engine's
 * preview version changes. init must run once with the processor before the controls are wired,
 * and the destructor removes only the listeners that init added.
 */
#include "gui/sculpt/quick_controls.h"

#include "dsp/dsp_config.h"
#include "dsp/pitch.h"
#include "gui/drawing_helpers.h"
#include "processor/processor.h"

#include <cmath>

namespace gui
{
namespace
{
// The order the decay callbacks use: x and y of three points (indices 0–5), the two slopes (6 and
// 7), and the level at index 8. The reset writes only the first eight.
const char* const kDecayIds[] = { "amplitudeEnvPoint1X", "amplitudeEnvPoint1Y", "amplitudeEnvPoint2X",
                                  "amplitudeEnvPoint2Y", "amplitudeEnvPoint3X", "amplitudeEnvPoint3Y",
                                  "amplitudeEnvAttackSlope", "amplitudeEnvDecaySlope", "amplitudeSliderDb" };
}

QuickControlsOverlay::QuickControlsOverlay()
{
    // Clicks pass through the overlay's own area but still reach its children.
    setInterceptsMouseClicks (false, true);
    for (auto* k : { &pitchKnob, &energyKnob })
    {
        k->showValueInDial = false;
        k->labelAbove = true;
        k->labelColour = UI::kTextPrimary;
        k->labelFontSize = UI::Typography::Size::Caption;
        k->setLabelGapScale (0.2f);
        addAndMakeVisible (*k);
    }
    pitchKnob.labelWithValue = true;
    // The pitch value appears only as valueSuffix beside the label, so the value text is empty.
    pitchKnob.valueToText = [] (double) { return juce::String(); };
    energyKnob.arcGradientEndColour = UI::CenterStage::QuickControls::kEnergyKnobGradientEnd;
    energyKnob.setRange (0.0, 100.0, 0.0);
    // Alt-double-click returns energy to 50, where parametersFromEnergy gives 0 dB and no drive
    // mix.
    energyKnob.setDoubleClickReturnValue (true, 50.0, juce::ModifierKeys::altModifier);
    addAndMakeVisible (decay);
}

QuickControlsOverlay::~QuickControlsOverlay()
{
    stopTimer();
    // The pitch attachment goes first; listeners are removed only from trees that init registered
    // with.
    pitchAttachment.reset();
    if (decayTree != nullptr)
        for (auto* id : kDecayIds)
            decayTree->removeParameterListener (id, this);
    if (energyTree != nullptr)
    {
        energyTree->removeParameterListener ("amplitudeSliderDb", this);
        energyTree->removeParameterListener ("driveMix", this);
    }
}

void QuickControlsOverlay::init (ThumpforgeProcessor& processor)
{
    initPitch (processor.parameters);
    initDecay (processor);
    initEnergy (processor.parameters);
}

void QuickControlsOverlay::initPitch (juce::AudioProcessorValueTreeState& tree)
{
    pitchKnob.onValueChange = [this] { updatePitchSuffix(); };
    pitchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, "pitchSemitones", pitchKnob);
    updatePitchSuffix();
}

void QuickControlsOverlay::updatePitchSuffix()
{
    const int a = juce::roundToInt (pitchKnob.getValue());
    // At 0 semitones there is no suffix; any other value shows Pitch::relativeSemitoneLabel for
    // it.
    pitchKnob.valueSuffix = a != 0 ? " " + Pitch::relativeSemitoneLabel (a) : juce::String();
    pitchKnob.repaint();
}

void QuickControlsOverlay::ensureOn (const char* id)
{
    // A missing parameter reads as 1 and is left alone; a switch below 0.5 is set to on inside the
    // open decay gesture.
    if (decayTree != nullptr && sculpt::readParameter (*decayTree, id, 1.0f) < 0.5f && decayGesture != nullptr)
        decayGesture->set (id, 1.0f);
}

void QuickControlsOverlay::initDecay (ThumpforgeProcessor& processor)
{
    decayTree = &processor.parameters;
    engine = &processor.sampleEngine;
    // All decay edits share this one gesture, so a drag's point and slope writes and any switches
    // it turns on form one undo step.
    decayGesture = std::make_unique<sculpt::ParameterGesture> (processor.parameters, &processor.undoManager);
    syncDecayShaperFromApvts();
    refreshWaveform();
    // A decay edit on a switched-off envelope turns it on, as the card does: never a silent curve.
    decay.setDragStartCallback ([this] {
        decayGesture->begin();
        ensureOn ("envelopeEnabled");
        ensureOn ("effectsEnabled");
    });
    decay.setDragEndCallback ([this] { decayGesture->end(); });
    decay.setPointDraggedCallback ([this] (int i, juce::Point<float> p) {
        // Point i writes ids 2i and 2i+1, so point 1 drives amplitudeEnvPoint2X and
        // amplitudeEnvPoint2Y.
        decayGesture->set (kDecayIds[i * 2], p.x);
        decayGesture->set (kDecayIds[i * 2 + 1], p.y);
    });
    decay.setSlopeDraggedCallback ([this] (int i, float v) { decayGesture->set (i == 0 ? "amplitudeEnvAttackSlope" : "amplitudeEnvDecaySlope", v); });
    decay.setResetCallback ([this] (const juce::MouseEvent&) {
        decayGesture->begin();
        const float values[] = { 0.0f, -60.0f, 0.0f, 0.0f, 1.0f, -60.0f, 2.0f, 2.0f };
        for (int i = 0; i < 8; ++i)
            decayGesture->set (kDecayIds[i], values[i]);
        decayGesture->end();
    });
    for (auto* id : kDecayIds)
        decayTree->addParameterListener (id, this);
    // Started here; initEnergy starts it only if the timer is not already running.
    pacer.start (*this);
}

void QuickControlsOverlay::initEnergy (juce::AudioProcessorValueTreeState& tree)
{
    energyTree = &tree;
    // Records to the tree's own undo manager.
    energyGesture = std::make_unique<sculpt::ParameterGesture> (tree, tree.undoManager);
    energyKnob.onValueChange = [this] {
        // syncing is true while the knob is being moved to match the parameters, so that echo
        // writes nothing back.
        if (syncing || energyTree == nullptr)
            return;
        const auto [db, mix] = parametersFromEnergy ((float) energyKnob.getValue() / 100.0f);
        energyGesture->set ("amplitudeSliderDb", db);
        energyGesture->set ("driveMix", mix);
    };
    energyKnob.onDragStart = [this] {
        energyGesture->begin();
        // Both written parameters open their gesture at once, level first.
        energyGesture->set ("amplitudeSliderDb", sculpt::readParameter (*energyTree, "amplitudeSliderDb"));
        energyGesture->set ("driveMix", sculpt::readParameter (*energyTree, "driveMix"));
        // A drag also turns on drive and the whole chain if either is off.
        if (sculpt::readParameter (*energyTree, "driveEnabled", 1.0f) < 0.5f)
            energyGesture->set ("driveEnabled", 1.0f);
        if (sculpt::readParameter (*energyTree, "effectsEnabled", 1.0f) < 0.5f)
            energyGesture->set ("effectsEnabled", 1.0f);
    };
    energyKnob.onDragEnd = [this] { energyGesture->end(); };
    tree.addParameterListener ("amplitudeSliderDb", this);
    tree.addParameterListener ("driveMix", this);
    syncEnergyKnobFromApvts();
    if (! isTimerRunning())
        pacer.start (*this);
}

// At or above 0.5, energy raises the drive mix linearly at 0 dB: 0.75 gives a mix of 0.5. Below
// 0.5, the level is cut by 60(1 − k²) − 60 with k = 1 − 2e: 0.25 gives k = 0.5 and -15 dB, and 0
// gives -60 dB.
std::pair<float, float> QuickControlsOverlay::parametersFromEnergy (float e)
{
    e = juce::jlimit (0.0f, 1.0f, e);
    if (e >= 0.5f)
        return { 0.0f, (e - 0.5f) * 2.0f };
    const float k = 1.0f - 2.0f * e;
    return { (1.0f - k * k) * 60.0f - 60.0f, 0.0f };
}

// Inverts parametersFromEnergy. Any mix above 0.001 maps to the upper half; otherwise a cut goes
// back through a square root, so -15 dB gives c = 0.25 and energy 0.5·(1 − 0.5) = 0.25. Cuts
// beyond -60 dB pin at 0.
float QuickControlsOverlay::energyFromParameters (float mix, float db)
{
    if (mix > 0.001f)
        return 0.5f + mix * 0.5f;
    if (db < -0.001f)
    {
        const float c = db < -60.0f ? 1.0f : -juce::jmin (db, 0.0f) / 60.0f;
        return (1.0f - std::sqrt (juce::jmax (c, 0.0f))) * 0.5f;
    }
    return 0.5f;
}

void QuickControlsOverlay::syncEnergyKnobFromApvts()
{
    // Skipped while the mouse is down on the knob, so a drag is not overridden by its own
    // parameter echo.
    if (energyTree == nullptr || energyKnob.isMouseButtonDown())
        return;
    const float e = energyFromParameters (sculpt::readParameter (*energyTree, "driveMix"),
                                          sculpt::readParameter (*energyTree, "amplitudeSliderDb"));
    // The synchronous notification runs onValueChange immediately, while syncing is still true.
    syncing = true;
    energyKnob.setValue (e * 100.0f, juce::sendNotificationSync);
    syncing = false;
}

void QuickControlsOverlay::syncDecayShaperFromApvts()
{
    if (decayTree == nullptr)
        return;
    auto v = [this] (int i) { return sculpt::readParameter (*decayTree, kDecayIds[i]); };
    decay.setEnvelopePoints ({ { { v (0), v (1) }, { v (2), v (3) }, { v (4), v (5) } } });
    decay.setSlopes (v (6), v (7));
}

void QuickControlsOverlay::refreshWaveform()
{
    // The first call always copies; later calls return early until the engine's preview version
    // moves.
    if (engine == nullptr || (waveformPolled && engine->getVisualizationPreviewVersion() == lastPreviewVersion))
        return;
    waveformPolled = true;
    std::vector<float> wave, spectrum;
    std::uint64_t version = 0;
    engine->copyVisualizationPreview (wave, spectrum, nullptr, &version);
    // The waveform is passed on only when the copied version is new.
    if (version != lastPreviewVersion)
    {
        lastPreviewVersion = version;
        decay.setWaveformSamples (wave);
    }
}

void QuickControlsOverlay::parameterChanged (const juce::String& id, float)
{
    // Any thread: record only; the timer applies it on the message thread.
    if (id == "driveMix" || id == "amplitudeSliderDb")
        energyDirty.store (true);
    // amplitudeSliderDb sets both flags because it is both an energy parameter and a decay id;
    // driveMix marks only energy.
    if (id != "driveMix")
        decayDirty.store (true);
    if (juce::MessageManager::existsAndIsCurrentThread())
        pacer.wake (*this); // an edit here: the full rate at once
}

void QuickControlsOverlay::timerCallback()
{
    const auto version = lastPreviewVersion;
    refreshWaveform();
    // A new waveform counts as a change for the pacer.
    bool changed = version != lastPreviewVersion;
    if (decayDirty.exchange (false))
    {
        syncDecayShaperFromApvts();
        changed = true;
    }
    if (energyDirty.exchange (false))
    {
        syncEnergyKnobFromApvts();
        changed = true;
    }
    pacer.afterTick (*this, changed);
}

void QuickControlsOverlay::resized()
{
    const float s = UI::Scaling::getScale (this);
    auto r = [s] (float k) { return juce::roundToInt (k * s); };
    const int g = r (145);
    // The 145-unit group is centred horizontally; the pitch and energy knobs sit 6 units above the
    // bottom.
    const int gx = (getWidth() - g) / 2;
    const int kh = juce::roundToInt (0.8f * s + 32.0f * s + 11.0f * s);
    const int ky = getHeight() - (r (6) + kh);
    pitchKnob.maxLabelWidth = 32.0f * s;
    pitchKnob.setKnobScale (s);
    pitchKnob.setBounds (gx - r (20), ky, r (72), kh);
    decay.setVisualScale (s);
    decay.setBounds (gx + juce::roundToInt (1.5f * s) + r (37), r (12), r (68), r (36));
    energyKnob.setKnobScale (s);
    // Wider than its 32 s dial (which stays centred where it was) so that "ENERGY" fits at 10 px,
    // short of the decay slider.
    energyKnob.setBounds (gx + juce::roundToInt (129.0f * s) - r (20), ky, r (40), kh);
}

void QuickControlsOverlay::paint (juce::Graphics& g)
{
    const float s = UI::Scaling::getScale (this);
    const int gx = (getWidth() - juce::roundToInt (145.0f * s)) / 2;
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.setFont (drawing::makeFont (UI::Typography::Size::Caption, s));
    // The DECAY caption sits above the decay editor, 37 units into the group.
    g.drawFittedText ("DECAY", { gx + juce::roundToInt (37.0f * s), 0, juce::roundToInt (71.0f * s), juce::roundToInt (10.0f * s) },
                      juce::Justification::centred, 1, 1.0f);
}

//==============================================================================
MidiPitchIndicator::MidiPitchIndicator()
{
    // Display only: neither it nor its children take clicks.
    setInterceptsMouseClicks (false, false);
    // Shown only while MIDI pitch is enabled; timerCallback follows later changes to that flag.
    setVisible (DspConfig::MidiPitch::kEnabled.load());
}

void MidiPitchIndicator::init (ThumpforgeProcessor& p)
{
    processor = &p;
    lastCounter = p.auditionSelectionCounter.load();
    pacer.start (*this);
}

void MidiPitchIndicator::timerCallback()
{
    const bool enabled = DspConfig::MidiPitch::kEnabled.load();
    if (enabled != isVisible())
        setVisible (enabled);
    if (! enabled || processor == nullptr)
        return;
    const int note = processor->currentMidiNote.load();
    const auto counter = processor->auditionSelectionCounter.load();
    // A held note shows directly. With no note held, the last note stays until
    // auditionSelectionCounter changes, then clears to -1.
    const int shown = note >= 0 ? note : (counter == lastCounter ? shownNote : -1);
    lastCounter = counter;
    // A held note or a changed display counts as activity for the pacer.
    pacer.afterTick (*this, note >= 0 || shown != shownNote);
    if (shown != shownNote)
    {
        shownNote = shown;
        repaint();
    }
}

void MidiPitchIndicator::paint (juce::Graphics& g)
{
    const float s = UI::Scaling::getScale (this);
    const auto font = drawing::makeFont (UI::Typography::Size::Caption, s);
    g.setFont (font);
    g.setColour (UI::kTextPrimary);
    g.drawText ("MIDI:", getLocalBounds(), juce::Justification::centredLeft, false);
    if (shownNote < 0)
        return;
    // The note label starts 6 scaled units after the "MIDI:" text.
    const int x = juce::roundToInt (drawing::measureTextWidth (font, "MIDI:") + 6.0f * s);
    // Labels are relative to the reference note, which gets the root colour; the reference note
    // plus 7 shows the label for +7.
    g.setColour (shownNote == DspConfig::MidiPitch::kReferenceNote ? UI::kPitchRootColour : UI::kTextPrimary);
    g.drawText (Pitch::relativeSemitoneLabel (shownNote - DspConfig::MidiPitch::kReferenceNote),
                getLocalBounds().withTrimmedLeft (juce::jmin (getWidth(), x)), juce::Justification::centredLeft, false);
}
} // namespace gui
