/*
 * Declares the overlay's public conversions and clamps along with its widgets and edit callbacks.
 * Edits are reported as band and cutoff with gain through onBandChanged, and as band and Q through
 * onQChanged, while onBandReset reports resets.
 */
#pragma once

#include "dsp/equalizer.h"
#include "gui/widgets/interactive_knob.h"
#include "gui/widgets/readout_field.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace gui
{
// The equaliser editor: spectrum, grid, combined response and one handle per band, with a
// footer for the selected band. It keeps its own copy of the bands in control units (cutoff
// 0 .. 1, gain -1 .. 1) and reports edits; its owner writes parameters and pushes them back.
class EqOverlay : public juce::Component
{
public:
    // One band in control units. gain matters only for bells and is otherwise held at zero.
    struct Band
    {
        int type = Equalizer::BellBand;
        float cutoff = 0.5f;
        float gain = 0.0f;
        float q = 0.707f;
    };

    // Footer slots for the band-type icon, the three readouts and the square Q knob.
    struct FooterLayout
    {
        juce::Rectangle<int> icon, freq, gain, q, knob;
    };

    // The smallest spacing allowed between neighbouring cutoffs, in control units.
    static constexpr float kMinGap = 0.02f;
    static Band initialBand (int band);

    EqOverlay();

    void setBandParams (int band, float cutoff, float gain, float q);
    void setSampleRate (double rate);
    void setSpectrumMagnitudes (std::vector<float> magnitudesDb, double rate);
    void setScale (float scale);
    // An out-of-range index is clamped to the nearest band.
    const Band& getBand (int band) const { return bands[(size_t) juce::jlimit (0, 3, band)]; }
    int getSelectedBand() const noexcept { return selected; }
    int getDraggedBand() const noexcept { return dragged; }

    float clampCutoffForBandType (int band, float cutoff) const;
    float clampCutoffWithNeighbours (int band, float cutoff) const;
    float qToBipolar (float q) const;
    float bipolarToQ (float v) const;
    float cutoffToX (float cutoff) const;
    float xToCutoff (float x) const;
    float dbToY (float db) const;
    juce::Point<float> bandHandlePos (int band) const;
    int hitTestBand (juce::Point<float> p) const;
    Equalizer::Band toDspBand (const Band& band) const;
    float responseDbAt (float hz) const;
    juce::Rectangle<float> graphArea() const;
    juce::Rectangle<int> footerArea() const;
    FooterLayout computeFooterLayout() const;
    void applyTypedBandValue (float cutoff, float gain);

    InteractiveKnob& getQKnob() noexcept { return qKnob; }
    ReadoutField& getFreqReadout() noexcept { return freqReadout; }
    ReadoutField& getGainReadout() noexcept { return gainReadout; }
    ReadoutField& getQReadout() noexcept { return qReadout; }

    // Arguments are band index, cutoff and control gain; pass filters always report zero gain.
    std::function<void (int, float, float)> onBandChanged;
    std::function<void (int)> onDragStart;
    std::function<void (int)> onDragEnd;
    std::function<void (int)> onBandReset;
    std::function<void (int, float)> onQChanged;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

private:
    float maxCutoff() const;
    void refreshFooterFields();
    void refreshFooterSelection();
    void resetBand (int band);
    void selectBand (int band);
    void rebuildResponsePathIfNeeded();

    std::array<Band, 4> bands;
    double sampleRate = 44100.0;
    float scale = 1.0f;
    std::vector<float> spectrum;
    double spectrumRate = 44100.0;

    juce::Path responsePath;
    // The band values the cached response path was built from. pathRate starts at zero so the
    // first paint builds the path.
    std::array<Band, 4> pathBands {};
    double pathRate = 0.0;
    juce::Rectangle<float> pathArea;
    float pathScale = 0.0f;

    // -1 means no band; band 1 starts selected.
    int hovered = -1, dragged = -1, selected = 1;
    // Gain or bipolar Q at the moment of the press, used as the base for vertical drag offsets.
    float dragStartValue = 0.0f;
    juce::Point<float> pressPosition;
    bool dragLive = false;
    // Set while the knob is updated by code, so its value-change handler ignores the update.
    bool syncingKnob = false;

    std::unique_ptr<juce::Drawable> lowCutIcon, bellIcon, highCutIcon;
    InteractiveKnob qKnob { "", 0.5 };
    ReadoutField freqReadout { "FREQ" }, gainReadout { "GAIN" }, qReadout { "Q" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqOverlay)
};
} // namespace gui
