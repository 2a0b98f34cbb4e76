/*
 * Tests exporting a selection of favourites as a kit: a folder with a samples subfolder of
 * rendered WAVs, an SFZ mapping them to keys, and a kit.json description. The fixture builds a
 * private favourites library of three kicks and a favourites dock over a real processor. Tests
 * either drive the dock's UI path (select, EXPORT KIT, name prompt, toast) or call
 * KitExport::writeKit and its helpers directly with stubbed render and progress functions.
 * parseSfz reads the written SFZ the way a sampler would. listing compares folder contents before
 * and after, so a failed or cancelled export is seen to leave nothing. Hostile names, root-note
 * decoding and clean-up of stale working folders are covered too.
 */
#include "api/client.h"
#include "library/favorites_dock.h"
#include "library/kit_export.h"
#include "processor/io_helpers.h"
#include "processor/settings.h"
#include "processor/state_persistence.h"
#include "tests/support/fake_host.h"
#include "tests/support/message_pump.h"
#include "tests/support/signals.h"
#include "tests/support/ui_helpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace
{
// The SFZ as a player reads it: comments dropped, <headers>, opcodes name=value where a value
// runs up to the next opcode (so a sample path may hold spaces), regions inheriting <global>.
struct SfzRegion
{
    // Opcodes of one region: a copy of the global opcodes seen so far, overwritten by the region's
    // own.
    std::map<std::string, std::string> opcodes;
};

// Problems do not stop parsing. Each one appends a line to error, and the callers treat a
// non-empty error as a malformed file.
std::vector<SfzRegion> parseSfz (const juce::String& text, juce::String& error)
{
    std::vector<SfzRegion> regions;
    std::map<std::string, std::string> global;
    // The current header decides where an opcode goes. After any header other than global or
    // region, opcodes are errors, as are opcodes before any header.
    enum class Section { none, globals, region, other } section = Section::none;
    // Group 1 captures a header name and group 2 an opcode name. The = is part of the match, so a
    // value starts right after it; "name =" with a space is not an opcode.
    const std::regex token (R"(<([A-Za-z_]+)>|([A-Za-z_][A-Za-z0-9_]*)=)");
    for (auto line : juce::StringArray::fromLines (text))
    {
        // Everything from // to the end of the line is dropped, even inside a value.
        line = line.upToFirstOccurrenceOf ("//", false, false);
        const auto s = line.toStdString();
        std::vector<std::smatch> matches;
        for (auto it = std::sregex_iterator (s.begin(), s.end(), token); it != std::sregex_iterator(); ++it)
            matches.push_back (*it);
        // consumed is the offset up to which the line is accounted for; any non-blank text between
        // it and the next match is stray.
        size_t consumed = 0;
        for (size_t k = 0; k < matches.size(); ++k)
        {
            const auto& m = matches[k];
            if (juce::String (s.substr (consumed, (size_t) m.position() - consumed)).trim().isNotEmpty())
                error << "stray text in: " << line << "\n";
            // A value ends where the next header or opcode begins, or at the line's end. For
            // example, in "sample=samples/My Kick.wav lokey=36" the sample value is "samples/My
            // Kick.wav". A name holding "key=9" would be cut there and start an opcode named key.
            const size_t end = k + 1 < matches.size() ? (size_t) matches[k + 1].position() : s.size();
            if (m[1].matched)
            {
                const auto name = m[1].str();
                section = name == "global" ? Section::globals : name == "region" ? Section::region : Section::other;
                if (section == Section::region)
                    regions.push_back ({ global });
                consumed = (size_t) (m.position() + m.length());
                continue;
            }
            const auto value = juce::String (s.substr ((size_t) (m.position() + m.length()), end - (size_t) (m.position() + m.length()))).trim();
            // An empty value is an error, e.g. "lokey=" at the line's end or directly followed by
            // another opcode.
            if (value.isEmpty())
                error << "empty value for " << m[2].str() << "\n";
            if (section == Section::globals)
                global[m[2].str()] = value.toStdString();
            else if (section == Section::region)
                regions.back().opcodes[m[2].str()] = value.toStdString();
            else
                error << "opcode outside a section: " << m[2].str() << "\n";
            consumed = end;
        }
        // Anything non-blank after the last match is stray; jmin keeps substr inside the string.
        if (juce::String (s.substr (juce::jmin (consumed, s.size()))).trim().isNotEmpty())
            error << "stray text in: " << line << "\n";
    }
    return regions;
}

// Builds a snapshot object of normalised values. The var made from it holds the object by
// reference count, which owns the raw new.
juce::var sculpt (double amplitude, double root)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("amplitudeSliderDb", amplitude); // normalised: 0.8 is -12 dB
    o->setProperty ("sampleRootNoteMidi", root);     // normalised over 0 .. 127
    return juce::var (o);
}

// A search query whose genre and texture vary per kick. Together with the fixed 909, Punchy and
// Short, it gives the five tags the kit.json check counts.
juce::var query (const juce::String& genre, const juce::String& texture)
{
    return juce::JSON::parse (R"({"genre":")" + genre + R"(","subgenre":["909"],"body":0.5,"dynamics":["Punchy"],"decay":["Short"],"texture":[")"
                              + texture + "\"]}");
}

// Every entry under a folder (hidden ones too) with its size: what "nothing left" means.
juce::StringArray listing (const juce::File& folder)
{
    // Entries are relative paths with the size in bytes, -1 marking a folder, e.g. "mine.txt:7"
    // for a file holding "keep me". The case-sensitive sort makes two listings comparable whatever
    // order the file system returns.
    juce::StringArray out;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        out.add (entry.getFile().getRelativePathFrom (folder) + ":" + juce::String (entry.getFile().isDirectory() ? -1 : entry.getFileSize()));
    out.sort (false);
    return out;
}

// What readWav found; rate and bits stay 0 and the buffer empty when the file cannot be read as
// WAV.
struct Wav
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
};

Wav readWav (const juce::File& file)
{
    Wav wav;
    juce::WavAudioFormat format;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return wav;
    // The reader takes the stream and deletes it even if opening fails, hence release().
    if (auto reader = std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (stream.release(), true)))
    {
        wav.bits = (int) reader->bitsPerSample;
        wav.rate = reader->sampleRate;
        wav.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&wav.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    }
    return wav;
}

// Largest absolute sample difference over all channels. A shape mismatch returns 1e9, so any
// tolerance check fails.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return 1.0e9f;
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

// A kick name mixing path climbing, non-ASCII characters, spaces and text an SFZ reader would take
// as an opcode (key=9). The export must neither place files by it nor let it break the SFZ.
juce::String hostileKickName()
{
    return juce::String::fromUTF8 ("../../\xc3\x9cn\xc3\xaf" "code = key=9");
}

// A favourites library of its own with three kicks (two named alike, one sculpted quieter with
// a root note), the browser dock over it with a real processor, and a download folder.
struct KitExportTest : ::testing::Test
{
    // Everything the tests write lives under this folder: sources for the kicks' WAVs, downloads
    // as the export target, and fav for the favourites file.
    juce::File folder = juce::File::createTempFile ("kitexport");
    juce::File sources = folder.getChildFile ("sources");
    juce::File downloads = folder.getChildFile ("downloads");
    FakeHost host;
    Client client { "http://127.0.0.1:9/api/" };
    std::unique_ptr<gui::FavoritesDock> dock;
    // ids holds the favourite ids in creation order; opened collects every target the dock asks to
    // open.
    juce::StringArray ids, opened;

    void SetUp() override
    {
        sources.createDirectory();
        downloads.createDirectory();
        folder.getChildFile ("fav").createDirectory();
        // Favourites go to the private file, and creation reports success without a service, so
        // the library is the same on every run.
        FavoritesManager::setFavoritesFileOverrideForTests (folder.getChildFile ("fav").getChildFile ("favorites.json"));
        FavoritesManager::setCreateFavoriteApiOverrideForTests ([] (const juce::String&) { return true; });
        AppSettings::instance().setDownloadDirectory (downloads);
        // Three favourites in a fixed order. a and b share a name up to case. Only b carries a
        // sculpt, with amplitude 0.8 and root 38/127. c has the hostile name.
        ids.add (add ("a", "Deep Kick", query ("Techno", "Clean"), juce::var(), 0));
        ids.add (add ("b", "deep kick", query ("House", "Gritty"), sculpt (0.8, 38.0 / 127.0), 1));
        ids.add (add ("c", hostileKickName(), query ("Techno", "Dusty"), juce::var(), 2));
        dock = std::make_unique<gui::FavoritesDock> (host.processor(), client);
        // Replaces opening a folder externally: the target is recorded and success is reported at
        // once.
        dock->openExternally = [this] (const juce::String& target, std::function<void (bool)> done) {
            opened.add (target);
            done (true);
        };
        // A real size and visibility, so tile positions, key handling and snapshots have something
        // to work on.
        dock->setBounds (0, 0, 900, 560);
        dock->setVisible (true);
    }

    void TearDown() override
    {
        dock.reset();
        // Gives queued messages 50 ms to run before the download setting, favourites overrides and
        // folder are removed.
        pumpMessagesFor (50);
        AppSettings::instance().resetDownloadDirectory();
        FavoritesManager::clearFavoritesFileOverrideForTests();
        FavoritesManager::clearCreateFavoriteApiOverrideForTests();
        folder.deleteRecursively();
    }

    juce::String add (const juce::String& base, const juce::String& name, const juce::var& q, const juce::var& snapshot, int pattern)
    {
        const auto source = sources.getChildFile (base + ".wav");
        // Each pattern gives a different test signal, so the three kicks have distinct content.
        IO::bufferToFile (testsignals::sine (6000 + 500 * pattern, 50.0 + 7 * pattern, 44100.0, 0.8f), 44100.0, source);
        bool done = false;
        juce::String id;
        // Completion comes through the callback, and id stays empty if creation failed.
        FavoritesManager::createFavorite (source, q, snapshot, client, {}, base, name, 0.0f, [&] (bool ok, juce::String newId) {
            done = true;
            id = ok ? newId : juce::String();
        });
        // The message loop is pumped until the callback has set done.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return done; }));
        return id;
    }

    gui::FavoritesCard& card() { return dock->getCard(); }

    // The dock's whole path: select every tile, EXPORT KIT, the name, and wait for the toast.
    void exportAll (const juce::String& name)
    {
        // Cmd+A on the card selects every tile, and keyPressed must report it handled.
        ASSERT_TRUE (card().keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0)));
        dock->getKitBar().getExportButton().triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([this] { return dock->getKitPrompt().isVisible(); }));
        dock->getKitPrompt().getEditor().setText (name);
        dock->getKitPrompt().confirm();
        // Waits up to 60 s for the background export to end and for the toast to show its result.
        ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isKitExportRunning() && dock->getToast().isShowingToast(); }, 60000));
    }

    juce::Array<KitExport::Kick> kicksOfLibrary()
    {
        juce::Array<KitExport::Kick> kicks;
        for (const auto& f : FavoritesManager::loadFavorites())
            kicks.add (KitExport::kickFromFavorite (f, f.name, host.processor().parameters));
        return kicks;
    }
};
} // namespace

TEST_F (KitExportTest, TheSfzMapsEveryKickFromC1WithItsRootNoteAndFilesBesideIt)
{
    exportAll ("My Kit");
    // The kit folder is named as typed, directly under the download directory set in SetUp.
    const auto kit = downloads.getChildFile ("My Kit");
    EXPECT_EQ (dock->getToast().getTitle(), "KIT EXPORTED");
    EXPECT_TRUE (dock->getToast().getMessage().startsWith ("My Kit: 3 kicks"));
    // The toast's action asks the dock to open the kit folder, which openExternally recorded.
    dock->getToast().performAction(); // SHOW FOLDER
    EXPECT_EQ (opened, juce::StringArray (kit.getFullPathName()));

    const auto sfzFile = kit.getChildFile ("My Kit.sfz");
    ASSERT_TRUE (sfzFile.existsAsFile());
    juce::String error;
    const auto regions = parseSfz (sfzFile.loadFileAsString(), error);
    EXPECT_TRUE (error.isEmpty()) << error;
    ASSERT_EQ (regions.size(), 3u);
    const int roots[] = { 36, 38, 36 }; // the second holds its own; the others the default
    juce::StringArray samplesSeen;
    for (size_t i = 0; i < regions.size(); ++i)
    {
        SCOPED_TRACE ((int) i);
        auto op = regions[i].opcodes;
        // Keys run from 36 upwards in library order, one key per kick, so region 1 sits on key 37.
        const int key = 36 + (int) i;
        EXPECT_EQ (op["lokey"], std::to_string (key));
        EXPECT_EQ (op["hikey"], std::to_string (key));
        EXPECT_EQ (op["pitch_keycenter"], std::to_string (roots[i]));
        EXPECT_EQ (op["pitch_keytrack"], "0"); // each kick at its own pitch on its key
        EXPECT_EQ (op["loop_mode"], "one_shot");
        const juce::String sample (op["sample"]);
        // The sample path must stay relative and inside the kit, with no backslash, no .. and no
        // absolute path, even for the hostile name.
        EXPECT_FALSE (sample.containsChar ('\\') || sample.contains ("..") || juce::File::isAbsolutePath (sample)) << sample;
        const auto file = sfzFile.getParentDirectory().getChildFile (sample);
        EXPECT_TRUE (file.existsAsFile()) << sample;
        EXPECT_TRUE (file.isAChildOf (kit));
        // Lower-casing before counting catches the Deep Kick / deep kick pair colliding on a file
        // system that ignores case.
        samplesSeen.addIfNotAlreadyThere (sample.toLowerCase());
    }
    EXPECT_EQ (samplesSeen.size(), 3); // unique even where case is not told apart

    const auto json = juce::JSON::parse (kit.getChildFile ("kit.json"));
    EXPECT_EQ (json["name"].toString(), "My Kit");
    EXPECT_EQ (json["sfz"].toString(), "My Kit.sfz");
    ASSERT_EQ (json["kicks"].size(), 3);
    const auto second = json["kicks"][1];
    EXPECT_EQ (second["name"].toString(), "deep kick");
    EXPECT_EQ ((int) second["key"], 37);
    EXPECT_EQ ((int) second["rootNote"], 38);
    // Root 38 is named D1, which puts C1 at 36 in this naming.
    EXPECT_EQ (second["rootNoteName"].toString(), "D1");
    EXPECT_EQ (second["tags"].size(), 5); // House, 909, Short, Punchy, Gritty
    EXPECT_NEAR ((double) second["sculpt"]["amplitudeSliderDb"], -12.0, 1.0e-4); // plain values
    EXPECT_EQ (json["kicks"][2]["name"].toString(), hostileKickName());
    EXPECT_TRUE (kit.getChildFile (json["kicks"][2]["file"].toString()).existsAsFile());
    EXPECT_EQ (listing (downloads).size(), 7); // the kit, samples/ with three WAVs, SFZ and JSON: no working folder left
}

TEST_F (KitExportTest, TheWavsAreTheProcessedKicksAsTheSingleExportRendersThem)
{
    exportAll ("Rendered");
    const auto kit = downloads.getChildFile ("Rendered");
    const auto json = juce::JSON::parse (kit.getChildFile ("kit.json"));
    const auto favorites = FavoritesManager::loadFavorites();
    ASSERT_EQ (favorites.size(), 3);
    for (int i = 0; i < favorites.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& f = favorites.getReference (i);
        const auto single = folder.getChildFile ("single" + juce::String (i) + ".wav");
        // The single-kick export of the same favourite, rendered now with its stored snapshot, is
        // the reference.
        ASSERT_TRUE (IO::renderProcessedWavSync (f.file, f.dspSnapshot, host.processor().parameters, single));
        const auto fromKit = readWav (kit.getChildFile (json["kicks"][i]["file"].toString()));
        const auto reference = readWav (single);
        // The kit writes 24-bit WAVs at the reference's rate. 1.5 / 32768 allows one and a half
        // 16-bit steps, since the reference was rounded to 16 bits.
        EXPECT_EQ (fromKit.bits, 24);
        EXPECT_EQ (fromKit.rate, reference.rate);
        // The single export is 16-bit: the same render within its quantisation step.
        EXPECT_LT (maxDifference (fromKit.audio, reference.audio), 1.5f / 32768.0f);
    }
    // The sculpted kick is the quieter one: the sculpt settings were applied, not the raw file.
    juce::AudioBuffer<float> raw;
    double rate = 0.0;
    // favorites[1] is b, the kick sculpted to 0.8, read here raw from its source file.
    ASSERT_TRUE (IO::readSampleFileToBuffer (favorites[1].file, raw, rate));
    const auto processed = readWav (kit.getChildFile (json["kicks"][1]["file"].toString()));
    // -12 dB is a gain of about 0.25, so a peak under half the raw peak shows the gain was
    // applied, with margin.
    EXPECT_LT (processed.audio.getMagnitude (0, processed.audio.getNumSamples()), 0.5f * raw.getMagnitude (0, raw.getNumSamples()));
}

TEST_F (KitExportTest, ANameThatIsTakenGetsTheNextFreeFolderAndNothingIsTouched)
{
    const auto taken = downloads.getChildFile ("Clash");
    taken.createDirectory();
    taken.getChildFile ("mine.txt").replaceWithText ("keep me");
    // Clash(1) exists as a file, so it is passed over too and the export lands in Clash(2).
    downloads.getChildFile ("Clash(1)").replaceWithText ("a file, not a folder");

    exportAll ("Clash");
    EXPECT_TRUE (downloads.getChildFile ("Clash(2)").getChildFile ("Clash.sfz").existsAsFile());
    // The toast's message starts with the folder actually used, before the colon.
    EXPECT_EQ (dock->getToast().getMessage().upToFirstOccurrenceOf (":", false, false), "Clash(2)");
    // The folder that was taken still holds only mine.txt, 7 bytes.
    EXPECT_EQ (listing (taken), juce::StringArray ("mine.txt:7"));
    EXPECT_EQ (downloads.getChildFile ("Clash(1)").loadFileAsString(), "a file, not a folder");

    // The same kit again: another new folder.
    dock->getToast().dismiss();
    // The toast was dismissed first, so this wait needs the next export's own toast.
    exportAll ("Clash");
    EXPECT_TRUE (downloads.getChildFile ("Clash(3)").getChildFile ("kit.json").existsAsFile());
}

TEST_F (KitExportTest, AFailureOrACancelLeavesNothingAndSaysWhy)
{
    const auto kicks = kicksOfLibrary();
    // The download folder's listing before any attempt; every case must leave it identical.
    const auto before = listing (downloads);
    struct Case
    {
        const char* what;
        std::function<juce::Array<KitExport::Kick>()> kicks;
        KitExport::Render render;
        KitExport::Progress progress;
        juce::File parent;
        KitExport::Result::Outcome outcome;
        const char* errorHas;
    };
    // Copies the library and points b's source at a file that does not exist.
    auto missingSecond = [&] {
        auto k = kicks;
        k.getReference (1).source = sources.getChildFile ("gone.wav");
        return k;
    };
    // Counts render calls within one case and is reset at the start of each.
    int calls = 0;
    const juce::File blocked = folder.getChildFile ("not_a_folder");
    blocked.replaceWithText ("x");
    // The cases are: b's source missing; a render that succeeds only on its first call (++calls <
    // 2 holds for calls = 1 only); a file as parent; a progress returning done < 1, false once one
    // kick is done; and a name that sanitises to nothing.
    const Case cases[] = {
        { "a favourite's file is missing", missingSecond, {}, {}, downloads, KitExport::Result::Outcome::failed, "\"deep kick\" is missing" },
        { "the disk fails on the second kick", [&] { return kicks; },
          [&] (const KitExport::Kick& k, const juce::File& to) { return ++calls < 2 && IO::renderProcessedWavSync (k.source, k.settings, to, 24); },
          {}, downloads, KitExport::Result::Outcome::failed, "could not be rendered" },
        { "the destination is a file", [&] { return kicks; }, {}, {}, blocked, KitExport::Result::Outcome::failed, "Cannot create the download folder" },
        { "cancelled after the first kick", [&] { return kicks; }, {}, [] (int done, int) { return done < 1; }, downloads,
          KitExport::Result::Outcome::cancelled, "" },
        { "no name survives", [&] { return kicks; }, {}, {}, downloads, KitExport::Result::Outcome::failed, "needs a name" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        calls = 0;
        // Only the name case uses " .. ", which trims to .. and so sanitises to nothing; the
        // others use Kit.
        const auto name = juce::String (c.errorHas).contains ("name") ? juce::String (" .. ") : juce::String ("Kit");
        const auto result = KitExport::writeKit (c.parent, name, c.kicks(), c.progress, c.render);
        EXPECT_EQ ((int) result.outcome, (int) c.outcome);
        EXPECT_TRUE (result.error.contains (c.errorHas)) << result.error;
        // Whatever the outcome, the download folder must list exactly as before: no kit and no
        // working folder.
        EXPECT_EQ (listing (downloads), before);
    }
    // The blocking file was neither replaced nor removed.
    EXPECT_EQ (blocked.loadFileAsString(), "x");

    // Through the browser: the toast says so, and a cancelled export leaves nothing either.
    dock->setKitRenderForTests ([] (const KitExport::Kick&, const juce::File&) { return false; });
    // With a dock render that always fails, the UI path reports the failure in the toast.
    exportAll ("Broken");
    EXPECT_EQ (dock->getToast().getTitle(), "KIT NOT EXPORTED");
    EXPECT_TRUE (dock->getToast().getMessage().contains ("Nothing was written"));
    EXPECT_EQ (listing (downloads), before);

    dock->getToast().dismiss();
    std::atomic<bool> release { false };
    // This render blocks until release is set, for at most 20 s, so the export is still in
    // progress when cancel is clicked.
    dock->setKitRenderForTests ([&] (const KitExport::Kick& k, const juce::File& to) {
        waitUntil ([&] { return release.load(); }, 20000);
        return IO::renderProcessedWavSync (k.source, k.settings, to, 24);
    });
    card().selectAllVisible();
    // exportKit starts an export of the selection under the given name without the prompt.
    dock->exportKit ("Stopped");
    EXPECT_TRUE (dock->getKitBar().isExporting());
    dock->getKitBar().getCancelButton().triggerClick();
    // After the cancel click, while the blocked render has not returned, the export is still
    // running and the strip still shows it.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return dock->isKitExportRunning() && dock->getKitBar().isExporting(); }));
    // Releasing the render lets the export come to its end so its outcome can be checked.
    release = true;
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! dock->isKitExportRunning(); }, 60000));
    EXPECT_EQ (dock->getToast().getTitle(), "KIT EXPORT CANCELLED");
    EXPECT_EQ (listing (downloads), before);
}

TEST_F (KitExportTest, HostileNamesNeverChooseWhereFilesGo)
{
    struct Case
    {
        juce::String typed, folder; // "" : refused
    };
    // Worked examples from the table. ../../etc has each slash made _ and its leading dots
    // dropped, giving _.._etc. Trailing dots and spaces go, control characters are removed, CON
    // gets a leading _, and non-ASCII letters stay. 300 x's are cut to kMaxNameLength and 100 of
    // the repeated non-ASCII characters to 60.
    const Case cases[] = {
        { "../../etc", "_.._etc" },
        { "/tmp/evil", "_tmp_evil" },
        { "a\\b:c*?\"<>|;d", "a_b_c_______d" },
        { ".hidden", "hidden" },
        { "..", "" },
        { "   ", "" },
        { "trailing dots.. ", "trailing dots" },
        { "line\nbreak\ttab", "linebreaktab" },
        { juce::String::fromUTF8 ("\xe2\x80\xae" "gnp.exe"), "gnp.exe" }, // a right-to-left override goes
        { "CON", "_CON" },
        { juce::String::fromUTF8 ("Kick \xc3\xbc \xe2\x99\xaa"), juce::String::fromUTF8 ("Kick \xc3\xbc \xe2\x99\xaa") },
        { juce::String::repeatedString ("x", 300), juce::String::repeatedString ("x", KitExport::kMaxNameLength) },
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x99\xaa"), 100), juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x99\xaa"), 60) },
    };
    const auto kicks = kicksOfLibrary();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        EXPECT_EQ (KitExport::sanitiseKitName (c.typed), c.folder);
        // The render stub writes four bytes of text instead of audio, so only the names and places
        // of files are tested.
        const auto result = KitExport::writeKit (downloads, c.typed, juce::Array<KitExport::Kick> { kicks[0] },
                                                 {}, [] (const KitExport::Kick&, const juce::File& to) { return to.replaceWithText ("RIFF"); });
        // An empty expected folder means writeKit must refuse the name.
        if (c.folder.isEmpty())
        {
            EXPECT_FALSE (result.ok());
            continue;
        }
        ASSERT_TRUE (result.ok()) << result.error;
        // Whatever was typed, the kit lands directly under downloads with the sanitised name, and
        // its SFZ is named the same.
        EXPECT_EQ (result.folder.getParentDirectory(), downloads);
        EXPECT_EQ (result.folder.getFileName(), c.folder);
        EXPECT_TRUE (result.folder.getChildFile (c.folder + ".sfz").existsAsFile());
        // Each kit is deleted so the next case starts from an empty download folder, which is
        // checked after the loop.
        result.folder.deleteRecursively();
    }
    EXPECT_TRUE (listing (downloads).isEmpty());

    // Sample names: plain ASCII for every SFZ reader, unique whatever the case.
    juce::Array<KitExport::Kick> named;
    // Expected names: Kick, kick and KICK keep their case but take _2 and _3, as they clash when
    // case is ignored. ../evil loses its path. An empty name and -_- become Kick with the next
    // numbers 4 and 5. NUL gets a Kick_ prefix. Spaces and = turn into _.
    for (const auto* n : { "Kick", "kick", "KICK", "../evil", "", "a b=c key=5", "NUL", "-_-" })
    {
        KitExport::Kick k;
        k.name = n;
        named.add (k);
    }
    EXPECT_EQ (KitExport::sampleFileNames (named), juce::StringArray ({ "Kick.wav", "kick_2.wav", "KICK_3.wav", "evil.wav", "Kick_4.wav",
                                                                        "a_b_c_key_5.wav", "Kick_NUL.wav", "Kick_5.wav" }));
}

TEST_F (KitExportTest, RootNotesComeFromTheRecordOrTheDefault)
{
    struct Case
    {
        juce::var stored;
        int note;
    };
    // Stored values are normalised over 0 to 127. No value gives 36, and 38/127 gives 38.
    // Out-of-range numbers clamp, 2.0 to 127 and -1.0 to 0. A string or NaN falls back to 36.
    const Case cases[] = { { juce::var(), 36 },  { 0.0, 0 },     { 1.0, 127 },  { 38.0 / 127.0, 38 }, { 2.0, 127 },
                           { -1.0, 0 },          { "0.5", 36 },  { std::nan (""), 36 } };
    for (const auto& c : cases)
    {
        // The raw DynamicObject is owned by the var made from it below.
        auto* o = new juce::DynamicObject();
        if (! c.stored.isVoid())
            o->setProperty ("sampleRootNoteMidi", c.stored);
        EXPECT_EQ (KitExport::rootNoteFromSnapshot (juce::var (o)), c.note) << c.stored.toString();
    }
    // The tiles name the same note (not the stored fraction read as a note number).
    Favorite f;
    f.kickId = "kick-b";
    f.dspSnapshot = sculpt (0.8, 38.0 / 127.0);
    // 38/127 reads as note 38, named D1, followed by the tag from the id. kick-b gives ICKB, so
    // the hyphen is not counted.
    EXPECT_EQ (gui::FavoritesCard::tileTag (f), "D1  #ICKB");
    f.dspSnapshot = juce::var();
    EXPECT_EQ (gui::FavoritesCard::tileTag (f), "#ICKB"); // the last four of the id
}

TEST_F (KitExportTest, WorkingFoldersOfAnExportThatDiedAreClearedLater)
{
    // stale and fresh have the prefix plus 32 characters; other has the prefix with a different
    // suffix.
    const auto stale = downloads.getChildFile (KitExport::kPartialPrefix + juce::String::repeatedString ("a", 32));
    const auto fresh = downloads.getChildFile (KitExport::kPartialPrefix + juce::String::repeatedString ("b", 32));
    const auto other = downloads.getChildFile (KitExport::kPartialPrefix + "notours");
    for (const auto& f : { stale, fresh, other })
    {
        f.createDirectory();
        f.getChildFile ("x.wav").replaceWithText ("x");
    }
    // stale and other are back-dated two hours, while fresh keeps the current time.
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (2);
    stale.setLastModificationTime (old);
    other.setLastModificationTime (old);
    // Running an export with default progress and render is what clears the stale folder here.
    const auto result = KitExport::writeKit (downloads, "Kit", kicksOfLibrary());
    ASSERT_TRUE (result.ok()) << result.error;
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (fresh.getChildFile ("x.wav").existsAsFile()); // perhaps another export's, running now
    EXPECT_TRUE (other.getChildFile ("x.wav").existsAsFile()); // not a name this export makes
}

TEST_F (KitExportTest, TheStripCountsTheSelectionAndTheNamePromptShowsTheFolder)
{
    // The kit strip stays hidden until a tile is selected.
    EXPECT_FALSE (dock->getKitBar().isVisible());
    const auto tile = card().getTileBounds (0).getCentre();
    const auto now = juce::Time::getCurrentTime();
    // A synthetic click at the first tile's centre, sent to the card as mouseDown then mouseUp.
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), tile, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &card(), &card(), now,
                              tile, now, 1, false);
    card().mouseDown (e);
    card().mouseUp (e);
    EXPECT_TRUE (dock->getKitBar().isVisible());
    EXPECT_EQ (dock->getKitBar().getSelectedCount(), 1);
    card().selectAllVisible();
    // Select-all counts all three favourites in the strip's status.
    EXPECT_EQ (dock->getKitBar().getStatusText(), "3 SELECTED");

    EXPECT_TRUE (dock->keyPressed (juce::KeyPress ('e', juce::ModifierKeys::commandModifier, 0))); // as EXPORT KIT
    auto& prompt = dock->getKitPrompt();
    EXPECT_TRUE (prompt.isVisible());
    prompt.getEditor().setText ("../Night Kit");
    // The prompt shows the folder the name will give: the slash becomes _ and the leading dots are
    // dropped, so ../Night Kit becomes _Night Kit.
    EXPECT_EQ (prompt.getFolderLine(), "Folder: _Night Kit");
    ui_test::saveSnapshot (*dock, "favorites_kit_name_prompt.png");
    prompt.getEditor().setText ("..");
    // The pump waits for the export button to turn disabled once the name sanitises to nothing.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! prompt.getExportButton().isEnabled(); }));
    prompt.confirm(); // refused: stays open and says why
    EXPECT_TRUE (prompt.isVisible());
    EXPECT_EQ (prompt.getFolderLine(), "Type a name for the kit");
    // Escape closes the prompt without starting an export.
    EXPECT_TRUE (dock->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (prompt.isVisible());
    EXPECT_FALSE (dock->isKitExportRunning());
    ui_test::saveSnapshot (*dock, "favorites_kit_strip.png");
}
