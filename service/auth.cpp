/*
 * Password hashing, random values and HS256 tokens for the service, built on OpenSSL primitives
 * and JUCE's Base64 and JSON. hashPassword and verifyPassword share the pbkdf2 helper and the
 * four-part "$" format, so the rounds and salt travel inside the stored string. TokenSigner::issue
 * and verify share sign, an HMAC-SHA256 keyed by the secret, and the URL-safe Base64 pair, which
 * maps JUCE's standard Base64 to and from the unpadded URL alphabet. Secret-derived bytes are
 * compared through constantTimeEqual.
 */
#include "service/auth.h"

#include "api/untrusted_text.h"

#include <juce_core/juce_core.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

namespace service
{
namespace
{
    std::string toBase64 (const std::string& bytes)
    {
        return juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
    }

    // Returns nullopt when JUCE rejects the text, so callers refuse a malformed salt, hash or
    // token part instead of working on partial bytes.
    std::optional<std::string> fromBase64 (const std::string& text)
    {
        juce::MemoryOutputStream out;
        if (! juce::Base64::convertFromBase64 (out, juce::String (text)))
            return std::nullopt;
        return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
    }

    // Derives 32 bytes with HMAC-SHA256; the same password, salt and rounds always give the same
    // bytes, which is what lets verifyPassword recompute a stored hash. An OpenSSL failure throws
    // rather than returning the zeroed buffer.
    std::string pbkdf2 (const std::string& password, const std::string& salt, int rounds)
    {
        std::string out (32, '\0');
        if (PKCS5_PBKDF2_HMAC (password.data(), (int) password.size(), reinterpret_cast<const unsigned char*> (salt.data()),
                               (int) salt.size(), rounds, EVP_sha256(), (int) out.size(),
                               reinterpret_cast<unsigned char*> (out.data()))
            != 1)
            throw std::runtime_error ("PBKDF2 failed");
        return out;
    }

    // Unequal lengths return false at once; equal lengths go to CRYPTO_memcmp, whose running time
    // does not depend on where the bytes differ.
    bool constantTimeEqual (const std::string& a, const std::string& b)
    {
        return a.size() == b.size() && CRYPTO_memcmp (a.data(), b.data(), a.size()) == 0;
    }
} // namespace

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

// Throws when OpenSSL cannot supply random bytes, so no caller receives a value that was not
// filled.
std::string randomBytes (size_t count)
{
    std::string bytes (count, '\0');
    if (RAND_bytes (reinterpret_cast<unsigned char*> (bytes.data()), (int) count) != 1)
        throw std::runtime_error ("no randomness available");
    return bytes;
}

// Each byte becomes two lowercase digits, high nibble first: a byte 0xA7 gives "a7", so count
// bytes give 2 × count characters.
std::string randomHex (size_t count)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : randomBytes (count))
    {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string hashPassword (const std::string& password, int rounds)
{
    // A fresh 16-byte salt on each call means hashing the same password twice yields two different
    // strings.
    const auto salt = randomBytes (16);
    return "pbkdf2_sha256$" + std::to_string (rounds) + "$" + toBase64 (salt) + "$" + toBase64 (pbkdf2 (password, salt, rounds));
}

bool verifyPassword (const std::string& password, const std::string& stored)
{
    const juce::StringArray parts = juce::StringArray::fromTokens (juce::String (stored), "$", "");
    // Anything not split into exactly four parts, or with another scheme name, fails before any
    // key is derived.
    if (parts.size() != 4 || parts[0] != "pbkdf2_sha256")
        return false;
    const int rounds = parts[1].getIntValue();
    const auto salt = fromBase64 (parts[2].toStdString());
    const auto expected = fromBase64 (parts[3].toStdString());
    // A rounds field of zero or below, which a non-numeric field reads as, or an undecodable salt
    // or hash returns false before PBKDF2 runs.
    if (rounds < 1 || ! salt || ! expected)
        return false;
    // Recomputes with the stored salt and rounds; a different password yields a different 32-byte
    // value and the comparison fails.
    return constantTimeEqual (pbkdf2 (password, *salt, rounds), *expected);
}

std::string base64UrlEncode (const std::string& bytes)
{
    // Turns standard Base64 into the URL-safe alphabet, "+" to "-" and "/" to "_", and drops the
    // "=" padding, so one input byte gives two characters and three bytes give four.
    std::string s = toBase64 (bytes);
    for (auto& c : s)
        c = c == '+' ? '-' : (c == '/' ? '_' : c);
    while (! s.empty() && s.back() == '=')
        s.pop_back();
    return s;
}

std::optional<std::string> base64UrlDecode (const std::string& text)
{
    std::string s = text;
    // Reverses the alphabet mapping and refuses every other character, including "=", "+" and "/",
    // so only the unpadded URL-safe form is accepted.
    for (auto& c : s)
    {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (! (std::isalnum ((unsigned char) c)))
            return std::nullopt;
    }
    // Restores the padding JUCE expects: a two-character part becomes "xx==" before decoding.
    while (s.size() % 4 != 0)
        s += '=';
    return fromBase64 (s);
}

std::string TokenSigner::sign (const std::string& data) const
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC (EVP_sha256(), key.data(), (int) key.size(), reinterpret_cast<const unsigned char*> (data.data()), data.size(),
          mac, &length);
    return std::string (reinterpret_cast<const char*> (mac), length);
}

std::string TokenSigner::issue (const std::string& userId, const std::string& type, std::int64_t lifetimeSeconds) const
{
    const auto now = nowSeconds();
    // The claims hold the type, the user, issue and expiry times in seconds since the epoch, and a
    // random 24-character hex id, so two tokens issued in the same second still differ.
    auto* claims = new juce::DynamicObject();
    claims->setProperty ("token_type", juce::String (type));
    claims->setProperty ("user_id", juce::String (userId));
    claims->setProperty ("iat", (juce::int64) now);
    claims->setProperty ("exp", (juce::int64) (now + lifetimeSeconds));
    claims->setProperty ("jti", juce::String (randomHex (12)));
    const std::string header = base64UrlEncode (R"({"alg":"HS256","typ":"JWT"})");
    const std::string payload = base64UrlEncode (juce::JSON::toString (juce::var (claims), true).toStdString());
    // The signature covers the exact encoded header and payload joined by a dot, the same text
    // verify re-signs.
    const std::string signingInput = header + "." + payload;
    return signingInput + "." + base64UrlEncode (sign (signingInput));
}

std::optional<TokenClaims> TokenSigner::verify (const std::string& token, const std::string& expectedType) const
{
    // Exactly two dots are required; a token with fewer or more, or longer than 4096 characters,
    // is refused before its parts are used.
    const auto firstDot = token.find ('.');
    const auto secondDot = firstDot == std::string::npos ? std::string::npos : token.find ('.', firstDot + 1);
    if (secondDot == std::string::npos || token.find ('.', secondDot + 1) != std::string::npos || token.size() > 4096)
        return std::nullopt;

    const auto header = base64UrlDecode (token.substr (0, firstDot));
    const auto payload = base64UrlDecode (token.substr (firstDot + 1, secondDot - firstDot - 1));
    const auto signature = base64UrlDecode (token.substr (secondDot + 1));
    if (! header || ! payload || ! signature)
        return std::nullopt;

    // Only HS256: "none" and every other algorithm are refused before anything else is trusted.
    // The header is read before the signature is checked, so it is judged as hostile text.
    juce::var headerJson, claims;
    juce::String error;
    if (! Untrusted::parseJson (header->data(), header->size(), headerJson, error, { 1024, 4 })
        || headerJson.getProperty ("alg", {}).toString() != "HS256")
        return std::nullopt;
    // Re-signs the received header and payload text itself, not a re-encoding of the decoded JSON,
    // so any changed character makes the MAC differ.
    if (! constantTimeEqual (sign (token.substr (0, secondDot)), *signature))
        return std::nullopt;

    if (! Untrusted::parseJson (payload->data(), payload->size(), claims, error, { 4096, 4 }) || claims.getDynamicObject() == nullptr)
        return std::nullopt;
    TokenClaims result;
    result.type = claims.getProperty ("token_type", {}).toString().toStdString();
    result.userId = claims.getProperty ("user_id", {}).toString().toStdString();
    // A missing exp reads as 0, which lies in the past, so such a token fails the expiry check
    // below.
    result.expires = (std::int64_t) (juce::int64) claims.getProperty ("exp", 0);
    // A token of another type, for example a refresh token where "access" is expected, one with no
    // user id, or one whose expiry is at or before now yields nullopt.
    if (result.type != expectedType || result.userId.empty() || result.expires <= nowSeconds())
        return std::nullopt;
    return result;
}
} // namespace service
