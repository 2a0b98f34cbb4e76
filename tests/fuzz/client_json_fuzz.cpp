// The client's parsing of what a service or a saved file sends: token answers, the payload
// inside a token, deciphered credentials and tokens.json.
#include "api/client.h"
#include "api/untrusted_text.h"
#include "processor/app_paths.h"
#include "scratch_home.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
juce::String base64Url (const void* data, size_t size)
{
    return juce::Base64::toBase64 (data, size).replaceCharacter ('+', '-').replaceCharacter ('/', '_').trimCharactersAtEnd ("=");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    useScratchHome ("tf-fuzz-home-"); // the run's files away from the user's own

    juce::var value;
    juce::String error;
    Untrusted::parseJson (data, size, value, error, { 64 * 1024, 8 }); // a token answer
    if (Untrusted::parseJson (data, size, value, error) && ! Untrusted::isStrictUtf8 (data, size))
        std::abort();

    if (const auto text = Untrusted::toString (data, size))
        Client::getTokenExpiry (*text);
    Client::getTokenExpiry ("eyJhbGciOiJIUzI1NiJ9." + base64Url (data, size) + ".sig");

    if (size > 0 && size < 4096)
    {
        juce::MemoryBlock block (data, size);
        Client::decryptData (block.toBase64Encoding());
        Client::createCipher().encrypt (block);
        Client::decryptData (block.toBase64Encoding());
    }

    const auto file = Config::tokensFile();
    file.getParentDirectory().createDirectory();
    if (file.replaceWithData (data, size))
    {
        const auto credentials = loadCredentials();
        if (credentials.getDynamicObject() == nullptr)
            std::abort(); // always an object, empty when the file was damaged
    }
    return 0;
}
