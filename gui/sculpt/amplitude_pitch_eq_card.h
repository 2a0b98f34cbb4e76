/*
 * Declares the pieces of an editor card that shapes a sample's amplitude, pitch, EQ and filter.
 * EnvelopeOverlayBase holds a reference to a shaper together with a vertical slider and ATTACK /
 * DECAY readouts, and AmplitudeOverlay and PitchOverlay each derive from it and supply their own
 * shaper. AmplitudePitchEqCard owns one overlay per tab and the matching section on/off toggles.
 * It also listens to the processor's parameter tree and runs a timer that keeps a processed
 * preview of the waveform and spectrum.
 */
#pragma once

#include "gui/sculpt/card_base.h"
#include "gui/sculpt/envelope_shapers.h"
#include "gui/sculpt/eq_overlay.h"
#include "gui/sculpt/filter_overlay.h"
#include "gui/sculpt/parameter_access.h"
#include "gui/widgets/radio_button.h"
#include "gui/widgets/timer_pacer.h"
#include "gui/widgets/readout_field.h"
#include "gui/widgets/vertical_slider.h"

#include <atomic>
#include <optional>
#include <functional>
#include <vector>

// A forward declaration is enough here because the card stores the processor only as a reference.
class ThumpforgeProcessor;

namespace gui
{
// Shared frame of the amplitude and pitch overlays: a shaper, a vertical slider at the right
// and ATTACK / DECAY readouts in the footer.
class EnvelopeOverlayBase : public juce::Component
{
public:
    // The shaper is bound by reference and is not owned by the base.
    EnvelopeOverlayBase (EnvelopeShaperBase& shaper, const juce::String& sliderTitle, const juce::String& sliderLabel);

    void setScale (float scale);
    void setEnvelopePoints (const std::array<juce::Point<float>, 3>& points) { shaper.setEnvelopePoints (points); }
    void setSlopes (float attack, float decay) { shaper.setSlopes (attack, decay); }
    void setFooterValues (float attackMs, float decayMs);
    VerticalSlider& getSlider() noexcept { return slider; }
    ReadoutField& getAttackReadout() noexcept { return attackReadout; }
    ReadoutField& getDecayReadout() noexcept { return decayReadout; }
    const juce::String& getSliderLabel() const noexcept { return sliderValueText; }

    // These callbacks stay empty until the owning card assigns them.
    std::function<void()> onDragStart, onDragEnd;
    std::function<void (float)> onAttackMsTyped, onDecayMsTyped;

    void paint (juce::Graphics& g) override;

protected:
    void initShaper();
    void layoutBase();
    juce::Rectangle<int> footerLabelArea() const;

    // Derived overlays pass their own shaper member to this reference. Base classes are
    // constructed before derived members, so that shaper does not yet exist while the base
    // constructor runs.
    EnvelopeShaperBase& shaper;
    VerticalSlider slider;
    ReadoutField attackReadout { "ATTACK" }, decayReadout { "DECAY" };
    juce::String sliderValueText, sliderLabel;
    float scale = 1.0f;
    float trackPad = 0.0f;
};

class AmplitudeOverlay : public EnvelopeOverlayBase
{
public:
    AmplitudeOverlay();

    void setAmplitudeSliderValue (float db);
    AmplitudeShaper& getShaper() noexcept { return ampShaper; }
    // These are static, so the card can convert between dB and slider positions without holding an
    // overlay instance.
    static float dbToSlider (float db);
    static float sliderToDb (float n);
    static juce::String sliderText (float db);

    std::function<void (float)> onSliderChanged;
    std::function<void()> onSliderReset;

    void resized() override;

private:
    AmplitudeShaper ampShaper;
    float sliderDb = 0.0f;
};

class PitchOverlay : public EnvelopeOverlayBase
{
public:
    PitchOverlay();

    void setQuantize (bool quantize);
    void setRootNoteMidi (int note);
    void setPitchSliderValue (float semitones);
    PitchShaper& getShaper() noexcept { return pitchShaper; }
    juce::Rectangle<int> quantizeArea() const;
    bool getQuantize() const noexcept { return quantize; }

    std::function<void (float)> onSliderChanged;
    std::function<void()> onSliderReset;
    std::function<void (bool)> onQuantizeToggled;
    // ROOT: the kick's root note (what key follow transposes from), typed as "C1", "F#0" or 36.
    std::function<void (int)> onRootNoteTyped;
    ReadoutField& getRootReadout() noexcept { return rootReadout; }
    // "C1" for 36 (C3 is middle C); nothing for text that names no note.
    static std::optional<int> parseNoteName (const juce::String& text);
    static juce::String noteName (int midiNote);

    void resized() override;
    void paintOverChildren (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    void updateLabel();

    PitchShaper pitchShaper;
    ReadoutField rootReadout { "ROOT" };
    bool quantize = false;
    // The default root is 36, which noteName shows as "C1" under the convention stated above,
    // where C3 is middle C.
    int rootNote = 36;
    float semitones = 0.0f;
};

// The first sculpt card: AMPLITUDE, PITCH and EQ tabs over the processed sample, and the
// resonant filter's FILTER tab.
class AmplitudePitchEqCard : public CardBase, private juce::AudioProcessorValueTreeState::Listener, private juce::Timer
{
public:
    // The explicit values 0 to 3 line up with the int tab indices used by selectTab and tabBounds,
    // and with the order of sectionToggles.
    enum class OverlayKind
    {
        Amplitude = 0,
        Pitch = 1,
        Eq = 2,
        Filter = 3
    };

    explicit AmplitudePitchEqCard (ThumpforgeProcessor& processor);
    ~AmplitudePitchEqCard() override;

    void resized() override;
    void paintCardContent (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    void selectTab (int tab);
    int getSelectedTab() const noexcept { return selectedTab; }
    bool hasPreview() const noexcept { return previewPresent; }
    // Calls the private timer callback directly, so the preview work can run on demand instead of
    // waiting for the next timer tick.
    void tick() { timerCallback(); }

    double effectiveDurationMs() const;
    // Typed attack or decay time in ms for an envelope (point ids X1, Y1 .. X3, Y3).
    void applyTypedEnvelopeTime (const std::array<const char*, 6>& ids, bool attack, float ms);

    AmplitudeOverlay& getAmplitudeOverlay() noexcept { return amplitude; }
    PitchOverlay& getPitchOverlay() noexcept { return pitch; }
    EqOverlay& getEqOverlay() noexcept { return eq; }
    FilterOverlay& getFilterOverlay() noexcept { return filter; }
    juce::Rectangle<int> tabBounds (int tab) const;
    juce::Rectangle<int> computeOverlayGraphArea() const;
    // The on/off switch of a tab's section (envelope, pitch, EQ or filter).
    RadioButton& getSectionToggle (int tab) { return sectionToggles[(size_t) juce::jlimit (0, 3, tab)]; }

private:
    void parameterChanged (const juce::String& id, float value) override;
    void timerCallback() override;
    void refreshProcessedPreview();
    void refreshOverlayFromParameters (OverlayKind kind);
    void layoutOverlays();
    void ensureEnabled (const char* id);
    void resetEnvelope (bool amplitudeEnvelope, const juce::MouseEvent& e);
    void wireAmplitude();
    void wirePitch();
    void wireEq();
    // When no fallback is given, it defaults to 0.
    float param (const char* id, float fallback = 0.0f) const;
    void buildWaveformPath();

    ThumpforgeProcessor& processor;
    sculpt::ParameterGesture gesture;
    AmplitudeOverlay amplitude;
    PitchOverlay pitch;
    EqOverlay eq;
    FilterOverlay filter;
    // hoveredTab starts at -1, which lies outside the 0 to 3 tab range.
    int selectedTab = 0, hoveredTab = -1;
    bool previewPresent = false;
    bool previewPolled = false;
    // Each preview vector starts empty and previewPresent starts false.
    std::vector<float> waveformPreview, spectrumPreview;
    double previewSampleRate = 44100.0;
    std::uint64_t previewVersion = 0;
    std::array<RadioButton, 4> sectionToggles { RadioButton ("Envelope on"), RadioButton ("Pitch on"), RadioButton ("EQ on"),
                                                RadioButton ("Filter on") };
    // There is one attachment per toggle, in the same order. Members are destroyed in reverse
    // order of declaration, so these attachments are destroyed before the buttons they refer to.
    std::array<std::unique_ptr<sculpt::ToggleAttachment>, 4> sectionAttachments;
    // This flag is atomic because AudioProcessorValueTreeState listeners can be called on
    // whichever thread changes a parameter, which may differ from the thread the timer runs on. It
    // starts out true.
    std::atomic<bool> parametersChanged { true };
    TimerPacer pacer { 30, 5 };
    juce::Path waveformPath;

    // Deletes the copy constructor and copy assignment and adds JUCE's leak detector, since the
    // card holds references and owned child components.
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmplitudePitchEqCard)
};
} // namespace gui
