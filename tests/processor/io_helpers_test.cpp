/*
 * Tests the file helpers: bufferToFile writing 16-bit WAV files, readSampleFileToBuffer refusing
 * WAV headers that claim an unusable rate or more audio than the file holds, cleanupOldDragFiles
 * choosing what to delete by name, kind and age, and DesktopOpen building its handler command and
 * reporting a missing handler. TempFolder gives a test its own directory, removed on exit, and
 * craftedWav builds WAV bytes whose header says whatever a case needs. The cleanup test works in
 * the application's real drag and temp folders, so every name there carries a fresh UUID and the
 * test removes what the cleanup should keep.
 */
#include "processor/app_paths.h"
#include "processor/desktop_open.h"
#include "processor/io_helpers.h"
#include "tests/support/message_pump.h"
#include "tests/support/signals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

namespace
{
struct TempFolder
{
    // createTempFile returns an unused path without creating it; createDirectory turns that path
    // into a folder.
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
    // The reader takes ownership of the released stream; with true the stream is deleted if no
    // reader can be made, and the result is then null.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

// A PCM WAV as a hostile service may send it: the header claims what it likes, and only
// realBytes of audio follow.
juce::MemoryBlock craftedWav (int channels, juce::uint32 rate, int bits, juce::uint32 claimedDataBytes, size_t realBytes)
{
    // Writes a 44-byte PCM header: block align is channels × bits / 8 and byte rate is rate ×
    // block align, so 2 channels of 24 bits at 44100 Hz give 6 and 264600; only the data size
    // field takes claimedDataBytes, while the RIFF size follows realBytes.
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + realBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * (juce::uint32) (channels * bits / 8)));
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) claimedDataBytes);
    // realBytes of silent samples follow the header, whatever its data size field claims.
    out.writeRepeatedByte (0, realBytes);
    return out.getMemoryBlock();
}

void makeOld (const juce::File& file)
{
    // Moves the modification time two hours back, so the cleanup sees the entry as old while
    // untouched files keep the current time.
    file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2.0));
}
} // namespace

TEST (BufferToFile, WritesA16BitWavReplacingAnyOldFile)
{
    TempFolder tmp;
    const auto target = tmp.dir.getChildFile ("nested").getChildFile ("kick.wav");
    // The first write creates the missing "nested" folder; the second, shorter mono write must
    // replace the file.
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
    // A single entry in the folder shows no temporary or extra file is left beside the target.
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
        { "1 Hz", testsignals::constant (10, 0.1f), 1.0, tmp.dir.getChildFile ("e.wav") },
        { "2 GHz", testsignals::constant (10, 0.1f), 2.0e9, tmp.dir.getChildFile ("f.wav") },
        { "parent is a file", testsignals::constant (10, 0.1f), 44100.0, blocker.getChildFile ("d.wav") },
        { "target is a folder", testsignals::constant (10, 0.1f), 44100.0, tmp.dir },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (IO::bufferToFile (c.buffer, c.rate, c.target)) << c.what;

    // A recursive search after all cases shows that no failed write left a file or folder behind.
    const auto left = tmp.dir.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);
    ASSERT_EQ (left.size(), 1); // only the blocker
    EXPECT_EQ (left[0], blocker);
}

TEST (ReadSampleFile, HeadersClaimingMoreThanTheFileHoldsAreRefusedBeforeAllocating)
{
    TempFolder tmp;
    struct Case
    {
        const char* what;
        int channels;
        juce::uint32 rate;
        int bits;
        juce::uint32 claimedDataBytes;
        size_t realBytes;
        const char* error; // empty: read
    };
    // The rate cases bracket what is read: 7999 and 384001 are refused, 8000 and 384000 accepted.
    // The file holds 44 + realBytes bytes, so the first case is 108 bytes; 2^24 bytes at 8
    // channels of 16 bits and 48 kHz (768000 bytes a second) is about 22 s.
    const Case cases[] = {
        { "108 bytes claiming 2^28 bytes at 1 MHz", 8, 1000000, 16, 1u << 28, 64, "unsupported sample rate" },
        { "claiming 16 MiB (22 s) at 48 kHz", 8, 48000, 16, 1u << 24, 64, "the header claims more audio" },
        { "2 GHz claiming 0xFFFFFFF0 bytes", 8, 2000000000u, 16, 0xFFFFFFF0u, 64, "unsupported sample rate" },
        { "1 Hz", 1, 1, 16, 200, 200, "unsupported sample rate" },
        { "just under 8 kHz", 1, 7999, 16, 200, 200, "unsupported sample rate" },
        { "just over 384 kHz", 1, 384001, 16, 200, 200, "unsupported sample rate" },
        { "twice what the file holds", 2, 44100, 24, 1200, 600, "the header claims more audio" },
        { "honest 8 kHz", 1, 8000, 16, 200, 200, "" },
        { "honest 384 kHz, 8 channels of 24 bits", 8, 384000, 24, 2400, 2400, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = tmp.dir.getChildFile ("crafted.wav");
        // 36 + 8 is the 44-byte header craftedWav writes.
        ASSERT_TRUE (file.replaceWithData (craftedWav (c.channels, c.rate, c.bits, c.claimedDataBytes, c.realBytes).getData(),
                                           36 + 8 + c.realBytes));
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        juce::String error;
        const bool expected = juce::String (c.error).isEmpty();
        EXPECT_EQ (IO::readSampleFileToBuffer (file, buffer, rate, &error), expected) << error;
        // An empty expected error matches any message, since every string starts with the empty
        // string.
        EXPECT_TRUE (error.startsWith (c.error)) << error;
        if (expected)
        {
            EXPECT_EQ (buffer.getNumChannels(), c.channels);
            // The sample count follows the real bytes: 200 bytes of mono 16-bit give 100 frames,
            // and 2400 bytes of 8 channels at 24 bits (24 bytes a frame) also give 100.
            EXPECT_EQ (buffer.getNumSamples(), (int) c.realBytes / (c.channels * c.bits / 8));
            EXPECT_EQ (rate, (double) c.rate);
        }
        else
        {
            // A refused file leaves the buffer with no samples.
            EXPECT_EQ (buffer.getNumSamples(), 0);
        }
    }
}

TEST (CleanupOldDragFiles, RemovesOnlyOldDragOuts)
{
    // These are the application's own folders, so every name gets a UUID tag to keep it apart from
    // other files there.
    const auto dragOut = Config::dragOutDir();
    ASSERT_TRUE (dragOut.createDirectory());
    const auto tag = juce::Uuid().toDashedString();

    const auto oldDrag = dragOut.getChildFile ("kick_fx_" + tag + ".wav");
    const auto newDrag = dragOut.getChildFile ("kick_fx_new_" + tag + ".wav");
    const auto plainWav = dragOut.getChildFile ("kick_" + tag + ".wav");
    const auto oldDragFolder = dragOut.getChildFile ("drag_" + tag);
    const auto downloadFolder = Config::tempDir().getChildFile ("download_" + tag);
    const auto looseOldDrag = Config::tempDir().getChildFile ("loose_fx_" + tag + ".wav");

    // Four small files whose only content is the RIFF tag; the two folders get one file each.
    for (const auto& f : { oldDrag, newDrag, plainWav, looseOldDrag })
        f.replaceWithText ("RIFF");
    oldDragFolder.getChildFile ("inner.wav").create();
    downloadFolder.getChildFile ("kick.wav").create();

    // A link to a folder elsewhere: its target must survive.
    TempFolder outside;
    outside.dir.getChildFile ("precious.wav").create();
    const auto link = dragOut.getChildFile ("link_" + tag);
    // The link's target folder is made old below too, so deleting by following the link would
    // remove precious.wav.
    ASSERT_EQ (::symlink (outside.dir.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    // newDrag is left fresh; every other entry becomes two hours old.
    for (const auto& f : { oldDrag, plainWav, looseOldDrag, oldDragFolder, downloadFolder, outside.dir })
        makeOld (f);

    IO::cleanupOldDragFiles();

    EXPECT_FALSE (oldDrag.exists());
    EXPECT_FALSE (looseOldDrag.exists());
    EXPECT_FALSE (oldDragFolder.exists());
    EXPECT_TRUE (newDrag.exists());
    EXPECT_TRUE (plainWav.exists());
    // Old as they are, the download folder keeps its file and the plain kick_ wav survives.
    EXPECT_TRUE (downloadFolder.getChildFile ("kick.wav").exists());
    EXPECT_TRUE (outside.dir.getChildFile ("precious.wav").exists());

    // The test removes what the cleanup should have kept, and the link, because these folders
    // persist between runs.
    for (const auto& f : { newDrag, plainWav, link })
        f.deleteFile();
    downloadFolder.deleteRecursively();
}

// Pages and folders go to the desktop's handler as one argument each: no shell reads them.
TEST (DesktopOpen, TheTargetIsOneArgumentAndAMissingHandlerIsReported)
{
    const juce::File handler ("/usr/bin/xdg-open");
    const juce::String folder ("/home/u/kicks $(touch pwned); `id` \"x\"");
    // The folder path full of shell syntax comes back as a single unchanged argument after the
    // handler.
    EXPECT_EQ (DesktopOpen::commandFor (handler, folder), juce::StringArray (juce::String ("/usr/bin/xdg-open"), folder));
    // A target starting with a dash gives an empty command.
    EXPECT_TRUE (DesktopOpen::commandFor (handler, "--help").isEmpty()); // never taken for an option
    EXPECT_TRUE (DesktopOpen::commandFor (handler, {}).isEmpty());
    EXPECT_TRUE (DesktopOpen::commandFor ({}, "/tmp").isEmpty());

    // No handler on the PATH: the answer says so, on the message thread.
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    const juce::TemporaryFile empty;
    ASSERT_TRUE (empty.getFile().createDirectory());
    // PATH points only at an empty directory, so findHandler finds nothing and returns a default
    // File.
    setenv ("PATH", empty.getFile().getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (DesktopOpen::findHandler(), juce::File());
    std::optional<bool> opened;
    // With no handler, open must still answer, on the message thread and with false; pumping
    // messages lets that answer arrive.
    DesktopOpen::open ("http://127.0.0.1:9/accounts/signup/", [&] (bool ok) {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        opened = ok;
    });
    EXPECT_TRUE (pumpMessagesUntil ([&] { return opened.has_value(); }));
    EXPECT_EQ (opened, std::optional<bool> (false));
    // PATH is restored and the empty directory removed.
    setenv ("PATH", path.toRawUTF8(), 1);
    empty.getFile().deleteRecursively();
}
