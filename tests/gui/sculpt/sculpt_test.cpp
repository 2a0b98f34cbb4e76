/*
 * Exercises the sculpt dock's controls: typed-number parsing and entry, value mappings and card
 * texts, the EQ and envelope overlays, and the cards wired to a real ThumpforgeProcessor. Helpers
 * in the anonymous namespace make synthetic mouse events and drags, type a value through Return,
 * read a parameter's plain value, count host gesture begins and ends per parameter index, and
 * render a test kick. Card tests check that each drag, typed value or click is one host gesture
 * and one undo step. They also check that it reaches the engine and that automation from another
 * thread moves the controls without echoing gestures. Because the parameter tree and button clicks
 * update asynchronously, those tests pump the message loop with pumpMessagesUntil or
 * pumpMessagesFor before asserting on tree values or undo state. The layout test saves snapshots
 * at three window sizes and checks that cards and controls stay inside their parents without
 * overlapping.
 */
#include "dsp/spectrum.h"
#include "dsp/output_ceiling.h"
#include "gui/sculpt/output_card.h"
#include "gui/sculpt/quick_controls.h"
#include "gui/sculpt/sculpt_dock.h"
#include "gui/style/colours.h"
#include "gui/style/scaling.h"
#include "gui/widgets/typed_value.h"
#include "processor/processor.h"
#include "tests/gui/support/ui_test_support.h"
#include "tests/support/message_pump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
// Both the event and originator components are c, pressure is 1 and both timestamps are now. The
// mouseWasDragged flag is set only when pos differs from down, so a press and release at one point
// counts as a click rather than a drag.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::Point<float> down, int clicks = 1,
                          juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    return { juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
             juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), clicks, pos != down };
}

// Every intermediate drag reports from as the mouse-down position, as a real drag would. With
// steps 6 from (0,0) to (60,0), drags land at x = 10, 20, …, 60, so the last drag already reaches
// the target before the mouse-up.
void drag (juce::Component& c, juce::Point<float> from, juce::Point<float> to, int steps = 6)
{
    c.mouseDown (mouseAt (c, from, from));
    for (int i = 1; i <= steps; ++i)
        c.mouseDrag (mouseAt (c, from + (to - from) * ((float) i / (float) steps), from));
    c.mouseUp (mouseAt (c, to, from));
}

// Return on the focused control opens its entry; the text; Return commits.
void type (juce::Component& c, const juce::String& text)
{
    c.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    for (auto ch : text)
        c.keyPressed (juce::KeyPress (ch, {}, ch));
    c.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
}

// Gives the plain (denormalised) value from the tree's atomic, in the parameter's own units such
// as dB. The id must exist, since getRawParameterValue returns nullptr for an unknown id and the
// result is dereferenced here.
float plain (ThumpforgeProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Counts host gestures per parameter, as a host recording touch automation would see them.
struct GestureRecorder : juce::AudioProcessorListener
{
    // Registers on the processor's AudioProcessor base and unregisters in the destructor. Every
    // test declares it after its processor, so it is destroyed first and never calls
    // removeListener on a dead processor.
    explicit GestureRecorder (ThumpforgeProcessor& p) : processor (p) { static_cast<juce::AudioProcessor&> (processor).addListener (this); }
    ~GestureRecorder() override { static_cast<juce::AudioProcessor&> (processor).removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Counts are keyed by parameter index. Reading begins[i] with operator[] inserts a zero entry,
    // so begins.size() also counts indices that were only queried.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
    // Turns a parameter id into the index the gesture callbacks receive, so tests can look up
    // counts by id.
    int index (const char* id) const { return processor.parameters.getParameter (id)->getParameterIndex(); }
    ThumpforgeProcessor& processor;
    std::map<int, int> begins, ends;
};

// A 200 ms kick: a falling sine sweep with a fast decay.
juce::AudioBuffer<float> kick (int samples = 8820, double rate = 44100.0)
{
    // Produces one channel, 8820 samples at 44.1 kHz by default, which is 0.2 s.
    juce::AudioBuffer<float> b (1, samples);
    double phase = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / rate;
        // Phase accumulates the instantaneous frequency, so the sweep stays continuous. The
        // frequency falls from 245 Hz at t = 0 to about 45 + 200·e^-2 ≈ 72 Hz at 50 ms.
        phase += juce::MathConstants<double>::twoPi * (45.0 + 200.0 * std::exp (-t * 40.0)) / rate;
        // The amplitude envelope is 0.9·e^(-12t). At the last sample (t ≈ 0.2 s) it is about 0.9 ×
        // 0.091 ≈ 0.08.
        b.setSample (0, i, (float) (0.9 * std::sin (phase) * std::exp (-t * 12.0)));
    }
    return b;
}

void loadKick (ThumpforgeProcessor& p, int samples = 8820)
{
    // The sample is always loaded at 44.1 kHz. Passing 16000 samples gives about 363 ms.
    p.sampleEngine.loadSample (kick (samples), 44100.0, true);
}
} // namespace

// Cases: a comma is read as a decimal point, k or K multiplies by 1000, and a sign prefix is kept.
// A lone sign, a lone suffix, empty text and a value that overflows a double all give no value.
TEST (TypedValues, OneParserGivesAFiniteNumberOrNothing)
{
    struct Case
    {
        const char* text;
        bool has;
        double value;
    } cases[] = { { "1,5", true, 1.5 }, { "2k", true, 2000.0 }, { "2.5K", true, 2500.0 }, { "-6", true, -6.0 },
                  { "+3", true, 3.0 }, { "-", false, 0.0 }, { "k", false, 0.0 }, { "", false, 0.0 }, { "1e999", false, 0.0 } };
    for (const auto& c : cases)
    {
        const auto v = gui::parseTypedNumber (c.text);
        EXPECT_EQ (v.has_value(), c.has) << c.text;
        // Checking v as well as c.has means a missing value fails only the has_value expectation
        // instead of dereferencing an empty optional.
        if (c.has && v)
            EXPECT_DOUBLE_EQ (*v, c.value) << c.text;
    }
    struct Hz
    {
        const char* text;
        double hz;
    } freqs[] = { { "-100", 20.0 }, { "0", 20.0 }, { "2.5k", 2500.0 }, { "30k", 20000.0 }, { "440", 440.0 } };
    // The frequency parser holds results to 20 Hz … 20 kHz: "-100" and "0" give 20, and "30k"
    // gives 20000. Every case here must parse, because the optional is dereferenced unchecked.
    for (const auto& f : freqs)
        EXPECT_DOUBLE_EQ (*gui::parseTypedFrequencyHz (f.text), f.hz) << f.text;
}

// A closed entry passes every key through. Once opened it rejects 'k' before a digit, turns a
// comma into a point, lets Ctrl and Cmd chords through for shortcuts, and caps the text at seven
// characters.
TEST (TypedValues, EntryTypesOnlyWhileOpenAcceptsKAfterADigitAndStopsAtSevenCharacters)
{
    gui::TypedValueEntry entry;
    juce::Component owner;
    for (auto ch : juce::String ("1,5k"))
        EXPECT_EQ (entry.keyPressed (juce::KeyPress (ch, {}, ch)), gui::TypedValueEntry::notHandled) << "closed: " << ch;
    EXPECT_FALSE (entry.isActive());
    EXPECT_TRUE (gui::TypedValueEntry::isOpeningKey (juce::KeyPress (juce::KeyPress::returnKey)));
    // Return with Cmd held is not an opening key, so such a chord stays free for shortcuts.
    EXPECT_FALSE (gui::TypedValueEntry::isOpeningKey (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::commandModifier, 0)));

    entry.open (owner, {});
    EXPECT_EQ (entry.keyPressed (juce::KeyPress ('k', {}, 'k')), gui::TypedValueEntry::notHandled);
    for (auto ch : juce::String ("1,5"))
        entry.keyPressed (juce::KeyPress (ch, {}, ch));
    EXPECT_EQ (entry.getText(), "1.5");
    EXPECT_EQ (entry.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 'z')), gui::TypedValueEntry::notHandled);
    EXPECT_EQ (entry.keyPressed (juce::KeyPress ('1', juce::ModifierKeys::commandModifier, '1')), gui::TypedValueEntry::notHandled);
    for (auto ch : juce::String ("23456"))
        entry.keyPressed (juce::KeyPress (ch, {}, ch));
    EXPECT_EQ (entry.getText(), "1.52345");
    // "1.52345" already has seven characters. A further digit is consumed (handled) but not
    // appended.
    EXPECT_EQ (entry.keyPressed (juce::KeyPress ('7', {}, '7')), gui::TypedValueEntry::handled);
    EXPECT_EQ (entry.getText(), "1.52345");
    EXPECT_EQ (entry.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)), gui::TypedValueEntry::commit);
    // After stop the entry is closed again, and keys go back to the owner.
    entry.stop();
    EXPECT_EQ (entry.keyPressed (juce::KeyPress ('2', {}, '2')), gui::TypedValueEntry::notHandled);
}

TEST (SculptMappings, EnergyCardTextsAndOrderedClamps)
{
    struct E
    {
        float energy, db, mix;
    } energies[] = { { 0.5f, 0.0f, 0.0f }, { 1.0f, 0.0f, 1.0f }, { 0.25f, -15.0f, 0.0f }, { 0.0f, -60.0f, 0.0f } };
    // Each row pairs an energy with the level and drive mix it maps to: 0.5 gives 0 dB with no
    // mix, 1.0 adds full mix, and 0.25 gives −15 dB. The reverse mapping must return the same
    // energy.
    for (const auto& e : energies)
    {
        const auto [db, mix] = gui::QuickControlsOverlay::parametersFromEnergy (e.energy);
        EXPECT_NEAR (db, e.db, 1e-4) << e.energy;
        EXPECT_NEAR (mix, e.mix, 1e-4) << e.energy;
        EXPECT_NEAR (gui::QuickControlsOverlay::energyFromParameters (mix, db), e.energy, 1e-4);
    }
    // A pair that parametersFromEnergy never yields, a cut level together with a mix, still maps
    // to one energy value.
    EXPECT_NEAR (gui::QuickControlsOverlay::energyFromParameters (0.4f, -30.0f), 0.7f, 1e-5);

    // driveFrequency takes kHz. Below 1 kHz it shows Hz (0.02 → 20 Hz), and whole kHz values drop
    // the decimals. parseDriveFrequency returns kHz, so "500" gives 0.5.
    EXPECT_EQ (gui::card_text::driveFrequency (0.02), "20 Hz");
    EXPECT_EQ (gui::card_text::driveFrequency (1.5), "1.5 kHz");
    EXPECT_EQ (gui::card_text::driveFrequency (2.0), "2 kHz");
    EXPECT_EQ (gui::card_text::driveFrequency (20.0), "20 kHz");
    EXPECT_DOUBLE_EQ (*gui::card_text::parseDriveFrequency ("2k"), 2.0);
    EXPECT_DOUBLE_EQ (*gui::card_text::parseDriveFrequency ("500"), 0.5);
    // A transient amount of ±0.74 already reads as ±100%.
    EXPECT_EQ (gui::card_text::transient (0.74), "+100%");
    EXPECT_EQ (gui::card_text::transient (-0.74), "-100%");
    EXPECT_EQ (gui::card_text::transient (0.0), "0%");
    EXPECT_EQ (gui::card_text::decibelText (-12.0), "-12.0 dB");
    // Attack and release show two decimals for 5 ms but none for 100 ms.
    EXPECT_EQ (gui::card_text::attackRelease (5.0), "5.00 MS");
    EXPECT_EQ (gui::card_text::attackRelease (100.0), "100 MS");

    // Neighbours closer than the minimum gap give inverted bounds; the clamp orders them first.
    EXPECT_FLOAT_EQ (gui::envelope::clampOrdered (0.3f, 0.52f, 0.48f), 0.48f);
    // Inside properly ordered bounds a value passes through unchanged.
    EXPECT_FLOAT_EQ (gui::envelope::clampOrdered (0.5f, 0.52f, 0.48f), 0.5f);
    // The slider mapping must round-trip a dB value. The −60 dB floor reads as −INF.
    EXPECT_FLOAT_EQ (gui::AmplitudeOverlay::sliderToDb (gui::AmplitudeOverlay::dbToSlider (-15.0f)), -15.0f);
    EXPECT_EQ (gui::AmplitudeOverlay::sliderText (-60.0f), "-INF dB");
}

TEST (EqOverlay, TypedFrequenciesNeverReachALogarithmAndCrowdedNeighboursStayOrdered)
{
    gui::EqOverlay eq;
    eq.setBounds (0, 0, 400, 160);
    std::vector<std::pair<int, float>> changes;
    // Cutoffs arrive normalised on the spectrum's x axis, not in Hz; Spectrum::xToFrequency
    // converts them.
    eq.onBandChanged = [&] (int band, float cutoff, float) { changes.push_back ({ band, cutoff }); };

    // The high-pass sits at 20 Hz already: "-100" is held to 20 Hz and moves nothing.
    eq.mouseDown (mouseAt (eq, eq.bandHandlePos (0), eq.bandHandlePos (0)));
    eq.mouseUp (mouseAt (eq, eq.bandHandlePos (0), eq.bandHandlePos (0)));
    ASSERT_EQ (eq.getSelectedBand(), 0);
    type (eq.getFreqReadout(), "-100");
    // Typing still reports exactly one change, even though the clamped value equals the current
    // 0.0.
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_FLOAT_EQ (changes.back().second, 0.0f);

    // Bells: "2.5k" lands on 2500 Hz; "0" stays finite and above the high-pass.
    eq.setBandParams (2, 0.9f, 0.0f, 0.707f);
    eq.mouseDown (mouseAt (eq, eq.bandHandlePos (1), eq.bandHandlePos (1)));
    eq.mouseUp (mouseAt (eq, eq.bandHandlePos (1), eq.bandHandlePos (1)));
    type (eq.getFreqReadout(), "2.5k");
    EXPECT_NEAR (Spectrum::xToFrequency (changes.back().second), 2500.0f, 1.0f);
    type (eq.getFreqReadout(), "0");
    EXPECT_TRUE (std::isfinite (changes.back().second));
    // Typing "0" for a bell gives a cutoff of at least 0.02 on the normalised axis, not the 0.0
    // the high-pass sits at.
    EXPECT_GE (changes.back().second, 0.02f - 1e-6f);
    // Typing into the frequency read-out must not open the gain read-out's entry.
    EXPECT_FALSE (eq.getGainReadout().isTyping());

    // Restored neighbours 0.005 apart: the clamp still returns a value between them.
    eq.setBandParams (0, 0.5f, 0.0f, 0.707f);
    eq.setBandParams (1, 0.5f, 0.0f, 0.707f);
    eq.setBandParams (2, 0.505f, 0.0f, 0.707f);
    const float c = eq.clampCutoffWithNeighbours (1, 0.1f);
    // With neighbours at 0.5 and 0.505, the requested 0.1 must come back inside a narrow window
    // around them rather than at 0.1.
    EXPECT_TRUE (c >= 0.4849f && c <= 0.5201f) << c;

    // A double-click on a handle resets that band only; on empty graph space every band.
    std::vector<int> resets;
    eq.onBandReset = [&] (int band) { resets.push_back (band); };
    eq.setBandParams (0, 0.1f, 0.0f, 0.707f);
    eq.setBandParams (1, 0.3f, 0.5f, 2.0f);
    eq.setBandParams (2, 0.6f, -0.5f, 2.0f);
    eq.mouseDoubleClick (mouseAt (eq, eq.bandHandlePos (2), eq.bandHandlePos (2), 2));
    EXPECT_EQ (resets, std::vector<int> { 2 });
    // Band 1's gain of 0.5 survives, which shows that only the clicked band was reset.
    EXPECT_FLOAT_EQ (eq.getBand (1).gain, 0.5f);
    EXPECT_FLOAT_EQ (eq.getBand (2).gain, 0.0f);
    resets.clear();
    // A point near the top centre is treated as empty graph space. The four resets show that the
    // overlay has bands 0 to 3.
    eq.mouseDoubleClick (mouseAt (eq, { 200.0f, 2.0f }, { 200.0f, 2.0f }, 2));
    EXPECT_EQ (resets, (std::vector<int> { 0, 1, 2, 3 }));

    // A one-bin spectrum is drawn as nothing rather than read past its end.
    eq.setSpectrumMagnitudes ({ -12.0f }, 44100.0);
    // Taking a snapshot forces a paint, which runs the drawing path with the one-bin spectrum.
    auto image = eq.createComponentSnapshot (eq.getLocalBounds());
    EXPECT_FALSE (image.isNull());
}

TEST (EnvelopeShapers, DragsClampSnapAndQuantize)
{
    gui::AmplitudeShaper amp;
    amp.setBounds (0, 0, 300, 120);
    amp.setEnvelopePoints ({ { { 0.1f, -20.0f }, { 0.2f, 0.0f }, { 0.5f, -60.0f } } });
    // Whatever is passed as the first point, it comes back as (0, −60 dB).
    EXPECT_EQ (amp.getPoints()[0], juce::Point<float> (0.0f, -60.0f));
    juce::Point<float> last;
    int starts = 0, ends = 0;
    amp.setPointDraggedCallback ([&] (int, juce::Point<float> p) { last = p; });
    amp.setDragStartCallback ([&] { ++starts; });
    amp.setDragEndCallback ([&] { ++ends; });
    // Drags point 1 to the far right edge. Its x stops at 0.48, which is 0.02 short of point 2 at
    // 0.5, and the drag fires exactly one start and one end callback.
    drag (amp, amp.envToPixel (amp.getPoints()[1]), { 299.0f, 5.0f });
    EXPECT_NEAR (last.x, 0.48f, 1e-5);
    EXPECT_EQ (starts, 1);
    EXPECT_EQ (ends, 1);

    int pressed = 99;
    amp.onHandlePressed = [&] (int i) { pressed = i; };
    // A press far from any handle reports index −1 and starts no drag, so the start count stays at
    // 1.
    amp.mouseDown (mouseAt (amp, { 290.0f, 5.0f }, { 290.0f, 5.0f }));
    amp.mouseUp (mouseAt (amp, { 290.0f, 5.0f }, { 290.0f, 5.0f }));
    EXPECT_EQ (pressed, -1);
    EXPECT_EQ (starts, 1);

    gui::PitchShaper pitch;
    pitch.setBounds (0, 0, 300, 120);
    pitch.setVerticalMapping (60.0f, 50.0f);
    pitch.setQuantize (true);
    pitch.setPointDraggedCallback ([&] (int, juce::Point<float> p) { last = p; });
    const auto from = pitch.envToPixel (pitch.getPoints()[1]);
    // With quantize on, a drag to 3.4 semitones commits as 3.
    drag (pitch, from, { from.x, pitch.semitonesToY (3.4f) });
    EXPECT_FLOAT_EQ (last.y, 3.0f);
    pitch.setQuantize (false);
    // With quantize off, a drag ending 2 px below the 0-semitone line still lands on exactly 0.
    drag (pitch, pitch.envToPixel (pitch.getPoints()[1]), { from.x, pitch.semitonesToY (0.0f) + 2.0f });
    EXPECT_FLOAT_EQ (last.y, 0.0f);
    drag (pitch, pitch.envToPixel (pitch.getPoints()[1]), { 0.0f, 60.0f });
    // A drag to the left edge holds the point's x at 0.02 rather than 0.
    EXPECT_FLOAT_EQ (last.x, 0.02f);
}

TEST (SculptCards, SliderDragIsOneGestureAndOneUndoStep)
{
    ThumpforgeProcessor processor;
    GestureRecorder gestures (processor);
    gui::CompressorCard card (processor);
    card.setBounds (0, 0, 120, 190);
    auto& slider = card.getThresholdSlider();
    processor.undoManager.clearUndoHistory();

    const float top = slider.getTrackTop(), bottom = slider.getTrackBottom();
    const float cx = (float) slider.getWidth() * 0.5f;
    // Half the track from the top gives −30 dB. That matches a track running from 0 dB at the top
    // to −60 dB at the bottom, consistent with the (60 − 24)/60 slider value checked below.
    drag (slider, { cx, top }, { cx, top + (bottom - top) * 0.5f });
    const int id = gestures.index ("compressorThreshold");
    EXPECT_EQ (gestures.begins[id], 1);
    EXPECT_EQ (gestures.ends[id], 1);
    EXPECT_NEAR (plain (processor, "compressorThreshold"), -30.0f, 0.5f);

    // The tree takes the values on its own timer; then the whole drag undoes in one step.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor.undoManager.canUndo(); }));
    // The extra pumping lets any pending tree updates land before the undo is tried, so the undo
    // covers the drag as a whole.
    pumpMessagesFor (100);
    EXPECT_TRUE (processor.undoManager.undo());
    EXPECT_NEAR (plain (processor, "compressorThreshold"), 0.0f, 1e-4);

    // Typed values are complete gestures too.
    slider.grabKeyboardFocus();
    type (slider, "-12");
    EXPECT_NEAR (plain (processor, "compressorThreshold"), -12.0f, 1e-3);
    // The counts are 2 because the drag already made one gesture.
    EXPECT_EQ (gestures.begins[id], 2);
    EXPECT_EQ (gestures.ends[id], 2);
}

// Each drag is its own undo step: undo takes back the last drag only.
TEST (SculptCards, TwoDragsUndoOneAtATime)
{
    ThumpforgeProcessor processor;
    gui::CompressorCard card (processor);
    card.setBounds (0, 0, 120, 190);
    auto& slider = card.getThresholdSlider();
    processor.undoManager.clearUndoHistory();
    const float top = slider.getTrackTop(), bottom = slider.getTrackBottom();
    const float cx = (float) slider.getWidth() * 0.5f;
    auto stored = [&] {
        // Reads the value stored in the parameter tree, which lags behind the atomic until the
        // tree's timer runs. Waiting on it makes each drag a separate transaction.
        return (float) processor.parameters.state.getChildWithProperty ("id", "compressorThreshold").getProperty ("value");
    };

    // The tree takes the values on its own timer: each drag waits until it has them.
    drag (slider, { cx, top }, { cx, top + (bottom - top) * 0.5f });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return std::abs (stored() + 30.0f) < 0.5f; }));
    drag (slider, { cx, top + (bottom - top) * 0.5f }, { cx, top + (bottom - top) * 0.75f });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return std::abs (stored() + 45.0f) < 0.5f; }));
    EXPECT_NEAR (plain (processor, "compressorThreshold"), -45.0f, 0.5f);

    EXPECT_TRUE (processor.undoManager.undo());
    EXPECT_NEAR (plain (processor, "compressorThreshold"), -30.0f, 0.5f) << "the first drag's value remains";
    EXPECT_TRUE (processor.undoManager.undo());
    EXPECT_NEAR (plain (processor, "compressorThreshold"), 0.0f, 1e-4);
    // Redo restores the first drag only, which shows the two drags were recorded as separate
    // steps.
    EXPECT_TRUE (processor.undoManager.redo());
    EXPECT_NEAR (plain (processor, "compressorThreshold"), -30.0f, 0.5f);
}

TEST (SculptCards, AutomationFromAnotherThreadMovesTheControlsWithoutEcho)
{
    ThumpforgeProcessor processor;
    GestureRecorder gestures (processor);
    gui::CompressorCard card (processor);
    card.setBounds (0, 0, 120, 190);
    std::thread host ([&] {
        auto* p = processor.parameters.getParameter ("compressorThreshold");
        // The host thread only sets the parameter. The card sees the change on its next tick on
        // the message thread.
        p->setValueNotifyingHost (p->convertTo0to1 (-24.0f));
    });
    host.join();
    card.tick();
    // −24 dB on the −60…0 dB track gives a slider value of (60 − 24)/60 = 0.6.
    EXPECT_NEAR (card.getThresholdSlider().getValue(), (60.0f - 24.0f) / 60.0f, 1e-5);
    EXPECT_EQ (card.getThresholdText(), "-24.0 dB");
    // Nothing in this test queries an index before this check, so an empty map means no gesture
    // was started at all.
    EXPECT_EQ (gestures.begins.size(), 0u);
    EXPECT_NEAR (plain (processor, "compressorThreshold"), -24.0f, 1e-4);
}

TEST (SculptCards, MetersHoldThePeakBetweenFramesAndFallByHalf)
{
    ThumpforgeProcessor processor;
    gui::CompressorCard card (processor);
    gui::CompressorCard::MeterReading reading { 12.0f, -3.0f };
    card.meterSource = [&] { return reading; };
    // Gain reduction and output readings come from meterSource, so the test drives them frame by
    // frame.
    card.tick();
    EXPECT_EQ (card.getGainReductionText(), "12.0");
    reading = { 0.0f, -200.0f };
    card.tick();
    // With a reading of 0, the held 12 dB falls by half per tick: 12 → 6.
    EXPECT_EQ (card.getGainReductionText(), "6.0");
    for (int i = 0; i < 20; ++i)
        card.tick();
    // The output meter settles at its −60 dB floor, even though the reading is −200.
    EXPECT_EQ (card.getOutputText(), "-60.0");

    // The real engine: a kick rendered in many small blocks between two display frames.
    auto& engine = processor.sampleEngine;
    engine.prepareToPlay (44100.0, 64);
    engine.setCompressorEnabled (true);
    engine.setCompressorThreshold (-30.0f);
    engine.setCompressorRatio (4);
    loadKick (processor);
    engine.playSample (1.0f, 1.0f);
    (void) engine.takeOutputPeakDb();
    juce::AudioBuffer<float> block (2, 64);
    float truePeak = 0.0f;
    // 200 blocks of 64 samples is 12800 samples, longer than the 8820-sample kick, so the render
    // runs past its end.
    for (int i = 0; i < 200; ++i)
    {
        block.clear();
        engine.renderInto (block, 2);
        truePeak = juce::jmax (truePeak, block.getMagnitude (0, 0, 64));
    }
    const float held = engine.takeOutputPeakDb();
    ASSERT_GT (truePeak, 0.0f);
    // The engine keeps the highest peak of all 200 blocks until it is taken, so it matches the
    // largest block magnitude within 0.1 dB.
    EXPECT_NEAR (held, juce::Decibels::gainToDecibels (truePeak), 0.1f);
    EXPECT_LT (engine.getOutputPeakDb(), held - 6.0f); // the last block alone misses it
    // Gain reduction must exceed 1 dB, given the −30 dB threshold and 4:1 ratio set above.
    EXPECT_GT (engine.takeGainReductionDb(), 1.0f);
    EXPECT_FALSE (std::isfinite (engine.takeOutputPeakDb())); // taken: nothing new since
}

TEST (AmplitudePitchEqCard, TypedTimesDragsAndDisabledSections)
{
    ThumpforgeProcessor processor;
    loadKick (processor, 8820); // 200 ms
    gui::AmplitudePitchEqCard card (processor);
    card.setBounds (0, 0, 420, 160);
    // effectiveDurationMs follows the loaded sample: 8820 samples at 44.1 kHz is 200 ms.
    ASSERT_NEAR (card.effectiveDurationMs(), 200.0, 0.5);

    auto set = [&] (const char* id, float v) {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    };
    const std::array<const char*, 6> ids { "amplitudeEnvPoint1X", "amplitudeEnvPoint1Y", "amplitudeEnvPoint2X",
                                           "amplitudeEnvPoint2Y", "amplitudeEnvPoint3X", "amplitudeEnvPoint3Y" };
    set ("amplitudeEnvPoint3X", 0.2f);
    // The typed 50 ms leaves point 2 at 0.18, which is 0.02 short of point 3 at 0.2.
    card.applyTypedEnvelopeTime (ids, true, 50.0f);
    EXPECT_NEAR (plain (processor, "amplitudeEnvPoint2X"), 0.18f, 1e-4);
    // 5000 ms, far longer than the 200 ms sample, leaves point 3 at 1.0.
    card.applyTypedEnvelopeTime (ids, false, 5000.0f);
    EXPECT_NEAR (plain (processor, "amplitudeEnvPoint3X"), 1.0f, 1e-4);
    // A NaN time changes nothing: point 2 stays at 0.18.
    card.applyTypedEnvelopeTime (ids, true, std::numeric_limits<float>::quiet_NaN());
    EXPECT_NEAR (plain (processor, "amplitudeEnvPoint2X"), 0.18f, 1e-4);

    // A drag on a switched-off envelope switches it (and the effects) on.
    set ("envelopeEnabled", 0.0f);
    set ("effectsEnabled", 0.0f);
    card.tick();
    // The envelope shaper has no drawable preview until the card has one, so this keeps ticking
    // and pumping until hasPreview is true.
    ASSERT_TRUE (pumpMessagesUntil ([&] { card.tick(); return card.hasPreview(); }));
    auto& shaper = card.getAmplitudeOverlay().getShaper();
    const auto p2 = shaper.envToPixel (shaper.getPoints()[1]);
    drag (shaper, p2, p2 + juce::Point<float> (20.0f, 10.0f));
    EXPECT_GE (plain (processor, "envelopeEnabled"), 0.5f);
    EXPECT_GE (plain (processor, "effectsEnabled"), 0.5f);

    // Each tab's section has its own switch at the card's top right.
    card.selectTab (2);
    auto& eqSwitch = card.getSectionToggle (2);
    ASSERT_TRUE (eqSwitch.isVisible());
    EXPECT_FALSE (card.getSectionToggle (0).isVisible());
    // The switch must lie inside the card and clear of the tab it belongs to.
    EXPECT_TRUE (card.getLocalBounds().contains (eqSwitch.getBounds()));
    EXPECT_FALSE (eqSwitch.getBounds().intersects (card.tabBounds (2)));
    eqSwitch.triggerClick();
    // The click reaches the parameter asynchronously, so this waits for it.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return plain (processor, "eqEnabled") < 0.5f; }));
    card.selectTab (0);

    // The pitch display follows the parameter at once, not the engine's copy.
    set ("pitchSemitones", 7.0f);
    card.tick();
    // The pitch slider is normalised over −24…+24 semitones: (7 + 24)/48 ≈ 0.646.
    EXPECT_NEAR (card.getPitchOverlay().getSlider().getValue(), (7.0f + 24.0f) / 48.0f, 1e-5);
}

TEST (QuickControls, EnergyDragIsOneGesturePerParameterAndMidiIndicatorKeepsTheNote)
{
    ThumpforgeProcessor processor;
    GestureRecorder gestures (processor);
    gui::QuickControlsOverlay quick;
    quick.init (processor);
    quick.setBounds (0, 0, 200, 110);
    auto& knob = quick.getEnergyKnob();
    // The knob reads energy in percent, and the default parameters give 50.
    EXPECT_NEAR (knob.getValue(), 50.0, 1e-6);
    const auto c = knob.getArcCircle().getCentre();
    // A 60 px downward drag from the knob's centre lowers energy. A single drag opens one gesture
    // on each of the two parameters it writes.
    drag (knob, c, c + juce::Point<float> (0.0f, 60.0f));
    EXPECT_EQ (gestures.begins[gestures.index ("amplitudeSliderDb")], 1);
    EXPECT_EQ (gestures.begins[gestures.index ("driveMix")], 1);
    EXPECT_EQ (gestures.ends[gestures.index ("driveMix")], 1);
    EXPECT_LT (plain (processor, "amplitudeSliderDb"), -1.0f);
    quick.tick();
    // After a tick, the knob shows the energy computed back from the parameters it wrote.
    EXPECT_NEAR (knob.getValue() / 100.0,
                 gui::QuickControlsOverlay::energyFromParameters (plain (processor, "driveMix"), plain (processor, "amplitudeSliderDb")),
                 1e-3);

    gui::MidiPitchIndicator indicator;
    indicator.init (processor);
    processor.currentMidiNote.store (43);
    indicator.tick();
    EXPECT_EQ (indicator.getShownNote(), 43);
    processor.currentMidiNote.store (-1);
    indicator.tick();
    // A note value of −1 keeps the last shown note on display.
    EXPECT_EQ (indicator.getShownNote(), 43);
    ++processor.auditionSelectionCounter;
    indicator.tick();
    // A new audition selection clears the shown note, giving −1.
    EXPECT_EQ (indicator.getShownNote(), -1);
}

TEST (SculptDock, LayoutsAtThreeWindowSizesHaveNoOverlapsAndSnapshotsAreSaved)
{
    ThumpforgeProcessor processor;
    // Loads a longer kick (16000 samples, about 363 ms) so the snapshots have more to show.
    loadKick (processor, 16000);
    // A producer's starting point: a pitch drop, a low bell boost, some compression.
    for (auto [id, value] : { std::pair<const char*, float> { "pitchEnvPoint1Y", 12.0f }, { "pitchEnvPoint2Y", 3.0f },
                              { "pitchEnvAttackSlope", -1.0f }, { "eqBell1Gain", 0.4f }, { "eqBell2Gain", -0.3f },
                              { "eqHpCutoff", 0.08f }, { "compressorThreshold", -18.0f }, { "amplitudeEnvPoint2X", 0.05f },
                              { "amplitudeEnvPoint3X", 0.8f } })
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
    struct Size
    {
        int w, h;
    } sizes[] = { { 844, 524 }, { 1266, 786 }, { 1688, 1048 } };
    for (const auto& size : sizes)
    {
        // Each size gets its own scale, dock and output card. The dock is 236 px wide times the
        // scale, and 70 px (scaled) shorter than the window.
        const float s = UI::Scaling::computeScale (size.w, size.h);
        gui::SculptDock dock (processor);
        dock.setScale (s);
        dock.setBounds (0, 0, juce::roundToInt (236.0f * s), size.h - juce::roundToInt (70.0f * s));
        ASSERT_TRUE (pumpMessagesUntil ([&] { dock.getAmplitudeCard().tick(); return dock.getAmplitudeCard().hasPreview(); }));
        // A fixed meter reading makes the compressor card's snapshots the same on every run.
        dock.getCompressorCard().meterSource = [] { return gui::CompressorCard::MeterReading { 9.0f, -4.5f }; };
        dock.getCompressorCard().tick();

        std::vector<juce::Component*> cards { &dock.getAmplitudeCard(), &dock.getSubBassCard(), &dock.getCompressorCard(),
                                              &dock.getDriveCard() };
        // Converts a card's bounds into the dock's coordinates, so cards nested in other
        // components can be compared.
        auto inDock = [&] (juce::Component* c) { return dock.getLocalArea (c, c->getLocalBounds()); };
        for (size_t i = 0; i < cards.size(); ++i)
        {
            EXPECT_TRUE (dock.getLocalBounds().contains (inDock (cards[i]))) << size.w << " card " << i;
            for (size_t j = i + 1; j < cards.size(); ++j)
                EXPECT_FALSE (inDock (cards[i]).intersects (inDock (cards[j]))) << size.w << " cards " << i << "," << j;
            // Controls stay inside their card and apart from each other (the slider read-out
            // proxies sit under their own sliders by design).
            auto* card = cards[i];
            std::vector<juce::Component*> kids;
            // Hidden and zero-size children are skipped. Only knob pairs are checked for overlap,
            // because read-out proxies deliberately sit under their sliders.
            for (auto* k : card->getChildren())
                if (k->isVisible() && ! k->getBounds().isEmpty())
                    kids.push_back (k);
            for (size_t a = 0; a < kids.size(); ++a)
            {
                EXPECT_TRUE (card->getLocalBounds().contains (kids[a]->getBounds()))
                    << size.w << " card " << i << " child " << kids[a]->getTitle() << " " << kids[a]->getBounds().toString();
                for (size_t b = a + 1; b < kids.size(); ++b)
                    if (dynamic_cast<gui::InteractiveKnob*> (kids[a]) != nullptr && dynamic_cast<gui::InteractiveKnob*> (kids[b]) != nullptr)
                        EXPECT_FALSE (kids[a]->getBounds().intersects (kids[b]->getBounds()))
                            << size.w << " card " << i << " knobs " << kids[a]->getTitle() << "," << kids[b]->getTitle();
            }
        }

        const juce::String suffix = juce::String (size.w) + "x" + juce::String (size.h);
        ui_test::saveSnapshot (ui_test::snapshotOnBackground (dock), "sculpt_dock_" + suffix);
        const char* names[] = { "card_amplitude", "card_subbass", "card_compressor", "card_drive" };
        for (size_t i = 0; i < cards.size(); ++i)
            ui_test::saveSnapshot (ui_test::snapshotOnBackground (*cards[i]), juce::String (names[i]) + "_" + suffix);
        auto& card = dock.getAmplitudeCard();
        card.selectTab (1);
        ui_test::saveSnapshot (ui_test::snapshotOnBackground (card), "card_pitch_" + suffix);
        card.selectTab (2);
        auto image = ui_test::snapshotOnBackground (card);
        ui_test::saveSnapshot (image, "card_eq_" + suffix);
        // The spectrum fill shows on the EQ tab.
        EXPECT_TRUE (ui_test::hasInk (image, card.computeOverlayGraphArea().reduced (10), UI::kEditorBackground, 8));

        // The FILTER tab: its controls inside the graph area, apart, and right of the response.
        card.selectTab (3);
        auto& filter = card.getFilterOverlay();
        ASSERT_TRUE (filter.isVisible());
        const auto filterArea = filter.getLocalBounds();
        for (juce::Component* c : { (juce::Component*) &filter.getTypeSelector(), (juce::Component*) &filter.getCutoffKnob(),
                                    (juce::Component*) &filter.getResonanceKnob() })
        {
            EXPECT_TRUE (filterArea.contains (c->getBounds())) << size.w << " " << c->getTitle() << " " << c->getBounds().toString();
            // Each filter control must start at or right of the response graph's right edge.
            EXPECT_GE ((float) c->getX(), filter.responseArea().getRight()) << size.w << " " << c->getTitle();
        }
        EXPECT_FALSE (filter.getCutoffKnob().getBounds().intersects (filter.getResonanceKnob().getBounds()));
        EXPECT_FALSE (filter.getTypeSelector().getBounds().intersects (filter.getCutoffKnob().getBounds()));
        // The tab strip must end before the section switch begins.
        EXPECT_TRUE (card.tabBounds (3).getRight() < card.getSectionToggle (3).getX()) << size.w << ": the tabs reach the switch";
        auto* p = processor.parameters.getParameter ("filterCutoff");
        // Moves the filter off its default for the snapshot. The loop below resets both
        // parameters, so the next size starts from the same state.
        p->setValueNotifyingHost (p->convertTo0to1 (-0.3f));
        p = processor.parameters.getParameter ("filterResonance");
        p->setValueNotifyingHost (p->convertTo0to1 (0.4f));
        ui_test::saveSnapshot (ui_test::snapshotOnBackground (card), "card_filter_" + suffix);
        for (const char* id : { "filterCutoff", "filterResonance" })
            processor.parameters.getParameter (id)->setValueNotifyingHost (processor.parameters.getParameter (id)->getDefaultValue());

        gui::OutputCard output (processor);
        output.setScale (s);
        output.setBounds (0, 0, juce::roundToInt (274.0f * s), juce::roundToInt (90.0f * s));
        // A fixed reading, with clip reported true, makes the output snapshot the same on every
        // run.
        output.meterSource = [] { return gui::OutputCard::Reading { -4.5f, true }; };
        output.tick();
        std::vector<juce::Component*> outputKids { &output.getMasterSwitch(), &output.getShapingSwitch(), &output.getCompareButton(),
                                                   &output.getLevelKnob() };
        for (size_t a = 0; a < outputKids.size(); ++a)
        {
            EXPECT_TRUE (output.getLocalBounds().contains (outputKids[a]->getBounds())) << size.w << " " << outputKids[a]->getTitle();
            for (size_t b = a + 1; b < outputKids.size(); ++b)
                EXPECT_FALSE (outputKids[a]->getBounds().intersects (outputKids[b]->getBounds()))
                    << size.w << " " << outputKids[a]->getTitle() << "," << outputKids[b]->getTitle();
            // No control may overlap the clip light, which is clicked to clear it.
            EXPECT_FALSE (outputKids[a]->getBounds().intersects (output.getClipLightBounds())) << size.w << " " << outputKids[a]->getTitle();
        }
        ui_test::saveSnapshot (ui_test::snapshotOnBackground (output), "card_output_" + suffix);
    }

    gui::QuickControlsOverlay quick;
    quick.init (processor);
    quick.setBounds (0, 0, 220, 70);
    quick.tick();
    ui_test::saveSnapshot (ui_test::snapshotOnBackground (quick), "quick_controls");
}

// The FILTER tab, the OUTPUT card and A/B: each edit is one host gesture and one undo step,
// and reaches the engine.
TEST (SculptCards, FilterOutputAndABEditsAreOneGestureAndOneUndoStepEachAndReachTheEngine)
{
    ThumpforgeProcessor processor;
    GestureRecorder gestures (processor);
    gui::AmplitudePitchEqCard card (processor);
    card.setBounds (0, 0, 354, 200);
    card.selectTab (3);
    gui::OutputCard output (processor);
    output.setBounds (0, 0, 274, 90);
    processor.undoManager.clearUndoHistory();
    // getDspState reads the engine's copy of the settings, which lags behind the parameters.
    auto engineState = [&] { return processor.sampleEngine.getDspState(); };

    struct Edit
    {
        const char* id;
        std::function<void()> run;
        float expected;
        std::function<bool()> engineHasIt;
    };
    auto& cutoff = card.getFilterOverlay().getCutoffKnob();
    auto& level = output.getLevelKnob();
    const Edit edits[] = {
        { "filterEnabled", [&] { card.getSectionToggle (3).triggerClick(); }, 0.0f, [&] { return ! engineState().filterEnabled; } },
        { "filterResonance", [&] { auto& k = card.getFilterOverlay().getResonanceKnob(); k.grabKeyboardFocus(); type (k, "50"); }, 0.5f,
          [&] { return std::abs (engineState().filterResonance - 0.5f) < 1.0e-3f; } },
        { "outputLevel", [&] { level.grabKeyboardFocus(); type (level, "-6"); }, -6.0f,
          [&] { return std::abs (engineState().outputLevelDb + 6.0f) < 1.0e-3f; } },
        { "outputLevel", [&] { level.resetToDefault(); }, 0.0f, [&] { return engineState().outputLevelDb == 0.0f; } },
        { "abCompare", [&] { output.getCompareButton().triggerClick(); }, 1.0f, [&] { return engineState().compareDry; } },
        { "shapeEnabled", [&] { output.getShapingSwitch().triggerClick(); }, 0.0f, [&] { return ! engineState().shapeEnabled; } },
        { "effectsEnabled", [&] { output.getMasterSwitch().triggerClick(); }, 0.0f, [&] { return ! engineState().effectsEnabled; } },
    };
    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.id);
        const int index = gestures.index (edit.id);
        const int begins = gestures.begins[index];
        // The value before the edit is what one undo must restore.
        const float before = plain (processor, edit.id);
        edit.run();
        pumpMessagesFor (20); // button clicks arrive asynchronously
        EXPECT_NEAR (plain (processor, edit.id), edit.expected, 1.0e-3f);
        EXPECT_EQ (gestures.begins[index], begins + 1);
        EXPECT_EQ (gestures.ends[index], gestures.begins[index]);
        EXPECT_TRUE (pumpMessagesUntil (edit.engineHasIt)) << "the engine hears it";
        ASSERT_TRUE (pumpMessagesUntil ([&] { return processor.undoManager.canUndo(); }));
        pumpMessagesFor (100);
        EXPECT_TRUE (processor.undoManager.undo());
        EXPECT_NEAR (plain (processor, edit.id), before, 1.0e-3f) << "one undo step takes it back";
        // Redo re-applies the edit, so each later row starts from the state the previous edits
        // left.
        processor.undoManager.redo();
        EXPECT_NEAR (plain (processor, edit.id), edit.expected, 1.0e-3f);
    }

    // The cutoff reads out and is typed in Hz for the loaded sample; at its default the filter is open.
    EXPECT_EQ (cutoff.valueTextForDisplay(), "OPEN");
    cutoff.grabKeyboardFocus();
    type (cutoff, "2k");
    EXPECT_EQ (cutoff.valueTextForDisplay(), "2 kHz");
}

// The meter catches a one-sample peak between two frames (the engine holds it), keeps it for a
// moment, and the clip light stays on until clicked.
TEST (SculptCards, TheOutputMeterHoldsAPeakAndTheClipLightWaitsForAClick)
{
    ThumpforgeProcessor processor;
    gui::OutputCard output (processor);
    output.setBounds (0, 0, 274, 90);
    auto& engine = processor.sampleEngine;
    engine.prepareToPlay (44100.0, 64);
    // With effects off, only the output ceiling lies between the sample and the output.
    engine.setEffectsEnabled (false); // only the ceiling stands between the sample and the output
    juce::AudioBuffer<float> kick (1, 4000);
    kick.clear();
    kick.setSample (0, 1234, 3.0f); // one sample far over full scale
    engine.loadSample (kick, 44100.0, true);
    engine.playSample (1.0f, 1.0f);
    juce::AudioBuffer<float> block (2, 64);
    // 100 blocks of 64 samples covers all 4000 samples, including the spike at 1234.
    for (int i = 0; i < 100; ++i)
    {
        block.clear();
        engine.renderInto (block, 2);
    }
    output.tick();
    // The 3.0 spike reaches the meter only as high as the ceiling allows.
    EXPECT_NEAR (output.getHeldPeakDb(), juce::Decibels::gainToDecibels (OutputCeiling::kCeiling), 0.01f);
    EXPECT_TRUE (output.isClipLit());

    output.meterSource = [] { return gui::OutputCard::Reading {}; };
    // For kHoldTicks ticks of an empty reading, the peak number holds while the bar falls.
    for (int i = 0; i < gui::OutputCard::kHoldTicks; ++i)
        output.tick();
    EXPECT_NEAR (output.getHeldPeakDb(), juce::Decibels::gainToDecibels (OutputCeiling::kCeiling), 0.01f) << "held";
    EXPECT_LT (output.getMeterDb(), -50.0f) << "the bar has fallen";
    for (int i = 0; i < 60; ++i)
        output.tick();
    EXPECT_EQ (output.getPeakText(), "-inf");
    // The clip light stays lit after the peak has fallen away. Only the click below turns it off.
    EXPECT_TRUE (output.isClipLit());
    const auto light = output.getClipLightBounds().getCentre().toFloat();
    output.mouseDown (mouseAt (output, light, light));
    output.mouseUp (mouseAt (output, light, light));
    EXPECT_FALSE (output.isClipLit());
}

// In silence the meters come to rest (their timers slow down), and the next sound wakes them.
TEST (SculptCards, MetersComeToRestInSilenceAndWakeForSound)
{
    ThumpforgeProcessor processor;
    gui::OutputCard output (processor);
    gui::CompressorCard compressor (processor);
    output.setVisible (true);
    gui::OutputCard::Reading outputReading;
    gui::CompressorCard::MeterReading compressorReading;
    output.meterSource = [&] { return outputReading; };
    compressor.meterSource = [&] { return compressorReading; };
    auto ticks = [&] (int n) {
        for (int i = 0; i < n; ++i)
        {
            output.tick();
            compressor.tick();
        }
    };
    // Default readings are silence, and 25 ticks is enough for both meters to come to rest.
    ticks (25);
    EXPECT_TRUE (output.isAtRest());
    EXPECT_TRUE (compressor.isAtRest());

    outputReading = { -6.0f, false };
    compressorReading = { 3.0f, -6.0f };
    // One tick with a real reading wakes both meters.
    ticks (1);
    EXPECT_FALSE (output.isAtRest());
    EXPECT_FALSE (compressor.isAtRest());

    // The sound ends: the bars fall, the peak is held, then everything settles again.
    outputReading = {};
    compressorReading = {};
    // Silence lasts long enough for the hold to run out and the bars to finish falling.
    ticks (gui::OutputCard::kHoldTicks + 60);
    EXPECT_EQ (output.getPeakText(), "-inf");
    EXPECT_TRUE (output.isAtRest());
    EXPECT_TRUE (compressor.isAtRest());
}

TEST (SculptDock, CtrlZUndoesAndCtrlShiftZRedoesATypedKnobValue)
{
    ThumpforgeProcessor processor;
    gui::SculptDock dock (processor);
    dock.setBounds (0, 0, 236, 460);
    processor.undoManager.clearUndoHistory();
    // Knob 0 of the sub-bass card writes subBassMix, typed in percent, so "50" gives 0.5.
    auto& sub = dock.getSubBassCard().getKnob (0);
    sub.grabKeyboardFocus();
    type (sub, "50");
    EXPECT_NEAR (plain (processor, "subBassMix"), 0.5f, 1e-3);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor.undoManager.canUndo(); }));
    pumpMessagesFor (100);
    // The dock handles Ctrl+Z itself and returns true, and the undo puts the mix back to 0.
    EXPECT_TRUE (dock.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_NEAR (plain (processor, "subBassMix"), 0.0f, 1e-4);
    // Ctrl+Shift+Z redoes the step.
    EXPECT_TRUE (dock.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_NEAR (plain (processor, "subBassMix"), 0.5f, 1e-3);
    // Plain digits and a wheel without Ctrl never reach the dock's shortcuts.
    EXPECT_FALSE (dock.keyPressed (juce::KeyPress ('z', {}, 'z')));
}

TEST (SculptCards, TypedKnobValuesAndChoiceTextsFollowTheirParameters)
{
    ThumpforgeProcessor processor;
    GestureRecorder gestures (processor);
    gui::DriveCard drive (processor);
    drive.setBounds (0, 0, 130, 190);
    // Knob 2 of the drive card writes driveHpFreq, which is stored in kHz. "2k" gives 2.0 and
    // "500" gives 0.5.
    auto& hp = drive.getKnob (2);
    hp.grabKeyboardFocus();
    type (hp, "2k");
    EXPECT_NEAR (plain (processor, "driveHpFreq"), 2.0f, 1e-3);
    type (hp, "500");
    EXPECT_NEAR (plain (processor, "driveHpFreq"), 0.5f, 1e-3);
    // Text with no digit commits nothing and starts no gesture, so the counts stay at two.
    type (hp, "-");
    EXPECT_NEAR (plain (processor, "driveHpFreq"), 0.5f, 1e-3); // no digit: nothing changes
    const int id = gestures.index ("driveHpFreq");
    EXPECT_EQ (gestures.begins[id], 2);
    EXPECT_EQ (gestures.ends[id], 2);

    // The default drive type reads SOFT CLIP.
    EXPECT_EQ (drive.getTypeSelector().getText(), "SOFT CLIP");
    gui::CompressorCard compressor (processor);
    std::thread host ([&] {
        // Both parameters are set from another thread. The selectors update on the message thread,
        // so the checks pump until the new texts appear.
        processor.parameters.getParameter ("compressorRatio")->setValueNotifyingHost (
            processor.parameters.getParameter ("compressorRatio")->convertTo0to1 (2.0f));
        processor.parameters.getParameter ("driveType")->setValueNotifyingHost (
            processor.parameters.getParameter ("driveType")->convertTo0to1 (3.0f));
    });
    host.join();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return compressor.getRatioSelector().getText() == "8:1"; }));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return drive.getTypeSelector().getText() == "TUBE"; }));
}
