// A sample file as the service or a damaged disk hands it over, read as the engine and the
// stage read it. Built only with the ordinary compiler and replayed by ctest: the reader needs
// the audio modules, which the clang fuzzing build does not compile.
#include "processor/io_helpers.h"

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static const juce::File file =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tf-fuzz-wav-" + juce::String (::getpid()) + ".wav");
    if (! file.replaceWithData (data, size))
        return 0;
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    juce::String error;
    if (IO::readSampleFileToBuffer (file, buffer, rate, &error))
    {
        // Whatever was read, the file really held: no header buys more memory than its bytes.
        if ((size_t) buffer.getNumChannels() * (size_t) buffer.getNumSamples() > size * 64 + 64)
            __builtin_trap();
        if (! IO::isSupportedSampleRate (rate))
            __builtin_trap();
    }
    file.deleteFile();
    return 0;
}
