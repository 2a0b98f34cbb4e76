/*
 * Tests the Untrusted helpers on hostile input. Strict UTF-8 checking and conversion must agree on
 * every case. JSON and XML parsing must refuse oversized, too deeply nested or badly encoded
 * input, and JSON must also refuse numbers out of range, each before the JUCE parser is reached.
 * Each refusal must carry a non-empty error containing a keyword that names the reason. The limit
 * structs are passed with defaults except where one field is lowered to show a cap.
 */
#include "api/untrusted_text.h"

#include <gtest/gtest.h>

#include <string>

TEST (UntrustedText, StrictUtf8)
{
    // Each case is a byte string and whether it is strict UTF-8; the last one is built with an
    // explicit length so the NUL is part of it and is refused.
    const std::pair<std::string, bool> cases[] = {
        { "", true },
        { "plain ascii", true },
        { "\xC3\xBC \xE2\x82\xAC \xF0\x9F\xA5\x81", true }, // ü € 🥁
        { "\xF4\x8F\xBF\xBF", true },                       // U+10FFFF
        { "kick\xAF", false },                              // lone continuation byte
        { "\xC0\xAF", false },                              // overlong '/'
        { "\xE0\x80\xAF", false },                          // overlong, three bytes
        { "\xF0\x80\x80\xAF", false },                      // overlong, four bytes
        { "\xED\xA0\x80", false },                          // surrogate
        { "\xF4\x90\x80\x80", false },                      // past U+10FFFF
        { "\xE2\x82", false },                              // truncated
        { "\xC3(", false },                                 // lead without continuation
        { "\xFF", false },
        { std::string ("a\0b", 3), false },
    };
    for (const auto& [bytes, valid] : cases)
    {
        // On failure the bytes are printed in hex, since they may not be printable.
        EXPECT_EQ (Untrusted::isStrictUtf8 (bytes.data(), bytes.size()), valid) << juce::String::toHexString (bytes.data(), (int) bytes.size());
        // toString must refuse exactly the inputs isStrictUtf8 refuses.
        EXPECT_EQ (Untrusted::toString (bytes.data(), bytes.size()).has_value(), valid);
    }
    // An accepted string decodes to the same text as JUCE's own UTF-8 decoding.
    EXPECT_EQ (*Untrusted::toString ("\xC3\xBC", 2), juce::String::fromUTF8 ("\xC3\xBC"));
}

TEST (UntrustedText, JsonLimitsHoldBeforeParsing)
{
    // Returns whether parsing succeeded together with the error text.
    auto parse = [] (const std::string& text, const Untrusted::JsonLimits& limits = {}) {
        juce::var result;
        juce::String error;
        const bool ok = Untrusted::parseJson (text.data(), text.size(), result, error, limits);
        return std::make_pair (ok, error);
    };

    juce::var value;
    juce::String error;
    // Accepted: a minus followed by a space, a bare point before an exponent, and digits and
    // brackets inside a string, which count neither as numbers nor as nesting.
    const std::string good = R"({"access":"a.b.c","n":[1,2.5,-3e-7,123456789012345678,- 4,1.5E+300,2.e3],"s":"[[[[ 99999999999999999999 ]]]]"})";
    ASSERT_TRUE (Untrusted::parseJson (good.data(), good.size(), value, error)) << error;
    EXPECT_EQ (value["access"].toString(), "a.b.c");
    // The value must come back exact as int64; a double can't hold 123456789012345678 exactly, as
    // it is above 2^53.
    EXPECT_EQ ((juce::int64) value["n"][3], 123456789012345678LL);

    // JUCE's parser recursed out of the stack at about 50,000 levels.
    const std::string deep = std::string (50000, '[') + std::string (50000, ']');
    struct Case
    {
        const char* what;
        std::string text;
        const char* error;
    };
    // Each case gives the input and a word its error must contain; an empty word accepts any
    // non-empty error.
    const Case refused[] = {
        { "nesting just over the cap", std::string (33, '[') + std::string (33, ']'), "nested" },
        { "huge integer", R"({"exp":99999999999999999999999})", "number" },
        { "huge negative integer", "[-1234567890123456789012]", "number" },
        { "huge exponent", "[1e99999999999]", "number" },
        { "huge exponent after a bare point", "[1.e99999999999]", "number" },
        { "huge negative exponent", "[-2.5E-99999999999]", "number" },
        { "huge integer part before a fraction", "[12345678901234567890123.5]", "number" },
        // Found by the metadata fuzzer: JUCE reads the 'h' as a digit worth 56.
        { "minus before a non-digit", "[-h333333333333333333.3]", "number" },
        { "minus at the end", "[1,-", "number" },
        { "invalid UTF-8", "{\"a\":\"kick\xAF\"}", "UTF-8" },
        { "too large", "[\"" + std::string (70000, 'x') + "\"]", "larger" },
        { "not JSON", "{\"a\":", "" },
    };
    for (const auto& c : refused)
    {
        const auto [ok, why] = parse (c.text);
        EXPECT_FALSE (ok) << c.what;
        // contains ("") is always true, so for "not JSON" only isNotEmpty does the checking.
        EXPECT_TRUE (why.contains (c.error) && why.isNotEmpty()) << c.what << ": " << why;
    }
    // With 32 in the second limit field, the 50,000-deep array must be refused as nested rather
    // than parsed.
    const auto [deepOk, deepWhy] = parse (deep, { 1 << 20, 32, 18 });
    EXPECT_FALSE (deepOk);
    EXPECT_TRUE (deepWhy.contains ("nested")) << deepWhy;
    // 32 levels pass under the defaults while 33 are refused above, so the default cap is exactly
    // 32.
    EXPECT_TRUE (parse (std::string (32, '[') + std::string (32, ']')).first);
    // The object plus two arrays make three levels, over a 2 in the second limit field.
    EXPECT_FALSE (parse (R"({"a":[[1]]})", { 1024, 2, 18 }).first);
}

TEST (UntrustedText, XmlLimitsHoldBeforeParsing)
{
    auto parse = [] (const std::string& text, const Untrusted::XmlLimits& limits = {}) {
        juce::String error;
        auto xml = Untrusted::parseXml (text.data(), text.size(), error, limits);
        // Success is a non-null element; the error text is returned alongside.
        return std::make_pair (xml != nullptr, error);
    };
    // Builds depth copies of open followed by depth copies of close.
    auto nested = [] (int depth, const std::string& open, const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open;
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };

    struct Case
    {
        const char* what;
        std::string text;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        { "a state's shape", R"(<?xml version="1.0"?><P a="1"><!-- c --><H><G x='>'><S/><S b="/"></S></G></H></P>)", true, "" },
        { "at the cap", nested (64, "<a>", "</a>"), true, "" },
        { "one over the cap", nested (65, "<a>", "</a>"), false, "nested" },
        // JUCE's parser recursed out of the host's stack at this depth.
        { "60,000 deep", nested (60000, "<a>", "</a>"), false, "nested" },
        { "60,000 deep, never closed", nested (60000, "<a>", ""), false, "nested" },
        { "stray closers buy no depth", "<r>" + nested (100, "</a>", "") + nested (65, "<a>", "</a>") + "</r>", false, "nested" },
        { "self-closing siblings", "<a>" + nested (1000, "<b/>", "") + "</a>", true, "" },
        { "tags inside comments and CDATA", "<a><!--" + nested (100, "<b>", "") + "--><![CDATA[" + nested (100, "<b>", "") + "]]></a>", true, "" },
        { "invalid UTF-8 in an attribute", "<a b=\"kick\xAF\"/>", false, "UTF-8" },
        { "a NUL inside", std::string ("<a>\0</a>", 8), false, "UTF-8" },
        { "not XML", "hello", false, "" },
    };
    for (const auto& c : cases)
    {
        const auto [ok, why] = parse (c.text);
        EXPECT_EQ (ok, c.ok) << c.what << ": " << why;
        if (! c.ok)
        {
            EXPECT_TRUE (why.contains (c.error) && why.isNotEmpty()) << c.what << ": " << why;
        }
    }
    // The 10-byte document is over a first limit of 5, so it is refused as larger before parsing.
    EXPECT_TRUE (parse ("<a b=\"x\"/>", { 5, 64 }).second.contains ("larger"));
}
