/*
 * Checks the parameter layout that hosts see and how values move from parameters into the sample
 * engine. Each test builds its own FakeHost, so no state carries from one test to the next. The
 * host list is checked against ParameterTable rows and DspSnapshot ids, and against a stored
 * fixture of lines that describe produces. The other tests cover ranges and defaults, log
 * mappings, dispatch through applyParameterToSampleEngine, envelope points, the state after a
 * fresh sync, and text formatting and parsing.
 */
#include "dsp/parameter_table.h"
#include "processor/dsp_snapshot.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One line per parameter as a host sees it: id, version, name, range, steps, default, and
// the plain value and text at a few positions (which also shows a linear or log mapping).
juce::String describe (const juce::RangedAudioParameter& p)
{
    // Range ends and the default are printed with four decimals, and the fixture compares whole
    // lines as exact strings, so changing any formatting here breaks every stored line.
    const auto& range = p.getNormalisableRange();
    juce::StringArray fields { p.getParameterID(), juce::String (p.getVersionHint()), p.getName (64),
                               juce::String (range.start, 4), juce::String (range.end, 4),
                               juce::String (p.getNumSteps()), p.isBoolean() ? "bool" : "-",
                               juce::String (p.getDefaultValue(), 4) };
    // A log range shows up in these six samples as geometric spacing: eqHpQ (0.1 .. 18) gives 0.1
    // * sqrt(180) ≈ 1.34 at 0.5, where a linear mapping would give 9.05.
    for (const float x : { 0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f })
        fields.add (juce::String (p.convertFrom0to1 (x), 4) + " \"" + p.getText (x, 64) + "\"");
    return fields.joinIntoString (" | ");
}

// The helper throws instead of returning null, so a parameter that is not ranged fails the test
// through gtest's exception handling rather than crashing on a dereference.
const juce::RangedAudioParameter& ranged (const juce::AudioProcessorParameter* parameter)
{
    auto* p = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
    if (p == nullptr)
        throw std::runtime_error ("not a ranged parameter");
    return *p;
}
} // namespace

// Hosts see every row of the table in order; snapshots (favourites, samples) keep every one
// but the listening aid A/B, which must never come back with a favourite.
TEST (Parameters, LayoutMatchesTheTableAndSnapshotsLeaveOutOnlyAB)
{
    FakeHost host;
    std::vector<std::string> hostIds, tableIds, snapshotIds;
    for (const auto* parameter : host.processor().getParameters())
        hostIds.push_back (ranged (parameter).getParameterID().toStdString());
    // abCompare is dropped here because snapshots leave it out, then appended at the end, so the
    // host list must have it as its last entry.
    for (const auto& row : ParameterTable::rows())
        if (std::string (row.id) != "abCompare")
            tableIds.emplace_back (row.id);
    for (const char* id : DspSnapshot::parameterIds())
        snapshotIds.emplace_back (id);
    // Snapshot ids must follow table order exactly, not just hold the same set of ids.
    EXPECT_EQ (snapshotIds, tableIds);
    tableIds.emplace_back ("abCompare");
    EXPECT_EQ (hostIds, tableIds);
}

// Hosts store automation and projects by these ids and values: every parameter an earlier
// version offered keeps its place, id, range and readout (new ones come after them).
TEST (Parameters, EveryParameterOfEarlierVersionsLooksTheSameToHosts)
{
    juce::StringArray stored;
    // Each fixture line uses the describe format, and removeEmptyStrings drops blank lines such as
    // a trailing newline.
    stored.addLines (fixtureFile ("parameter_layout.txt").loadFileAsString());
    stored.removeEmptyStrings();
    // Guards against an empty or missing fixture, which would let the loop below pass with nothing
    // checked.
    ASSERT_GT (stored.size(), 0);

    FakeHost host;
    const auto& params = host.processor().getParameters();
    // The host may offer extra parameters after the stored ones, but only the first stored.size()
    // are compared, and by index, so position matters as much as content.
    ASSERT_GE (params.size(), stored.size());
    for (int i = 0; i < stored.size(); ++i)
        EXPECT_EQ (describe (ranged (params[i])), stored[i]);
}

TEST (Parameters, NamesRangesAndDefaults)
{
    struct Case
    {
        const char* id;
        const char* name;
        // All three are plain values, and def is compared after convertFrom0to1 because
        // getDefaultValue returns a normalised value.
        float min, max, def;
    };
    const Case cases[] = {
        { "eqHpQ", "EQ HP Q", 0.1f, 18.0f, 0.707f },
        { "eqBell1Cutoff", "EQ Bell 1 Freq", 0.0f, 1.0f, 0.3597271f },
        { "eqLpCutoff", "EQ LP Freq", 0.0f, 1.0f, 1.0f },
        { "filterType", "Filter Type", 0.0f, 2.0f, 0.0f },
        { "amplitudeEnvPoint1Y", "Amp Env P1 Y", -60.0f, 0.0f, -60.0f },
        { "amplitudeEnvAttackSlope", "Amp Env Attack Slope", -2.0f, 2.0f, 2.0f },
        { "pitchEnvPoint3X", "Pitch Env P3 X", 0.0f, 1.0f, 0.7f },
        { "sampleRootNoteMidi", "Sample Root Note", 0.0f, 127.0f, 36.0f },
        { "compressorRatio", "Compressor Ratio", 0.0f, 4.0f, 1.0f },
        { "compressorAttack", "Compressor Attack", 0.01f, 100.0f, 5.0f },
        { "compressorRelease", "Compressor Release", 1.0f, 1000.0f, 100.0f },
        { "subBassDecay", "Sub Bass Decay", 10.0f, 1000.0f, 45.0f },
        { "subBassTransient", "Sub Bass Transient", -0.74f, 0.74f, 0.0f },
        { "driveType", "Drive Type", 0.0f, 6.0f, 0.0f },
        { "driveAmount", "Drive Amount", 0.0f, 4.0f, 0.4f },
        { "driveHpFreq", "Drive HP", 0.02f, 2.0f, 0.02f },
        { "driveLpFreq", "Drive LP", 0.2f, 20.0f, 20.0f },
        { "shapeEnabled", "Shape Enabled", 0.0f, 1.0f, 1.0f },
    };
    FakeHost host;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* p = host.processor().parameters.getParameter (c.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (64), c.name);
        const auto& range = p->getNormalisableRange();
        EXPECT_NEAR (range.start, c.min, 1.0e-6f);
        EXPECT_NEAR (range.end, c.max, 1.0e-6f);
        // The tolerance is wider than for the range ends because the default passes through
        // normalisation and back.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), c.def, 1.0e-4f);
    }
}

TEST (Parameters, LogarithmicRangesMapGeometrically)
{
    FakeHost host;
    auto* q = host.processor().parameters.getParameter ("eqHpQ");
    // On a log range, normalised = log(v / min) / log(max / min), where max / min = 18 / 0.1 =
    // 180; for 0.707 that is about 1.956 / 5.193 ≈ 0.377.
    EXPECT_NEAR (q->convertTo0to1 (0.707f), std::log (0.707f / 0.1f) / std::log (180.0f), 1.0e-6f);
    EXPECT_NEAR (q->convertFrom0to1 (0.5f), 0.1f * std::sqrt (180.0f), 1.0e-4f);
    auto* attack = host.processor().parameters.getParameter ("compressorAttack");
    EXPECT_NEAR (attack->convertFrom0to1 (0.5f), 1.0f, 1.0e-5f); // 0.01 .. 100: the midpoint is 1 ms
}

TEST (Parameters, DispatchConvertsAndClampsIntoTheEngine)
{
    FakeHost host;
    auto& p = host.processor();
    // The lambda re-reads the engine state on every call, so each check sees the latest push
    // rather than a stale copy.
    auto state = [&] { return host.engine().getDspState(); };

    p.applyParameterToSampleEngine ("compressorRatio", 4.0f);
    EXPECT_EQ (state().compressorRatio, 4);
    p.applyParameterToSampleEngine ("compressorRatio", 1.0f);
    EXPECT_EQ (state().compressorRatio, 1);
    // driveType is clamped to the top of its 0 .. 6 range rather than passed through or wrapped.
    p.applyParameterToSampleEngine ("driveType", 9.0f);
    EXPECT_EQ (state().driveType, 6);
    // Booleans switch on at 0.5: 0.5 gives true and 0.49 gives false.
    p.applyParameterToSampleEngine ("compressorEnabled", 0.5f);
    EXPECT_TRUE (state().compressorEnabled);
    p.applyParameterToSampleEngine ("compressorEnabled", 0.49f);
    EXPECT_FALSE (state().compressorEnabled);

    // An unknown id and a case-mismatched id must both leave the state unchanged; only the
    // threshold field is compared.
    const auto before = state();
    p.applyParameterToSampleEngine ("notAParameter", 1.0f);
    p.applyParameterToSampleEngine ("CompressorThreshold", -30.0f); // ids are case-sensitive
    EXPECT_EQ (state().compressorThreshold, before.compressorThreshold);

    // Non-finite values never replace a setting (3.0 is neither the default nor the fallback).
    p.applyParameterToSampleEngine ("eqBell1Q", 3.0f);
    // The earlier value 3.0 must survive the NaN.
    p.applyParameterToSampleEngine ("eqBell1Q", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (state().eqBell1Q, 3.0f);
}

TEST (Parameters, MovingOnePointResendsAllThreeWithP1AtZero)
{
    FakeHost host;
    // These go through the host, so the tree holds P1 X 0.5 and P3 X 0.6 before the direct
    // dispatch of P2 X below.
    host.setParameter ("amplitudeEnvPoint1X", 0.5f);
    host.setParameter ("amplitudeEnvPoint3X", 0.6f);
    // Dispatching one point sends all three to the engine: P1 X is forced to 0 despite its stored
    // 0.5, P2 X is raised from 0 to 0.02, and P3 X keeps 0.6.
    host.processor().applyParameterToSampleEngine ("amplitudeEnvPoint2X", 0.0f);
    const auto pts = host.engine().getDspState().envelopePoints;
    EXPECT_EQ (pts[0].x, 0.0f);
    EXPECT_NEAR (pts[1].x, 0.02f, 1.0e-6f); // P2 X raised to its minimum
    EXPECT_NEAR (pts[2].x, 0.6f, 1.0e-6f);
}

TEST (Parameters, FreshSyncGivesTheDefaultEngineState)
{
    FakeHost host;
    // Pushes every parameter at its default into the engine.
    host.processor().syncAllDspFromParameters();
    const auto s = host.engine().getDspState();
    EXPECT_EQ (s.envelopePoints[0], juce::Point<float> (0.0f, -60.0f));
    EXPECT_NEAR (s.envelopePoints[1].x, 0.02f, 1.0e-6f);
    EXPECT_EQ (s.envelopePoints[1].y, 0.0f);
    EXPECT_EQ (s.envelopePoints[2], juce::Point<float> (1.0f, -60.0f));
    EXPECT_EQ (s.envelopeAttackSlope, 2.0f);
    EXPECT_EQ (s.envelopeDecaySlope, 2.0f);
    EXPECT_EQ (s.pitchEnvelopePoints[1], juce::Point<float> (0.2f, 0.0f));
    // 0.5927171 on the 20 Hz .. 20 kHz axis is 20 * 1000^0.5927 ≈ 1200 Hz.
    EXPECT_NEAR (s.eqBell2Cutoff, 0.5927171f, 1.0e-6f);
    EXPECT_NEAR (s.eqLpQ, 0.707f, 1.0e-5f);
    EXPECT_EQ (s.compressorRatio, 1);
    EXPECT_NEAR (s.driveAmount, 0.4f, 1.0e-6f);
    EXPECT_NEAR (s.driveLpFreq, 20.0f, 1.0e-4f);
    EXPECT_EQ (s.sampleRootNoteMidi, 36);
    EXPECT_TRUE (s.effectsEnabled && s.shapeEnabled && s.envelopeEnabled && s.compressorEnabled);
}

TEST (Parameters, HostTextsCarryUnitsAndTypedValuesComeBack)
{
    FakeHost host;
    auto& tree = host.processor().parameters;
    struct Case
    {
        const char* id;
        float plain;
        const char* text;
    };
    // EQ frequencies are positions on the 20 Hz .. 20 kHz axis, f = 20 * 1000^x.
    const Case cases[] = {
        { "eqHpCutoff", 0.0f, "20.0 Hz" },          { "eqBell1Cutoff", 0.3597271f, "240 Hz" },
        { "eqBell2Cutoff", 0.5927171f, "1.20 kHz" }, { "eqLpCutoff", 1.0f, "20.0 kHz" },
        { "eqBell1Gain", 0.5f, "7.5 dB" },           { "eqBell2Gain", -1.0f, "-15.0 dB" },
        { "eqHpQ", 0.707f, "0.71" },                 { "filterCutoff", -0.25f, "-25 %" },
        { "amplitudeSliderDb", -6.0f, "-6.0 dB" },   { "amplitudeSliderDb", -0.01f, "0.0 dB" },
        { "amplitudeEnvPoint3X", 0.5f, "50 %" },     { "pitchSemitones", 12.0f, "12.0 st" },
        { "pitchEnvPoint2Y", -3.5f, "-3.5 st" },     { "compressorAttack", 5.0f, "5.00 ms" },
        { "compressorRelease", 100.0f, "100.0 ms" }, { "compressorMakeup", 6.0f, "6.0 dB" },
        { "subBassTune", 45.0f, "45.0 Hz" },         { "subBassDecay", 45.0f, "45.0 ms" },
        { "subBassMix", 1.5f, "150 %" },             { "driveMix", 0.25f, "25 %" },
        { "driveHpFreq", 0.02f, "20.0 Hz" },         { "driveLpFreq", 20.0f, "20.0 kHz" },
        { "driveLpFreq", 0.5f, "500 Hz" },           { "driveAmount", 0.4f, "0.40" },
    };
    for (const auto& c : cases)
    {
        auto* p = tree.getParameter (c.id);
        ASSERT_NE (p, nullptr) << c.id;
        // The plain value is normalised first because getText takes a normalised value.
        const float normalised = p->convertTo0to1 (c.plain);
        EXPECT_EQ (p->getText (normalised, 64), c.text) << c.id;
        // The text reads back to (about) the value it shows.
        EXPECT_NEAR (p->convertFrom0to1 (p->getValueForText (c.text)), c.plain,
                     std::abs (c.plain) * 0.01f + (p->getNormalisableRange().end - p->getNormalisableRange().start) * 0.002f)
            << c.id << " " << c.text;
    }

    struct Typed
    {
        const char* id;
        const char* text;
        float plain;
    };
    // Parsing accepts a k suffix, a missing unit, a percent sign with no space, a leading plus and
    // padding. Out-of-range input clamps: 50 kHz gives 1.0, 0 Hz gives 0, and -1e9 gives the -60
    // dB floor. "200 Hz" maps to 0.2 because driveHpFreq is held in kHz.
    const Typed typed[] = {
        { "eqBell2Cutoff", "1.2k", 0.5927171f }, { "eqBell1Cutoff", "240", 0.3597271f },
        { "eqLpCutoff", "50 kHz", 1.0f },        { "eqHpCutoff", "0 Hz", 0.0f },
        { "eqBell1Gain", "-7.5 dB", -0.5f },     { "amplitudeSliderDb", "-1e9", -60.0f },
        { "driveHpFreq", "200 Hz", 0.2f },       { "driveMix", "40%", 0.4f },
        { "pitchSemitones", " +7 st ", 7.0f },
    };
    for (const auto& t : typed)
    {
        auto* p = tree.getParameter (t.id);
        EXPECT_NEAR (p->convertFrom0to1 (p->getValueForText (t.text)), t.plain, 1.0e-3f) << t.id << " " << t.text;
    }

    // Text that is no finite number leaves the parameter where it is.
    auto* amplitude = tree.getParameter ("amplitudeSliderDb");
    // Sets a known value first, so each rejected text can be checked to return the current
    // setting.
    amplitude->setValueNotifyingHost (amplitude->convertTo0to1 (-12.0f));
    // The list covers words, NaN in either case and infinities with a unit; each must read back as
    // -12.
    for (const char* bad : { "", "loud", "nan", "inf", "-inf dB", "NaN" })
        EXPECT_NEAR (amplitude->convertFrom0to1 (amplitude->getValueForText (bad)), -12.0f, 1.0e-3f) << bad;
}
