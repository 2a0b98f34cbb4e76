// The service's reading of a search query and its token checks, signed and unsigned.
#include "service/auth.h"
#include "service/query_model.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// The same key signs the tokens built below and checks them, so verify sees real signatures.
const std::string kSecret = "a fuzzing secret of thirty-two bytes or more";

// Computes the raw HMAC-SHA256 of data under kSecret and returns its length bytes, 32 for SHA-256,
// as a binary string.
std::string hmac (const std::string& data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC (EVP_sha256(), kSecret.data(), (int) kSecret.size(), reinterpret_cast<const unsigned char*> (data.data()), data.size(), mac, &length);
    return std::string (reinterpret_cast<const char*> (mac), length);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);

    std::string error;
    // A parse either returns a design or fills error. A failure that leaves error empty aborts.
    if (const auto design = service::QueryDesign::parse (text, error))
    {
        const auto stem = design->nameStem();
        // The stem must be non-empty and may hold only lowercase ASCII letters, digits and
        // underscores.
        if (stem.empty() || stem.find_first_not_of ("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
            std::abort();
        // Every design the parser accepts must produce finite length, body-end frequency and
        // drive.
        const auto p = design->makeParams (12345);
        if (! std::isfinite (p.lengthSeconds) || ! std::isfinite (p.bodyEndHz) || ! std::isfinite (p.drive))
            std::abort();
    }
    else if (error.empty())
        std::abort();

    const service::TokenSigner signer (kSecret);
    // The raw fuzzed text is not signed with kSecret, so verify must reject it as both an access
    // token and a refresh token.
    for (const char* type : { "access", "refresh" })
        if (signer.verify (text, type).has_value())
            std::abort(); // an unsigned guess never passes

    // Correctly signed, with the fuzzed bytes as header or as claims.
    const auto header = service::base64UrlEncode (R"({"alg":"HS256","typ":"JWT"})");
    const auto fuzzed = service::base64UrlEncode (text);
    // Each order builds a three-part token whose signature covers the first two parts. Whichever
    // part carries the fuzzed bytes, a token that passes must name a user and have the access
    // type.
    for (const auto& input : { header + "." + fuzzed, fuzzed + "." + header })
    {
        const auto token = input + "." + service::base64UrlEncode (hmac (input));
        if (const auto claims = signer.verify (token, "access"))
            if (claims->userId.empty() || claims->type != "access")
                std::abort();
    }
    // Decoding arbitrary text only has to avoid a crash; the result is ignored.
    service::base64UrlDecode (text);
    return 0;
}
