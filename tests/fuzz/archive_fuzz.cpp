// Archive extraction on arbitrary bytes: nothing outside the target folder, no link, no
// subfolder, only the kept kinds of file, sizes within the caps, and nothing at all on refusal.
#include "api/safe_unzip.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <unistd.h>

namespace
{
// Returns one scratch folder for the whole process, named with the process id so each process gets
// its own. The lambda runs only once: it removes whatever an earlier process with the same id
// left, creates the folder, and registers its removal at exit.
const juce::File& scratch()
{
    static const juce::File dir =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tf-fuzz-archive-" + juce::String (::getpid()));
    static const bool ready = [] {
        dir.deleteRecursively();
        dir.createDirectory();
        std::atexit ([] { dir.deleteRecursively(); });
        return true;
    }();
    (void) ready;
    return dir;
}

// Prints the rule that broke and aborts, so the fuzzer records this input as a crash.
[[noreturn]] void fail (const juce::String& why)
{
    std::fprintf (stderr, "archive invariant broken: %s\n", why.toRawUTF8());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto archive = scratch().getChildFile ("archive.zip");
    const auto target = scratch().getChildFile ("out");
    // An input that cannot be written to disk is skipped and is not counted as a finding.
    if (! archive.replaceWithData (data, size))
        return 0;

    // The checks below compare the written files against these same three caps, so a change here
    // changes what counts as a breach.
    SafeUnzip::Limits limits;
    limits.maxEntries = 64;
    limits.maxEntryBytes = 1024 * 1024;
    limits.maxTotalBytes = 2 * 1024 * 1024;
    juce::String error;
    const bool ok = SafeUnzip::extract (archive, target, error, limits);
    if (! ok && error.isEmpty())
        fail ("a refusal without a reason");

    juce::int64 total = 0;
    // Walks the whole scratch folder without following links. Anything written beside the target,
    // or a link pointing out of it, is listed here rather than followed.
    for (const auto& f : scratch().findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        if (f == archive || f == target)
            continue;
        // Each extracted file must sit directly in the target. A file inside a subfolder has a
        // different parent and fails here, as does anything written elsewhere in the scratch
        // folder.
        if (f.getParentDirectory() != target)
            fail ("written outside the target: " + f.getFullPathName());
        if (! ok)
            fail ("a refused archive left " + f.getFullPathName());
        if (f.isSymbolicLink() || f.isDirectory())
            fail ("a link or folder: " + f.getFullPathName());
        const auto name = f.getFileName();
        if (! name.endsWithIgnoreCase (".wav") && name != "metadata.json")
            fail ("a file the flow does not read: " + name);
        if (f.getSize() > limits.maxEntryBytes)
            fail ("an entry over its cap: " + name);
        total += f.getSize();
    }
    if (total > limits.maxTotalBytes)
        fail ("over the total cap");
    // Empties the output so the next input starts from a clean target. The archive file is simply
    // overwritten on the next run.
    target.deleteRecursively();
    return 0;
}
