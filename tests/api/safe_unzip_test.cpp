/*
 * Tests SafeUnzip::extract against archives built byte by byte, so each case can make an archive
 * claim exactly the lie under test. The cases cover bad name encodings, shared or mis-sized data,
 * wrong checksums, duplicate names, a total size cap and damaged directories. RawZip collects
 * entries and writes them as headers with data, then a directory, then an end record. unpack
 * writes the bytes to a scratch folder, extracts into its download subfolder and lists every file
 * left anywhere under scratch. Each refusal checks both the error text and that no file was
 * written, not even for entries before the bad one.
 */
#include "api/safe_unzip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Writes ZIP archives byte by byte, so a test can say exactly what the archive claims.
struct RawZip
{
    struct Entry
    {
        std::string name;          // raw bytes, not necessarily UTF-8
        std::string data;          // as stored (already deflated when method is 8)
        std::uint32_t method = 0;
        std::uint32_t size = 0;    // the declared uncompressed size
        std::uint32_t crc = 0;
        int sharesDataOf = -1;     // points its directory record at an earlier entry's data
    };

    // Little-endian, the byte order of every multi-byte field written below.
    static void put16 (std::string& s, std::uint32_t v) { s += (char) (v & 0xff); s += (char) ((v >> 8) & 0xff); }
    static void put32 (std::string& s, std::uint32_t v) { put16 (s, v & 0xffff); put16 (s, v >> 16); }

    // Bit-by-bit CRC-32 starting from all ones and inverted at the end, computed over the
    // uncompressed content.
    static std::uint32_t crcOf (const std::string& data)
    {
        std::uint32_t crc = 0xffffffffu;
        for (unsigned char c : data)
        {
            crc ^= c;
            for (int k = 0; k < 8; ++k)
                crc = (crc & 1u) != 0 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
        }
        return ~crc;
    }

    static Entry stored (const std::string& name, const std::string& data)
    {
        // For a stored entry the declared size equals the data length, unless a test builds the
        // Entry by hand.
        return { name, data, 0, (std::uint32_t) data.size(), crcOf (data) };
    }

    // Deflated with the real checksum of the content; the declared size can lie.
    static Entry deflated (const std::string& name, const std::string& content, std::int64_t declaredSize = -1)
    {
        juce::MemoryOutputStream raw;
        {
            // Raw deflate with no gzip wrapper. The inner scope destroys the compressor so its
            // last bytes are flushed into raw before raw is read.
            juce::GZIPCompressorOutputStream z (raw, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
            z.write (content.data(), content.size());
        }
        // A declaredSize of -1 declares the true content size; any other value is written as
        // given.
        return { name, std::string (static_cast<const char*> (raw.getData()), raw.getDataSize()), 8,
                 (std::uint32_t) (declaredSize < 0 ? (std::int64_t) content.size() : declaredSize), crcOf (content) };
    }

    // Writes each entry's header and data, then one directory record per entry, then the end
    // record giving the entry count, the directory size and the directory start.
    std::string build() const
    {
        std::string out, directory;
        std::vector<std::uint32_t> offsets;
        for (const auto& e : entries)
        {
            // A sharing entry writes no data of its own and reuses the offset of the entry it
            // names, which must come earlier in the list so that offset is already recorded.
            if (e.sharesDataOf >= 0)
            {
                offsets.push_back (offsets[(size_t) e.sharesDataOf]);
                continue;
            }
            offsets.push_back ((std::uint32_t) out.size());
            put32 (out, 0x04034b50);
            put16 (out, 20); put16 (out, 0); put16 (out, e.method); put16 (out, 0); put16 (out, 0);
            // The header's second size is the declared e.size, so it can differ from the real data
            // length.
            put32 (out, e.crc); put32 (out, (std::uint32_t) e.data.size()); put32 (out, e.size);
            put16 (out, (std::uint32_t) e.name.size()); put16 (out, 0);
            out += e.name;
            out += e.data;
        }
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto& e = entries[i];
            // A sharing entry's record takes method, checksum and compressed size from the shared
            // entry but keeps its own name and declared size.
            const auto& d = e.sharesDataOf >= 0 ? entries[(size_t) e.sharesDataOf] : e;
            put32 (directory, 0x02014b50);
            put16 (directory, 0x0314); put16 (directory, 20); put16 (directory, 0); put16 (directory, d.method);
            put16 (directory, 0); put16 (directory, 0);
            put32 (directory, d.crc); put32 (directory, (std::uint32_t) d.data.size()); put32 (directory, e.size);
            put16 (directory, (std::uint32_t) e.name.size()); put16 (directory, 0); put16 (directory, 0);
            // The last field is the entry's data offset, which is what lets several records point
            // at one stream.
            put16 (directory, 0); put16 (directory, 0); put32 (directory, 0); put32 (directory, offsets[i]);
            directory += e.name;
        }
        const auto directoryStart = (std::uint32_t) out.size();
        out += directory;
        put32 (out, 0x06054b50);
        put16 (out, 0); put16 (out, 0);
        put16 (out, (std::uint32_t) entries.size()); put16 (out, (std::uint32_t) entries.size());
        put32 (out, (std::uint32_t) directory.size()); put32 (out, directoryStart);
        put16 (out, 0);
        return out;
    }

    std::vector<Entry> entries;
};

struct Unpacked
{
    bool ok = false;
    juce::String error;
    juce::StringArray files; // everything in the scratch folder afterwards, relative to it
};

// Extracts into scratch/download and lists everything under scratch, so escapes show too.
Unpacked unpack (const std::string& archiveBytes, const SafeUnzip::Limits& limits = {})
{
    // createTempFile supplies an unused name, which is then made into a directory.
    auto scratch = juce::File::createTempFile ("unzip");
    scratch.createDirectory();
    const auto archive = scratch.getChildFile ("archive.zip");
    archive.replaceWithData (archiveBytes.data(), archiveBytes.size());
    Unpacked result;
    result.ok = SafeUnzip::extract (archive, scratch.getChildFile ("download"), result.error, limits);
    // Searches the whole scratch folder, so a file written outside download still shows; only the
    // input archive is skipped.
    for (const auto& f : scratch.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        if (f != archive)
            result.files.add (f.getRelativePathFrom (scratch));
    // Sorted so the joined lists compare in a fixed order.
    result.files.sort (false);
    scratch.deleteRecursively();
    return result;
}
} // namespace

TEST (SafeUnzip, NamesThatAreNotStrictUtf8RefuseTheWholeArchive)
{
    // The first case is the 112-byte archive that once corrupted the heap.
    const std::pair<const char*, std::string> cases[] = {
        { "lone continuation byte", std::string ("kick\xAF", 5) },
        { "overlong slash", std::string ("a\xC0\xAF" "b.wav") },
        { "surrogate", std::string ("\xED\xA0\x80.wav") },
        { "truncated sequence", std::string ("kick\xE2\x82") },
        { "past U+10FFFF", std::string ("\xF4\x90\x80\x80.wav") },
        { "NUL inside", std::string ("a\0b.wav", 7) },
    };
    for (const auto& [what, name] : cases)
    {
        RawZip zip;
        zip.entries = { RawZip::stored ("good.wav", "RIFF"), RawZip::stored (name, "RIFF") };
        const auto bytes = zip.build();
        if (std::string (what) == "lone continuation byte")
        {
            RawZip single;
            single.entries = { RawZip::stored (name, "RIFF") };
            // One stored entry with a 5-byte name and 4 bytes of data: a 30 + 5 + 4 byte header
            // with data, a 46 + 5 byte directory record and a 22-byte end record make 112.
            EXPECT_EQ (single.build().size(), 112u);
            const auto r = unpack (single.build());
            EXPECT_FALSE (r.ok);
            EXPECT_TRUE (r.error.contains ("UTF-8")) << r.error;
        }
        const auto r = unpack (bytes);
        EXPECT_FALSE (r.ok) << what;
        // In the two-entry archive, the good first entry must not be extracted either.
        EXPECT_TRUE (r.error.contains ("UTF-8") || r.error.contains ("unsafe")) << what << ": " << r.error;
        EXPECT_EQ (r.files.joinIntoString (","), "") << what;
    }

    RawZip fine;
    fine.entries = { RawZip::stored ("kick_\xC3\xBC\xE2\x82\xAC.wav", "RIFF") }; // kick_ü€.wav
    const auto r = unpack (fine.build());
    EXPECT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.files.joinIntoString (","), juce::String::fromUTF8 ("download/kick_\xC3\xBC\xE2\x82\xAC.wav"));
}

TEST (SafeUnzip, DeclaredSizesMustBeTheRealOnes)
{
    const std::string megabyte (1024 * 1024, '\0');
    struct Case
    {
        const char* what;
        std::vector<RawZip::Entry> entries;
        const char* expectedError;
    };
    const Case cases[] = {
        // Five names for one compressed stream, each claiming one byte: once wrote 300 MiB.
        { "entries sharing one stream",
          { RawZip::deflated ("a.wav", megabyte, 1), { "b.wav", "", 0, 1, 0, 0 }, { "c.wav", "", 0, 1, 0, 0 },
            { "d.wav", "", 0, 1, 0, 0 }, { "e.wav", "", 0, 1, 0, 0 } },
          "share data" },
        { "stream larger than declared", { RawZip::stored ("a_good.wav", "RIFF"), RawZip::deflated ("big.wav", megabyte, 1) }, "larger than it claims" },
        { "stream smaller than declared", { RawZip::deflated ("short.wav", "RIFF", 4096) }, "smaller than it claims" },
        { "stored sizes disagree", { { "odd.wav", "RIFF", 0, 9, RawZip::crcOf ("RIFF") } }, "two different sizes" },
        { "wrong checksum", { { "bad.wav", "RIFF", 0, 4, 1234 } }, "checksum" },
        { "same name twice", { RawZip::stored ("k.wav", "A"), RawZip::stored ("k.wav", "B") }, "twice" },
    };
    for (const auto& c : cases)
    {
        RawZip zip;
        zip.entries = c.entries;
        const auto r = unpack (zip.build());
        EXPECT_FALSE (r.ok) << c.what;
        EXPECT_TRUE (r.error.contains (c.expectedError)) << c.what << ": " << r.error;
        // Nothing at all is left behind, not even the entries before the bad one.
        EXPECT_EQ (r.files.joinIntoString (","), "") << c.what;
    }
}

TEST (SafeUnzip, TheTotalCapCountsWhatIsWritten)
{
    const std::string chunk (3000, 'x');
    RawZip zip;
    zip.entries = { RawZip::deflated ("a.wav", chunk), RawZip::deflated ("b.wav", chunk), RawZip::deflated ("c.wav", chunk) };
    SafeUnzip::Limits limits;
    // Three 3000-byte files write 9000 bytes however small they compress; 8000 must be refused and
    // 9000 accepted, so a total equal to the cap is allowed.
    limits.maxTotalBytes = 8000;
    const auto refused = unpack (zip.build(), limits);
    EXPECT_FALSE (refused.ok);
    EXPECT_TRUE (refused.error.contains ("more than allowed")) << refused.error;
    EXPECT_EQ (refused.files.joinIntoString (","), "");

    limits.maxTotalBytes = 9000;
    const auto accepted = unpack (zip.build(), limits);
    EXPECT_TRUE (accepted.ok) << accepted.error;
    EXPECT_EQ (accepted.files.joinIntoString (","), "download/a.wav,download/b.wav,download/c.wav");
}

TEST (SafeUnzip, DamagedDirectoriesAreRefused)
{
    RawZip zip;
    zip.entries = { RawZip::stored ("kick.wav", "RIFF") };
    const auto good = zip.build();
    ASSERT_TRUE (unpack (good).ok);

    auto withOffset = [&] (size_t at, std::uint32_t value) {
        auto bytes = good;
        for (int k = 0; k < 4; ++k)
            bytes[at + (size_t) k] = (char) ((value >> (8 * k)) & 0xff);
        return bytes;
    };
    // The end record is 22 bytes and the single directory record is 46 fixed bytes plus the 8-byte
    // name, which gives the directory's start.
    const auto directoryStart = good.size() - 22 - (46 + 8);
    const std::pair<const char*, std::string> cases[] = {
        { "empty file", "" },
        { "no end record", good.substr (0, good.size() - 22) },
        { "directory past the end", withOffset (good.size() - 6, 0x7fffffff) },
        { "entry data inside the directory", withOffset (directoryStart + 42, 4) },
        { "zip64 marker", withOffset (directoryStart + 24, 0xffffffff) },
        { "truncated in the middle", good.substr (0, 20) + good.substr (40) },
    };
    for (const auto& [what, bytes] : cases)
    {
        const auto r = unpack (bytes);
        EXPECT_FALSE (r.ok) << what;
        EXPECT_FALSE (r.error.isEmpty()) << what;
        EXPECT_EQ (r.files.joinIntoString (","), "") << what;
    }
}
