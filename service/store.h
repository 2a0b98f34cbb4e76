#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace service
{
struct User
{
    std::string id, email, passwordHash;
};

struct KickRecord
{
    std::string id, userId, name, params; // params: the synthesis settings as JSON text
    int rootNote = 36;
};

struct FavoriteRecord
{
    std::string favoriteId, kickId, query, sessionId;
};

// Users, generated kicks and favourites in one SQLite file. Every write is one transaction:
// a failure leaves no half-written record. Safe to share between server threads.
class Store
{
public:
    Store() = default;
    ~Store();
    Store (const Store&) = delete;
    Store& operator= (const Store&) = delete;

    bool open (const juce::File& databaseFile, std::string& error);

    std::optional<User> findUserByEmail (const std::string& email);
    int userCount();
    // Whether an account with this id exists; nullopt when the database cannot answer.
    std::optional<bool> hasUser (const std::string& userId);
    // False when the e-mail is taken or the write failed.
    bool addUser (const std::string& email, const std::string& passwordHash, std::string& userId);
    bool setPassword (const std::string& email, const std::string& passwordHash);

    bool addKicks (const std::vector<KickRecord>& kicks);
    std::optional<KickRecord> findKick (const std::string& userId, const std::string& kickId);

    bool upsertFavorite (const std::string& userId, const FavoriteRecord& favorite);
    enum class DeleteResult
    {
        deleted,
        notFound,
        failed
    };
    DeleteResult deleteFavorite (const std::string& userId, const std::string& favoriteId);
    std::vector<FavoriteRecord> favorites (const std::string& userId);

private:
    bool exec (const char* sql);
    bool inTransaction (const std::function<bool()>& work);

    sqlite3* db = nullptr;
    std::mutex mutex;
};
} // namespace service
