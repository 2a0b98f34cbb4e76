#pragma once

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include "processor/task_pool.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The only component that talks to the generation service: sign-in, silent token renewal,
// the search and download archives, and favourites. Blocking calls run wherever they are
// called; the ...Async wrappers run them on the shared task pool and report on the message
// thread. The tokens are process-wide (tokens.json and one cache of it); a Client is cheap to
// copy, and the asynchronous jobs work on a copy, so a closing editor never leaves a job
// holding a dead object.
class Client
{
public:
    enum class AuthResult
    {
        Valid = 0,
        Refreshed = 1,
        NeedsLogin = 2
    };

    // How a sign-in ended, so the sign-in screen can say what went wrong.
    enum class SignInOutcome
    {
        Success = 0,
        Refused = 1,      // the service turned the credentials down
        Unreachable = 2,  // no answer at all
        ServiceError = 3  // an answer, but not a usable one (server error, garbage)
    };

    // How an account creation ended; a refusal carries the service's reason (its own rules).
    struct AccountCreation
    {
        SignInOutcome outcome = SignInOutcome::Unreachable; // Success: the account exists now
        juce::String reason;
    };

    static constexpr const char* kDefaultBaseUrl = "http://127.0.0.1:8765/api/";
    static constexpr int kTimeoutMs = 10000;
    static constexpr juce::int64 kMaxDownloadBytes = 128 * 1024 * 1024;

    // Reads the service address ("serviceBaseUrl") and the credential key from the settings.
    // Message thread.
    Client();
    // A client for a given service address (tests, tools).
    explicit Client (const juce::String& baseUrl);

    bool getTokens (const juce::String& email, const juce::String& password) const;
    bool refreshAccessToken() const;
    AuthResult ensureAuthenticated() const;
    bool isAccessTokenValid() const;
    static bool isTokenExpired (const juce::String& token, int marginSeconds);

    // Empty when the tokens were issued by another service address than this client's: a
    // changed address asks for a new sign-in instead of handing them to another service.
    juce::String readAccessToken() const;
    juce::String readRefreshToken() const;
    juce::String readUserId() const;
    static void saveAccessToken (const juce::String& value);
    static void saveRefreshToken (const juce::String& value);
    static void saveUserId (const juce::String& value);
    void logOut();

    std::unique_ptr<juce::InputStream> authenticatedRequest (const juce::URL& url, const juce::String& method, int& statusCode,
                                                             juce::URL::ParameterHandling handling) const;
    bool downloadFromUrl (const juce::URL& url, const juce::File& targetFolder, const char* logTag) const;
    bool unzipStream (juce::InputStream& stream, const juce::File& targetFolder, const juce::String& logTag) const;
    bool downloadWithIds (const juce::Array<juce::String>& ids, const juce::File& targetFolder) const;
    bool downloadWithQuery (const juce::var& query, const juce::File& targetFolder) const;
    bool createFavorite (const juce::String& kickId, const juce::var& query, const juce::String& favoriteId) const;
    bool deleteFavorite (const juce::String& favoriteId) const;

    void getTokensAsync (const juce::String& email, const juce::String& password, std::function<void (bool)> completion) const;
    void downloadWithQueryAsync (const juce::var& query, const juce::File& targetFolder, std::function<void (bool)> completion) const;
    void refreshAccessTokenAsync (std::function<void (bool)> completion) const;
    SignInOutcome signIn (const juce::String& email, const juce::String& password) const;
    void signInAsync (const juce::String& email, const juce::String& password, std::function<void (SignInOutcome)> completion) const;
    // Creates an account on a service on this machine (accounts/create/); any other service
    // has its own sign-up page for that.
    AccountCreation createAccount (const juce::String& email, const juce::String& password) const;
    void createAccountAsync (const juce::String& email, const juce::String& password,
                             std::function<void (AccountCreation)> completion) const;
    bool canCreateAccounts() const;

    // The window's job group: the ...Async calls run in it, so closing the window cancels
    // what it still had queued (those completions then report failure).
    void setJobGroup (AsyncTask::GroupPtr group) { jobGroup = std::move (group); }
    const AsyncTask::GroupPtr& getJobGroup() const { return jobGroup; }

    // Called on the message thread when a request finds the session gone (no valid access
    // token and no working refresh). Shared by the copies that pool jobs work on.
    void setSessionExpiredHandler (std::function<void()> handler) const;

    int getLastHttpStatus() const { return lastHttpStatus->load(); }
    // How long a connection may take to open, and a request may go without data (kTimeoutMs).
    void setTimeoutMs (int milliseconds) { timeoutMs = juce::jmax (1000, milliseconds); }
    const juce::String& getBaseUrl() const { return baseUrl; }
    // Plain http only on this machine; anything else must be https.
    static bool isAllowedBaseUrl (const juce::String& url);
    // The service's web pages sit beside api/: accounts/signup/ and accounts/password/reset/.
    juce::URL webPage (const juce::String& path) const;

    // Credential store (tokens.json).
    juce::String readCredential (const char* key, juce::String& cache) const;
    static void saveCredential (const char* key, const juce::String& value);
    static juce::String encryptData (const juce::String& plain);
    static juce::String decryptData (const juce::String& enciphered);
    static juce::BlowFish createCipher();
    static juce::int64 getTokenExpiry (const juce::String& token);
    // What a token can hold: A-Z a-z 0-9 - _ . (the value goes into a request header).
    static bool isTokenText (const juce::String& token);
    // The key string mixed with the device id; a setting with the historical default.
    static void setCipherKeyString (const juce::String& key);
    static juce::String getCipherKeyString();

private:
    juce::URL endpoint (const juce::String& path) const;
    std::unique_ptr<juce::InputStream> openPlain (const juce::URL& url, int& statusCode, const juce::String& method) const;
    bool checkBaseUrl (const char* operation) const;
    bool tokensBelongHere() const;

    juce::String baseUrl;
    bool baseUrlAllowed = false;
    int timeoutMs = kTimeoutMs;
    void notifySessionExpired() const;
    // After a failed renewal on this thread: whether the session itself is over.
    bool isSessionGone() const;

    struct SessionEvents
    {
        std::mutex mutex;
        std::function<void()> onExpired;
    };

    std::shared_ptr<std::atomic<int>> lastHttpStatus = std::make_shared<std::atomic<int>> (0);
    AsyncTask::GroupPtr jobGroup;
    std::shared_ptr<SessionEvents> sessionEvents = std::make_shared<SessionEvents>();
};

// The object stored in tokens.json; empty when missing. A damaged file is moved aside.
juce::var loadCredentials();
