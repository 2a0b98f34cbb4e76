/*
 * Checks bytes from outside before JUCE turns them into strings, JSON values or XML elements. Each
 * entry point calls isStrictUtf8 first. parseJson then runs a byte scan that counts nesting and
 * digit runs, and parseXml runs one that counts element depth, before JUCE's own parser sees the
 * text. The scans judge no syntax, only the sizes that JUCE's recursive, integer-reading parsers
 * cannot take. readCapped separately bounds how many bytes a stream can put into a block.
 */
#include "api/untrusted_text.h"

#include <algorithm>
#include <cstring>

namespace Untrusted
{
// Each multi-byte sequence is decoded fully, so overlong forms, surrogates and values past
// U+10FFFF are caught by their value, not by the lead byte alone. For example, E0 80 80 passes the
// lead and continuation checks but decodes to 0, which is below min 0x800, so it is rejected.
bool isStrictUtf8 (const void* data, size_t size) noexcept
{
    const auto* p = static_cast<const unsigned char*> (data);
    size_t i = 0;
    while (i < size)
    {
        const unsigned char c = p[i];
        // A zero byte fails at once, even though it is valid UTF-8, because the header's rule
        // excludes NUL.
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        std::uint32_t cp = 0, min = 0;
        if (c >= 0xc2 && c <= 0xdf) { extra = 1; cp = c & 0x1fu; min = 0x80; }
        else if (c >= 0xe0 && c <= 0xef) { extra = 2; cp = c & 0x0fu; min = 0x800; }
        else if (c >= 0xf0 && c <= 0xf4) { extra = 3; cp = c & 0x07u; min = 0x10000; }
        else
            return false; // a continuation byte, an overlong two-byte lead, or past U+10FFFF
        // size - i counts the bytes left, including the lead, and must exceed extra, so a
        // truncated sequence fails before any read past size. Example: with size 3, i 1 and extra
        // 2, the test 2 <= 2 returns false.
        if (size - i <= (size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char next = p[i + (size_t) k];
            if ((next & 0xc0u) != 0x80u)
                return false;
            cp = (cp << 6) | (next & 0x3fu);
        }
        // Example: ED A0 80 decodes to 0xD800, a surrogate, so it is rejected; F4 90 80 80 decodes
        // to 0x110000, past the limit, so it is rejected too.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

std::optional<juce::String> toString (const void* data, size_t size)
{
    // fromUTF8 takes an int length, so a block too large for an int is refused like bad text.
    if (size > (size_t) std::numeric_limits<int>::max() || ! isStrictUtf8 (data, size))
        return std::nullopt;
    return juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);
}

namespace
{
    // Walks the text as JUCE's parser would see its structure: strings (either quote), nesting
    // and the digits of numbers. Only counts; the parser itself judges the syntax.
    bool withinLimits (const unsigned char* p, size_t size, const JsonLimits& limits, juce::String& error)
    {
        // digits counts one run of digits and restarts at '.', so the integer part and the
        // fraction are judged separately. exponentDigits counts the exponent and is capped at 4.
        int depth = 0, digits = 0, exponentDigits = 0;
        bool inNumber = false, inExponent = false;
        unsigned char quote = 0;
        for (size_t i = 0; i < size; ++i)
        {
            const unsigned char c = p[i];
            if (quote != 0)
            {
                // Inside a string, a backslash skips the next byte, so an escaped quote does not
                // end the string. Digits and brackets inside strings are never counted.
                if (c == '\\')
                    ++i;
                else if (c == quote)
                    quote = 0;
                continue;
            }
            if (c >= '0' && c <= '9')
            {
                inNumber = true;
                // Example: "1e12345" fails on its fifth exponent digit. A 19-digit integer fails
                // under the default maxDigits of 18.
                if (inExponent ? ++exponentDigits > 4 : ++digits > limits.maxDigits)
                {
                    error = "a number in the JSON text is too long";
                    return false;
                }
                continue;
            }
            // JUCE reads the exponent into an int: "1.e999999999999" overflows it.
            if (inNumber && ! inExponent && c == '.')
            {
                digits = 0;
                continue;
            }
            if (inNumber && ! inExponent && (c == 'e' || c == 'E'))
            {
                inExponent = true;
                continue;
            }
            // A sign stays part of the number only when it comes directly after 'e' or 'E'.
            // Anywhere else it falls through and ends the number.
            if ((c == '+' || c == '-') && inExponent && exponentDigits == 0)
                continue;
            // Any other byte ends the number and clears the counts, so the digits of separate
            // numbers never add up.
            digits = 0;
            exponentDigits = 0;
            inExponent = false;
            inNumber = false;
            if (c == '-')
            {
                // JUCE's parser takes whatever follows a minus (after spaces) as the first digit,
                // so "-h333..." overflows with fewer digits than the cap: a digit must follow.
                size_t next = i + 1;
                // Skips spaces and bytes 9 to 13 (tab through carriage return) before it looks for
                // the required digit.
                while (next < size && (p[next] == ' ' || (p[next] >= 9 && p[next] <= 13)))
                    ++next;
                if (next >= size || p[next] < '0' || p[next] > '9')
                {
                    error = "a number in the JSON text is malformed";
                    return false;
                }
                // Marks the minus as the start of a number, so the digits, '.' and 'e' that follow
                // are counted as part of it.
                inNumber = true;
                continue;
            }
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '[' || c == '{')
            {
                // Closers only lower depth and are never matched to openers; the parser judges
                // balance.
                if (++depth > limits.maxDepth)
                {
                    error = "the JSON text is nested too deeply";
                    return false;
                }
            }
            else if (c == ']' || c == '}')
                --depth;
        }
        return true;
    }
} // namespace

bool parseJson (const void* data, size_t size, juce::var& result, juce::String& error, const JsonLimits& limits)
{
    // Cleared first, so every failure return leaves an empty var.
    result = juce::var();
    // The size is checked before the UTF-8 scan, so oversized text is refused without being
    // walked.
    if (size > limits.maxBytes)
    {
        error = "the JSON text is larger than allowed";
        return false;
    }
    if (! isStrictUtf8 (data, size))
    {
        error = "the JSON text is not valid UTF-8";
        return false;
    }
    if (! withinLimits (static_cast<const unsigned char*> (data), size, limits, error))
        return false;
    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (data), (int) size), result);
    if (parsed.failed())
    {
        error = parsed.getErrorMessage();
        // Reset so that a failed parse also returns an empty var, not a partly built one.
        result = juce::var();
        return false;
    }
    return true;
}

bool parseJson (const juce::MemoryBlock& data, juce::var& result, juce::String& error, const JsonLimits& limits)
{
    return parseJson (data.getData(), data.getSize(), result, error, limits);
}

namespace
{
    // Returns the index just past the first match at or after from, or size when there is none, so
    // an unterminated construct ends the caller's scan. Example: for "a-->b" searched from 0 for
    // "-->", it returns 4.
    size_t findFrom (const unsigned char* p, size_t size, size_t from, const char* needle)
    {
        const auto length = std::strlen (needle);
        for (size_t i = from; i + length <= size; ++i)
            if (std::memcmp (p + i, needle, length) == 0)
                return i + length;
        return size;
    }

    // Counts element nesting as JUCE's parser would meet it: comments, CDATA, declarations and
    // quoted attribute values are skipped; only the depth is judged here.
    bool xmlDepthWithin (const unsigned char* p, size_t size, int maxDepth)
    {
        int depth = 0;
        size_t i = 0;
        while (i < size)
        {
            if (p[i] != '<')
            {
                ++i;
                continue;
            }
            const unsigned char next = i + 1 < size ? p[i + 1] : 0;
            if (next == '/')
            {
                // The scan resumes just past the closing tag's '>'.
                depth = std::max (0, depth - 1); // stray closers never buy depth
                i = findFrom (p, size, i, ">");
            }
            else if (next == '!' && i + 3 < size && p[i + 2] == '-' && p[i + 3] == '-')
                i = findFrom (p, size, i + 4, "-->");
            else if (next == '!' && i + 8 < size && std::memcmp (p + i, "<![CDATA[", 9) == 0)
                i = findFrom (p, size, i + 9, "]]>");
            else if (next == '?')
                i = findFrom (p, size, i, "?>");
            else
            {
                // Declarations such as "<!DOCTYPE" are walked over without adding depth. In either
                // case, a '>' inside a quoted value does not end the tag.
                if (next != '!' && ++depth > maxDepth)
                    return false;
                unsigned char quote = 0;
                size_t j = i + 1;
                for (; j < size; ++j)
                {
                    if (quote != 0)
                    {
                        if (p[j] == quote)
                            quote = 0;
                    }
                    else if (p[j] == '"' || p[j] == '\'')
                        quote = p[j];
                    else if (p[j] == '>')
                        break;
                }
                // A self-closing tag such as "<a/>" gives back the level it took. The j < size
                // test keeps an unterminated tag from being treated as closed.
                if (next != '!' && j < size && p[j - 1] == '/')
                    --depth;
                // When no '>' was found, j is size, so i passes the end and the loop stops.
                i = j + 1;
            }
        }
        return true;
    }
} // namespace

std::unique_ptr<juce::XmlElement> parseXml (const void* data, size_t size, juce::String& error, const XmlLimits& limits)
{
    // Two caps apply: the configured limit, and the int length that fromUTF8 accepts.
    if (size > limits.maxBytes || size > (size_t) std::numeric_limits<int>::max())
    {
        error = "the XML text is larger than allowed";
        return nullptr;
    }
    if (! isStrictUtf8 (data, size))
    {
        error = "the XML text is not valid UTF-8";
        return nullptr;
    }
    if (! xmlDepthWithin (static_cast<const unsigned char*> (data), size, limits.maxDepth))
    {
        error = "the XML text is nested too deeply";
        return nullptr;
    }
    juce::XmlDocument document (juce::String::fromUTF8 (static_cast<const char*> (data), (int) size));
    auto xml = document.getDocumentElement();
    if (xml == nullptr)
        error = document.getLastParseError().isNotEmpty() ? document.getLastParseError() : juce::String ("not an XML document");
    return xml;
}

// The stream is asked for one byte more than the cap, so a full copy of maxBytes + 1 proves there
// is more. Example: with maxBytes 10, a 10-byte stream returns true, and an 11-byte one returns
// false with 11 bytes left in into.
bool readCapped (juce::InputStream& in, juce::MemoryBlock& into, size_t maxBytes)
{
    into.reset();
    juce::MemoryOutputStream out (into, false);
    const auto copied = out.writeFromInputStream (in, (juce::int64) maxBytes + 1);
    // Flushed so the block holds every written byte before the size check and the return.
    out.flush();
    return copied >= 0 && (size_t) copied <= maxBytes;
}
} // namespace Untrusted
