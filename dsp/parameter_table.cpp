/*
 * Builds the one static table of sculpt parameters and the helpers that read it. The row builders
 * fill a Row with its range, default and readout. field and point generate a Binding of plain
 * function pointers. Each binding writes a plain value into a DspState field and pushes that field
 * to the SampleEngine, and also to the StreamingFxChain for fields the live chain hears. rows()
 * constructs the table once on first use. find looks a row up by id, write stores a plain value
 * through the row's binding, and configureEngine replays every row's engine setter from a state.
 */
#include "dsp/parameter_table.h"

#include "dsp/dsp_config.h"
#include "dsp/output_ceiling.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace ParameterTable
{
namespace
{
    using Points = std::array<juce::Point<float>, 3>;

    // Converts a host's plain float into the field's own type. For bool, 0.5 and above is on, so
    // 0.49 gives false and 0.5 gives true. For int the value rounds with halves away from zero, so
    // 2.5 gives 3 and -2.5 gives -3. Any other type takes the value unchanged.
    template <typename T>
    T fromPlain (float v)
    {
        if constexpr (std::is_same_v<T, bool>)
            return v >= 0.5f;
        else if constexpr (std::is_same_v<T, int>)
            return (int) std::lround (v);
        else
            return v;
    }

    // One state field, its engine setter and, when the live chain hears it, the chain's.
    template <auto member, auto engineSetter, auto liveSetter = nullptr>
    Binding field()
    {
        using T = std::remove_cv_t<std::remove_reference_t<decltype (std::declval<State&>().*member)>>;
        // The lambdas capture nothing because the member and the setters are template arguments,
        // so each lambda converts to the plain function pointer a Binding holds. Every distinct
        // combination of arguments yields its own set of functions.
        Binding b;
        b.write = [] (State& s, float v) { s.*member = fromPlain<T> (v); };
        // Reading casts back to float, so a bool reads as 0 or 1, which is what fromPlain accepts
        // on the way in.
        b.read = [] (const State& s) { return (float) (s.*member); };
        b.toEngine = [] (SampleEngine& e, const State& s) { (e.*engineSetter) (s.*member); };
        // With no live setter given, toLiveChain stays nullptr and only the engine receives the
        // field.
        if constexpr (! std::is_null_pointer_v<decltype (liveSetter)>)
            b.toLiveChain = [] (StreamingFxChain& c, const State& s) { (c.*liveSetter) (s.*member); };
        return b;
    }

    // One coordinate of an envelope point: the engine takes the three points together.
    template <Points State::*points, size_t index, bool isX, auto engineSetter>
    Binding point()
    {
        // Each of the three points has an x row and a y row, so six rows share one points array.
        // Writing changes one coordinate, but toEngine hands the engine all three points, so
        // configureEngine calls the same shape setter once for each of those six rows. No
        // live-chain setter is bound here.
        Binding b;
        b.write = [] (State& s, float v) {
            if constexpr (isX)
                (s.*points)[index].x = v;
            else
                (s.*points)[index].y = v;
        };
        b.read = [] (const State& s) { return isX ? (s.*points)[index].x : (s.*points)[index].y; };
        b.toEngine = [] (SampleEngine& e, const State& s) { (e.*engineSetter) (s.*points); };
        return b;
    }

    constexpr Readout number (const char* unit, double factor, int decimals)
    {
        // The fields are style, unit, factor and decimals, in that order. The shown number is the
        // plain value times factor, so percent shows 0.35 as 35 % and eqGainDb shows a bell gain
        // of 0.5 as 7.5 dB.
        return { Readout::Style::number, unit, factor, decimals };
    }

    constexpr Readout db = number ("dB", 1.0, 1);
    constexpr Readout ms = number ("ms", 1.0, 1);
    constexpr Readout st = number ("st", 1.0, 1);
    constexpr Readout percent = number ("%", 100.0, 0);
    constexpr Readout eqGainDb = number ("dB", 15.0, 1); // the bells use control * 15 dB
    constexpr Readout plain2 = number ("", 1.0, 2);
    // These styles format by their own rule instead of by factor. eqAxis maps a 0..1 position to
    // 20 * 1000^x Hz, so 0 is 20 Hz, 0.5 is about 632 Hz and 1 is 20 kHz.
    constexpr Readout eqAxis { Readout::Style::eqAxisFrequency };
    constexpr Readout kiloHertz { Readout::Style::kiloHertz };
    constexpr Readout hertz { Readout::Style::hertz };

    Row linear (const char* id, const char* name, float lo, float hi, float def, Readout shown, Binding b)
    {
        // Row members in order are id, name, kind, min, max, default, readout, choices and
        // binding; sculpt keeps its default of true.
        return { id, name, Kind::linear, lo, hi, def, shown, {}, b };
    }

    Row logarithmic (const char* id, const char* name, float lo, float hi, float def, Readout shown, Binding b)
    {
        return { id, name, Kind::logarithmic, lo, hi, def, shown, {}, b };
    }

    Row toggle (const char* id, const char* name, bool def, Binding b)
    {
        // A switch spans 0..1 with a default of 1 or 0 and no readout, so fromPlain decides on or
        // off at 0.5.
        return { id, name, Kind::toggle, 0.0f, 1.0f, def ? 1.0f : 0.0f, {}, {}, b };
    }

    Row choice (const char* id, const char* name, std::vector<const char*> items, int def, Binding b)
    {
        // The range is the item indices, so three items give 0..2, and the default is an index
        // into items.
        const auto last = (float) items.size() - 1.0f;
        return { id, name, Kind::choice, 0.0f, last, (float) def, {}, std::move (items), b };
    }

    // Marks a row as a listening aid, which keeps it out of the saved sculpt settings and their
    // reset to defaults. Only the A/B row uses it.
    Row listeningAid (Row row)
    {
        row.sculpt = false;
        return row;
    }

    Row integer (const char* id, const char* name, int lo, int hi, int def, Binding b)
    {
        // A whole-number range stored as floats. The bound field's type decides how fromPlain
        // converts a write.
        return { id, name, Kind::integer, (float) lo, (float) hi, (float) def, {}, {}, b };
    }

    using E = SampleEngine;
    using L = StreamingFxChain;
    // Aliases for the two envelope point arrays and their engine setters, passed as template
    // arguments to point.
    constexpr auto amp = &State::envelopePoints;
    constexpr auto pitch = &State::pitchEnvelopePoints;
    constexpr auto ampShape = &E::setEnvelopeShape;
    constexpr auto pitchShape = &E::setPitchEnvelopeShape;

    // EQ cutoff rows are positions on the frequency axis, so the HP default of 0 is 20 Hz and the
    // LP default of 1 is 20 kHz. The drive filter ranges are in kHz, so 0.02 is 20 Hz and 20 is 20
    // kHz. Some rows have no live setter and reach only the engine: amplitude, the envelope
    // switch, envelope points and slopes, all pitch rows, the root note and A/B.
    std::vector<Row> makeRows()
    {
        // Every Q row starts from this same configured default.
        constexpr float q = DspConfig::Eq::kQDefault;
        // The order is the hosts' parameter order: new rows go at the end.
        return {
            linear ("eqHpCutoff", "EQ HP Freq", 0.0f, 1.0f, 0.0f, eqAxis, field<&State::eqHpCutoff, &E::setEqHpCutoff, &L::setEqHpCutoff>()),
            linear ("eqHpGain", "EQ HP Gain", -1.0f, 1.0f, 0.0f, plain2, field<&State::eqHpGain, &E::setEqHpGain, &L::setEqHpGain>()),
            logarithmic ("eqHpQ", "EQ HP Q", 0.1f, 18.0f, q, plain2, field<&State::eqHpQ, &E::setEqHpQ, &L::setEqHpQ>()),
            linear ("eqBell1Cutoff", "EQ Bell 1 Freq", 0.0f, 1.0f, DspConfig::Eq::kBell1CutoffDefault, eqAxis,
                    field<&State::eqBell1Cutoff, &E::setEqBell1Cutoff, &L::setEqBell1Cutoff>()),
            linear ("eqBell1Gain", "EQ Bell 1 Gain", -1.0f, 1.0f, 0.0f, eqGainDb, field<&State::eqBell1Gain, &E::setEqBell1Gain, &L::setEqBell1Gain>()),
            logarithmic ("eqBell1Q", "EQ Bell 1 Q", 0.1f, 18.0f, q, plain2, field<&State::eqBell1Q, &E::setEqBell1Q, &L::setEqBell1Q>()),
            linear ("eqBell2Cutoff", "EQ Bell 2 Freq", 0.0f, 1.0f, DspConfig::Eq::kBell2CutoffDefault, eqAxis,
                    field<&State::eqBell2Cutoff, &E::setEqBell2Cutoff, &L::setEqBell2Cutoff>()),
            linear ("eqBell2Gain", "EQ Bell 2 Gain", -1.0f, 1.0f, 0.0f, eqGainDb, field<&State::eqBell2Gain, &E::setEqBell2Gain, &L::setEqBell2Gain>()),
            logarithmic ("eqBell2Q", "EQ Bell 2 Q", 0.1f, 18.0f, q, plain2, field<&State::eqBell2Q, &E::setEqBell2Q, &L::setEqBell2Q>()),
            linear ("eqLpCutoff", "EQ LP Freq", 0.0f, 1.0f, 1.0f, eqAxis, field<&State::eqLpCutoff, &E::setEqLpCutoff, &L::setEqLpCutoff>()),
            linear ("eqLpGain", "EQ LP Gain", -1.0f, 1.0f, 0.0f, plain2, field<&State::eqLpGain, &E::setEqLpGain, &L::setEqLpGain>()),
            logarithmic ("eqLpQ", "EQ LP Q", 0.1f, 18.0f, q, plain2, field<&State::eqLpQ, &E::setEqLpQ, &L::setEqLpQ>()),

            choice ("filterType", "Filter Type", { "Low Pass", "High Pass", "Band Pass" }, 0,
                    field<&State::filterType, &E::setFilterType, &L::setFilterType>()),
            linear ("filterCutoff", "Cutoff", -1.0f, 1.0f, 0.0f, percent, field<&State::filterCutoff, &E::setFilterCutoff, &L::setFilterCutoff>()),
            linear ("filterResonance", "Resonance", -1.0f, 1.0f, 0.0f, percent,
                    field<&State::filterResonance, &E::setFilterResonance, &L::setFilterResonance>()),
            toggle ("envelopeEnabled", "Envelope Enabled", true, field<&State::envelopeEnabled, &E::setEnvelopeEnabled>()),
            toggle ("filterEnabled", "Filter Enabled", true, field<&State::filterEnabled, &E::setFilterEnabled, &L::setFilterEnabled>()),
            toggle ("eqEnabled", "EQ Enabled", true, field<&State::eqEnabled, &E::setEqEnabled, &L::setEqEnabled>()),

            linear ("amplitudeSliderDb", "Amplitude", -60.0f, 0.0f, 0.0f, db, field<&State::amplitudeSliderDb, &E::setAmplitudeSliderDb>()),
            linear ("amplitudeEnvPoint1X", "Amp Env P1 X", 0.0f, 1.0f, 0.0f, percent, point<amp, 0, true, ampShape>()),
            linear ("amplitudeEnvPoint1Y", "Amp Env P1 Y", -60.0f, 0.0f, -60.0f, db, point<amp, 0, false, ampShape>()),
            linear ("amplitudeEnvPoint2X", "Amp Env P2 X", 0.0f, 1.0f, 0.0f, percent, point<amp, 1, true, ampShape>()),
            linear ("amplitudeEnvPoint2Y", "Amp Env P2 Y", -60.0f, 0.0f, 0.0f, db, point<amp, 1, false, ampShape>()),
            linear ("amplitudeEnvPoint3X", "Amp Env P3 X", 0.0f, 1.0f, 1.0f, percent, point<amp, 2, true, ampShape>()),
            linear ("amplitudeEnvPoint3Y", "Amp Env P3 Y", -60.0f, 0.0f, -60.0f, db, point<amp, 2, false, ampShape>()),
            linear ("amplitudeEnvAttackSlope", "Amp Env Attack Slope", -2.0f, 2.0f, 2.0f, plain2,
                    field<&State::envelopeAttackSlope, &E::setEnvelopeAttackSlope>()),
            linear ("amplitudeEnvDecaySlope", "Amp Env Decay Slope", -2.0f, 2.0f, 2.0f, plain2,
                    field<&State::envelopeDecaySlope, &E::setEnvelopeDecaySlope>()),

            linear ("pitchSemitones", "Pitch", -24.0f, 24.0f, 0.0f, st, field<&State::pitchSemitones, &E::setPitchSemitones>()),
            toggle ("pitchEnabled", "Pitch Enabled", true, field<&State::pitchEnabled, &E::setPitchEnabled>()),
            linear ("pitchEnvPoint1X", "Pitch Env P1 X", 0.0f, 1.0f, 0.0f, percent, point<pitch, 0, true, pitchShape>()),
            linear ("pitchEnvPoint1Y", "Pitch Env P1 Y", -24.0f, 24.0f, 0.0f, st, point<pitch, 0, false, pitchShape>()),
            linear ("pitchEnvPoint2X", "Pitch Env P2 X", 0.0f, 1.0f, 0.2f, percent, point<pitch, 1, true, pitchShape>()),
            linear ("pitchEnvPoint2Y", "Pitch Env P2 Y", -24.0f, 24.0f, 0.0f, st, point<pitch, 1, false, pitchShape>()),
            linear ("pitchEnvPoint3X", "Pitch Env P3 X", 0.0f, 1.0f, 0.7f, percent, point<pitch, 2, true, pitchShape>()),
            linear ("pitchEnvPoint3Y", "Pitch Env P3 Y", -24.0f, 24.0f, 0.0f, st, point<pitch, 2, false, pitchShape>()),
            linear ("pitchEnvAttackSlope", "Pitch Env Attack Slope", -2.0f, 2.0f, 0.0f, plain2,
                    field<&State::pitchEnvAttackSlope, &E::setPitchEnvAttackSlope>()),
            linear ("pitchEnvDecaySlope", "Pitch Env Decay Slope", -2.0f, 2.0f, 0.0f, plain2,
                    field<&State::pitchEnvDecaySlope, &E::setPitchEnvDecaySlope>()),
            toggle ("pitchEnvQuantize", "Pitch Env Quantize", false, field<&State::pitchEnvQuantize, &E::setPitchEnvQuantize>()),
            integer ("sampleRootNoteMidi", "Sample Root Note", 0, 127, DspConfig::Pitch::kDefaultRootNoteMidi,
                     field<&State::sampleRootNoteMidi, &E::setSampleRootNoteMidi>()),

            linear ("compressorThreshold", "Compressor Threshold", -60.0f, 0.0f, 0.0f, db,
                    field<&State::compressorThreshold, &E::setCompressorThreshold, &L::setCompressorThreshold>()),
            choice ("compressorRatio", "Compressor Ratio", { "2:1", "4:1", "8:1", "10:1", "20:1" }, DspConfig::Compressor::kRatioDefault,
                    field<&State::compressorRatio, &E::setCompressorRatio, &L::setCompressorRatio>()),
            logarithmic ("compressorAttack", "Compressor Attack", 0.01f, 100.0f, 5.0f, number ("ms", 1.0, 2),
                         field<&State::compressorAttack, &E::setCompressorAttack, &L::setCompressorAttack>()),
            logarithmic ("compressorRelease", "Compressor Release", 1.0f, 1000.0f, 100.0f, ms,
                         field<&State::compressorRelease, &E::setCompressorRelease, &L::setCompressorRelease>()),
            linear ("compressorMakeup", "Compressor Makeup", 0.0f, 24.0f, 0.0f, db,
                    field<&State::compressorMakeup, &E::setCompressorMakeup, &L::setCompressorMakeup>()),
            toggle ("compressorEnabled", "Compressor Enabled", true,
                    field<&State::compressorEnabled, &E::setCompressorEnabled, &L::setCompressorEnabled>()),

            linear ("subBassMix", "Sub Bass Mix", 0.0f, 2.0f, 0.0f, percent, field<&State::subBassMix, &E::setSubBassMix, &L::setSubBassMix>()),
            linear ("subBassTune", "Sub Bass Tune", 20.0f, 100.0f, 45.0f, hertz, field<&State::subBassTune, &E::setSubBassTune, &L::setSubBassTune>()),
            logarithmic ("subBassDecay", "Sub Bass Decay", 10.0f, 1000.0f, 45.0f, ms,
                         field<&State::subBassDecay, &E::setSubBassDecay, &L::setSubBassDecay>()),
            linear ("subBassTransient", "Sub Bass Transient", -0.74f, 0.74f, 0.0f, percent,
                    field<&State::subBassTransient, &E::setSubBassTransient, &L::setSubBassTransient>()),
            toggle ("subBassEnabled", "Sub Bass Enabled", true, field<&State::subBassEnabled, &E::setSubBassEnabled, &L::setSubBassEnabled>()),

            choice ("driveType", "Drive Type", { "Soft Clip", "Hard Clip", "Diode", "Tube", "Tape", "Fold", "Transformer" }, 0,
                    field<&State::driveType, &E::setDriveType, &L::setDriveType>()),
            linear ("driveAmount", "Drive Amount", 0.0f, 4.0f, 0.4f, plain2, field<&State::driveAmount, &E::setDriveAmount, &L::setDriveAmount>()),
            linear ("driveMix", "Drive Mix", 0.0f, 1.0f, 0.0f, percent, field<&State::driveMix, &E::setDriveMix, &L::setDriveMix>()),
            logarithmic ("driveHpFreq", "Drive HP", 0.02f, 2.0f, 0.02f, kiloHertz,
                         field<&State::driveHpFreq, &E::setDriveHpFreq, &L::setDriveHpFreq>()),
            logarithmic ("driveLpFreq", "Drive LP", 0.2f, 20.0f, 20.0f, kiloHertz,
                         field<&State::driveLpFreq, &E::setDriveLpFreq, &L::setDriveLpFreq>()),
            toggle ("driveEnabled", "Drive Enabled", true, field<&State::driveEnabled, &E::setDriveEnabled, &L::setDriveEnabled>()),

            toggle ("effectsEnabled", "Effects Enabled", true, field<&State::effectsEnabled, &E::setEffectsEnabled, &L::setEffectsEnabled>()),
            toggle ("shapeEnabled", "Shape Enabled", true, field<&State::shapeEnabled, &E::setShapeEnabled, &L::setShapeEnabled>()),

            linear ("outputLevel", "Output Level", OutputLevel::kMinDb, OutputLevel::kMaxDb, 0.0f, db,
                    field<&State::outputLevelDb, &E::setOutputLevelDb, &L::setOutputLevelDb>()),
            listeningAid (toggle ("abCompare", "A/B Compare", false, field<&State::compareDry, &E::setCompareDry>())),
        };
    }
} // namespace

// Built on the first call. A function-local static is initialised once even when several threads
// call at the same time. The returned reference, and every Row pointer that find returns, stay
// valid for the rest of the program.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table = makeRows();
    return table;
}

// A linear scan comparing whole ids with strcmp, so a prefix or a different case does not match. A
// null id returns nullptr before strcmp is reached.
const Row* find (const char* id)
{
    if (id == nullptr)
        return nullptr;
    for (const auto& row : rows())
        if (std::strcmp (row.id, id) == 0)
            return &row;
    return nullptr;
}

void write (const Row& row, State& state, float plain)
{
    // No range limit is applied here. The value goes straight to the binding, which converts it
    // only for bool and int fields.
    row.binding.write (state, plain);
}

void configureEngine (SampleEngine& engine, const State& state)
{
    // Calls every row's engine setter in table order and never the live-chain setters. Each
    // envelope shape setter runs six times, each time with the whole array from the state.
    for (const auto& row : rows())
        row.binding.toEngine (engine, state);
}

} // namespace ParameterTable
