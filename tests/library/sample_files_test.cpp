/*
 * Tests how downloaded and dragged samples get their file names and destinations. Names are built
 * from a query, sanitised and given the user-set prefix from AppSettings. Unique destination names
 * are claimed by creating the file, and a symbolic link at the wanted name is never written
 * through. DownloadButton reserves a destination, exports into it, and removes the empty claim
 * when the export fails. Each test works in temporary folders and deletes them at the end.
 */
#include "library/download_button.h"
#include "library/sample_files.h"
#include "processor/app_paths.h"
#include "processor/app_settings.h"
#include "tests/support/message_pump.h"

#include <gtest/gtest.h>

namespace
{
juce::var queryOf (const char* json)
{
    // The text "null" stands for a query that is not an object.
    return juce::JSON::parse (json);
}

// Sets the global file-name prefix for its lifetime and clears it on destruction, so a failed
// expectation cannot leak the prefix into later tests; nested guards unwind in reverse, and the
// outermost still leaves the prefix empty.
struct PrefixGuard
{
    explicit PrefixGuard (const juce::String& prefix) { AppSettings::instance().setFileNamePrefix (prefix); }
    ~PrefixGuard() { AppSettings::instance().setFileNamePrefix ({}); }
};
} // namespace

TEST (SampleFiles, NamesFromQueries)
{
    struct Case
    {
        const char* query;
        const char* name;
    };
    // Parts come in the order genre, sub-genres, dynamics, decay, then textures joined with '-'.
    // An empty or missing genre becomes Random, and blank list entries are skipped. The keys
    // subGenre and dynamic are accepted too. Reserved characters and ';' become '_', outer spaces
    // are trimmed, and inner spaces such as in Boom Bap stay.
    const Case cases[] = {
        { R"({"genre":"Techno","subgenre":["909","Hypnotic"],"dynamics":["Rigid"],"decay":["Short"],"texture":["Clean","Rough"]})",
          "Techno_909_Rigid_Short_Clean-Rough" },
        { "{}", "Random" },
        { "null", "Random" },
        { R"({"genre":"Hip/Hop:x","subGenre":["Boom Bap"]})", "Hip_Hop_x_Boom Bap" },
        { R"({"genre":"","dynamic":["Punchy"," "],"texture":[" ","Warm"]})", "Random_Punchy_Warm" },
        { R"({"genre":"  A;B  ","decay":["Long"]})", "A_B_Long" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (IO::buildDownloadFileNameFromQuery (queryOf (c.query)), juce::String (c.name)) << c.query;

    // Each reserved character, carriage return, newline and ';' becomes one underscore; outer
    // spaces are trimmed first, so no leading or trailing underscore appears.
    EXPECT_EQ (IO::sanitizeOptionalFileNameComponent ("  a\\b/c:d*e?f\"g<h>i|j\rk\nl;m  "), "a_b_c_d_e_f_g_h_i_j_k_l_m");
    // Input that is only blanks falls back to Unknown rather than an empty name.
    EXPECT_EQ (IO::sanitizeFileNameOrUnknown ("   "), "Unknown");

    EXPECT_EQ (IO::applyFileNamePrefix ("Kick"), "Kick");
    PrefixGuard prefix ("my:pack");
    // The prefix is sanitised like a name part (':' to '_') and joined to the name with '_'.
    EXPECT_EQ (IO::applyFileNamePrefix ("Kick"), "my_pack_Kick");

    // JUCE takes "~x" for user x's home folder: the file went to the host's working folder.
    const juce::File folder ("/tmp/downloads");
    // Covers a bare tilde and one at both ends; each name must not start with '~' and must stay
    // directly inside folder.
    for (const auto& name : { IO::sanitizeFileNameOrUnknown ("~"), IO::sanitizeFileNameOrUnknown ("~kick~") })
    {
        EXPECT_FALSE (name.startsWithChar ('~')) << name;
        EXPECT_EQ (folder.getChildFile (name + ".wav").getParentDirectory(), folder) << name;
    }
    PrefixGuard tilde ("~");
    // The tilde prefix itself becomes '_', then the joining '_' follows, giving two underscores.
    EXPECT_EQ (IO::applyFileNamePrefix ("Kick"), "__Kick");
}

TEST (SampleFiles, DestinationsAreUniqueAndClaimedExclusively)
{
    // createTempFile only picks an unused name; the directory is created at that path on the next
    // line.
    const auto folder = juce::File::createTempFile ("dest");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto wanted = folder.getChildFile ("Kick.wav");
    // Resolving only looks: with nothing present, the wanted name comes back unchanged.
    EXPECT_EQ (IO::resolveUniqueDestinationFile (wanted), wanted);

    // Reserving creates the file on disk, so the next call finds the name taken.
    const auto first = IO::reserveUniqueDestinationFile (wanted);
    EXPECT_EQ (first, wanted);
    ASSERT_TRUE (first.existsAsFile());
    const auto second = IO::reserveUniqueDestinationFile (wanted);
    // Taken names get a counter, Name(n).ext, counting from 1.
    EXPECT_EQ (second.getFileName(), "Kick(1).wav");
    // With Kick.wav and Kick(1).wav both on disk, resolution moves on to Kick(2).wav.
    EXPECT_EQ (IO::resolveUniqueDestinationFile (wanted).getFileName(), "Kick(2).wav");

    // A file with content is never released; an empty claim is.
    first.replaceWithText ("data");
    IO::releaseReservedFile (first);
    IO::releaseReservedFile (second);
    EXPECT_TRUE (first.existsAsFile());
    EXPECT_FALSE (second.exists());
    // A destination in a folder that does not exist gives an empty File instead of a claim.
    EXPECT_EQ (IO::reserveUniqueDestinationFile (folder.getChildFile ("missing/x.wav")), juce::File());

    // Drag files get a trimmed, sanitised name plus .wav, inside a per-drag subfolder of
    // Config::dragOutDir() that is not created yet.
    const auto drag = IO::makeDragTempFile (" a/b ");
    EXPECT_EQ (drag.getFileName(), "a_b.wav");
    EXPECT_EQ (drag.getParentDirectory().getParentDirectory(), Config::dragOutDir());
    EXPECT_FALSE (drag.getParentDirectory().exists());
    EXPECT_EQ (IO::makeDragTempFile ("").getFileName(), "Unknown.wav");
    folder.deleteRecursively();
}

// A symbolic link at the wanted name, dangling or not, is never written through (that would
// create or truncate a file elsewhere) and never handed out.
TEST (SampleFiles, ALinkAtTheDestinationIsNeitherFollowedNorReturned)
{
    const auto folder = juce::File::createTempFile ("dest");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto elsewhere = juce::File::createTempFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    const auto existing = elsewhere.getChildFile ("precious.wav");
    existing.replaceWithText ("precious");
    struct Case
    {
        const char* what;
        juce::File target;
    };
    const Case cases[] = {
        { "dangling", elsewhere.getChildFile ("victim.wav") },
        { "to a file", existing },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto wanted = folder.getChildFile (juce::String ("Kick ") + c.what + ".wav");
        // Makes wanted a link to target; the second argument replaces anything already at wanted.
        ASSERT_TRUE (c.target.createSymbolicLink (wanted, true));
        ASSERT_TRUE (wanted.isSymbolicLink());
        const auto claimed = IO::reserveUniqueDestinationFile (wanted);
        // Whatever is claimed, it is never the link's own path.
        EXPECT_NE (claimed, wanted);
        if (claimed != juce::File()) // or no claim at all: the download then fails and says so
        {
            EXPECT_TRUE (claimed.existsAsFile() && ! claimed.isSymbolicLink());
        }
    }
    // The dangling link's target still does not exist and the real file keeps its text, so nothing
    // was written through either link.
    EXPECT_FALSE (elsewhere.getChildFile ("victim.wav").exists());
    EXPECT_EQ (existing.loadFileAsString(), "precious");
    folder.deleteRecursively();
    elsewhere.deleteRecursively();
}

TEST (SampleFiles, DownloadButtonNeverOverwritesAndLeavesNoEmptyFileOnFailure)
{
    // Only a name is picked here; nothing exists at that path before the first download.
    const auto folder = juce::File::createTempFile ("dl");
    const auto destination = folder.getChildFile ("Kick.wav");
    gui::DownloadButton button;
    int completed = 0, failed = 0;
    juce::StringArray written;
    bool exportSucceeds = true;
    // Every download asks for the same name at the same destination, so any uniqueness has to come
    // from the button's reservation.
    button.setDownloadContextProvider ([&] { return gui::DownloadButton::DownloadContext { "Kick", destination, false }; });
    // Stands in for an export that finishes synchronously: it writes only on success and reports
    // the outcome through done.
    button.setExportAction ([&] (const juce::File& target, std::function<void (bool)> done) {
        if (exportSucceeds)
            target.replaceWithText ("RIFF");
        done (exportSucceeds);
    });
    button.setDownloadCompleteCallback ([&] (const gui::DownloadButton::DownloadContext& c) {
        ++completed;
        written.add (c.fileName);
    });
    button.setDownloadFailedCallback ([&] (const gui::DownloadButton::DownloadContext&) { ++failed; });

    button.triggerDownload();
    button.triggerDownload();
    // The second download does not overwrite: it lands on Kick(1).wav, and the context's fileName
    // carries the name actually used.
    EXPECT_EQ (written, juce::StringArray ({ "Kick.wav", "Kick(1).wav" }));
    EXPECT_TRUE (button.isDownloaded());

    exportSucceeds = false;
    button.triggerDownload();
    EXPECT_EQ (failed, 1);
    EXPECT_EQ (completed, 2);
    // The failed export's claim on Kick(2).wav is removed, so the folder still holds only the two
    // written files.
    EXPECT_FALSE (folder.getChildFile ("Kick(2).wav").exists());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 2);
    folder.deleteRecursively();
}
