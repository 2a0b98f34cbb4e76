/*
 * Writes float buffers to WAV files and reads sample files into buffers, refusing bad sizes,
 * sample rates and header claims. Writing goes to a hidden temporary file beside the target, which
 * replaces the target only once a non-empty file is complete. The asynchronous forms run on
 * AsyncTask and hand their result to a completion, through callAsync or AsyncTask's own callback.
 * Tests can swap decoding for an override function kept under a mutex. cleanupOldDragFiles removes
 * drag-out files and folders older than an hour.
 */
#include "processor/io_helpers.h"

#include "processor/settings.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace IO
{
// Only 16 or 24 bits, at least one channel and one sample, and a supported rate are written; an
// existing directory at the target is refused.
bool bufferToFile (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& target, int bitsPerSample)
{
    if (buffer.getNumSamples() < 1 || buffer.getNumChannels() < 1)
        return false;
    if (bitsPerSample != 16 && bitsPerSample != 24)
        return false;
    if (! isSupportedSampleRate (sampleRate))
        return false;

    const juce::File parent = target.getParentDirectory();
    if (! parent.isDirectory() && ! parent.createDirectory().wasOk())
        return false;
    if (target.isDirectory())
        return false;

    // If any later step returns false, the temporary file is removed when temp goes out of scope
    // and the target is untouched.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        std::unique_ptr<juce::FileOutputStream> stream (temp.getFile().createOutputStream (32768));
        if (stream == nullptr || stream->failedToOpen())
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bitsPerSample, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release(); // the writer owns the stream now

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
            return false;
        writer->flush();
    } // the writer closes the file and finalises the header here

    // Checked after the writer's scope closed the file, so the size includes the finalised header.
    if (temp.getFile().getSize() <= 0)
        return false;
    if (! temp.overwriteTargetFileWithTemporary())
        return false;
    return target.existsAsFile() && target.getSize() > 0;
}

void exportProcessedSample (juce::AudioBuffer<float> buffer, double sampleRate, const juce::File& target,
                            std::function<void (bool)> completion)
{
    // The samples move into a shared buffer, so the task captures a pointer instead of a copy of
    // the audio.
    auto shared = std::make_shared<juce::AudioBuffer<float>> (std::move (buffer));
    AsyncTask::run ([shared, sampleRate, target, completion = std::move (completion)] {
        const bool ok = bufferToFile (*shared, sampleRate, target);
        juce::MessageManager::callAsync ([completion, ok] {
            if (completion)
                completion (ok);
        });
    });
}

bool isSupportedSampleRate (double sampleRate) noexcept
{
    // isfinite rejects NaN and infinities before the range test.
    return std::isfinite (sampleRate) && sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate;
}

namespace
{
    // Uncompressed formats store every sample; a compressed one is allowed this many samples per
    // byte of file (lossless codecs reach a few to one on real audio, far more only on silence).
    constexpr juce::int64 kMaxCompressedSamplesPerByte = 64;

    bool isUncompressed (const juce::AudioFormatReader& reader)
    {
        // Anything other than these two format names counts as compressed.
        return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
    }
} // namespace

bool readSampleFileToBuffer (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String* error)
{
    auto fail = [error] (const juce::String& text) {
        if (error != nullptr)
            *error = text;
        return false;
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return fail ("failed to open file");
    // The length must fit the int sample count that AudioBuffer takes.
    if (reader->numChannels < 1 || reader->lengthInSamples < 1 || reader->lengthInSamples > 2147483647)
        return fail ("invalid audio metadata");
    if (! std::isfinite (reader->sampleRate) || reader->sampleRate <= 0.0)
        return fail ("invalid audio metadata");
    if (! isSupportedSampleRate (reader->sampleRate))
        return fail ("unsupported sample rate " + juce::String (reader->sampleRate, 0) + " Hz (8 kHz to 384 kHz)");
    if (reader->numChannels > (unsigned int) kMaxSampleChannels)
        return fail ("too many channels (at most 8)");
    if ((double) reader->lengthInSamples > kMaxSampleSeconds * reader->sampleRate)
        return fail ("too long (at most 60 seconds)");
    // Checked before the buffer is sized: the header's length is only a claim.
    const auto samples = reader->lengthInSamples * (juce::int64) reader->numChannels;
    const auto fileBytes = file.getSize();
    const auto bytesPerSample = (juce::int64) juce::jmax (1, (int) reader->bitsPerSample / 8);
    // Example: a 16-bit stereo WAV claiming 1,000,000 frames is 2,000,000 samples of 2 bytes, so
    // it needs at least 4,000,000 bytes. A compressed file of 100,000 bytes may claim at most
    // 6,400,000 samples. Under 8 bits per sample counts as 1 byte.
    if (isUncompressed (*reader) ? samples > fileBytes / bytesPerSample : samples > fileBytes * kMaxCompressedSamplesPerByte)
        return fail ("the header claims more audio than the file holds");

    const int length = (int) reader->lengthInSamples;
    buffer.setSize ((int) reader->numChannels, length);
    if (! reader->read (&buffer, 0, length, 0, true, true))
        return fail ("failed to read samples");
    // The rate is set only on success; on a failed read the buffer may already have been resized.
    sampleRate = reader->sampleRate;
    return true;
}

namespace
{
// The override is copied under the lock and called outside it, so a replacement set from another
// thread never races a call in progress.
std::mutex decodeOverrideMutex;
DecodeOverride decodeOverride;
} // namespace

void setDecodeSampleFileAsyncOverrideForTests (DecodeOverride replacement)
{
    std::lock_guard<std::mutex> lock (decodeOverrideMutex);
    decodeOverride = std::move (replacement);
}

void decodeSampleFileAsync (const juce::File& file, DecodeCompletion completion)
{
    DecodeOverride replacement;
    {
        std::lock_guard<std::mutex> lock (decodeOverrideMutex);
        replacement = decodeOverride;
    }
    if (replacement)
    {
        replacement (file, std::move (completion));
        return;
    }

    struct Result
    {
        bool ok = false;
        std::shared_ptr<juce::AudioBuffer<float>> buffer;
        double sampleRate = 0.0;
    };
    AsyncTask::runWithCallback (
        [file] {
            Result result;
            result.buffer = std::make_shared<juce::AudioBuffer<float>>();
            juce::String error;
            result.ok = readSampleFileToBuffer (file, *result.buffer, result.sampleRate, &error);
            if (! result.ok)
            {
                // A failure hands the completion an empty buffer and a rate of 0 along with false.
                AppLogger::log (LogLevel::ERROR, "decodeSampleFileAsync: " + error + " at " + file.getFullPathName());
                *result.buffer = {};
                result.sampleRate = 0.0;
            }
            return result;
        },
        [completion = std::move (completion)] (Result result) {
            if (completion)
                completion (result.ok, std::move (*result.buffer), result.sampleRate);
        });
}

void cleanupOldDragFiles()
{
    const juce::Time cutoff = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1.0);

    auto removeOldFiles = [&cutoff] (const juce::File& folder) {
        // Symbolic links are skipped, both as folders to scan and as files, so nothing is deleted
        // through one.
        if (! folder.isDirectory() || folder.isSymbolicLink())
            return;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*_fx_*.wav"))
            if (! file.isSymbolicLink() && file.getLastModificationTime() < cutoff)
                file.deleteFile();
    };

    // Loose files from older versions sat directly in the temp folder.
    removeOldFiles (Config::tempDir());
    removeOldFiles (Config::dragOutDir());

    const juce::File dragOut = Config::dragOutDir();
    if (! dragOut.isDirectory() || dragOut.isSymbolicLink())
        return;
    // Each subfolder goes as a whole once its own modification time is over an hour old;
    // deleteRecursively is told not to follow links.
    for (const auto& dir : dragOut.findChildFiles (juce::File::findDirectories, false, "*"))
    {
        if (! dir.isSymbolicLink() && dir.getLastModificationTime() < cutoff)
            dir.deleteRecursively (false);
    }
}
} // namespace IO
