#include "processor/io_helpers.h"

#include "processor/settings.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace IO
{
bool bufferToFile (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& target)
{
    if (buffer.getNumSamples() < 1 || buffer.getNumChannels() < 1)
        return false;
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return false;

    const juce::File parent = target.getParentDirectory();
    if (! parent.isDirectory() && ! parent.createDirectory().wasOk())
        return false;
    if (target.isDirectory())
        return false;

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        std::unique_ptr<juce::FileOutputStream> stream (temp.getFile().createOutputStream (32768));
        if (stream == nullptr || stream->failedToOpen())
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 16, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release(); // the writer owns the stream now

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
            return false;
        writer->flush();
    } // the writer closes the file and finalises the header here

    if (temp.getFile().getSize() <= 0)
        return false;
    if (! temp.overwriteTargetFileWithTemporary())
        return false;
    return target.existsAsFile() && target.getSize() > 0;
}

void exportProcessedSample (juce::AudioBuffer<float> buffer, double sampleRate, const juce::File& target,
                            std::function<void (bool)> completion)
{
    auto shared = std::make_shared<juce::AudioBuffer<float>> (std::move (buffer));
    AsyncTask::run ([shared, sampleRate, target, completion = std::move (completion)] {
        const bool ok = bufferToFile (*shared, sampleRate, target);
        juce::MessageManager::callAsync ([completion, ok] {
            if (completion)
                completion (ok);
        });
    });
}

void cleanupOldDragFiles()
{
    const juce::Time cutoff = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1.0);

    auto removeOldFiles = [&cutoff] (const juce::File& folder) {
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
    for (const auto& dir : dragOut.findChildFiles (juce::File::findDirectories, false, "*"))
    {
        if (! dir.isSymbolicLink() && dir.getLastModificationTime() < cutoff)
            dir.deleteRecursively (false);
    }
}
} // namespace IO
