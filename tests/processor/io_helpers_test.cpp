#include "processor/io_helpers.h"
#include "processor/settings.h"
#include "tests/support/signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
struct TempFolder
{
    TempFolder() : dir (juce::File::createTempFile ("io"))
    {
        dir.createDirectory();
    }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File dir;
};

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

void makeOld (const juce::File& file)
{
    file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2.0));
}
} // namespace

TEST (BufferToFile, WritesA16BitWavReplacingAnyOldFile)
{
    TempFolder tmp;
    const auto target = tmp.dir.getChildFile ("nested").getChildFile ("kick.wav");
    ASSERT_TRUE (IO::bufferToFile (testsignals::constant (20000, 0.25f, 2), 48000.0, target));
    ASSERT_TRUE (IO::bufferToFile (testsignals::constant (1000, 0.5f, 1), 44100.0, target));

    auto reader = openWav (target);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 1000); // replaced, never appended
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    juce::AudioBuffer<float> back (1, 1000);
    reader->read (&back, 0, 1000, 0, true, false);
    EXPECT_NEAR (back.getSample (0, 500), 0.5f, 1.0e-4f);
    EXPECT_EQ (tmp.dir.getChildFile ("nested").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
}

TEST (BufferToFile, BadInputFailsAndLeavesNothingBehind)
{
    TempFolder tmp;
    const auto blocker = tmp.dir.getChildFile ("file-not-folder");
    blocker.replaceWithText ("x");

    struct Case
    {
        const char* what;
        juce::AudioBuffer<float> buffer;
        double rate;
        juce::File target;
    };
    const Case cases[] = {
        { "empty buffer", {}, 44100.0, tmp.dir.getChildFile ("a.wav") },
        { "no samples", juce::AudioBuffer<float> (2, 0), 44100.0, tmp.dir.getChildFile ("b.wav") },
        { "zero rate", testsignals::constant (10, 0.1f), 0.0, tmp.dir.getChildFile ("c.wav") },
        { "parent is a file", testsignals::constant (10, 0.1f), 44100.0, blocker.getChildFile ("d.wav") },
        { "target is a folder", testsignals::constant (10, 0.1f), 44100.0, tmp.dir },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (IO::bufferToFile (c.buffer, c.rate, c.target)) << c.what;

    const auto left = tmp.dir.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);
    ASSERT_EQ (left.size(), 1); // only the blocker
    EXPECT_EQ (left[0], blocker);
}

TEST (CleanupOldDragFiles, RemovesOnlyOldDragOuts)
{
    const auto dragOut = Config::dragOutDir();
    ASSERT_TRUE (dragOut.createDirectory());
    const auto tag = juce::Uuid().toDashedString();

    const auto oldDrag = dragOut.getChildFile ("kick_fx_" + tag + ".wav");
    const auto newDrag = dragOut.getChildFile ("kick_fx_new_" + tag + ".wav");
    const auto plainWav = dragOut.getChildFile ("kick_" + tag + ".wav");
    const auto oldDragFolder = dragOut.getChildFile ("drag_" + tag);
    const auto downloadFolder = Config::tempDir().getChildFile ("download_" + tag);
    const auto looseOldDrag = Config::tempDir().getChildFile ("loose_fx_" + tag + ".wav");

    for (const auto& f : { oldDrag, newDrag, plainWav, looseOldDrag })
        f.replaceWithText ("RIFF");
    oldDragFolder.getChildFile ("inner.wav").create();
    downloadFolder.getChildFile ("kick.wav").create();

    // A link to a folder elsewhere: its target must survive.
    TempFolder outside;
    outside.dir.getChildFile ("precious.wav").create();
    const auto link = dragOut.getChildFile ("link_" + tag);
    ASSERT_EQ (::symlink (outside.dir.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    for (const auto& f : { oldDrag, plainWav, looseOldDrag, oldDragFolder, downloadFolder, outside.dir })
        makeOld (f);

    IO::cleanupOldDragFiles();

    EXPECT_FALSE (oldDrag.exists());
    EXPECT_FALSE (looseOldDrag.exists());
    EXPECT_FALSE (oldDragFolder.exists());
    EXPECT_TRUE (newDrag.exists());
    EXPECT_TRUE (plainWav.exists());
    EXPECT_TRUE (downloadFolder.getChildFile ("kick.wav").exists());
    EXPECT_TRUE (outside.dir.getChildFile ("precious.wav").exists());

    for (const auto& f : { newDrag, plainWav, link })
        f.deleteFile();
    downloadFolder.deleteRecursively();
}
