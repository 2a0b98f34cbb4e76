#pragma once

#include <juce_core/juce_core.h>

// The folders and archives downloads leave in the temp folder, and who may remove them.
//
// Each process holds a lock of its own in the temp folder for as long as it runs, and marks
// every download folder and archive it makes with that lock's name: a later start tells the
// leftovers of a process that is gone (killed during a download, crashed) from those of one
// that still runs in another host. A folder that a state handed to or restored from a host
// refers to is marked as kept: no clean-up ever removes it, since a saved project may open it.
namespace DownloadFolders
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

// Removes, once per process, the archives and unkept folders whose process is gone, and
// archives of earlier versions an hour old.
void sweepStaleOnce();
// The same, every time it is called (tests).
void sweepStale();

// The marks' file names, for tests.
inline constexpr const char* kOwnerFileName = ".owner";
inline constexpr const char* kKeptFileName = ".kept";
inline constexpr const char* kLockPrefix = ".live-";
inline constexpr const char* kArchivePrefix = "thumpforge_download";
} // namespace DownloadFolders
