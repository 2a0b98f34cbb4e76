/*
 * Tests gui::PromptDock against a FakeHost processor and a Client whose address accepts no
 * connection. Each test turns a folder of sine WAVs into a generation through onGenerateComplete.
 * It then reads the processor's shared ValueTree (history, audition source, prompt properties) and
 * the engine's sample length to see which kick is loaded. A sample's length in samples is its
 * identity, and engineLength reads it back. Most tests pump messages until no load is pending.
 * Tests that construct HeldDecodes instead release each asynchronous decode with finish, in an
 * order they choose, to exercise superseded and late completions.
 */
#include "library/generation_history.h"
#include "library/prompt_dock.h"
#include "processor/app_paths.h"
#include "processor/app_settings.h"
#include "processor/io_helpers.h"
#include "tests/support/fake_host.h"
#include "tests/support/held_decodes.h"
#include "tests/support/message_pump.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

namespace
{
namespace Ids = GenerationHistory::Ids;
using Reason = gui::PromptDock::VisibleWaveformUpdateReason;

// An unpacked archive: WAVs of the given lengths (the length tells which one the engine holds).
juce::File makeArchiveFolder (const std::vector<std::pair<const char*, int>>& files, const juce::String& metadata = {})
{
    // A fresh Uuid folder per call keeps generations apart on disk even when they reuse file
    // names, as several tests below do.
    const auto folder = Config::tempDir().getChildFile (juce::Uuid().toString());
    folder.createDirectory();
    // Each file is a 100 Hz sine at 44.1 kHz and amplitude 0.5, so its length alone tells the
    // tests which kick the engine holds.
    for (const auto& [name, length] : files)
        IO::bufferToFile (testsignals::sine (length, 100.0, 44100.0, 0.5f), 44100.0, folder.getChildFile (name));
    // metadata.json is written only when given, so tests that pass none see the dock's defaults.
    if (metadata.isNotEmpty())
        folder.getChildFile ("metadata.json").replaceWithText (metadata);
    return folder;
}

juce::var techno()
{
    // The query handed over with every archive. The download test builds its file name from it:
    // genre, subgenre, dynamics and decay give "Techno_909_Punchy_Long", and the empty texture
    // adds nothing.
    return juce::JSON::parse (R"({"genre":["Techno"],"subgenre":["909"],"body":0.8,"dynamics":["Punchy"],"texture":[],"decay":["Long"]})");
}

struct PromptDockTest : ::testing::Test
{
    // Held by pointer so a test can destroy the host while a decode is still held, and so the
    // preload test can start each case on a new instance.
    std::unique_ptr<FakeHost> host = std::make_unique<FakeHost>();
    // Requests to this client fail, which the failure and preload tests wait for.
    Client client { "http://127.0.0.1:9/api/" }; // nothing listens there
    std::unique_ptr<gui::PromptDock> dock;
    // Every reason passed to onGenerationFailed, in order.
    juce::StringArray failures;

    void SetUp() override { dock = makeDock(); }

    void TearDown() override
    {
        // Clears any decode override a test left behind, so the next test decodes normally.
        IO::setDecodeSampleFileAsyncOverrideForTests ({});
        dock.reset();
    }

    std::unique_ptr<gui::PromptDock> makeDock()
    {
        // SetUp and the tests that rebuild the dock on the same host both come here, so the
        // failure hook is always wired.
        auto d = std::make_unique<gui::PromptDock> (host->processor(), client);
        d->onGenerationFailed = [this] (const juce::String& reason) { failures.add (reason); };
        return d;
    }

    juce::ValueTree state() { return host->processor().parameters.state; }
    juce::ValueTree history() { return state().getChildWithName (Ids::history); }
    // The duration in ms times 44.1 samples per ms gives the length back. For example, 3000
    // samples is about 68.03 ms, and lround brings 68.03 × 44.1 back to 3000.
    int engineLength() { return (int) std::lround (host->engine().getSampleDurationMs() * 44.1); }

    void generate (const std::vector<std::pair<const char*, int>>& files, const juce::String& metadata = {})
    {
        dock->onGenerateComplete (makeArchiveFolder (files, metadata), techno());
        // An ASSERT inside this helper returns only from the helper, so a timed-out load is
        // reported but the calling test carries on.
        ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
    }
};

} // namespace

TEST_F (PromptDockTest, AnArchiveBecomesAGenerationWithItsMetadata)
{
    std::vector<Reason> reasons;
    dock->onVisibleWaveformStateChanged = [&] (const gui::VisibleWaveformState&, Reason r) { reasons.push_back (r); };
    // The metadata names kick "a" by name and kick "C" by id, with a name that matches no file;
    // "b" has no entry.
    generate ({ { "b.wav", 1000 }, { "a.wav", 2000 }, { "C.wav", 3000 } },
              R"({"schema":"v1","kicks":[{"id":"id-a","name":"a","rootNoteMidi":40},{"id":"C","name":"zzz"}]})");

    ASSERT_EQ (history().getNumChildren(), 1);
    const auto generation = dock->getActiveGeneration();
    ASSERT_EQ (generation.getNumChildren(), 3);
    // The expected order differs from the order the files were written in.
    const char* order[] = { "C.wav", "a.wav", "b.wav" };
    // C.wav is matched by its id despite the name "zzz"; a.wav by name, taking id-a; b.wav gets no
    // id.
    const juce::var ids[] = { "C", "id-a", juce::var() };
    // Root 40 comes from a's metadata; the others get 36.
    const int roots[] = { 36, 40, 36 };
    for (int i = 0; i < 3; ++i)
    {
        const auto sample = generation.getChild (i);
        EXPECT_EQ (juce::File (sample.getProperty (Ids::filePath).toString()).getFileName(), order[i]);
        EXPECT_EQ ((int) sample.getProperty (Ids::index), i);
        EXPECT_FALSE ((bool) sample.getProperty (Ids::downloaded));
        EXPECT_EQ (sample.getProperty (Ids::sampleMetadataId), ids[i]);
        EXPECT_EQ ((int) sample.getProperty (Ids::sampleRootNoteMidi), roots[i]);
        EXPECT_TRUE (sample.hasProperty (Ids::sampleSphereTwist));
        // A fresh sample carries no DspSnapshot child.
        EXPECT_FALSE (sample.getChildWithName ("DspSnapshot").isValid());
    }
    EXPECT_EQ (IO::readGenerationQuery (generation)["genre"][0].toString(), "Techno");
    EXPECT_TRUE ((bool) state().getProperty (Ids::initialPreloadDone));

    // The first sample is in the engine and recorded as the audition source.
    EXPECT_EQ (engineLength(), 3000);
    EXPECT_EQ (state().getProperty (Ids::lastAuditionSource).toString(), "generation");
    EXPECT_EQ (juce::File (state().getProperty (Ids::lastAuditionSamplePath).toString()).getFileName(), "C.wav");
    EXPECT_EQ (reasons.back(), Reason::NewGeneration);

    // The prompt follows the generation's query.
    EXPECT_EQ (state().getProperty ("queryDecay").toString(), "Long");
    // Body 0.8 is taken from the techno() query, like the decay above it.
    EXPECT_DOUBLE_EQ ((double) state().getProperty ("queryBody"), 0.8);
    EXPECT_EQ (dock->getSelectedSubGenres(), juce::StringArray ({ "909" }));
    EXPECT_TRUE (failures.isEmpty());
}

TEST_F (PromptDockTest, FailuresLeaveTheHistoryAndNeverStayGenerating)
{
    generate ({ { "a.wav", 1000 } });
    const auto before = history().createCopy();

    // A folder with no WAVs at all.
    const auto empty = makeArchiveFolder ({});
    dock->onGenerateComplete (empty, techno());
    EXPECT_EQ (failures.size(), 1);
    // The failed archive adds nothing, and the earlier generation is untouched.
    EXPECT_TRUE (history().isEquivalentTo (before));
    EXPECT_TRUE (empty.isDirectory()); // an empty download stays on disk

    int started = 0;
    dock->onGenerationStarted = [&] { ++started; };
    // Starts a real request through the client, which cannot succeed.
    dock->handleGenerate (true, juce::JSON::parse (R"({"driveAmount":0.5})"));
    dock->handleGenerate (true, {}); // ignored while the first is under way
    EXPECT_EQ (started, 1);
    EXPECT_TRUE (dock->isGenerationInProgress());
    // A 30-second limit leaves room for the connection failure to come back.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isGenerationInProgress(); }, 30000));
    ASSERT_EQ (failures.size(), 2);
    // Either wording is accepted for the failure reason.
    EXPECT_TRUE (failures[1].containsIgnoreCase ("session") || failures[1].containsIgnoreCase ("reach")) << failures[1];
    EXPECT_TRUE (history().isEquivalentTo (before));
}

TEST_F (PromptDockTest, SelectingLoadsOnlyWhatIsNeededAndTheLastRequestWins)
{
    generate ({ { "k0.wav", 1000 }, { "k1.wav", 2000 }, { "k2.wav", 3000 } });
    HeldDecodes decodes;

    dock->selectWaveformSample (0, false); // already loaded: no decode
    EXPECT_TRUE (decodes.pending.empty());
    EXPECT_EQ (dock->getSelectedSampleIndex(), 0);

    dock->selectWaveformSample (1, false);
    dock->selectWaveformSample (2, false);
    // Two decodes are held, for k1 then k2. pending keeps finished entries, so the indices stay
    // stable.
    ASSERT_EQ (decodes.pending.size(), 2u);
    // k2's decode completes first and is applied.
    decodes.finish (1);
    decodes.finish (0); // the superseded load finishes last and is dropped
    EXPECT_EQ (engineLength(), 3000);
    EXPECT_EQ (dock->getLoadedSampleIndex(), 2);
    // The selection is also stored on the generation itself, as selectedIndex.
    EXPECT_EQ ((int) dock->getActiveGeneration().getProperty (Ids::selectedIndex), 2);

    dock->selectWaveformSample (1, false);
    dock->selectWaveformSample (1, false); // pending: decoded again
    // Two earlier entries plus two new decodes make 4, confirming that entries stay in pending
    // after they finish.
    EXPECT_EQ (decodes.pending.size(), 4u);
}

// A superseded load that finishes first changes nothing: the newer one is still pending and
// the parameters stay held back until its sample is in.
TEST_F (PromptDockTest, ASupersededLoadFinishingFirstLeavesTheNewerOnePending)
{
    generate ({ { "k0.wav", 1000 }, { "k1.wav", 2000 }, { "k2.wav", 3000 } });
    HeldDecodes decodes;
    auto& p = host->processor();

    dock->selectWaveformSample (1, false);
    dock->selectWaveformSample (2, false);
    ASSERT_EQ (decodes.pending.size(), 2u);
    // Completes k1's superseded decode. The engine still holds k0 (1000 samples), so the result
    // was dropped.
    decodes.finish (0);
    EXPECT_TRUE (dock->isSampleLoadPending());
    // The processor's parameter sync stays suspended while a load is pending.
    EXPECT_TRUE (p.dspSyncSuspended.load());
    EXPECT_EQ (engineLength(), 1000);
    EXPECT_EQ (dock->getLoadedSampleIndex(), 0);

    // k2's decode lands: the sync resumes, the engine holds 3000 samples, and the audition path
    // names k2.wav.
    decodes.finish (1);
    EXPECT_FALSE (dock->isSampleLoadPending());
    EXPECT_FALSE (p.dspSyncSuspended.load());
    EXPECT_EQ (engineLength(), 3000);
    EXPECT_EQ (dock->getLoadedSampleIndex(), 2);
    EXPECT_EQ (juce::File (state().getProperty (Ids::lastAuditionSamplePath).toString()).getFileName(), "k2.wav");
}

TEST_F (PromptDockTest, AutoPlayWaitsForAHeldNote)
{
    generate ({ { "k0.wav", 4000 }, { "k1.wav", 4000 } });
    struct Case
    {
        bool noteHeld;
        bool expectSound;
    };
    // With a note held, the click must stay silent; with none held, the new kick should sound.
    for (const auto& c : { Case { true, false }, Case { false, true } })
    {
        host->renderSamples (8192); // silence whatever played before
        host->processor().midiNoteActive.store (c.noteHeld);
        // Alternates between samples 0 and 1, so each click picks a kick that is not already
        // loaded and triggers a load.
        dock->sampleClicked (dock->getSelectedSampleIndex() == 0 ? 1 : 0);
        ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
        const auto out = host->renderBlock();
        // The sine peaks at 0.5, so a magnitude above 0.1 means the kick played.
        EXPECT_EQ (out.getMagnitude (0, 0, out.getNumSamples()) > 0.1f, c.expectSound) << "note held " << c.noteHeld;
    }
    host->processor().midiNoteActive.store (false);
}

// A host closes a track (the editor with its dock, then the processor) while a kick is still
// decoding: the late completion resumes the processor's parameter push while it exists, and
// touches nothing once it is gone (under ASan a use after free would end the test).
TEST_F (PromptDockTest, ADecodeOutlivingItsDockOrProcessorTouchesNothingGone)
{
    generate ({ { "a.wav", 1000 }, { "b.wav", 2000 } });
    {
        HeldDecodes decodes;
        // A single decode, for b.wav, is held.
        dock->selectWaveformSample (1, true);
        ASSERT_EQ (decodes.pending.size(), 1u);
        EXPECT_TRUE (host->processor().dspSyncSuspended.load());
        // The dock is destroyed while the decode is still held.
        dock.reset(); // the editor closed
        decodes.finish (0);
        // The late completion still resumes the processor's sync, but b.wav never reaches the
        // engine, which stays at 1000 samples (a.wav).
        EXPECT_FALSE (host->processor().dspSyncSuspended.load());
        EXPECT_EQ (engineLength(), 1000);
    }

    dock = makeDock();
    HeldDecodes decodes;
    dock->selectWaveformSample (1, false);
    ASSERT_EQ (decodes.pending.size(), 1u);
    dock.reset();
    // The processor goes too. The test has no expectation after this; finishing without a crash is
    // the check, and TearDown only resets an already empty dock.
    host.reset(); // the track closed
    decodes.finish (0);
}

TEST_F (PromptDockTest, SamplesStepInStageOrderAndGenerationsNavigate)
{
    generate ({ { "k0.wav", 1000 }, { "k1.wav", 1100 }, { "k2.wav", 1200 }, { "k3.wav", 1300 }, { "k4.wav", 1400 } });
    // Display order of the stage's positions is 1, 2, 0, 3, 4.
    struct Step
    {
        int step;
        int expected;
    };
    // From selected index 0 in display order 1, 2, 0, 3, 4: +1 gives 3, +1 gives 4, +1 wraps to 1,
    // −1 wraps back to 4, and +2 passes 1 to reach 2.
    for (const auto& s : { Step { 1, 3 }, Step { 1, 4 }, Step { 1, 1 }, Step { -1, 4 }, Step { 2, 2 } })
    {
        dock->cycleVisibleSample (s.step);
        EXPECT_EQ (dock->getSelectedSampleIndex(), s.expected);
    }
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));

    for (int i = 0; i < 4; ++i)
        generate ({ { "k0.wav", 2000 + i } });
    EXPECT_EQ (history().getNumChildren(), 5);
    EXPECT_TRUE (dock->canNavigateBack());
    EXPECT_FALSE (dock->canNavigateForward());

    dock->navigateGeneration (-1);
    dock->navigateGeneration (-1);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
    EXPECT_EQ (GenerationHistory::clampedActiveIndex (history()), 2);
    // Two steps back from index 4 reach index 2, the second added generation, whose kick is 2001
    // samples long.
    EXPECT_EQ (engineLength(), 2001);
    dock->navigateGeneration (-10);
    // A step of −10 clamps to the first generation instead of failing.
    EXPECT_EQ (GenerationHistory::clampedActiveIndex (history()), 0);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
    // Generation 0 resumes on index 2, where the cycling above left it.
    EXPECT_EQ (dock->getSelectedSampleIndex(), 2); // the generation kept its selection
    EXPECT_FALSE (dock->canNavigateBack());

    // Leaving a sculpt session discards it.
    dock->navigateGeneration (10);
    // Marks generation 4 as a sculpt session, so leaving it removes it: 4 generations remain, and
    // index 3 is now the last.
    history().getChild (4).setProperty (Ids::favoriteSculptSessionId, "fav", nullptr);
    dock->navigateGeneration (-1);
    EXPECT_EQ (history().getNumChildren(), 4);
    EXPECT_EQ (GenerationHistory::clampedActiveIndex (history()), 3);
    EXPECT_FALSE (dock->canNavigateForward());
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
}

// Hosts save often (every autosave): no save may take audio that the history, or a project
// the host holds, still offers. Generations share file names, as a service may name them.
TEST_F (PromptDockTest, EveryGenerationStillPlaysAfterLaterSaves)
{
    // Every sample of the active generation as the engine renders it.
    auto heardSamples = [this] {
        // Loads every sample in turn and captures its processed buffer once rebuilds are done. As
        // a side effect, the generation's selection ends on its last sample.
        std::vector<juce::AudioBuffer<float>> heard;
        for (int i = 0; i < dock->getActiveGeneration().getNumChildren(); ++i)
        {
            dock->selectWaveformSample (i, false);
            EXPECT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
            EXPECT_EQ (dock->getLoadedSampleIndex(), i);
            host->waitForRebuilds();
            heard.push_back (host->engine().buildProcessedBuffer());
        }
        return heard;
    };
    auto same = [] (const std::vector<juce::AudioBuffer<float>>& a, const std::vector<juce::AudioBuffer<float>>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t k = 0; k < a.size(); ++k)
        {
            if (a[k].getNumSamples() != b[k].getNumSamples() || a[k].getNumChannels() != b[k].getNumChannels())
                return false;
            for (int ch = 0; ch < a[k].getNumChannels(); ++ch)
                for (int i = 0; i < a[k].getNumSamples(); ++i)
                    if (std::abs (a[k].getSample (ch, i) - b[k].getSample (ch, i)) > 1.0e-6f)
                        return false;
        }
        return true;
    };
    auto save = [this] {
        juce::MemoryBlock blob;
        // The earlier calls discard the blob; the save itself is what must not remove audio the
        // history still offers.
        host->processor().getStateInformation (blob);
        return blob;
    };
    auto stepTo = [this] (int step) {
        dock->navigateGeneration (step);
        EXPECT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
    };

    generate ({ { "a.wav", 1000 }, { "b.wav", 2000 }, { "c.wav", 3000 } });
    const auto heardA = heardSamples();
    save();
    // Generation B reuses the names a.wav and b.wav with other lengths.
    generate ({ { "a.wav", 1500 }, { "b.wav", 2500 } });
    const auto heardB = heardSamples();
    // Kept as the project a host would hold.
    const auto projectWithB = save();

    stepTo (-1);
    EXPECT_EQ (GenerationHistory::clampedActiveIndex (history()), 0);
    // 3000 samples is A's c.wav, the last sample heardSamples selected.
    EXPECT_EQ (engineLength(), 3000); // A comes back with the sample it had selected
    EXPECT_TRUE (same (heardSamples(), heardA));
    stepTo (1);
    EXPECT_TRUE (same (heardSamples(), heardB));

    // A new generation after stepping back drops B from the history, but the project the host
    // holds still names B's files: a later save keeps them.
    stepTo (-1);
    // Made while A is active, so B is dropped and the history holds A and this one.
    generate ({ { "a.wav", 1700 } });
    save();
    EXPECT_EQ (history().getNumChildren(), 2);
    stepTo (-1);
    EXPECT_TRUE (same (heardSamples(), heardA));

    FakeHost reopened;
    // A new instance restores the project saved while B was active.
    reopened.processor().setStateInformation (projectWithB.getData(), (int) projectWithB.getSize());
    const auto restored = GenerationHistory::getActiveGeneration (reopened.processor().parameters.state);
    ASSERT_EQ (restored.getNumChildren(), 2);
    for (const auto& sample : restored)
        EXPECT_TRUE (juce::File (sample.getProperty (Ids::filePath).toString()).existsAsFile());
    // 2500 samples is B's b.wav, the sample B had selected when the project was saved.
    EXPECT_EQ ((int) std::lround (reopened.engine().getSampleDurationMs() * 44.1), 2500);
}

// The editor opens on a generation while no kick is recorded as playing (a favourite's audition
// was emptied before it closed): the kick the dock loads is the one an edit belongs to.
TEST_F (PromptDockTest, AnEditAfterTheEditorOpensStaysWithTheKickItLoaded)
{
    generate ({ { "a.wav", 1000 }, { "b.wav", 2000 } });
    // Empties the recorded audition source and path before the dock is rebuilt.
    GenerationHistory::setLastAuditionState (state(), {}, {});
    dock.reset();
    // The new dock loads a kick on its own when it opens.
    dock = makeDock();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));

    auto* cutoff = host->processor().parameters.getParameter ("eqHpCutoff");
    ASSERT_NE (cutoff, nullptr);
    // Picks an edited value well away from the current one, so a kept or lost edit is visible.
    const float edited = cutoff->getValue() < 0.5f ? 0.75f : 0.25f;
    cutoff->setValueNotifyingHost (edited);
    dock->selectWaveformSample (1, false);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
    // Kick 1 shows its own settings; returning to kick 0 brings the edit back, so the edit belongs
    // to the kick the dock loaded on open.
    EXPECT_NE (cutoff->getValue(), edited) << "the other kick has its own settings";
    dock->selectWaveformSample (0, false);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
    EXPECT_FLOAT_EQ (cutoff->getValue(), edited);
}

// Stepping to a generation whose files are gone (a cleaned temp folder): the stage, the prompt
// controls and the engine stay on one generation, the user is told, and the arrows pass it.
TEST_F (PromptDockTest, AGenerationWhoseFilesAreGoneIsSaidAndPassed)
{
    juce::StringArray said;
    dock->onSamplesUnavailable = [&] (const juce::String& text) { said.add (text); };
    juce::String shown; // the generation the stage was last given
    // Records the targetDir of every state the stage is given.
    dock->onVisibleWaveformStateChanged = [&] (const gui::VisibleWaveformState& v, Reason) { shown = v.targetDir; };
    auto generateWithBody = [this] (int length, double body) {
        auto query = techno();
        // Each generation gets its own body, so the controls show which generation they follow.
        query.getDynamicObject()->setProperty ("body", body);
        dock->onGenerateComplete (makeArchiveFolder ({ { "k.wav", length } }), query);
        ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
    };
    auto targetDirOf = [this] (int i) { return history().getChild (i).getProperty (Ids::targetDir).toString(); };
    // Where each of the three shows it is: the history, the stage, the controls, the engine.
    auto expectOn = [&] (int generation, double body, int length) {
        ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
        EXPECT_EQ (GenerationHistory::clampedActiveIndex (history()), generation);
        EXPECT_EQ (shown, targetDirOf (generation));
        EXPECT_NEAR (dock->getAttributesState().body, body, 1.0e-9);
        EXPECT_EQ (engineLength(), length);
    };
    generateWithBody (1000, 0.2);
    generateWithBody (2000, 0.5);
    generateWithBody (3000, 0.9);
    // Removes the middle generation's folder.
    juce::File (targetDirOf (1)).deleteRecursively();

    // From index 2, one step back passes the missing generation and lands on 0. The user is told
    // once, and generation 1 is marked unavailable.
    dock->navigateGeneration (-1);
    expectOn (0, 0.2, 1000);
    EXPECT_EQ (said.size(), 1);
    EXPECT_TRUE ((bool) history().getChild (1).getProperty (Ids::unavailable));
    // Stepping forward from 0 passes generation 1 again and reaches 2, with a second message.
    dock->navigateGeneration (1);
    expectOn (2, 0.9, 3000);
    EXPECT_EQ (said.size(), 2);

    // Nothing left to step to: everything stays, and the arrow goes out.
    juce::File (targetDirOf (0)).deleteRecursively();
    // Both older folders are gone: the dock stays on generation 2 and the back arrow is disabled.
    dock->navigateGeneration (-1);
    expectOn (2, 0.9, 3000);
    ASSERT_EQ (said.size(), 3);
    EXPECT_TRUE (said[2].contains ("no longer on disk")) << said[2];
    EXPECT_FALSE (dock->canNavigateBack());
}

TEST_F (PromptDockTest, DownloadingTwiceWritesTwoFilesAndSaysSo)
{
    // createTempFile gives an unused path, which is then made a directory.
    const auto downloads = juce::File::createTempFile ("downloads");
    ASSERT_TRUE (downloads.createDirectory().wasOk());
    AppSettings::instance().setDownloadDirectory (downloads);
    generate ({ { "k0.wav", 3000 } });
    // Downloads take the processed kick, so the rebuild must finish first.
    host->waitForRebuilds();

    std::vector<bool> again;
    juce::Array<juce::File> written; // what the "Downloaded" toast names
    dock->onSampleExported = [&] (bool wasDownloaded, const juce::File& file) {
        again.push_back (wasDownloaded);
        written.add (file);
    };
    dock->downloadSelectedProcessedSample();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return again.size() == 1; }));
    juce::MemoryBlock autosave; // moves the kick into the instance's cache
    host->processor().getStateInformation (autosave);
    dock->downloadSelectedProcessedSample();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return again.size() == 2; }));

    // The flag is false for the first download and true once the sample has already been
    // downloaded.
    EXPECT_EQ (again, (std::vector<bool> { false, true }));
    const auto base = juce::String ("Techno_909_Punchy_Long");
    // A size above 44 bytes means the file holds more than a bare WAV header.
    EXPECT_GT (downloads.getChildFile (base + ".wav").getSize(), 44);
    // The second download keeps the first file and adds the suffix "(1)".
    EXPECT_GT (downloads.getChildFile (base + "(1).wav").getSize(), 44);
    EXPECT_EQ (written, juce::Array<juce::File> ({ downloads.getChildFile (base + ".wav"), downloads.getChildFile (base + "(1).wav") }));
    EXPECT_TRUE ((bool) dock->getActiveGeneration().getChild (0).getProperty (Ids::downloaded));
    EXPECT_EQ (dock->getSelectedSampleBaseFileName(), base);

    // A drag from the stage carries the same processed kick under the same name.
    const auto drag = dock->prepareStageDragFile();
    EXPECT_EQ (drag.getFileName(), base + ".wav");
    // The dragged file has the same name and size as the first download; its own folder is removed
    // afterwards.
    EXPECT_EQ (drag.getSize(), downloads.getChildFile (base + ".wav").getSize());
    drag.getParentDirectory().deleteRecursively();

    // Restores the shared settings for later tests.
    AppSettings::instance().resetDownloadDirectory();
    downloads.deleteRecursively();
}

TEST_F (PromptDockTest, FirstOpenPreloadRunsOnlyForAFreshInstance)
{
    struct Case
    {
        const char* name;
        std::function<void (PromptDockTest&)> prepare;
        bool generates;
    };
    // Only the fresh instance should start a preload generation. A finished preload flag, a
    // favourite as the audition source, or an existing generation each prevent it.
    const Case cases[] = {
        { "fresh", [] (PromptDockTest&) {}, true },
        { "preload done", [] (PromptDockTest& t) { t.state().setProperty (Ids::initialPreloadDone, true, nullptr); }, false },
        { "favourite owns the engine",
          [] (PromptDockTest& t) { GenerationHistory::setLastAuditionState (t.state(), "favorite", "/x.wav"); }, false },
        { "has a generation", [] (PromptDockTest& t) { t.generate ({ { "a.wav", 100 } }); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dock.reset();
        // Each case starts on a new host, so state from an earlier case cannot leak in.
        host = std::make_unique<FakeHost>();
        dock = makeDock();
        c.prepare (*this);
        dock->startFirstOpenPreloadSearch();
        EXPECT_EQ (dock->isGenerationInProgress(), c.generates);
        // The started request fails against the client, and the loop waits for that before the
        // next case.
        ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isGenerationInProgress(); }, 30000));
        dock.reset();
    }
}

namespace
{
// Favourites in a folder of their own, the service answered by hooks.
struct FavoritesScope
{
    // createTempFile gives an unused path, which the constructor makes a folder.
    juce::File folder = juce::File::createTempFile ("dock-favorites");
    FavoritesScope()
    {
        folder.createDirectory();
        // Points favourite storage at this folder, and makes both create and delete hooks report
        // success.
        FavoritesManager::setFavoritesFileOverrideForTests (folder.getChildFile ("favorites.json"));
        FavoritesManager::setCreateFavoriteApiOverrideForTests ([] (const juce::String&) { return true; });
        FavoritesManager::setDeleteFavoriteApiOverrideForTests ([] (const juce::String&) { return true; });
    }
    ~FavoritesScope()
    {
        FavoritesManager::clearFavoritesFileOverrideForTests();
        FavoritesManager::clearCreateFavoriteApiOverrideForTests();
        FavoritesManager::clearDeleteFavoriteApiOverrideForTests();
        // The hooks are cleared before the folder is deleted.
        folder.deleteRecursively();
    }
};
} // namespace

TEST_F (PromptDockTest, FavouritingTogglesAndIgnoresASecondClickWhilePending)
{
    FavoritesScope scope;
    std::vector<gui::FavoriteFeedback> feedback;
    dock->onFavoriteFeedback = [&] (gui::FavoriteFeedback f) { feedback.push_back (f); };
    generate ({ { "k0.wav", 1000 }, { "k1.wav", 1100 } });

    dock->toggleSelectedSampleFavorite();
    // This second click is ignored, so exactly one favourite is created and one Added is reported.
    dock->toggleSelectedSampleFavorite(); // a double click
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isFavoriteTogglePending(); }));
    ASSERT_EQ (FavoritesManager::loadFavorites().size(), 1);
    const auto favorite = FavoritesManager::loadFavorites()[0];
    const auto sample = dock->getActiveGeneration().getChild (0);
    // The sample is linked to the favourite through sampleFavoriteId.
    EXPECT_EQ (sample.getProperty (Ids::sampleFavoriteId).toString(), favorite.id);
    EXPECT_TRUE (dock->isSelectedSampleFavorited());

    // Found through its id even after its copy was renamed on disk.
    const auto renamed = favorite.file.getSiblingFile ("renamed.wav");
    ASSERT_TRUE (favorite.file.moveFileTo (renamed));
    FavoritesManager::modifyFavoritesArray ([&] (juce::Array<juce::var>& a) {
        // The record is updated to the renamed copy, which keeps its id.
        a.getReference (0).getDynamicObject()->setProperty ("file", renamed.getFullPathName());
        return true;
    });
    EXPECT_TRUE (dock->isSelectedSampleFavorited());

    // Toggling again deletes the record and removes the id from the sample.
    dock->toggleSelectedSampleFavorite();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isFavoriteTogglePending(); }));
    EXPECT_TRUE (FavoritesManager::loadFavorites().isEmpty());
    EXPECT_FALSE (sample.hasProperty (Ids::sampleFavoriteId));
    EXPECT_FALSE (dock->isSelectedSampleFavorited());
    EXPECT_EQ (feedback, (std::vector<gui::FavoriteFeedback> { gui::FavoriteFeedback::Added, gui::FavoriteFeedback::Removed }));

    // A favourite whose copy has the sample's name counts without an id on the sample.
    const auto copy = scope.folder.getChildFile ("k0.wav");
    copy.replaceWithText ("x");
    // A record with no link from the sample; only its file name, k0.wav, matches.
    auto* record = new juce::DynamicObject();
    record->setProperty ("id", "legacy-1");
    record->setProperty ("file", copy.getFullPathName());
    FavoritesManager::writeFavoritesArray ({ juce::var (record) });
    EXPECT_TRUE (dock->isSelectedSampleFavorited());
}

TEST_F (PromptDockTest, SculptSessionsEditSaveAndEndWithTheirGeneration)
{
    FavoritesScope scope;
    std::vector<gui::FavoriteFeedback> feedback;
    dock->onFavoriteFeedback = [&] (gui::FavoriteFeedback f) { feedback.push_back (f); };
    generate ({ { "k0.wav", 1000 } });
    // The favourite is made from this newer generation's 2000-sample kick.
    generate ({ { "k0.wav", 2000 } });
    dock->toggleSelectedSampleFavorite();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isFavoriteTogglePending(); }));
    auto favorite = FavoritesManager::loadFavorites()[0];
    // A snapshot with driveMix and a normalised root of 0.3.
    favorite.dspSnapshot = juce::JSON::parse (R"({"driveMix":0.5,"sampleRootNoteMidi":0.3})");

    Favorite missing = favorite;
    missing.file = scope.folder.getChildFile ("missing.wav");
    const auto before = history().createCopy();
    // A favourite whose file is missing cannot start a session, and the history stays as it was.
    EXPECT_FALSE (dock->beginFavoriteSculptSession (missing));
    EXPECT_TRUE (history().isEquivalentTo (before));

    dock->navigateGeneration (-1);
    // Started from generation 0, the session replaces the newer generation, so the history still
    // has 2 entries.
    ASSERT_TRUE (dock->beginFavoriteSculptSession (favorite));
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
    EXPECT_EQ (history().getNumChildren(), 2); // the newer generation went first
    EXPECT_TRUE (dock->isFavoriteSculptSessionActive());
    const auto session = dock->getActiveGeneration();
    EXPECT_EQ (session.getProperty (Ids::targetDir).toString(), "favorite-sculpt:" + favorite.id);
    const auto sample = session.getChild (0);
    EXPECT_EQ (sample.getProperty (Ids::sampleFavoriteId).toString(), favorite.id);
    // The normalised root 0.3 becomes 0.3 × 127 = 38.1, stored as MIDI note 38.
    EXPECT_EQ ((int) sample.getProperty (Ids::sampleRootNoteMidi), juce::roundToInt (0.3 * 127.0));
    EXPECT_EQ (engineLength(), 2000);
    // The session applies the snapshot's driveMix of 0.5 to the processor.
    EXPECT_NEAR (host->processor().parameters.getRawParameterValue ("driveMix")->load(), 0.5f, 1.0e-4f);

    host->setParameter ("driveMix", 0.8f);
    dock->saveFavoriteSculptSessionEdits();
    EXPECT_NEAR ((double) FavoritesManager::loadFavorites()[0].dspSnapshot["driveMix"], 0.8, 1.0e-4);
    // Writes a second favourite with its own file.
    dock->saveFavoriteSculptSessionAsNewFavorite();
    ASSERT_TRUE (pumpMessagesUntil ([] { return FavoritesManager::loadFavorites().size() == 2; }));
    const auto second = FavoritesManager::loadFavorites()[1];
    EXPECT_NE (second.file, favorite.file);

    // A second session discards the first; its favourite's file stays.
    ASSERT_TRUE (dock->beginFavoriteSculptSession (second));
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
    EXPECT_EQ (history().getNumChildren(), 2);
    EXPECT_TRUE (favorite.file.existsAsFile());

    // The browser removes the session's favourite: the record goes, the file waits for the
    // session to end, and saving edits into it now fails.
    dock->getActiveGeneration().setProperty (Ids::favoriteSculptOrphanedSourcePath, second.file.getFullPathName(), nullptr);
    bool removed = false;
    FavoritesManager::deleteFavorite (second.id, client, true, [&] (bool) { removed = true; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return removed; }));
    // With its record gone, this save reports Failed, and the file stays.
    dock->saveFavoriteSculptSessionEdits();
    EXPECT_TRUE (second.file.existsAsFile());
    // Leaving the session deletes the orphaned file and ends the session, leaving 1 generation.
    dock->navigateGeneration (-1);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isSampleLoadPending(); }));
    EXPECT_FALSE (second.file.exists());
    EXPECT_FALSE (dock->isFavoriteSculptSessionActive());
    EXPECT_EQ (history().getNumChildren(), 1);

    using F = gui::FavoriteFeedback;
    // Added comes from the toggle, and the last three from the two saves and the failed save.
    EXPECT_EQ (feedback, (std::vector<F> { F::Added, F::EditsSaved, F::NewFavoriteAdded, F::Failed }));
}
