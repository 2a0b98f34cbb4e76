#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace service
{
// Salted PBKDF2-HMAC-SHA256, stored as "pbkdf2_sha256$<rounds>$<salt>$<hash>" (base64).
std::string hashPassword (const std::string& password, int rounds = 210000);
bool verifyPassword (const std::string& password, const std::string& stored);

std::string base64UrlEncode (const std::string& bytes);
std::optional<std::string> base64UrlDecode (const std::string& text);
std::string randomBytes (size_t count);
std::string randomHex (size_t bytes);

struct TokenClaims
{
    std::string userId;
    std::string type; // "access" or "refresh"
    std::int64_t expires = 0;
};

// HS256 JSON Web Tokens signed with the service secret.
class TokenSigner
{
public:
    explicit TokenSigner (std::string secret) : key (std::move (secret)) {}

    std::string issue (const std::string& userId, const std::string& type, std::int64_t lifetimeSeconds) const;
    // The claims of a token that is HS256, correctly signed, of the wanted type and unexpired.
    std::optional<TokenClaims> verify (const std::string& token, const std::string& expectedType) const;

private:
    std::string sign (const std::string& data) const;
    std::string key;
};

std::int64_t nowSeconds();
} // namespace service
