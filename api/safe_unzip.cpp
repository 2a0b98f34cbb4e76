#include "api/safe_unzip.h"

namespace SafeUnzip
{
bool isUnsafeEntryName (const juce::String& name)
{
    if (name.isEmpty() || name.startsWithChar ('/') || name.containsChar ('\\') || name.containsChar (':')
        || name.containsChar ('\0'))
        return true;
    for (const auto& part : juce::StringArray::fromTokens (name, "/", ""))
        if (part == "..")
            return true;
    return false;
}

namespace
{
    bool isKept (const juce::String& name)
    {
        return ! name.containsChar ('/') && (name.endsWithIgnoreCase (".wav") || name == "metadata.json");
    }

    bool writeEntry (juce::ZipFile& zip, int index, const juce::File& target, const Limits& limits, juce::String& error)
    {
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
        if (in == nullptr)
        {
            error = "cannot read entry " + zip.getEntry (index)->filename;
            return false;
        }
        juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
        {
            std::unique_ptr<juce::FileOutputStream> out (temp.getFile().createOutputStream (16384));
            if (out == nullptr || out->failedToOpen())
            {
                error = "cannot write " + target.getFileName();
                return false;
            }
            juce::int64 written = 0;
            char buffer[16384];
            for (;;)
            {
                const int n = in->read (buffer, (int) sizeof (buffer));
                if (n <= 0)
                    break;
                written += n;
                // The header's size is not trusted: count what really comes out.
                if (written > limits.maxEntryBytes)
                {
                    error = "entry " + target.getFileName() + " is larger than allowed";
                    return false;
                }
                if (! out->write (buffer, (size_t) n))
                {
                    error = "cannot write " + target.getFileName();
                    return false;
                }
            }
            out->flush();
            if (out->getStatus().failed())
            {
                error = "cannot write " + target.getFileName();
                return false;
            }
        }
        if (! temp.overwriteTargetFileWithTemporary())
        {
            error = "cannot write " + target.getFileName();
            return false;
        }
        return true;
    }
} // namespace

bool extract (const juce::File& archive, const juce::File& targetFolder, juce::String& error, const Limits& limits)
{
    juce::ZipFile zip (archive);
    if (zip.getNumEntries() == 0)
    {
        error = "the archive is empty or not a ZIP file";
        return false;
    }
    if (zip.getNumEntries() > limits.maxEntries)
    {
        error = "the archive has too many entries";
        return false;
    }

    // Judge the whole archive before writing anything.
    juce::int64 total = 0;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        if (isUnsafeEntryName (entry->filename))
        {
            error = "unsafe entry name \"" + entry->filename + "\"";
            return false;
        }
        if (entry->isSymbolicLink)
        {
            error = "entry \"" + entry->filename + "\" is a link";
            return false;
        }
        total += entry->uncompressedSize;
        if (entry->uncompressedSize > limits.maxEntryBytes || total > limits.maxTotalBytes)
        {
            error = "the archive unpacks to more than allowed";
            return false;
        }
    }

    if (! targetFolder.isDirectory() && ! targetFolder.createDirectory().wasOk())
    {
        error = "cannot create " + targetFolder.getFullPathName();
        return false;
    }
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto name = zip.getEntry (i)->filename;
        if (! isKept (name))
            continue;
        const auto target = targetFolder.getChildFile (name);
        if (target.getParentDirectory() != targetFolder)
        {
            error = "unsafe entry name \"" + name + "\"";
            return false;
        }
        if (! writeEntry (zip, i, target, limits, error))
            return false;
    }
    return true;
}
} // namespace SafeUnzip
