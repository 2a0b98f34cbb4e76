/*
 * Unpacks a ZIP archive in two passes. readDirectory first finds the end-of-directory record and
 * parses the central directory from raw bytes, and it refuses the whole archive if any entry has a
 * bad name, is a link, uses an unsupported method, is too large, has a misplaced header or shares
 * data with another entry. Only after that pass succeeds does extract pick the top-level .wav and
 * metadata.json entries, unpack each into a hidden temporary file beside its target and then swap
 * them in. A running byte total is shared across all entries, so the size cap applies to the
 * archive as a whole.
 */
#include "api/safe_unzip.h"

#include "api/untrusted_text.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace SafeUnzip
{
// Rejects names that are absolute, contain a backslash, colon or NUL, or have any ".." segment.
// For example, "a/../b" splits into a, .., b and returns true.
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
    // Signatures of the local header, the central directory header and the end-of-directory
    // record, compared as little-endian 32-bit values.
    constexpr std::uint32_t kLocalHeader = 0x04034b50, kCentralHeader = 0x02014b50, kEndOfDirectory = 0x06054b50;
    // Upper bound on the central directory read into memory; it also keeps the later int cast of
    // directorySize in range.
    constexpr juce::int64 kMaxDirectoryBytes = 16 * 1024 * 1024;

    // Little-endian reads; p must point at 2 (u16) or 4 (u32) readable bytes.
    std::uint32_t u16 (const unsigned char* p) { return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8); }
    std::uint32_t u32 (const unsigned char* p) { return u16 (p) | (u16 (p + 2) << 16); }

    struct Entry
    {
        juce::String name;
        std::uint32_t method = 0, crc = 0;
        juce::int64 compressedSize = 0, size = 0, headerOffset = 0, dataStart = 0;
    };

    // False when the seek fails or fewer than count bytes arrive.
    bool readAt (juce::InputStream& in, juce::int64 position, void* into, int count)
    {
        return in.setPosition (position) && in.read (into, count) == count;
    }

    // Reflected CRC-32 as used by ZIP. The inversions at entry and exit let calls chain:
    // crc32(crc32(0, a), b) equals the CRC of a followed by b, which is how unpackEntry feeds it
    // buffer by buffer starting from 0.
    std::uint32_t crc32 (std::uint32_t crc, const void* data, size_t size)
    {
        // Table is built once, on the first call.
        static const auto table = [] {
            std::array<std::uint32_t, 256> t {};
            for (std::uint32_t i = 0; i < 256; ++i)
            {
                auto c = i;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
                t[i] = c;
            }
            return t;
        }();
        crc = ~crc;
        for (size_t i = 0; i < size; ++i)
            crc = table[(crc ^ static_cast<const unsigned char*> (data)[i]) & 0xffu] ^ (crc >> 8);
        return ~crc;
    }

    // Reads and judges the central directory: names, sizes, methods and where each entry's
    // data lies. Entries whose data overlap (several names for one stream) are refused.
    bool readDirectory (juce::InputStream& in, const Limits& limits, std::vector<Entry>& entries, juce::String& error)
    {
        const auto fileSize = in.getTotalLength();
        // 22 bytes is the fixed size of the end record, so anything shorter cannot hold one.
        if (fileSize < 22)
        {
            error = "the archive is empty or not a ZIP file";
            return false;
        }
        // The record's comment is at most 0xffff bytes, so the record lies within the last 22 +
        // 65535 bytes. A 1000-byte file is read whole from offset 0.
        const auto tailSize = (int) std::min<juce::int64> (fileSize, 22 + 0xffff);
        std::vector<unsigned char> tail ((size_t) tailSize);
        if (! readAt (in, fileSize - tailSize, tail.data(), tailSize))
        {
            error = "cannot read the archive";
            return false;
        }
        int end = -1;
        // Scans backward from the last place a record could start and accepts a signature only if
        // its comment length (at offset 20) fits inside the tail.
        for (int i = tailSize - 22; i >= 0 && end < 0; --i)
            if (u32 (&tail[(size_t) i]) == kEndOfDirectory && (juce::int64) i + 22 + u16 (&tail[(size_t) i + 20]) <= tailSize)
                end = i;
        if (end < 0)
        {
            error = "the archive is empty or not a ZIP file";
            return false;
        }
        const auto* eocd = &tail[(size_t) end];
        // Absolute file offset of the record; the directory must end at or before it.
        const auto endPosition = fileSize - tailSize + end;
        const auto count = u16 (eocd + 10);
        const juce::int64 directorySize = u32 (eocd + 12), directoryStart = u32 (eocd + 16);
        // Disk numbers must be zero and the entries on this disk must equal the total, which rules
        // out split archives.
        if (u16 (eocd + 4) != 0 || u16 (eocd + 6) != 0 || u16 (eocd + 8) != count)
        {
            error = "multi-part archives are not supported";
            return false;
        }
        // All-ones values mean the real numbers live in ZIP64 records.
        if (count == 0xffff || directorySize == 0xffffffff || directoryStart == 0xffffffff)
        {
            error = "ZIP64 archives are not supported";
            return false;
        }
        if (count == 0)
        {
            error = "the archive is empty";
            return false;
        }
        if ((int) count > limits.maxEntries)
        {
            error = "the archive has too many entries";
            return false;
        }
        // Computed in int64, so a huge start plus size cannot wrap.
        if (directoryStart + directorySize > endPosition || directorySize > kMaxDirectoryBytes)
        {
            error = "the archive's directory is damaged";
            return false;
        }
        std::vector<unsigned char> dir ((size_t) directorySize);
        if (directorySize > 0 && ! readAt (in, directoryStart, dir.data(), (int) directorySize))
        {
            error = "cannot read the archive";
            return false;
        }

        size_t pos = 0;
        juce::int64 total = 0;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            // 46 is the fixed part of a central header; the name, extra and comment fields follow
            // it.
            if (pos + 46 > dir.size() || u32 (&dir[pos]) != kCentralHeader)
            {
                error = "the archive's directory is damaged";
                return false;
            }
            const auto* h = &dir[pos];
            const auto nameLength = u16 (h + 28);
            // For example, pos 0 with a 9-byte name and empty extra and comment gives next = 55.
            const size_t next = pos + 46 + nameLength + u16 (h + 30) + u16 (h + 32);
            if (next > dir.size())
            {
                error = "the archive's directory is damaged";
                return false;
            }
            // Checked as bytes first: JUCE's string code misreads invalid UTF-8.
            const auto name = Untrusted::toString (h + 46, nameLength);
            if (! name.has_value())
            {
                error = "an entry name is not valid UTF-8";
                return false;
            }
            Entry e;
            e.name = *name;
            e.method = u16 (h + 10);
            e.crc = u32 (h + 16);
            e.compressedSize = u32 (h + 20);
            e.size = u32 (h + 24);
            e.headerOffset = u32 (h + 42);
            const auto flags = u16 (h + 8);
            // The top four bits of the external attributes hold the Unix file type; 0xa is a
            // symbolic link.
            const auto fileType = (u32 (h + 38) >> 28) & 0xfu;
            pos = next;

            if (isUnsafeEntryName (e.name))
            {
                error = "unsafe entry name \"" + e.name + "\"";
                return false;
            }
            if (fileType == 0xa)
            {
                error = "entry \"" + e.name + "\" is a link";
                return false;
            }
            // Bit 0 of the flags marks encryption. Method 0 is stored and method 8 is deflate.
            if ((flags & 1u) != 0 || (e.method != 0 && e.method != 8))
            {
                error = "entry \"" + e.name + "\" is encrypted or compressed in an unsupported way";
                return false;
            }
            // Offset 34 is the starting disk number, which must be 0.
            if (e.compressedSize == 0xffffffff || e.size == 0xffffffff || e.headerOffset == 0xffffffff || u16 (h + 34) != 0)
            {
                error = "ZIP64 archives are not supported";
                return false;
            }
            if (e.method == 0 && e.compressedSize != e.size)
            {
                error = "entry \"" + e.name + "\" declares two different sizes";
                return false;
            }
            // Declared sizes are capped before anything is unpacked; unpackEntry later counts the
            // real bytes against the same limits.
            total += e.size;
            if (e.size > limits.maxEntryBytes || total > limits.maxTotalBytes)
            {
                error = "the archive unpacks to more than allowed";
                return false;
            }

            // The local header's name and extra lengths can differ from the central ones, so the
            // data start is taken from the local header. With headerOffset 100, name 9 and extra
            // 4, dataStart is 143.
            unsigned char local[30];
            if (! readAt (in, e.headerOffset, local, 30) || u32 (local) != kLocalHeader)
            {
                error = "entry \"" + e.name + "\" is damaged";
                return false;
            }
            e.dataStart = e.headerOffset + 30 + u16 (local + 26) + u16 (local + 28);
            // An entry's data must end before the central directory begins.
            if (e.dataStart + e.compressedSize > directoryStart)
            {
                error = "entry \"" + e.name + "\" is damaged";
                return false;
            }
            entries.push_back (std::move (e));
        }

        // Each entry's header and data must stand alone: shared data would let one small
        // stream unpack many times over.
        std::vector<const Entry*> byOffset;
        for (const auto& e : entries)
            byOffset.push_back (&e);
        // After sorting by header offset, each header must start at or after the end of the
        // previous entry's data. The pointers stay valid because entries is not changed
        // afterwards.
        std::sort (byOffset.begin(), byOffset.end(), [] (auto* a, auto* b) { return a->headerOffset < b->headerOffset; });
        for (size_t i = 1; i < byOffset.size(); ++i)
            if (byOffset[i]->headerOffset < byOffset[i - 1]->dataStart + byOffset[i - 1]->compressedSize)
            {
                error = "entries \"" + byOffset[i - 1]->name + "\" and \"" + byOffset[i]->name + "\" share data";
                return false;
            }
        return true;
    }

    bool isKept (const juce::String& name)
    {
        // Kept names must sit at the top level and be either a .wav file (any case) or exactly
        // metadata.json.
        return ! name.containsChar ('/') && (name.endsWithIgnoreCase (".wav") || name == "metadata.json");
    }

    // Unpacks one entry into a hidden file beside its target; the real byte count must be the
    // declared one, and every byte counts against the archive's total.
    bool unpackEntry (const juce::File& archive, const Entry& e, juce::TemporaryFile& temp, juce::int64& total,
                      const Limits& limits, juce::String& error)
    {
        // A fresh stream is opened per entry because the wrapping streams take ownership of, and
        // delete, their source.
        auto file = std::make_unique<juce::FileInputStream> (archive);
        if (! file->openedOk())
        {
            error = "cannot read the archive";
            return false;
        }
        std::unique_ptr<juce::InputStream> in = std::make_unique<juce::SubregionStream> (file.release(), e.dataStart, e.compressedSize, true);
        // Raw deflate data, with the declared size passed as the expected uncompressed length.
        if (e.method == 8)
            in = std::make_unique<juce::GZIPDecompressorInputStream> (in.release(), true,
                                                                      juce::GZIPDecompressorInputStream::deflateFormat, e.size);

        std::unique_ptr<juce::FileOutputStream> out (temp.getFile().createOutputStream (16384));
        if (out == nullptr || out->failedToOpen())
        {
            error = "cannot write " + e.name;
            return false;
        }
        juce::int64 written = 0;
        std::uint32_t crc = 0;
        char buffer[16384];
        for (;;)
        {
            // One byte past the declared size is enough to know it lied.
            const auto wanted = (int) std::min<juce::int64> ((juce::int64) sizeof (buffer), e.size - written + 1);
            const int n = in->read (buffer, wanted);
            // A stream that ends early is caught by the written != e.size check after the loop.
            if (n <= 0)
                break;
            written += n;
            // total belongs to extract and grows across entries, so the archive-wide cap counts
            // real bytes, not declared ones.
            total += n;
            if (written > e.size)
            {
                error = "entry \"" + e.name + "\" is larger than it claims";
                return false;
            }
            if (total > limits.maxTotalBytes)
            {
                error = "the archive unpacks to more than allowed";
                return false;
            }
            crc = crc32 (crc, buffer, (size_t) n);
            if (! out->write (buffer, (size_t) n))
            {
                error = "cannot write " + e.name;
                return false;
            }
        }
        if (written != e.size)
        {
            error = "entry \"" + e.name + "\" is smaller than it claims";
            return false;
        }
        if (crc != e.crc)
        {
            error = "entry \"" + e.name + "\" is damaged (checksum mismatch)";
            return false;
        }
        // Flushes before checking the status so that errors in buffered writes are reported.
        out->flush();
        if (out->getStatus().failed())
        {
            error = "cannot write " + e.name;
            return false;
        }
        return true;
    }
} // namespace

bool extract (const juce::File& archive, const juce::File& targetFolder, juce::String& error, const Limits& limits)
{
    std::vector<Entry> entries;
    {
        juce::FileInputStream in (archive);
        if (! in.openedOk())
        {
            error = "cannot read the archive";
            return false;
        }
        if (! readDirectory (in, limits, entries, error))
            return false;
    }

    // The map both detects duplicate kept names and fixes the unpacking order; duplicates among
    // entries that are not kept are ignored.
    std::map<juce::String, const Entry*> kept;
    for (const auto& e : entries)
        if (isKept (e.name) && ! kept.emplace (e.name, &e).second)
        {
            error = "entry \"" + e.name + "\" appears twice";
            return false;
        }

    // Remembered so that a failure removes only a folder this call created.
    const bool folderExisted = targetFolder.isDirectory();
    if (! folderExisted && ! targetFolder.createDirectory().wasOk())
    {
        error = "cannot create " + targetFolder.getFullPathName();
        return false;
    }
    std::vector<std::unique_ptr<juce::TemporaryFile>> staged;
    std::vector<juce::File> targets;
    juce::int64 total = 0;
    bool ok = true;
    for (const auto& [name, entry] : kept)
    {
        const auto target = targetFolder.getChildFile (name);
        // Confirms that the resolved path is a direct child of the target folder, whatever
        // getChildFile makes of the name.
        if (target.getParentDirectory() != targetFolder)
        {
            error = "unsafe entry name \"" + name + "\"";
            ok = false;
            break;
        }
        // The temporary file sits beside its target; a TemporaryFile that is destroyed without
        // being moved over its target deletes its file.
        staged.push_back (std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile));
        targets.push_back (target);
        if (! unpackEntry (archive, *entry, *staged.back(), total, limits, error))
        {
            ok = false;
            break;
        }
    }
    // The files appear only when every one of them was unpacked.
    for (size_t i = 0; ok && i < staged.size(); ++i)
        if (! staged[i]->overwriteTargetFileWithTemporary())
        {
            error = "cannot write " + targets[i].getFullPathName();
            ok = false;
        }
    if (! ok)
    {
        // Destroying the staged files removes their unmoved temporaries.
        staged.clear();
        if (! folderExisted)
            targetFolder.deleteFile(); // only removes it while empty
    }
    return ok;
}
} // namespace SafeUnzip
