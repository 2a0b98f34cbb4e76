// A plug-in state blob as a host hands it back (setStateInformation), then saved and
// restored again. Built only with the ordinary compiler and replayed by ctest: the processor
// needs every JUCE module, which the clang fuzzing build does not compile.
#include "processor/processor.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace
{
struct Session
{
    juce::ScopedJuceInitialiser_GUI juce;
    ThumpforgeProcessor processor;
};

std::unique_ptr<Session>& session()
{
    static std::unique_ptr<Session> s;
    return s;
}

ThumpforgeProcessor& processor()
{
    static const juce::File home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tf-fuzz-state-" + juce::String (::getpid()));
    if (session() == nullptr)
    {
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        session() = std::make_unique<Session>();
    }
    return session()->processor;
}
} // namespace

// JUCE must shut down before static destructors run, as a plug-in host's main would do.
extern "C" void thumpforgeFuzzTearDown()
{
    session().reset();
    juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tf-fuzz-state-" + juce::String (::getpid())).deleteRecursively();
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto& p = processor();
    p.setStateInformation (data, (int) size);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    return 0;
}
