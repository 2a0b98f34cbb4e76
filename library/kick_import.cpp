/*
 * Brings user audio files into a generation folder. importInto takes at most kMaxFiles in the
 * order given and lists the rest as ignored. For each file it checks for a regular file with a
 * known audio extension, decodes it, estimates its root note and writes a copy named from the
 * cleaned kick name. Each file ends either in result.kicks or in result.refused with a readable
 * reason, and each refusal is logged. describeProblems joins those reasons and the ignored names
 * into one message.
 */
#include "library/kick_import.h"

#include "dsp/body_pitch.h"
#include "library/sample_files.h"
#include "processor/app_logger.h"
#include "processor/io_helpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

namespace KickImport
{
namespace
{
// Root note passed to estimateRootNote as its fallback, the same as Kick's default of 36.
constexpr int kFallbackRootNote = 36;
// Cap in characters on the kick name, applied after control characters are dropped.
constexpr int kMaxNameLength = 96;

// Only a regular file is read: a device or a pipe would block or never end, a folder is no kick.
bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes and a link to a folder does
    // not.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool hasAudioExtension (const juce::File& file)
{
    return file.hasFileExtension ("wav;wave;aif;aiff;flac;ogg");
}

// Maps the reader's error texts to user wording; any text not listed is shown unchanged.
juce::String reasonFor (const juce::String& readError)
{
    if (readError == "failed to open file")
        return "not audio this instrument can read, or damaged";
    if (readError == "failed to read samples" || readError == "invalid audio metadata"
        || readError == "the header claims more audio than the file holds")
        return "damaged (" + readError + ")";
    return readError;
}

// A WAV is copied as it is; the other formats are written as 32-bit float WAV, which keeps
// every sample of what was decoded.
bool writeCopy (const juce::File& original, const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& destination)
{
    if (original.hasFileExtension ("wav;wave"))
        return original.copyFileTo (destination);

    // The audio is written to a hidden temporary beside the destination and then swapped in, so a
    // failed write leaves no half-written file under the final name.
    juce::TemporaryFile temp (destination, juce::TemporaryFile::useHiddenFile);
    {
        std::unique_ptr<juce::FileOutputStream> stream (temp.getFile().createOutputStream (65536));
        if (stream == nullptr || stream->failedToOpen())
            return false;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            return false;
        // Released only after createWriterFor succeeds; on failure the stream is still owned here
        // and freed by unique_ptr.
        stream.release(); // the writer owns it now
        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return false;
    }
    // The writer was destroyed at the end of the inner scope, which flushes and closes the file
    // before it replaces the destination. An empty result counts as failure.
    return temp.overwriteTargetFileWithTemporary() && destination.getSize() > 0;
}

juce::String fileNameFor (const juce::String& kickName)
{
    // A leading dot would hide the copy.
    auto base = IO::sanitizeFileNameOrUnknown (kickName);
    // Leading dots are stripped one at a time; if nothing remains, the fixed fallback name is
    // used.
    while (base.startsWithChar ('.'))
        base = base.substring (1);
    return (base.isEmpty() ? juce::String ("Imported kick") : base) + ".wav";
}
} // namespace

juce::String kickNameFor (const juce::File& original)
{
    juce::String name;
    // Characters below space and DEL are dropped rather than replaced, so a tab between two words
    // joins them.
    for (auto c : original.getFileNameWithoutExtension())
        if (c >= 0x20 && c != 0x7f)
            name += juce::String::charToString (c);
    // The name is trimmed both before and after the cut to kMaxNameLength, so a cut that ends on a
    // space leaves no trailing blank.
    name = name.trim().substring (0, kMaxNameLength).trim();
    return name.isEmpty() ? juce::String ("Imported kick") : name;
}

juce::String Result::describeProblems() const
{
    juce::StringArray parts;
    for (const auto& refusal : refused)
        parts.add (refusal.fileName + ": " + refusal.reason);
    // With 7 files given, the message ends with the names of the two past the first five.
    if (! ignored.isEmpty())
        parts.add ("Only " + juce::String (kMaxFiles) + " kicks at a time; not imported: " + ignored.joinIntoString (", "));
    return parts.joinIntoString ("; ");
}

Result importInto (const juce::Array<juce::File>& files, const juce::File& folder, const std::function<void (int, int)>& progress)
{
    Result result;
    // Files past kMaxFiles are only named, never opened.
    const int total = juce::jmin (files.size(), kMaxFiles);
    for (int i = kMaxFiles; i < files.size(); ++i)
        result.ignored.add (files.getReference (i).getFileName());

    for (int i = 0; i < total; ++i)
    {
        const auto& original = files.getReference (i);
        auto refuse = [&] (const juce::String& reason) {
            result.refused.push_back ({ original.getFileName(), reason });
            AppLogger::log (LogLevel::WARN, "KickImport: refused " + original.getFullPathName() + ": " + reason);
        };

        juce::AudioBuffer<float> audio;
        double sampleRate = 0.0;
        juce::String error;
        // The checks run cheapest first and stop at the first failure, so only files that pass the
        // type and extension checks are decoded.
        if (! isRegularFile (original))
            refuse (original.exists() ? "not a file" : "no longer there");
        else if (! hasAudioExtension (original))
            refuse ("not a WAV, AIFF, FLAC or Ogg file");
        else if (! IO::readSampleFileToBuffer (original, audio, sampleRate, &error))
            refuse (reasonFor (error));
        else
        {
            Kick kick;
            kick.name = kickNameFor (original);
            kick.rootNote = body_pitch::estimateRootNote (audio, sampleRate, kFallbackRootNote);
            kick.file = IO::resolveUniqueDestinationFile (folder.getChildFile (fileNameFor (kick.name)));
            if (writeCopy (original, audio, sampleRate, kick.file))
            {
                AppLogger::log (LogLevel::INFO, "KickImport: " + original.getFileName() + " -> " + kick.file.getFileName() + ", root note "
                                                    + juce::String (kick.rootNote));
                result.kicks.push_back (kick);
            }
            else
            {
                // Removes whatever a failed copy may have left at the destination before the
                // refusal is recorded.
                kick.file.deleteFile();
                refuse ("could not be copied into " + folder.getFullPathName());
            }
        }
        // Progress is reported after every file, refused or not, against a total capped at
        // kMaxFiles. For example, 8 files give calls (1,5) through (5,5).
        if (progress)
            progress (i + 1, total);
    }
    return result;
}
} // namespace KickImport
