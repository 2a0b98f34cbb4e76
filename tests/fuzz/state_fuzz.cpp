// A plug-in state blob as a host hands it back (setStateInformation), then saved and
// restored again. Built only with the ordinary compiler and replayed by ctest: the processor
// needs every JUCE module, which the clang fuzzing build does not compile.
#include "processor/processor.h"
#include "scratch_home.h"

#include <cstdint>
#include <memory>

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
    if (session() == nullptr)
    {
        useScratchHome ("tf-fuzz-state-");
        session() = std::make_unique<Session>();
    }
    return session()->processor;
}
} // namespace

// JUCE must shut down before static destructors run, as a plug-in host's main would do.
extern "C" void thumpforgeFuzzTearDown()
{
    session().reset();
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
