/*
 * Keeps users, generated kicks and favourites in one SQLite file, with every public method
 * serialised by one mutex. open must succeed first, because every other method uses the handle it
 * sets. Each method takes the lock, builds a Statement with its values bound as text, steps it and
 * reads the columns it needs. Writes that may touch several rows go through inTransaction, so one
 * failed row rolls back all the others.
 */
#include "service/store.h"

#include "service/auth.h"

#include <sqlite3.h>

#include <functional>

namespace service
{
namespace
{
    // A prepared statement with bound text parameters; finalised on scope exit.
    struct Statement
    {
        // Parameters are numbered from 1 in SQLite. If prepare fails, the && skips every bind and
        // step then returns SQLITE_ERROR without touching stmt. SQLITE_TRANSIENT makes SQLite copy
        // each value, because the strings may be gone by the time step runs. Numbers are bound as
        // text too, and the INTEGER columns store them as integers through their type affinity.
        Statement (sqlite3* db, const char* sql, std::initializer_list<std::string> params)
        {
            ok = sqlite3_prepare_v2 (db, sql, -1, &stmt, nullptr) == SQLITE_OK;
            int index = 1;
            for (const auto& p : params)
                ok = ok && sqlite3_bind_text (stmt, index++, p.c_str(), (int) p.size(), SQLITE_TRANSIENT) == SQLITE_OK;
        }
        // Finalising a null statement does nothing, so a failed prepare is safe here. Copying is
        // deleted so that each statement is finalised exactly once.
        ~Statement() { sqlite3_finalize (stmt); }
        Statement (const Statement&) = delete;
        Statement& operator= (const Statement&) = delete;

        int step() { return ok ? sqlite3_step (stmt) : SQLITE_ERROR; }
        std::string text (int column) const
        {
            const auto* t = sqlite3_column_text (stmt, column);
            // A NULL column gives an empty string rather than a null pointer.
            return t != nullptr ? std::string (reinterpret_cast<const char*> (t)) : std::string();
        }
        int integer (int column) const { return sqlite3_column_int (stmt, column); }

        sqlite3_stmt* stmt = nullptr;
        bool ok = false;
    };
} // namespace

Store::~Store()
{
    if (db != nullptr)
        sqlite3_close (db);
}

bool Store::exec (const char* sql)
{
    return sqlite3_exec (db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The caller must already hold mutex. BEGIN IMMEDIATE takes the write lock at the start, so a busy
// database fails here rather than in the middle of the work. If the work returns false or COMMIT
// fails, everything is rolled back and the result is false.
bool Store::inTransaction (const std::function<bool()>& work)
{
    if (! exec ("BEGIN IMMEDIATE"))
        return false;
    if (work() && exec ("COMMIT"))
        return true;
    exec ("ROLLBACK");
    return false;
}

bool Store::open (const juce::File& databaseFile, std::string& error)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (sqlite3_open_v2 (databaseFile.getFullPathName().toRawUTF8(), &db,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
        != SQLITE_OK)
    {
        // The open call can hand back a handle even when it fails, so its message is used when one
        // exists; the destructor still closes that handle.
        error = db != nullptr ? sqlite3_errmsg (db) : "cannot open database";
        return false;
    }
    // Other connections' locks are waited on for up to 5 seconds before a call fails as busy.
    sqlite3_busy_timeout (db, 5000);
    const bool ok = exec ("PRAGMA journal_mode=WAL") && exec ("PRAGMA foreign_keys=ON")
                    && exec ("CREATE TABLE IF NOT EXISTS users ("
                             " id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                             " password_hash TEXT NOT NULL, created INTEGER NOT NULL)")
                    && exec ("CREATE TABLE IF NOT EXISTS kicks ("
                             " id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),"
                             " name TEXT NOT NULL, params TEXT NOT NULL, root_note INTEGER NOT NULL,"
                             " created INTEGER NOT NULL)")
                    && exec ("CREATE TABLE IF NOT EXISTS favorites ("
                             " user_id TEXT NOT NULL REFERENCES users(id), favorite_id TEXT NOT NULL,"
                             " kick_id TEXT NOT NULL, query TEXT NOT NULL, session_id TEXT NOT NULL,"
                             " created INTEGER NOT NULL, PRIMARY KEY (user_id, favorite_id))");
    if (! ok)
        error = sqlite3_errmsg (db);
    return ok;
}

std::optional<User> Store::findUserByEmail (const std::string& email)
{
    const std::lock_guard<std::mutex> lock (mutex);
    Statement s (db, "SELECT id, email, password_hash FROM users WHERE email = ?", { email });
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return User { s.text (0), s.text (1), s.text (2) };
}

int Store::userCount()
{
    const std::lock_guard<std::mutex> lock (mutex);
    Statement s (db, "SELECT COUNT(*) FROM users", {});
    // A failed query also returns 0, so it cannot be told apart from an empty table.
    return s.step() == SQLITE_ROW ? s.integer (0) : 0;
}

std::optional<bool> Store::hasUser (const std::string& userId)
{
    const std::lock_guard<std::mutex> lock (mutex);
    Statement s (db, "SELECT 1 FROM users WHERE id = ?", { userId });
    // SQLITE_ROW means the user exists, SQLITE_DONE means there is no such user, and any other
    // code is an error, reported as nullopt.
    const int result = s.step();
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    return std::nullopt;
}

bool Store::addUser (const std::string& email, const std::string& passwordHash, std::string& userId)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // A fresh id is made on every call; userId is written only after the insert succeeds.
    const std::string id = juce::Uuid().toDashedString().toStdString();
    Statement s (db, "INSERT INTO users (id, email, password_hash, created) VALUES (?, ?, ?, ?)",
                 { id, email, passwordHash, std::to_string (nowSeconds()) });
    if (s.step() != SQLITE_DONE)
        return false;
    userId = id;
    return true;
}

bool Store::setPassword (const std::string& email, const std::string& passwordHash)
{
    const std::lock_guard<std::mutex> lock (mutex);
    Statement s (db, "UPDATE users SET password_hash = ? WHERE email = ?", { passwordHash, email });
    // Checking changes == 1 makes an unknown e-mail return false instead of a silent success.
    return s.step() == SQLITE_DONE && sqlite3_changes (db) == 1;
}

bool Store::addKicks (const std::vector<KickRecord>& kicks)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Each kick gets its own timestamp. With foreign keys on, a duplicate id or an unknown user_id
    // rolls back every kick in the batch. An empty list commits nothing and returns true.
    return inTransaction ([&] {
        for (const auto& k : kicks)
        {
            Statement s (db, "INSERT INTO kicks (id, user_id, name, params, root_note, created) VALUES (?, ?, ?, ?, ?, ?)",
                         { k.id, k.userId, k.name, k.params, std::to_string (k.rootNote), std::to_string (nowSeconds()) });
            if (s.step() != SQLITE_DONE)
                return false;
        }
        return true;
    });
}

std::optional<KickRecord> Store::findKick (const std::string& userId, const std::string& kickId)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Matching on user_id as well means another user's kick is reported as not found.
    Statement s (db, "SELECT id, user_id, name, params, root_note FROM kicks WHERE id = ? AND user_id = ?", { kickId, userId });
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return KickRecord { s.text (0), s.text (1), s.text (2), s.text (3), s.integer (4) };
}

bool Store::upsertFavorite (const std::string& userId, const FavoriteRecord& f)
{
    const std::lock_guard<std::mutex> lock (mutex);
    return inTransaction ([&] {
        // On conflict, created is left unchanged, so a replaced favourite keeps its original place
        // in favorites().
        Statement s (db,
                     "INSERT INTO favorites (user_id, favorite_id, kick_id, query, session_id, created)"
                     " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, favorite_id) DO UPDATE SET"
                     " kick_id = excluded.kick_id, query = excluded.query, session_id = excluded.session_id",
                     { userId, f.favoriteId, f.kickId, f.query, f.sessionId, std::to_string (nowSeconds()) });
        return s.step() == SQLITE_DONE;
    });
}

Store::DeleteResult Store::deleteFavorite (const std::string& userId, const std::string& favoriteId)
{
    const std::lock_guard<std::mutex> lock (mutex);
    Statement s (db, "DELETE FROM favorites WHERE user_id = ? AND favorite_id = ?", { userId, favoriteId });
    if (s.step() != SQLITE_DONE)
        return DeleteResult::failed;
    // A successful delete that removed no row means there was no such favourite, not that the call
    // failed.
    return sqlite3_changes (db) > 0 ? DeleteResult::deleted : DeleteResult::notFound;
}

std::vector<FavoriteRecord> Store::favorites (const std::string& userId)
{
    const std::lock_guard<std::mutex> lock (mutex);
    std::vector<FavoriteRecord> result;
    // Favourites created in the same second are ordered by favorite_id, so the order is always the
    // same.
    Statement s (db, "SELECT favorite_id, kick_id, query, session_id FROM favorites WHERE user_id = ? ORDER BY created, favorite_id",
                 { userId });
    while (s.step() == SQLITE_ROW)
        result.push_back ({ s.text (0), s.text (1), s.text (2), s.text (3) });
    return result;
}
} // namespace service
