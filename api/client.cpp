/*
 * Talks to the service over HTTP for sign-in, token renewal, archive downloads, favourites and
 * local account creation, keeping tokens in a process-wide cache backed by the credential store.
 * Every request first checks the base URL. Authenticated calls go through ensureAuthenticated,
 * which uses the cached access token or a refresh, and authenticatedRequest retries once after a
 * 401 with a refreshed token. Refreshes are serialized by refreshLock and credential reads and
 * writes by credentialLock, while logOut bumps a session counter so a refresh finishing later
 * drops its result. The ...Async forms run a copy of the client on the task pool, and copies share
 * the last status and the session-expired handler.
 */
#include "api/client.h"

#include "api/http_transport.h"

#include "api/safe_unzip.h"
#include "api/untrusted_text.h"
#include "library/query_vocabulary.h"
#include "processor/app_logger.h"
#include "processor/app_paths.h"
#include "processor/app_settings.h"
#include "processor/session_files.h"
#include "processor/task_pool.h"

#include <mutex>
#include <optional>

// Defined with the credential store; recursive because readCredential and saveCredential hold it
// while calling loadCredentials, which takes it again.
std::recursive_mutex& credentialLock();

namespace
{
// The cached credentials of the process, guarded by credentialLock().
struct CredentialCache
{
    // Each field is filled lazily by readCredential from tokens.json, and all of them are cleared
    // at once by logOut; tokenBaseUrl is the address the tokens were issued by.
    juce::String userId, accessToken, refreshToken, tokenBaseUrl;
};

CredentialCache& cache()
{
    // A function-local static, built once on first use and shared by every Client in the process.
    static CredentialCache c;
    return c;
}

// The status of this thread's last refresh request: tells a refused session from a service
// that could not be reached.
thread_local int refreshStatusOnThisThread = 0;

// Bumped by logOut, so that a refresh finishing afterwards cannot bring the tokens back.
std::atomic<std::uint64_t>& session()
{
    // Starts at 0; refreshAccessToken compares the value it saw at its start with the value it
    // sees under credentialLock before storing, so one logOut in between makes them differ.
    static std::atomic<std::uint64_t> s { 0 };
    return s;
}
} // namespace

namespace
{
// One refresh at a time across every client of the process: they share tokens.json.
std::mutex& refreshLock()
{
    static std::mutex m;
    return m;
}

juce::int64 nowSeconds()
{
    // Whole seconds, the unit getTokenExpiry returns, so the two can be compared directly.
    return juce::Time::currentTimeMillis() / 1000;
}

bool isLoopbackHost (const juce::String& host)
{
    // Accepts localhost, any host text that begins with 127., and ::1 with or without brackets;
    // these are the only hosts that plain http and account creation may use.
    return host == "localhost" || host == "127.0.0.1" || host.startsWith ("127.") || host == "::1" || host == "[::1]";
}

juce::String jsonText (const juce::var& value)
{
    // Turns arrays and queries into text for request parameters; 15 is the number of decimal
    // places kept for doubles.
    return juce::JSON::toString (value, false, 15);
}

// The longest answer kept from a sign-in, a token renewal or an account creation.
constexpr juce::int64 kMaxAnswerBytes = 64 * 1024;

// A token answer is a small JSON object; anything else (too large, too deep, not UTF-8) is refused
// before JUCE's parser sees it.
juce::var readTokenAnswer (juce::InputStream& stream, const char* operation)
{
    // Same cap as kMaxAnswerBytes; a false return from readCapped is logged as too large and the
    // body is never parsed.
    constexpr size_t maxBytes = 64 * 1024;
    juce::MemoryBlock body;
    juce::var json;
    juce::String error;
    if (! Untrusted::readCapped (stream, body, maxBytes))
        error = "the answer is larger than allowed";
    else if (Untrusted::parseJson (body, json, error, { maxBytes, 8 }) && json.getDynamicObject() == nullptr)
        error = "the answer is not a JSON object";
    // On any error an empty var is returned, which every caller detects with getDynamicObject() ==
    // nullptr.
    if (error.isNotEmpty())
    {
        AppLogger::log (LogLevel::ERROR, juce::String (operation) + ": unusable answer: " + error);
        return {};
    }
    return json;
}
} // namespace

Client::Client()
    : Client (AppSettings::instance().getString ("serviceBaseUrl", kDefaultBaseUrl))
{
    // The cipher key is process-wide, so constructing a default client sets it for every client;
    // the current key is the fallback when the setting is absent.
    setCipherKeyString (AppSettings::instance().getString ("credentialKey", getCipherKeyString()));
}

Client::Client (const juce::String& url)
    : baseUrl (url.trim().endsWithChar ('/') ? url.trim() : url.trim() + "/"),
      baseUrlAllowed (isAllowedBaseUrl (baseUrl))
{
}

bool Client::isAllowedBaseUrl (const juce::String& url)
{
    const juce::URL parsed (url);
    const auto scheme = parsed.getScheme();
    const auto host = parsed.getDomain();
    // A URL without a host, such as a bare path, is never allowed.
    if (host.isEmpty())
        return false;
    if (scheme == "https")
        return true;
    return scheme == "http" && isLoopbackHost (host);
}

bool Client::checkBaseUrl (const char* operation) const
{
    if (baseUrlAllowed)
        return true;
    // Only the host goes into the log, not the full address.
    AppLogger::log (LogLevel::ERROR, juce::String (operation) + ": refusing to contact " + juce::URL (baseUrl).getDomain()
                                         + ": plain http is only allowed on this machine; use https");
    return false;
}

juce::URL Client::endpoint (const juce::String& path) const
{
    return juce::URL (baseUrl + path);
}

juce::URL Client::webPage (const juce::String& path) const
{
    auto site = baseUrl.upToLastOccurrenceOf ("api/", false, false);
    return juce::URL (site + path);
}

std::unique_ptr<juce::InputStream> Client::openPlain (const juce::URL& url, int& statusCode, const juce::String& method) const
{
    // No redirects: a password or token must never follow a redirect to another host.
    HttpTransport::Request request;
    // Copied, then moved in: JUCE's copy assignment of an empty POST body passes memcpy a null pointer.
    request.url = juce::URL (url);
    // inPostData: parameters added with withParameter travel in the request body, so the password
    // and refresh token stay out of the address.
    request.parameters = HttpTransport::Parameters::inPostData;
    request.method = method;
    request.timeoutMs = timeoutMs;
    // Answers here are small token objects, so the body is capped at kMaxAnswerBytes (64 KiB).
    request.maxBodyBytes = kMaxAnswerBytes;
    return HttpTransport::perform (request, statusCode);
}

bool Client::getTokens (const juce::String& email, const juce::String& password) const
{
    AppLogger::log (LogLevel::INFO, "getTokens: requesting for " + email);
    if (! checkBaseUrl ("getTokens"))
        return false;

    int status = 0;
    const auto url = endpoint ("token/").withParameter ("email", email).withParameter ("password", password);
    auto stream = openPlain (url, status, "POST");
    // Stored in the shared status before any check, so signIn can classify the failure even when
    // getTokens returns false.
    lastHttpStatus->exchange (status);
    if (stream == nullptr || status != 200)
    {
        AppLogger::log (LogLevel::ERROR, "getTokens: failed (status " + juce::String (status) + ")");
        return false;
    }
    const auto json = readTokenAnswer (*stream, "getTokens");
    if (json.getDynamicObject() == nullptr)
        return false;
    if (! json.hasProperty ("access"))
    {
        AppLogger::log (LogLevel::ERROR, "getTokens: response missing access token");
        return false;
    }
    // access is required and must be token text; refresh is checked only when present; user_id is
    // stored as given.
    if (! isTokenText (json["access"].toString()) || (json.hasProperty ("refresh") && ! isTokenText (json["refresh"].toString())))
    {
        AppLogger::log (LogLevel::ERROR, "getTokens: the service's token holds characters no token has; not stored");
        return false;
    }

    // The cache and tokens.json are updated under the lock that readCredential also takes, so a
    // reader cannot interleave with these writes.
    const std::lock_guard<std::recursive_mutex> lock (credentialLock());
    // Each entry maps the answer's key to the store key and the cache field it fills; a key the
    // answer lacks leaves both untouched, so an answer without refresh keeps the old refresh
    // token.
    const std::pair<const char*, std::pair<const char*, juce::String*>> fields[] = {
        { "user_id", { "user_id", &cache().userId } },
        { "access", { "access_token", &cache().accessToken } },
        { "refresh", { "refresh_token", &cache().refreshToken } },
    };
    for (const auto& [key, target] : fields)
        if (json.hasProperty (key))
        {
            *target.second = json.getProperty (key, {}).toString();
            // Every saveCredential rewrites tokens.json, so an answer with all three keys writes
            // the file four times, counting base_url.
            saveCredential (target.first, *target.second);
        }
    // The tokens go only to the service that issued them.
    cache().tokenBaseUrl = baseUrl;
    saveCredential ("base_url", baseUrl);
    AppLogger::log (LogLevel::INFO, "getTokens: success");
    return true;
}

bool Client::refreshAccessToken() const
{
    AppLogger::log (LogLevel::DEBUG, "refreshAccessToken: attempting");
    // Reset first: isSessionGone reads this on the same thread, and an early return below must not
    // leave the status of an earlier refresh behind.
    refreshStatusOnThisThread = 0;
    // Taken before waiting for refreshLock, so a logOut during the wait or during the request also
    // counts.
    const auto sessionAtStart = session().load();
    const auto tokenBefore = readAccessToken();

    // A second caller waits here for the first one's result instead of refreshing again.
    const std::lock_guard<std::mutex> single (refreshLock());
    // A token that differs from the one seen before the wait and is good for 30 more seconds means
    // another thread refreshed meanwhile; its result is reused without a second request.
    if (const auto current = readAccessToken(); current.isNotEmpty() && current != tokenBefore && ! isTokenExpired (current, 30))
        return true;

    const auto refresh = readRefreshToken();
    if (refresh.isEmpty())
    {
        AppLogger::log (LogLevel::WARN, "refreshAccessToken: refresh token empty");
        return false;
    }
    // With the 30-second margin, a refresh token whose exp is 1000 counts as expired from second
    // 970 on.
    if (isTokenExpired (refresh, 30))
    {
        AppLogger::log (LogLevel::WARN, "refreshAccessToken: refresh token expired");
        return false;
    }
    if (! checkBaseUrl ("refreshAccessToken"))
        return false;

    int status = 0;
    auto stream = openPlain (endpoint ("token/refresh/").withParameter ("refresh", refresh), status, "POST");
    // isSessionGone treats only 400, 401 and 403 here as an ended session.
    refreshStatusOnThisThread = status;
    if (stream == nullptr || status != 200)
    {
        AppLogger::log (LogLevel::ERROR, "refreshAccessToken: failed (status " + juce::String (status) + ")");
        return false;
    }
    const auto json = readTokenAnswer (*stream, "refreshAccessToken");
    if (json.getDynamicObject() == nullptr || ! json.hasProperty ("access"))
    {
        AppLogger::log (LogLevel::ERROR, "refreshAccessToken: response missing access token");
        return false;
    }
    if (! isTokenText (json["access"].toString()))
    {
        AppLogger::log (LogLevel::ERROR, "refreshAccessToken: the service's token holds characters no token has; not stored");
        return false;
    }

    // The session check and the store happen under the lock logOut holds while bumping the
    // counter, so either the new token is stored before logOut clears it or the changed counter
    // drops it.
    const std::lock_guard<std::recursive_mutex> lock (credentialLock());
    if (session().load() != sessionAtStart)
    {
        AppLogger::log (LogLevel::INFO, "refreshAccessToken: signed out meanwhile; result dropped");
        return false;
    }
    // Only the access token changes; the stored refresh token stays.
    cache().accessToken = json.getProperty ("access", {}).toString();
    saveCredential ("access_token", cache().accessToken);
    AppLogger::log (LogLevel::INFO, "refreshAccessToken: success");
    return true;
}

Client::AuthResult Client::ensureAuthenticated() const
{
    // isAccessTokenValid applies the 30-second margin, so a token about to expire is refreshed
    // before use.
    if (isAccessTokenValid())
    {
        AppLogger::log (LogLevel::DEBUG, "Auth: token valid");
        return AuthResult::Valid;
    }
    if (refreshAccessToken())
    {
        AppLogger::log (LogLevel::INFO, "Auth: token refreshed");
        return AuthResult::Refreshed;
    }
    AppLogger::log (LogLevel::WARN, "Auth: needs login");
    return AuthResult::NeedsLogin;
}

bool Client::isAccessTokenValid() const
{
    return ! isTokenExpired (readAccessToken(), 30);
}

bool Client::isTokenExpired (const juce::String& token, int marginSeconds)
{
    // getTokenExpiry yields 0 for anything it cannot read, so an unreadable token is expired
    // whenever nowSeconds() >= -30, which holds at any current time.
    return token.isEmpty() || nowSeconds() >= getTokenExpiry (token) - marginSeconds;
}

bool Client::tokensBelongHere() const
{
    // Tokens stored before the address was kept with them are taken as they are.
    const auto issuer = readCredential ("base_url", cache().tokenBaseUrl);
    // A stored base_url of another address makes readAccessToken and readRefreshToken return
    // empty, which ends in NeedsLogin rather than sending the tokens elsewhere.
    return issuer.isEmpty() || issuer == baseUrl;
}

juce::String Client::readAccessToken() const
{
    return tokensBelongHere() ? readCredential ("access_token", cache().accessToken) : juce::String();
}

juce::String Client::readRefreshToken() const
{
    return tokensBelongHere() ? readCredential ("refresh_token", cache().refreshToken) : juce::String();
}
// Unlike the tokens, the user id is returned whatever address issued it.
juce::String Client::readUserId() const { return readCredential ("user_id", cache().userId); }
void Client::saveAccessToken (const juce::String& value) { saveCredential ("access_token", value); }
void Client::saveRefreshToken (const juce::String& value) { saveCredential ("refresh_token", value); }
void Client::saveUserId (const juce::String& value) { saveCredential ("user_id", value); }

void Client::logOut()
{
    const std::lock_guard<std::recursive_mutex> lock (credentialLock());
    // Bumped under the lock refreshAccessToken takes before storing, so a refresh in flight sees
    // the change and drops its token.
    ++session();
    cache() = {};
    // Deleting the file removes every stored key, base_url included; later reads find no file and
    // yield empty values.
    Config::tokensFile().deleteFile();
    AppLogger::log (LogLevel::INFO, "Auth: logged out");
}

std::unique_ptr<juce::InputStream> Client::authenticatedRequest (const juce::URL& url, const juce::String& method, int& statusCode,
                                                                 juce::URL::ParameterHandling handling) const
{
    AppLogger::log (LogLevel::DEBUG, "authenticatedRequest: " + method + " " + url.getDomain() + "/" + url.getSubPath());
    if (! checkBaseUrl ("authenticatedRequest"))
        return nullptr;
    // Valid and Refreshed both proceed; on NeedsLogin the handler fires only if isSessionGone
    // finds the session ended, not when the service was merely unreachable.
    if (ensureAuthenticated() == AuthResult::NeedsLogin)
    {
        AppLogger::log (LogLevel::WARN, "authenticatedRequest: aborting, needs login");
        if (isSessionGone())
            notifySessionExpired();
        return nullptr;
    }

    // Reads the access token on each call, so the retry after a refresh carries the new token.
    auto open = [&] {
        HttpTransport::Request request;
        request.url = juce::URL (url); // copied, then moved in (as in openPlain)
        request.parameters = handling == juce::URL::ParameterHandling::inPostData ? HttpTransport::Parameters::inPostData
                                                                                  : HttpTransport::Parameters::inAddress;
        request.method = method;
        // A stored token that is not token text sends no Authorization header at all.
        request.extraHeaders = isTokenText (readAccessToken()) ? "Authorization: Bearer " + readAccessToken() : juce::String();
        request.timeoutMs = timeoutMs;
        // The answer may be an archive, so the larger download cap applies here.
        request.maxBodyBytes = kMaxDownloadBytes;
        return HttpTransport::perform (request, statusCode);
    };
    auto stream = open();
    AppLogger::log (LogLevel::DEBUG, "authenticatedRequest: status " + juce::String (statusCode));
    // One retry only: a second 401 is returned to the caller as it is.
    if (statusCode == 401)
    {
        AppLogger::log (LogLevel::WARN, "authenticatedRequest: 401, attempting token refresh");
        if (refreshAccessToken())
        {
            statusCode = 0;
            stream = open();
            AppLogger::log (LogLevel::INFO, "authenticatedRequest: retry status " + juce::String (statusCode));
        }
        else if (isSessionGone())
        {
            notifySessionExpired();
        }
    }
    // When the refresh fails, the first stream and its 401 status are what the caller gets.
    return stream;
}

bool Client::downloadFromUrl (const juce::URL& url, const juce::File& targetFolder, const char* logTag) const
{
    int status = 0;
    auto stream = authenticatedRequest (url, "GET", status, juce::URL::ParameterHandling::inAddress);
    // Kept in the shared status so downloadWithQuery and callers can read it after the call.
    lastHttpStatus->exchange (status);
    // Only a 200 answer is taken for an archive; any other status is logged and reported as false.
    if (stream != nullptr && status == 200)
        return unzipStream (*stream, targetFolder, logTag);
    AppLogger::log (LogLevel::ERROR, juce::String (logTag) + ": download failed (status " + juce::String (status) + ")");
    return false;
}

bool Client::unzipStream (juce::InputStream& stream, const juce::File& targetFolder, const juce::String& logTag) const
{
    // A fresh, uniquely named archive per download: two downloads never share a file.
    Config::createPrivateDirectory (Config::tempDir());
    // TemporaryFile also deletes the archive when it goes out of scope, so the early returns below
    // leave no file behind.
    juce::TemporaryFile archive (SessionFiles::archiveTemplate());
    {
        // The inner scope closes the output stream before extraction reads the file.
        std::unique_ptr<juce::FileOutputStream> out (archive.getFile().createOutputStream (16384));
        if (out == nullptr || out->failedToOpen())
        {
            AppLogger::log (LogLevel::ERROR, logTag + ": failed to create temp zip file");
            return false;
        }
        // Copying up to one byte past the cap tells a too-large download from one exactly at it:
        // 128 MiB passes, 128 MiB plus one byte is refused.
        const auto copied = out->writeFromInputStream (stream, kMaxDownloadBytes + 1);
        // Flushed before getStatus, so a failed write of the buffered tail is seen.
        out->flush();
        if (copied > kMaxDownloadBytes)
        {
            AppLogger::log (LogLevel::ERROR, logTag + ": unzip failed: the download is larger than allowed");
            return false;
        }
        if (out->getStatus().failed())
        {
            AppLogger::log (LogLevel::ERROR, logTag + ": failed to create temp zip file");
            return false;
        }
    }

    juce::String error;
    const bool ok = SafeUnzip::extract (archive.getFile(), targetFolder, error);
    archive.deleteTemporaryFile();
    if (! ok)
    {
        AppLogger::log (LogLevel::ERROR, logTag + ": unzip failed: " + error);
        return false;
    }
    AppLogger::log (LogLevel::DEBUG, logTag + ": unzip success");
    return true;
}

bool Client::downloadWithIds (const juce::Array<juce::String>& ids, const juce::File& targetFolder) const
{
    AppLogger::log (LogLevel::INFO, "downloadWithIds: " + juce::String (ids.size()) + " kicks -> " + targetFolder.getFullPathName());
    juce::Array<juce::var> list;
    for (const auto& id : ids)
        list.add (id);
    // The ids go as JSON array text in the kick_ids parameter of the address, since
    // downloadFromUrl sends its parameters inAddress.
    return downloadFromUrl (endpoint ("download/").withParameter ("kick_ids", jsonText (list)), targetFolder, "downloadWithIds");
}

bool Client::downloadWithQuery (const juce::var& query, const juce::File& targetFolder) const
{
    AppLogger::log (LogLevel::INFO, "downloadWithQuery -> " + targetFolder.getFullPathName());
    const auto url = endpoint ("v2/search/").withParameter ("query", jsonText (IO::toApiQueryPayload (query)));
    const bool ok = downloadFromUrl (url, targetFolder, "downloadWithQuery");
    // lastHttpStatus holds the status downloadFromUrl stored for this download.
    AppLogger::log (LogLevel::DEBUG, "downloadWithQuery: ok=" + juce::String (ok ? 1 : 0) + " status=" + juce::String (lastHttpStatus->load()));
    return ok;
}

namespace
{
// Sends one favourite call; only the status counts.
bool sendFavoriteCall (const Client& client, const juce::URL& url, const juce::String& operation, const juce::String& successDetail)
{
    int status = 0;
    // POST with parameters in the body; the answer body is never read.
    auto stream = client.authenticatedRequest (url, "POST", status, juce::URL::ParameterHandling::inPostData);
    if (stream != nullptr && status == 200)
    {
        AppLogger::log (LogLevel::INFO, operation + ": success (" + successDetail + ")");
        return true;
    }
    AppLogger::log (LogLevel::ERROR, operation + ": failed (status " + juce::String (status) + ")");
    return false;
}
} // namespace

bool Client::createFavorite (const juce::String& kickId, const juce::var& query, const juce::String& favoriteId) const
{
    // session_id is always sent, and always empty.
    const auto url = endpoint ("v2/create_favorite/")
                         .withParameter ("favorite_id", favoriteId)
                         .withParameter ("kick_id", kickId)
                         .withParameter ("query", jsonText (IO::toApiQueryPayload (query)))
                         .withParameter ("session_id", "");
    // The favourite id only labels the log line.
    return sendFavoriteCall (*this, url, "createFavorite", favoriteId);
}

bool Client::deleteFavorite (const juce::String& favoriteId) const
{
    return sendFavoriteCall (*this, endpoint ("v2/delete_favorite/").withParameter ("favorite_id", favoriteId), "deleteFavorite",
                             "id " + favoriteId);
}

void Client::getTokensAsync (const juce::String& email, const juce::String& password, std::function<void (bool)> completion) const
{
    // The job runs on a copy, which shares lastHttpStatus and the session handler with this client
    // through their shared pointers.
    AsyncTask::runWithCallback ([self = *this, email, password] { return self.getTokens (email, password); }, std::move (completion),
                                jobGroup);
}

void Client::downloadWithQueryAsync (const juce::var& query, const juce::File& targetFolder, std::function<void (bool)> completion) const
{
    // The query is copied as JSON text: a var shares its object, which the caller may change.
    const auto text = jsonText (query);
    // Parsed back on the worker, giving the job a var of its own.
    AsyncTask::runWithCallback ([self = *this, text, targetFolder] { return self.downloadWithQuery (juce::JSON::parse (text), targetFolder); },
                                std::move (completion), jobGroup);
}

void Client::refreshAccessTokenAsync (std::function<void (bool)> completion) const
{
    AsyncTask::runWithCallback ([self = *this] { return self.refreshAccessToken(); }, std::move (completion), jobGroup);
}

Client::SignInOutcome Client::signIn (const juce::String& email, const juce::String& password) const
{
    // A copy with a status of its own: other requests of this client must not blur it.
    Client probe (*this);
    // -1 marks that no request was made: if getTokens stops before sending, e.g. on a refused base
    // URL, the status stays -1 and counts as Unreachable.
    probe.lastHttpStatus = std::make_shared<std::atomic<int>> (-1);
    if (probe.getTokens (email, password))
        return SignInOutcome::Success;

    const int status = probe.lastHttpStatus->load();
    // e.g. 0 or -1 gives Unreachable, 401 Refused, 500 ServiceError; a 200 whose body is unusable
    // also lands on ServiceError.
    if (status <= 0)
        return SignInOutcome::Unreachable;
    if (status == 400 || status == 401 || status == 403)
        return SignInOutcome::Refused;
    return SignInOutcome::ServiceError;
}

void Client::signInAsync (const juce::String& email, const juce::String& password, std::function<void (SignInOutcome)> completion) const
{
    // A cancelled job yields no outcome (never Success): the closed window hears Unreachable.
    AsyncTask::runWithCallback ([self = *this, email, password] { return std::optional<SignInOutcome> (self.signIn (email, password)); },
                                [completion = std::move (completion)] (std::optional<SignInOutcome> outcome) {
                                    if (completion)
                                        completion (outcome.value_or (SignInOutcome::Unreachable));
                                },
                                jobGroup);
}

bool Client::canCreateAccounts() const
{
    const juce::URL parsed (baseUrl);
    // https is not accepted here even on this machine; only plain http to a loopback host counts.
    return parsed.getScheme() == "http" && isLoopbackHost (parsed.getDomain());
}

Client::AccountCreation Client::createAccount (const juce::String& email, const juce::String& password) const
{
    AccountCreation result;
    if (! canCreateAccounts())
    {
        AppLogger::log (LogLevel::ERROR, "createAccount: only a service on this machine creates accounts here");
        result.outcome = SignInOutcome::ServiceError;
        return result;
    }
    // The var below takes ownership of this object through its reference count.
    auto* body = new juce::DynamicObject();
    body->setProperty ("email", email);
    body->setProperty ("password", password);
    int status = 0;
    HttpTransport::Request request;
    // The body is sent as one-line JSON with a JSON content type, not as form parameters.
    request.url = endpoint ("accounts/create/").withPOSTData (juce::JSON::toString (juce::var (body), true));
    request.parameters = HttpTransport::Parameters::inPostData;
    request.method = "POST";
    request.extraHeaders = "Content-Type: application/json";
    request.timeoutMs = timeoutMs;
    request.maxBodyBytes = kMaxAnswerBytes;
    auto stream = HttpTransport::perform (request, status);
    // result keeps its default outcome, Unreachable.
    if (stream == nullptr || status <= 0)
    {
        AppLogger::log (LogLevel::ERROR, "createAccount: no answer from the service");
        return result;
    }
    if (status == 201 || status == 200)
    {
        AppLogger::log (LogLevel::INFO, "createAccount: created " + email);
        result.outcome = SignInOutcome::Success;
        return result;
    }
    AppLogger::log (LogLevel::ERROR, "createAccount: failed (status " + juce::String (status) + ")");
    // Only 400 is a refusal with a reason; any other status, such as 500, is ServiceError with no
    // reason.
    result.outcome = status == 400 ? SignInOutcome::Refused : SignInOutcome::ServiceError;
    if (result.outcome == SignInOutcome::Refused)
    {
        // The reason is shown as it came: one short line of plain text, or none.
        juce::MemoryBlock raw;
        juce::var json;
        juce::String why;
        // At most 4096 bytes are read; a larger or non-JSON body leaves the reason empty.
        if (Untrusted::readCapped (*stream, raw, 4096) && Untrusted::parseJson (raw, json, why, { 4096, 2 }))
        {
            const auto reason = json.getProperty ("error", {});
            // e.g. "Password too short!" becomes "Password too short": characters outside the list
            // are dropped, then at most 100 are kept and the ends trimmed.
            if (reason.isString())
                result.reason = reason.toString().retainCharacters (
                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:'-()").substring (0, 100).trim();
        }
    }
    return result;
}

void Client::createAccountAsync (const juce::String& email, const juce::String& password,
                                 std::function<void (AccountCreation)> completion) const
{
    AsyncTask::runWithCallback ([self = *this, email, password] { return std::optional<AccountCreation> (self.createAccount (email, password)); },
                                [completion = std::move (completion)] (std::optional<AccountCreation> outcome) {
                                    // A cancelled job gives a default AccountCreation, whose
                                    // outcome is Unreachable.
                                    if (completion)
                                        completion (outcome.value_or (AccountCreation {}));
                                },
                                jobGroup);
}

void Client::setSessionExpiredHandler (std::function<void()> handler) const
{
    // const, yet it changes state that every copy shares through sessionEvents.
    const std::lock_guard<std::mutex> lock (sessionEvents->mutex);
    sessionEvents->onExpired = std::move (handler);
}

bool Client::isSessionGone() const
{
    // Only the service's own refusal, or a refresh token that is missing or past its time,
    // ends the session; an unreachable or failing service does not.
    const auto refresh = readRefreshToken();
    // A missing or expired refresh token ends the session whichever thread asks.
    if (refresh.isEmpty() || isTokenExpired (refresh, 30))
        return true;
    // The status is thread-local, so this must run on the thread that just ran refreshAccessToken,
    // right after it.
    return refreshStatusOnThisThread == 400 || refreshStatusOnThisThread == 401 || refreshStatusOnThisThread == 403;
}

void Client::notifySessionExpired() const
{
    std::function<void()> handler;
    {
        const std::lock_guard<std::mutex> lock (sessionEvents->mutex);
        // Copied under the lock and posted outside it, so setSessionExpiredHandler can replace the
        // handler meanwhile without a data race.
        handler = sessionEvents->onExpired;
    }
    if (handler)
        juce::MessageManager::callAsync (std::move (handler));
}
