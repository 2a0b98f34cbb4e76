/*
 * Turns a generation query record into a file name and picks where exported and dragged files go.
 * Every query value passes through sanitizeOptionalFileNameComponent before it becomes part of a
 * name. buildDownloadFileNameFromQuery joins the parts with '_', while several values under one
 * key are joined with '-'. resolveUniqueDestinationFile only looks for a free name.
 * reserveUniqueDestinationFile turns that name into a claim by creating the file exclusively, and
 * releaseReservedFile removes a claim that was never written to.
 */
#include "library/sample_files.h"

#include "library/query_vocabulary.h"
#include "processor/app_paths.h"
#include "processor/app_settings.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace IO
{
namespace
{
    // Gives the first value of key, sanitised, or an empty string when the property yields no
    // values; any later values are dropped.
    juce::String firstSanitised (const juce::var& query, const char* key)
    {
        const auto values = getStringArrayFromQueryProperty (query, key);
        return values.isEmpty() ? juce::String() : sanitizeOptionalFileNameComponent (values[0]);
    }

    // Joins all values of key with '-', each sanitised, and skips values that sanitise to empty,
    // so ["Punchy", " ", "Soft"] gives "Punchy-Soft" with no doubled '-'.
    juce::String joinSanitised (const juce::var& query, const char* key)
    {
        juce::StringArray parts;
        for (const auto& value : getStringArrayFromQueryProperty (query, key))
        {
            const auto part = sanitizeOptionalFileNameComponent (value);
            if (part.isNotEmpty())
                parts.add (part);
        }
        return parts.joinIntoString ("-");
    }
} // namespace

juce::String sanitizeOptionalFileNameComponent (const juce::String& text)
{
    auto result = text.trim();
    // Each listed character is replaced in turn, so "a/b:c" becomes "a_b_c"; all other characters
    // pass through unchanged.
    for (const auto c : juce::String ("\\/:*?\"<>|\r\n;"))
        result = result.replaceCharacter (c, '_');
    // JUCE reads a name that starts with '~' as a home folder ("~name" is that user's), so the
    // file would land somewhere else entirely.
    if (result.startsWithChar ('~'))
        result = "_" + result.substring (1);
    return result;
}

juce::String sanitizeFileNameOrUnknown (const juce::String& text)
{
    const auto result = sanitizeOptionalFileNameComponent (text);
    return result.isEmpty() ? juce::String ("Unknown") : result;
}

juce::String buildDownloadFileNameFromQuery (const juce::var& query)
{
    auto genre = firstSanitised (query, "genre");
    auto subGenre = firstSanitised (query, "subgenre");
    // Both spellings of the sub-genre key are accepted, and the lower-case one is tried first.
    if (subGenre.isEmpty())
        subGenre = firstSanitised (query, "subGenre");
    auto dynamics = joinSanitised (query, "dynamics");
    if (dynamics.isEmpty())
        dynamics = joinSanitised (query, "dynamic");

    // The genre always leads, as "Random" when absent; the other parts follow only when non-empty,
    // in the order sub-genre, dynamics, decay, texture. For example, genre "Trap", dynamics
    // ["Hard", "Soft"] and decay "Long" give "Trap_Hard-Soft_Long".
    juce::StringArray parts { genre.isEmpty() ? juce::String ("Random") : genre };
    for (const auto& part : { subGenre, dynamics, joinSanitised (query, "decay"), joinSanitised (query, "texture") })
        if (part.isNotEmpty())
            parts.add (part);
    return parts.joinIntoString ("_");
}

juce::String applyFileNamePrefix (const juce::String& name)
{
    // The prefix is read from the shared settings on every call and sanitised like any other part,
    // so a prefix of only spaces adds nothing.
    const auto prefix = sanitizeOptionalFileNameComponent (AppSettings::instance().getFileNamePrefix());
    return prefix.isEmpty() ? name : prefix + "_" + name;
}

juce::File resolveUniqueDestinationFile (const juce::File& file)
{
    if (! file.exists())
        return file;
    const auto folder = file.getParentDirectory();
    const auto stem = file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();
    // Counting from 1, returns the first "stem(n)ext" that is missing: with kick.wav and
    // kick(1).wav taken, the result is kick(2).wav. At int max the loop stops and returns that
    // name as it is.
    for (int n = 1;; ++n)
    {
        const auto candidate = folder.getChildFile (stem + "(" + juce::String (n) + ")" + extension);
        if (! candidate.exists() || n == std::numeric_limits<int>::max())
            return candidate;
    }
}

juce::File reserveUniqueDestinationFile (const juce::File& file)
{
    // A handful of rounds covers a name taken between resolving and claiming it.
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        const auto candidate = resolveUniqueDestinationFile (file);
        // With O_CREAT | O_EXCL, open fails with EEXIST if anything, a link included, already has
        // the name, so the claim succeeds for one caller only. The file is left empty and closed
        // at once.
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            ::close (fd);
            return candidate;
        }
        // Only a name lost to another creator is retried; any other error, such as a missing
        // folder or no permission, gives an invalid File at once.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

void releaseReservedFile (const juce::File& file)
{
    // Only an empty file is deleted, so a claimed file that has since received data is kept.
    if (file.existsAsFile() && file.getSize() == 0)
        file.deleteFile();
}

juce::File makeDragTempFile (const juce::String& name)
{
    // A fresh uuid folder per call keeps two drags with the same name apart.
    return Config::dragOutDir().getChildFile (juce::Uuid().toString()).getChildFile (sanitizeFileNameOrUnknown (name) + ".wav");
}
} // namespace IO
