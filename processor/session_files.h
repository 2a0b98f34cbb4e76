#pragma once

#include <juce_core/juce_core.h>

// What a session leaves on disk besides saved projects: download folders and archives in the
// temp folder, instance folders beside the settings; and who may remove them.
//
// Each process holds a lock of its own in the temp folder for as long as it runs, and marks
// every download folder, archive and instance folder it makes with that lock's name: a later
// start tells the leftovers of a process that is gone (killed during a download, crashed) from
// those of one that still runs in another host. A download folder that a state handed to or
// restored from a host refers to is marked as kept: no clean-up ever removes it, since a saved
// project may open it; an instance folder with a sample cache is never swept either.
namespace SessionFiles
{
// A new, empty download folder marked as this process's (invalid when none can be made).
juce::File create();

// The name the download archive is made from (juce::TemporaryFile adds "_temp<random>"):
// carries this process's mark when it has one.
juce::File archiveTemplate();

// A download folder of ours that this process made and no host state refers to.
bool isRemovableHere (const juce::File& folder);

// Marks the download folders these paths lie in as used by a saved project.
void keepForProjects (const juce::StringArray& paths);
bool isKeptForProjects (const juce::File& folder);

// Marks an instance folder as this process's while it runs.
void markInstanceFolder (const juce::File& folder);

// Removes, once per process, the archives and unkept download folders whose process is gone,
// archives of earlier versions an hour old, and instance folders of gone processes that hold
// no sample cache (nothing but a log: no project needs them).
void sweepStaleOnce();
// The same, every time it is called (tests).
void sweepStale();

// The marks' file names, for tests.
inline constexpr const char* kOwnerFileName = ".owner";
inline constexpr const char* kKeptFileName = ".kept";
inline constexpr const char* kLockPrefix = ".live-";
inline constexpr const char* kArchivePrefix = "thumpforge_download";
} // namespace SessionFiles
