#include "api/client.h"

#include "processor/settings.h"

#include <juce_cryptography/juce_cryptography.h>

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
    static juce::String key { "zt_lantern_opal_9" };
    return key;
}

// Replaces tokens.json in one step, readable by its owner only.
bool writeCredentialsFile (const juce::var& object)
{
    const auto file = Config::tokensFile();
    if (! Config::createPrivateDirectory (file.getParentDirectory()))
        return false;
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
    if (! file.existsAsFile())
        return juce::var (new juce::DynamicObject());

    const auto parsed = juce::JSON::parse (file.loadFileAsString());
    if (parsed.getDynamicObject() != nullptr)
        return parsed;

    // Keep a damaged file for inspection instead of silently writing over it.
    const auto aside = file.getSiblingFile ("tokens.json.damaged");
    aside.deleteFile();
    file.moveFileTo (aside);
    AppLogger::log (LogLevel::WARN, "loadCredentials: tokens.json was damaged; kept as tokens.json.damaged");
    return juce::var (new juce::DynamicObject());
}

juce::String Client::readCredential (const char* key, juce::String& cache) const
{
    const std::lock_guard<std::recursive_mutex> lock (credentialLock());
    if (cache.isNotEmpty())
        return cache;
    cache = decryptData (loadCredentials().getProperty (key, juce::String()).toString());
    return cache;
}

void Client::saveCredential (const char* key, const juce::String& value)
{
    const std::lock_guard<std::recursive_mutex> lock (credentialLock());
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
    const auto digest = juce::MD5 ((getCipherKeyString() + juce::SystemStats::getUniqueDeviceID()).toUTF8()).toHexString();
    return juce::BlowFish (digest.toRawUTF8(), (int) digest.getNumBytesAsUTF8());
}

juce::String Client::encryptData (const juce::String& plain)
{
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
    createCipher().decrypt (block);
    return juce::String::createStringFromData (block.getData(), (int) block.getSize());
}

juce::int64 Client::getTokenExpiry (const juce::String& token)
{
    const auto pieces = juce::StringArray::fromTokens (token, ".", "");
    if (pieces.size() != 3)
        return 0;
    auto payload = pieces[1].replaceCharacter ('-', '+').replaceCharacter ('_', '/');
    while (payload.length() % 4 != 0)
        payload << "=";
    juce::MemoryOutputStream decoded (256);
    if (! juce::Base64::convertFromBase64 (decoded, payload))
        return 0;
    const auto json = juce::JSON::parse (decoded.toUTF8());
    if (json.getDynamicObject() == nullptr)
        return 0;
    return (juce::int64) json.getProperty ("exp", 0);
}
