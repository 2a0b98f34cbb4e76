/*
 * Checks DspSnapshot, which copies a processor's parameter values into a "DspSnapshot" child of a
 * sample tree or into a var, writes them back to the parameters, merges a var into a stored
 * snapshot, and fills a SampleEngine::DspState from a var. Each test builds a FakeHost, works on
 * its processor's parameter tree and reads results back as plain values through plain(). The
 * expectations fix the rules: stored values are normalised, out-of-range numbers are clamped, a
 * NaN ends at 0 and a non-number is ignored, and a missing id keeps the parameter's value when
 * applying but takes the default when filling a DspState. The last test walks every parameter and
 * compares the live path with the snapshot path field by field.
 */
#include "processor/dsp_snapshot.h"
#include "tests/support/fake_host.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Reads the plain, unnormalised value the parameter tree holds for id; the pointer from
// getRawParameterValue is used unchecked, so id must name an existing parameter.
float plain (FakeHost& host, const char* id)
{
    return host.processor().parameters.getRawParameterValue (id)->load();
}
} // namespace

TEST (DspSnapshot, NodeRoundTripStoresNormalisedValues)
{
    FakeHost host;
    auto& params = host.processor().parameters;
    juce::ValueTree sample ("Sample");
    DspSnapshot::captureInto (sample, params);
    const auto snap = sample.getChildWithName ("DspSnapshot");
    ASSERT_TRUE (snap.isValid());
    EXPECT_EQ (snap.getNumProperties(), 59); // every parameter but A/B
    // The snapshot holds normalised values: the default plain Q of 0.707 is stored as about 0.377,
    // and plain() reads 0.707 again after applying.
    EXPECT_NEAR ((double) snap.getProperty ("eqHpQ"), 0.377, 0.001);

    // Both parameters are moved off their defaults first, so the checks below show that applyFrom
    // restored them from the snapshot.
    host.setParameter ("eqHpQ", 5.0f);
    host.setParameter ("driveType", 3.0f);
    ASSERT_TRUE (DspSnapshot::applyFrom (sample, params));
    EXPECT_NEAR (plain (host, "eqHpQ"), 0.707f, 1.0e-4f);
    EXPECT_EQ (plain (host, "driveType"), 0.0f);

    // A sample tree without a DspSnapshot child and an invalid tree are both refused with false.
    EXPECT_FALSE (DspSnapshot::applyFrom (juce::ValueTree ("Sample"), params));
    EXPECT_FALSE (DspSnapshot::applyFrom ({}, params));
}

TEST (DspSnapshot, VarValuesAreClampedAndMissingOnesKept)
{
    FakeHost host;
    auto& params = host.processor().parameters;
    // driveType is set here but left out of the object, so its 4.0 surviving shows that
    // applyFromVar keeps parameters the var does not name.
    host.setParameter ("driveType", 4.0f);
    auto* object = new juce::DynamicObject();
    object->setProperty ("driveAmount", 1.7);
    object->setProperty ("subBassMix", juce::var (std::numeric_limits<double>::quiet_NaN()));
    object->setProperty ("compressorMakeup", "loud"); // not a number: ignored
    ASSERT_TRUE (DspSnapshot::applyFromVar (juce::var (object), params));
    // 1.7 lies above the accepted range and the test expects driveAmount at 4.0, its clamped
    // value; the NaN for subBassMix ends at 0.
    EXPECT_EQ (plain (host, "driveAmount"), 4.0f);
    EXPECT_EQ (plain (host, "driveType"), 4.0f);
    EXPECT_EQ (plain (host, "subBassMix"), 0.0f);
    EXPECT_EQ (plain (host, "compressorMakeup"), 0.0f);
    // A var that is not an object is refused.
    EXPECT_FALSE (DspSnapshot::applyFromVar (juce::var ("text"), params));
}

TEST (DspSnapshot, StoreVarKeepsTheSamplesRootNote)
{
    FakeHost host;
    juce::ValueTree sample ("Sample");
    juce::ValueTree snap ("DspSnapshot");
    // The stored root note is 0.25 before the merge, while the var below carries 0.9 for it.
    snap.setProperty ("sampleRootNoteMidi", 0.25, nullptr);
    sample.appendChild (snap, nullptr);

    auto var = DspSnapshot::captureToVar (host.processor().parameters);
    var.getDynamicObject()->setProperty ("sampleRootNoteMidi", 0.9);
    var.getDynamicObject()->setProperty ("eqBell1Gain", 3.0);
    DspSnapshot::storeVarInto (sample, var);
    // snap is a ValueTree handle sharing the appended child's data, so it sees what storeVarInto
    // wrote: the root note keeps the sample's 0.25, while eqBell1Gain's 3.0 is clamped to 1.0.
    EXPECT_EQ ((double) snap.getProperty ("sampleRootNoteMidi"), 0.25);
    EXPECT_EQ ((double) snap.getProperty ("eqBell1Gain"), 1.0);
}

TEST (DspSnapshot, PopulateFillsDefaultsForMissingValues)
{
    FakeHost host;
    auto* object = new juce::DynamicObject();
    object->setProperty ("compressorRatio", 1.0);
    object->setProperty ("amplitudeEnvPoint2X", 0.5);
    SampleEngine::DspState state;
    // Both fields are set before filling: driveType is a parameter missing from the object, so it
    // is reset to its default 0, while sampleRate is no parameter and keeps 22050.
    state.driveType = 5;
    state.sampleRate = 22050.0;
    DspSnapshot::populateDspStateOrDefaults (juce::var (object), host.processor().parameters, state);
    // The object's 1.0 for compressorRatio is expected to become a ratio of 4, and
    // amplitudeEnvPoint2X's 0.5 lands on the second envelope point.
    EXPECT_EQ (state.compressorRatio, 4);
    EXPECT_EQ (state.driveType, 0);
    EXPECT_NEAR (state.envelopePoints[1].x, 0.5f, 1.0e-6f);
    EXPECT_EQ (state.envelopePoints[0].y, -60.0f);
    EXPECT_EQ (state.sampleRate, 22050.0);

    SampleEngine::DspState fromVoid;
    // An empty var fills every field from defaults; the amplitude attack slope is then 2.
    DspSnapshot::populateDspStateOrDefaults ({}, host.processor().parameters, fromVoid);
    EXPECT_EQ (fromVoid.envelopeAttackSlope, 2.0f);
}

namespace
{
// Every field of the engine's state by name, so a test can see which ones a change moved.
std::map<std::string, float> fieldsOf (const SampleEngine::DspState& s)
{
    // Keys are the parameter ids rather than the field names (outputLevelDb is filed as
    // outputLevel), so a moved field can be compared with the id that moved it; bools become 0 or
    // 1 and integer fields are cast to float.
    std::map<std::string, float> f;
    // Each envelope's three points are filed under 1-based ids, so envelopePoints[0] becomes
    // amplitudeEnvPoint1X and amplitudeEnvPoint1Y.
    for (size_t i = 0; i < 3; ++i)
    {
        const auto n = std::to_string (i + 1);
        f["amplitudeEnvPoint" + n + "X"] = s.envelopePoints[i].x;
        f["amplitudeEnvPoint" + n + "Y"] = s.envelopePoints[i].y;
        f["pitchEnvPoint" + n + "X"] = s.pitchEnvelopePoints[i].x;
        f["pitchEnvPoint" + n + "Y"] = s.pitchEnvelopePoints[i].y;
    }
    f["amplitudeEnvAttackSlope"] = s.envelopeAttackSlope;
    f["amplitudeEnvDecaySlope"] = s.envelopeDecaySlope;
    f["amplitudeSliderDb"] = s.amplitudeSliderDb;
    f["eqHpCutoff"] = s.eqHpCutoff;
    f["eqHpGain"] = s.eqHpGain;
    f["eqHpQ"] = s.eqHpQ;
    f["eqBell1Cutoff"] = s.eqBell1Cutoff;
    f["eqBell1Gain"] = s.eqBell1Gain;
    f["eqBell1Q"] = s.eqBell1Q;
    f["eqBell2Cutoff"] = s.eqBell2Cutoff;
    f["eqBell2Gain"] = s.eqBell2Gain;
    f["eqBell2Q"] = s.eqBell2Q;
    f["eqLpCutoff"] = s.eqLpCutoff;
    f["eqLpGain"] = s.eqLpGain;
    f["eqLpQ"] = s.eqLpQ;
    f["filterType"] = (float) s.filterType;
    f["filterCutoff"] = s.filterCutoff;
    f["filterResonance"] = s.filterResonance;
    f["envelopeEnabled"] = s.envelopeEnabled ? 1.0f : 0.0f;
    f["filterEnabled"] = s.filterEnabled ? 1.0f : 0.0f;
    f["eqEnabled"] = s.eqEnabled ? 1.0f : 0.0f;
    f["pitchSemitones"] = s.pitchSemitones;
    f["pitchEnabled"] = s.pitchEnabled ? 1.0f : 0.0f;
    f["pitchEnvAttackSlope"] = s.pitchEnvAttackSlope;
    f["pitchEnvDecaySlope"] = s.pitchEnvDecaySlope;
    f["pitchEnvQuantize"] = s.pitchEnvQuantize ? 1.0f : 0.0f;
    f["sampleRootNoteMidi"] = (float) s.sampleRootNoteMidi;
    f["compressorThreshold"] = s.compressorThreshold;
    f["compressorRatio"] = (float) s.compressorRatio;
    f["compressorAttack"] = s.compressorAttack;
    f["compressorRelease"] = s.compressorRelease;
    f["compressorMakeup"] = s.compressorMakeup;
    f["compressorEnabled"] = s.compressorEnabled ? 1.0f : 0.0f;
    f["subBassMix"] = s.subBassMix;
    f["subBassTune"] = s.subBassTune;
    f["subBassDecay"] = s.subBassDecay;
    f["subBassTransient"] = s.subBassTransient;
    f["subBassEnabled"] = s.subBassEnabled ? 1.0f : 0.0f;
    f["driveType"] = (float) s.driveType;
    f["driveAmount"] = s.driveAmount;
    f["driveMix"] = s.driveMix;
    f["driveHpFreq"] = s.driveHpFreq;
    f["driveLpFreq"] = s.driveLpFreq;
    f["driveEnabled"] = s.driveEnabled ? 1.0f : 0.0f;
    f["effectsEnabled"] = s.effectsEnabled ? 1.0f : 0.0f;
    f["shapeEnabled"] = s.shapeEnabled ? 1.0f : 0.0f;
    f["outputLevel"] = s.outputLevelDb;
    return f;
}

std::map<std::string, float> movedFields (const std::map<std::string, float>& before, const std::map<std::string, float>& after)
{
    // Keeps each field of after that differs from before by more than 1e-4 times the larger of 1
    // and the new value's size: at 300 a change must exceed 0.03, at 0.5 it must exceed 0.0001.
    // before.at throws on a missing name, so both maps must come from fieldsOf.
    std::map<std::string, float> moved;
    for (const auto& [name, value] : after)
        if (std::abs (value - before.at (name)) > 1.0e-4f * std::max (1.0f, std::abs (value)))
            moved[name] = value;
    return moved;
}

std::string describe (const std::map<std::string, float>& fields)
{
    // Joins fields as "name=value " pairs for failure messages; an empty map gives an empty
    // string.
    std::string s;
    for (const auto& [name, value] : fields)
        s += name + "=" + std::to_string (value) + " ";
    return s;
}
} // namespace

TEST (DspSnapshot, EveryParameterReachesTheSameFieldLiveAndFromASnapshot)
{
    // Plain values away from each default, valid together with the other defaults.
    const std::pair<const char*, float> table[] = {
        { "eqHpCutoff", 0.25f }, { "eqHpGain", 0.5f }, { "eqHpQ", 2.0f },
        { "eqBell1Cutoff", 0.45f }, { "eqBell1Gain", -0.5f }, { "eqBell1Q", 3.0f },
        { "eqBell2Cutoff", 0.7f }, { "eqBell2Gain", 0.6f }, { "eqBell2Q", 4.0f },
        { "eqLpCutoff", 0.9f }, { "eqLpGain", -0.3f }, { "eqLpQ", 1.5f },
        { "filterType", 2.0f }, { "filterCutoff", 0.3f }, { "filterResonance", -0.4f },
        { "envelopeEnabled", 0.0f }, { "filterEnabled", 0.0f }, { "eqEnabled", 0.0f },
        { "amplitudeSliderDb", -12.0f }, { "amplitudeEnvPoint1X", 0.5f }, { "amplitudeEnvPoint1Y", -30.0f },
        { "amplitudeEnvPoint2X", 0.3f }, { "amplitudeEnvPoint2Y", -6.0f }, { "amplitudeEnvPoint3X", 0.8f },
        { "amplitudeEnvPoint3Y", -40.0f }, { "amplitudeEnvAttackSlope", 1.0f }, { "amplitudeEnvDecaySlope", -1.0f },
        { "pitchSemitones", 5.0f }, { "pitchEnabled", 0.0f }, { "pitchEnvPoint1X", 0.5f }, { "pitchEnvPoint1Y", 12.0f },
        { "pitchEnvPoint2X", 0.4f }, { "pitchEnvPoint2Y", -5.0f }, { "pitchEnvPoint3X", 0.9f }, { "pitchEnvPoint3Y", 7.0f },
        { "pitchEnvAttackSlope", 0.5f }, { "pitchEnvDecaySlope", -0.5f }, { "pitchEnvQuantize", 1.0f },
        { "sampleRootNoteMidi", 48.0f },
        { "compressorThreshold", -20.0f }, { "compressorRatio", 3.0f }, { "compressorAttack", 20.0f },
        { "compressorRelease", 300.0f }, { "compressorMakeup", 6.0f }, { "compressorEnabled", 0.0f },
        { "subBassMix", 1.2f }, { "subBassTune", 60.0f }, { "subBassDecay", 300.0f }, { "subBassTransient", 0.5f },
        { "subBassEnabled", 0.0f },
        { "driveType", 4.0f }, { "driveAmount", 2.5f }, { "driveMix", 0.5f }, { "driveHpFreq", 0.5f },
        { "driveLpFreq", 5.0f }, { "driveEnabled", 0.0f }, { "effectsEnabled", 0.0f }, { "shapeEnabled", 0.0f },
        { "outputLevel", -7.5f },
    };
    // The table must hold exactly one row per parameter id, in the order parameterIds lists them;
    // the loop checks that order row by row.
    const auto& ids = DspSnapshot::parameterIds();
    ASSERT_EQ (std::size (table), ids.size());

    FakeHost host;
    auto& p = host.processor();
    p.dspSyncSuspended.store (true); // this test pushes values itself
    // Captures the parameters into a var and fills a fresh DspState from it, so this path never
    // reads the engine the live path changes.
    auto snapshotState = [&] {
        SampleEngine::DspState s;
        DspSnapshot::populateDspStateOrDefaults (DspSnapshot::captureToVar (p.parameters), p.parameters, s);
        return fieldsOf (s);
    };

    for (size_t row = 0; row < ids.size(); ++row)
    {
        const auto& [id, value] = table[row];
        SCOPED_TRACE (id);
        EXPECT_STREQ (id, ids[row]) << "the table walks the ids in order";

        // Each row first pushes every parameter to the engine, so the live before-state reflects
        // the defaults restored at the end of the previous row.
        p.syncAllDspFromParameters();
        const auto liveBefore = fieldsOf (host.engine().getDspState());
        const auto snapshotBefore = snapshotState();

        auto* parameter = p.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr);
        // getValue gives the normalised value, which is the form setValueNotifyingHost takes back
        // at the end of the row.
        const float defaultValue = parameter->getValue();
        host.setParameter (id, value);
        // With sync suspended, this explicit call is what carries the new plain value into the
        // engine's live state.
        p.applyParameterToSampleEngine (id, p.parameters.getRawParameterValue (id)->load());

        const auto liveMoved = movedFields (liveBefore, fieldsOf (host.engine().getDspState()));
        const auto snapshotMoved = movedFields (snapshotBefore, snapshotState());
        // The same relative tolerance movedFields uses: for subBassDecay at 300 it is 0.03.
        const float tolerance = 1.0e-4f * std::max (1.0f, std::abs (value));

        // The snapshot carries the plain value into its field and nowhere else.
        ASSERT_EQ (snapshotMoved.size(), 1u) << "snapshot: " << describe (snapshotMoved);
        EXPECT_EQ (snapshotMoved.begin()->first, id);
        EXPECT_NEAR (snapshotMoved.begin()->second, value, tolerance);

        // So does the live dispatch, except that an envelope's first point always stays at x = 0.
        if (juce::String (id).endsWith ("Point1X"))
        {
            EXPECT_TRUE (liveMoved.empty()) << "live: " << describe (liveMoved);
        }
        else
        {
            ASSERT_EQ (liveMoved.size(), 1u) << "live: " << describe (liveMoved);
            EXPECT_EQ (liveMoved.begin()->first, id);
            EXPECT_NEAR (liveMoved.begin()->second, value, tolerance);
        }
        // Restoring the default means each row's value meets only defaults, the combination the
        // table's values were chosen to be valid in.
        parameter->setValueNotifyingHost (defaultValue);
    }
}
