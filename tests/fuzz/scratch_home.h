#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <unistd.h>

// Points HOME and XDG_CONFIG_HOME at a folder of this run (removed at exit), so that what a
// harness writes stays away from the user's own files. Once per process.
inline void useScratchHome (const char* prefix)
{
    static const juce::File home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (juce::String (prefix) + juce::String (::getpid()));
    static const bool done = [] {
        home.createDirectory();
        std::atexit ([] { home.deleteRecursively(); });
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        return true;
    }();
    (void) done;
}
