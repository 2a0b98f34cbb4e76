/*
 * Keeps the credential store: a JSON object in tokens.json whose values are enciphered with
 * Blowfish under a key made from a process-wide key string and the device id, then base64 encoded.
 * loadCredentials and saveCredential read and rewrite the whole file under credentialLock, and
 * readCredential fills a caller's cache from it; a file that fails to parse is moved aside and an
 * empty object used. Writes go through a hidden temporary file that replaces the target. Token
 * helpers check token characters and read the expiry from the middle part of a dotted token.
 */
#include "api/client.h"

#include "api/untrusted_text.h"
#include "processor/app_logger.h"
#include "processor/app_paths.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cmath>
#include <mutex>
#include <sys/stat.h>

namespace
{
std::mutex& keyLock()
{
    static std::mutex m;
    return m;
}

juce::String& cipherKeyString()
{
    // The default key string, replaced by setCipherKeyString and guarded by keyLock.
    static juce::String key { "zt_lantern_opal_9" };
    return key;
}

// Replaces tokens.json in one step, readable by its owner only.
bool writeCredentialsFile (const juce::var& object)
{
    const auto file = Config::tokensFile();
    if (! Config::createPrivateDirectory (file.getParentDirectory()))
        return false;
    // The temporary file sits beside tokens.json, so the final replace stays within one directory.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    const auto text = juce::JSON::toString (object, false, 15);
    if (! temp.getFile().replaceWithText (text, false, false, "\r\n"))
        return false;
    ::chmod (temp.getFile().getFullPathName().toRawUTF8(), 0600);
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace

std::recursive_mutex& credentialLock()
{
    static std::recursive_mutex m;
    return m;
}

juce::var loadCredentials()
{
    const std::lock_guard<std::recursive_mutex> lock (credentialLock());
    const auto file = Config::tokensFile();
    // Every path returns an object, so saveCredential can set a property on the result without a
    // null check.
    if (! file.existsAsFile())
        return juce::var (new juce::DynamicObject());

    juce::MemoryBlock bytes;
    juce::var parsed;
    juce::String error;
    if (file.loadFileAsData (bytes) && Untrusted::parseJson (bytes, parsed, error) && parsed.getDynamicObject() != nullptr)
        return parsed;

    // Keep a damaged file for inspection instead of silently writing over it.
    const auto aside = file.getSiblingFile ("tokens.json.damaged");
    // Any earlier damaged copy is replaced by this one.
    aside.deleteFile();
    file.moveFileTo (aside);
    AppLogger::log (LogLevel::WARN, "loadCredentials: tokens.json was damaged; kept as tokens.json.damaged");
    return juce::var (new juce::DynamicObject());
}

juce::String Client::readCredential (const char* key, juce::String& cache) const
{
    const std::lock_guard<std::recursive_mutex> lock (credentialLock());
    // A non-empty cache wins without touching the file; an empty value is not remembered, so the
    // file is read again on each call until a value appears.
    if (cache.isNotEmpty())
        return cache;
    // A missing key or a value that fails to decipher gives an empty string.
    cache = decryptData (loadCredentials().getProperty (key, juce::String()).toString());
    return cache;
}

void Client::saveCredential (const char* key, const juce::String& value)
{
    const std::lock_guard<std::recursive_mutex> lock (credentialLock());
    // The whole object is read and written back under the lock, so two saves of different keys
    // keep both.
    auto object = loadCredentials();
    object.getDynamicObject()->setProperty (key, encryptData (value));
    if (! writeCredentialsFile (object))
        AppLogger::log (LogLevel::ERROR, juce::String ("saveCredential: could not write ") + key);
}

void Client::setCipherKeyString (const juce::String& key)
{
    const std::lock_guard<std::mutex> lock (keyLock());
    cipherKeyString() = key;
}

juce::String Client::getCipherKeyString()
{
    const std::lock_guard<std::mutex> lock (keyLock());
    return cipherKeyString();
}

juce::BlowFish Client::createCipher()
{
    // JUCE asks several helper programs (lscpu, cat) for the device id on every call: ask once.
    static const juce::String deviceId = juce::SystemStats::getUniqueDeviceID();
    // The 32 hex characters of the MD5 digest are the Blowfish key bytes; a changed key string
    // makes earlier values undecipherable, which reads as no credential.
    const auto digest = juce::MD5 ((getCipherKeyString() + deviceId).toUTF8()).toHexString();
    return juce::BlowFish (digest.toRawUTF8(), (int) digest.getNumBytesAsUTF8());
}

juce::String Client::encryptData (const juce::String& plain)
{
    // An empty value is stored as an empty string, which decryptData maps back to empty.
    if (plain.isEmpty())
        return {};
    juce::MemoryBlock block (plain.toRawUTF8(), plain.getNumBytesAsUTF8());
    createCipher().encrypt (block);
    return block.toBase64Encoding();
}

juce::String Client::decryptData (const juce::String& enciphered)
{
    if (enciphered.isEmpty())
        return {};
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (enciphered))
        return {};
    // A file written with another key (or damaged) deciphers to noise: no credential then.
    const auto size = createCipher().decrypt (block.getData(), block.getSize());
    if (size < 0)
        return {};
    // Bytes that Untrusted::toString rejects also give no credential.
    return Untrusted::toString (block.getData(), (size_t) size).value_or (juce::String());
}

bool Client::isTokenText (const juce::String& token)
{
    return token.isNotEmpty() && token.getNumBytesAsUTF8() <= 8192
           && token.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.");
}

juce::int64 Client::getTokenExpiry (const juce::String& token)
{
    // A token is a few hundred bytes; anything far larger is not one of ours.
    if (token.getNumBytesAsUTF8() > 8192)
        return 0;
    const auto pieces = juce::StringArray::fromTokens (token, ".", "");
    if (pieces.size() != 3)
        return 0;
    // The middle part is base64url: '-' and '_' map back to '+' and '/', and '=' pads to a
    // multiple of 4, e.g. 10 characters get two.
    auto payload = pieces[1].replaceCharacter ('-', '+').replaceCharacter ('_', '/');
    while (payload.length() % 4 != 0)
        payload << "=";
    juce::MemoryOutputStream decoded (256);
    if (! juce::Base64::convertFromBase64 (decoded, payload))
        return 0;
    juce::var json;
    juce::String error;
    if (! Untrusted::parseJson (decoded.getData(), decoded.getDataSize(), json, error) || json.getDynamicObject() == nullptr)
        return 0;
    // A missing exp gives 0, which isTokenExpired treats as long past.
    const auto exp = json.getProperty ("exp", 0);
    if (exp.isInt() || exp.isInt64())
        return (juce::int64) exp;
    // A fractional or huge value: converting an out-of-range double to an integer is undefined.
    const auto seconds = (double) exp;
    // e.g. 1000.5 gives 1000, while NaN, infinity or 1e16 give 0.
    return exp.isDouble() && std::isfinite (seconds) && std::abs (seconds) < 1.0e15 ? (juce::int64) seconds : 0;
}
