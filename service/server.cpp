/*
 * Runs an HTTP or HTTPS service that signs users in with e-mail and password, issues signed access
 * and refresh tokens, and renders kicks into zip archives of WAV files with a metadata.json.
 * Service::start opens the data folder (the SQLite store and the token secret), builds the server,
 * sets socket, timeout and logging options, registers the routes and binds; run() then serves
 * until stop(). Every routed handler first passes through a wrapper that marks the request read
 * with ConnectionGuard and refuses parameters or headers that are not valid UTF-8. Protected
 * handlers call authorise first, which checks the bearer token and that its user still exists.
 * Sign-ins are throttled per folded e-mail through the failures map under failuresLock, and search
 * stores each kick's settings so download can render the same kick again.
 */
#include "service/server.h"

#include "service/connection_guard.h"
#include "dsp/kick_synth.h"
#include "service/pages.h"
#include "service/query_model.h"

#include "api/untrusted_text.h"

#include <httplib.h>

#include <clocale>
#include <cwctype>
#include <fcntl.h>
#include <locale.h>
#include <wctype.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

namespace service
{
namespace
{
    // Every JSON answer of the service goes through here, pretty-printed, with the given status.
    void sendJson (httplib::Response& response, int status, const juce::var& body)
    {
        response.status = status;
        response.set_content (juce::JSON::toString (body, true).toStdString(), "application/json");
    }

    // Error bodies are an object with one "error" string; the var holds the DynamicObject by
    // reference count, so it is not deleted here.
    void sendError (httplib::Response& response, int status, const std::string& message)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("error", juce::String (message));
        sendJson (response, status, juce::var (o));
    }

    bool isLoopback (const std::string& host)
    {
        return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.rfind ("127.", 0) == 0;
    }

    // Characters that do not show or that steer the text: an address holding one can pass for
    // another (ali\u200bce@, a right-to-left mark, a tab).
    bool isInvisibleOrControl (juce::juce_wchar c)
    {
        static const std::pair<juce::juce_wchar, juce::juce_wchar> format[] = {
            { 0x00AD, 0x00AD }, { 0x0600, 0x0605 }, { 0x061C, 0x061C }, { 0x06DD, 0x06DD }, { 0x070F, 0x070F },
            { 0x08E2, 0x08E2 }, { 0x115F, 0x1160 }, { 0x180E, 0x180E }, { 0x200B, 0x200F }, { 0x2028, 0x202E },
            { 0x2060, 0x206F }, { 0x3164, 0x3164 }, { 0xFE00, 0xFE0F }, { 0xFEFF, 0xFEFF }, { 0xFFA0, 0xFFA0 },
            { 0xFFF9, 0xFFFB }, { 0x110BD, 0x110BD }, { 0x110CD, 0x110CD }, { 0x13430, 0x1343F }, { 0x1BCA0, 0x1BCA3 },
            { 0x1D173, 0x1D17A }, { 0xE0000, 0xE0FFF },
        };
        // C0 and C1 control characters, DEL and the spaces tested here are refused without a
        // lookup; a plain space is among them, so an address with a space inside fails.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == ' ' || c == 0x00A0 || (c >= 0x2000 && c <= 0x200A) || c == 0x3000)
            return true;
        // Linear scan over inclusive [first, last] pairs; a pair with equal ends is a single code
        // point.
        for (const auto& [first, last] : format)
            if (c >= first && c <= last)
                return true;
        return false;
    }

    // One spelling per account: lower case by the C library's Unicode table (ÉVE and éve are
    // one address), not by ASCII alone.
    juce::String foldEmail (const juce::String& email)
    {
        // Made once per process and never freed; when the system has no C.UTF-8 locale, folding
        // falls back to JUCE's toLowerCase.
        static const locale_t unicode = ::newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) nullptr);
        if (unicode == (locale_t) nullptr)
            return email.toLowerCase();
        juce::String folded;
        // Folds one code point at a time; characters without a lower-case form pass unchanged, so
        // the result has as many characters as the input.
        for (auto p = email.getCharPointer(); ! p.isEmpty();)
            folded += (juce::juce_wchar) ::towlower_l ((wint_t) p.getAndAdvance(), unicode);
        return folded;
    }

    bool isPlainId (const juce::String& id)
    {
        // Accepts 1 to 128 ASCII letters, digits, '-' and '_'; case is kept, so "Ab" and "ab" are
        // different ids.
        return id.isNotEmpty() && id.length() <= 128 && id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_");
    }

    std::uint32_t seedFromId (const std::string& id)
    {
        std::uint32_t hash = 2166136261u; // FNV-1a
        for (unsigned char c : id)
            hash = (hash ^ c) * 16777619u;
        // A hash of zero is returned as 1, so callers never get a zero seed; the same id always
        // gives the same seed.
        return hash != 0 ? hash : 1u;
    }

    // The secret that signs tokens: random, made once, readable by its owner only.
    bool loadOrCreateSecret (const juce::File& file, std::string& secret, std::string& error)
    {
        const auto path = file.getFullPathName().toStdString();
        // O_EXCL makes the create succeed only when no file exists, so the first start writes a
        // secret and every later start (fd < 0) goes straight to reading it; an existing secret is
        // never overwritten.
        int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
        {
            // 32 random bytes, which is also the smallest size the read check below accepts.
            const std::string fresh = randomBytes (32);
            const bool ok = ::write (fd, fresh.data(), fresh.size()) == (ssize_t) fresh.size();
            ::close (fd);
            // A short write removes the partial file, so the next start creates a new secret
            // instead of reading a truncated one.
            if (! ok)
            {
                ::unlink (path.c_str());
                error = "cannot write " + path;
                return false;
            }
        }
        ::chmod (path.c_str(), 0600);
        juce::MemoryBlock data;
        // Runs on both paths, after the chmod, so an existing file is also limited to its owner; a
        // file under 32 bytes is refused and a longer one is used whole.
        if (! file.loadFileAsData (data) || data.getSize() < 32)
        {
            error = "cannot read the token secret " + path;
            return false;
        }
        // The secret is the raw bytes, not text.
        secret.assign (static_cast<const char*> (data.getData()), data.getSize());
        return true;
    }

    // Keeps the stored record and its encoded WAV together, so the archive entry and the database
    // row share one id and name.
    struct RenderedKick
    {
        KickRecord record;
        juce::MemoryBlock wav;
    };

    // Each kick becomes "<name>.wav" stored without compression (level 0), then metadata.json at
    // level 6 lists id, name and root note in the same order; two kicks give three entries. The
    // builder owns the input streams.
    juce::MemoryBlock buildArchive (const std::vector<RenderedKick>& kicks)
    {
        juce::ZipFile::Builder builder;
        auto* metadata = new juce::DynamicObject();
        metadata->setProperty ("schema", "v1");
        juce::Array<juce::var> entries;
        for (const auto& k : kicks)
        {
            builder.addEntry (new juce::MemoryInputStream (k.wav, true), 0, k.record.name + ".wav", juce::Time::getCurrentTime());
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("id", juce::String (k.record.id));
            entry->setProperty ("name", juce::String (k.record.name));
            entry->setProperty ("rootNoteMidi", k.record.rootNote);
            entries.add (juce::var (entry));
        }
        metadata->setProperty ("kicks", entries);
        const auto json = juce::JSON::toString (juce::var (metadata), false);
        builder.addEntry (new juce::MemoryInputStream (json.toRawUTF8(), json.getNumBytesAsUTF8(), true), 6, "metadata.json",
                          juce::Time::getCurrentTime());

        juce::MemoryBlock zip;
        // Writes into zip from its start rather than appending; flush before returning so every
        // byte is in the block.
        juce::MemoryOutputStream out (zip, false);
        builder.writeToStream (out, nullptr);
        out.flush();
        return zip;
    }

    void sendArchive (httplib::Response& response, const std::vector<RenderedKick>& kicks)
    {
        const auto zip = buildArchive (kicks);
        response.status = 200;
        response.set_content (std::string (static_cast<const char*> (zip.getData()), zip.getSize()), "application/zip");
    }

    // A missing parameter and an empty one both come back as an empty string; has_param looks at
    // the query string and the parsed form body.
    std::string formOrQuery (const httplib::Request& request, const char* key)
    {
        return request.has_param (key) ? request.get_param_value (key) : std::string();
    }

    bool isUtf8 (const std::string& text)
    {
        return Untrusted::isStrictUtf8 (text.data(), text.size());
    }

    // Everything the handlers turn into juce::String must be valid UTF-8 first.
    bool requestIsUtf8 (const httplib::Request& request)
    {
        // params holds both query fields and url-encoded form fields, so both are checked.
        for (const auto& [key, value] : request.params)
            if (! isUtf8 (key) || ! isUtf8 (value))
                return false;
        // Only these three headers are checked here.
        for (const char* header : { "Cookie", "Origin", "Host" })
            if (! isUtf8 (request.get_header_value (header)))
                return false;
        return true;
    }
} // namespace

juce::File defaultDataDir()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/thumpforge-service");
}

Service::Service (ServiceOptions o) : options (std::move (o))
{
    // A default-constructed File means no folder was given.
    if (options.dataDir == juce::File())
        options.dataDir = defaultDataDir();
}

Service::~Service()
{
    // Asks the listen loop to end before the members it uses are destroyed.
    stop();
}

std::string Service::origin() const
{
    const std::string scheme = options.tlsCert.empty() ? "http" : "https";
    const std::string host = options.bind == "0.0.0.0" || options.bind == "::" ? "127.0.0.1" : options.bind;
    // An IPv6 address goes in brackets, or its colons read as the port's.
    const bool ipv6 = host.find (':') != std::string::npos && host.front() != '[';
    return scheme + "://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string (boundPort);
}

bool Service::openData (std::string& error)
{
    // signer is set last, so non-null means folder, database and secret are all open and a second
    // call returns at once.
    if (signer != nullptr)
        return true;
    const auto dir = options.dataDir;
    if (! dir.isDirectory() && ! dir.createDirectory())
    {
        error = "cannot create the data folder " + dir.getFullPathName().toStdString();
        return false;
    }
    ::chmod (dir.getFullPathName().toRawUTF8(), 0700);
    if (! database.open (dir.getChildFile ("service.sqlite3"), error))
        return false;
    std::string secret;
    if (! loadOrCreateSecret (dir.getChildFile ("token-secret.key"), secret, error))
        return false;
    signer = std::make_unique<TokenSigner> (secret);
    return true;
}

bool Service::start (std::string& error)
{
    if (! openData (error))
        return false;

    // Only one of the two options set is an error, not a fallback to plain HTTP.
    if (! options.tlsCert.empty() || ! options.tlsKey.empty())
    {
        if (options.tlsCert.empty() || options.tlsKey.empty())
        {
            error = "--tls-cert and --tls-key go together";
            return false;
        }
        auto tls = std::make_unique<httplib::SSLServer> (options.tlsCert.c_str(), options.tlsKey.c_str());
        if (! tls->is_valid())
        {
            error = "cannot load the TLS certificate or key";
            return false;
        }
        server = std::move (tls);
    }
    else
    {
        server = std::make_unique<httplib::Server>();
        if (! isLoopback (options.bind))
            std::cerr << "WARNING: serving on " << options.bind
                      << " without TLS: passwords and tokens cross the network in the clear. Use --tls-cert and --tls-key."
                      << std::endl;
    }

    // Bodies over kMaxBodyBytes are answered 413 by the error handler below.
    server->set_payload_max_length (kMaxBodyBytes);
    // cpp-httplib's default also sets SO_REUSEPORT, with which a second service on the same port
    // starts silently and takes half the connections. SO_REUSEADDR alone still allows a quick
    // restart while old connections linger, but a port that another process listens on is busy.
    server->set_socket_options ([this] (int socket) {
        int yes = 1;
        ::setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        // Kept so listen() below can raise the backlog; this callback runs while binding.
        listeningSocket = socket;
    });
    server->set_read_timeout (10, 0);
    server->set_write_timeout (10, 0);
    // Keep-alive time comes from the connection limits, truncated to whole seconds.
    server->set_keep_alive_timeout ((time_t) std::chrono::duration_cast<std::chrono::seconds> (options.connections.keepAlive).count());
    // The task queue factory gives each server a ConnectionGuard built from the connection limits,
    // in place of httplib's default queue.
    server->new_task_queue = [limits = options.connections] { return new ConnectionGuard (limits); };
    server->set_logger ([log = options.logRequests] (const httplib::Request& request, const httplib::Response& response) {
        // The logger runs once per answer, pairing answerSent with the requestRead each route
        // calls.
        ConnectionGuard::answerSent();
        // Path only: query strings and bodies may hold queries and passwords.
        if (log)
            std::cout << request.method << " " << request.path << " " << response.status << std::endl;
    });
    routes();

    // Port 0 lets the system pick a free port, which bind_to_any_port returns; bind_to_port's bool
    // becomes the port or -1.
    boundPort = options.port == 0 ? server->bind_to_any_port (options.bind.c_str())
                                  : (server->bind_to_port (options.bind.c_str(), options.port) ? options.port : -1);
    if (boundPort <= 0)
    {
        error = "cannot listen on " + options.bind + ":" + std::to_string (options.port)
                + ": the port is in use (is the service running already?) or the address is not available";
        return false;
    }
    // cpp-httplib listens with a backlog of 5; listening again only raises the queue, so that a
    // burst of clients waits for a worker instead of being refused.
    if (listeningSocket >= 0)
        ::listen (listeningSocket, kListenBacklog);
    return true;
}

void Service::run()
{
    // Blocks serving requests until stop(); does nothing when start() never created a server.
    if (server != nullptr)
        server->listen_after_bind();
}

bool Service::isServing() const
{
    return server != nullptr && server->is_running();
}

void Service::stop()
{
    if (server != nullptr)
        server->stop();
}

void Service::routes()
{
    // Wraps a member handler so every route marks the request read and checks UTF-8 first; a
    // parameter holding byte 0xFF gets 400 before the handler runs.
    auto bind = [this] (void (Service::*handler) (const httplib::Request&, httplib::Response&)) {
        return [this, handler] (const httplib::Request& request, httplib::Response& response) {
            ConnectionGuard::requestRead();
            // Here rather than before routing: form bodies are only parsed by now.
            if (! requestIsUtf8 (request))
                return sendError (response, 400, "the request is not valid UTF-8");
            (this->*handler) (request, response);
        };
    };
    server->Post ("/api/token/", bind (&Service::handleToken));
    server->Post ("/api/token/refresh/", bind (&Service::handleRefresh));
    server->Get ("/api/v2/search/", bind (&Service::handleSearch));
    server->Get ("/api/download/", bind (&Service::handleDownload));
    server->Post ("/api/v2/create_favorite/", bind (&Service::handleCreateFavorite));
    server->Post ("/api/v2/delete_favorite/", bind (&Service::handleDeleteFavorite));
    server->Get ("/accounts/signup/", bind (&Service::handleSignupPage));
    server->Post ("/accounts/signup/", bind (&Service::handleSignup));
    server->Post ("/api/accounts/create/", bind (&Service::handleCreateAccount));
    // The reset page reads nothing from the request, so it skips the UTF-8 check.
    server->Get ("/accounts/password/reset/", [this] (const httplib::Request&, httplib::Response& response) {
        ConnectionGuard::requestRead();
        response.set_content (pages::passwordReset(), "text/html; charset=utf-8");
    });
    // Statuses the HTTP layer answers itself (414 for an over-long address, ...) get a JSON body too.
    server->set_error_handler ([] (const httplib::Request&, httplib::Response& response) {
        ConnectionGuard::requestRead();
        // A body already set means a handler chose this status; only bodiless answers from the
        // HTTP layer get the JSON here.
        if (! response.body.empty())
            return;
        if (response.status == 414)
            sendError (response, 414, "request address too long (at most 8 KiB)");
        else if (response.status == 413)
            sendError (response, 413, "request body too large (at most 8 KiB)");
        else
            sendError (response, response.status, "request rejected (status " + std::to_string (response.status) + ")");
    });

    // Any exception from a handler becomes a 500 with a fixed message; nothing of the exception is
    // sent.
    server->set_exception_handler ([] (const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        sendError (response, 500, "internal error");
    });
}

bool Service::createUser (const std::string& email, const std::string& password, std::string& error)
{
    // Input that is not valid text gives an empty string, which then fails the shape check.
    const auto text = Untrusted::toString (email.data(), email.size());
    const juce::String e = text.has_value() ? text->trim() : juce::String();
    // A shape check only: at most 254 characters, an '@' not at either end, and no space, angle
    // bracket or quote; "a@b" passes, "@b" and "a@" fail.
    if (e.length() > 254 || ! e.containsChar ('@') || e.startsWithChar ('@') || e.endsWithChar ('@') || e.containsAnyOf (" <>\"'"))
    {
        error = "enter a valid e-mail address";
        return false;
    }
    // Runs on the trimmed text, so whitespace at the ends is dropped but any inside fails.
    for (auto p = e.getCharPointer(); ! p.isEmpty();)
        if (isInvisibleOrControl (p.getAndAdvance()))
        {
            error = "the e-mail address holds spaces, invisible or control characters";
            return false;
        }
    // Limits count bytes, not characters, and over 1024 bytes gets the same message.
    if (password.size() < 8 || password.size() > 1024)
    {
        error = "the password needs at least 8 characters";
        return false;
    }
    std::string id;
    // The folded address is stored; any false from addUser is reported as an existing account.
    if (! database.addUser (foldEmail (e).toStdString(), hashPassword (password), id))
    {
        error = "an account with this e-mail exists already";
        return false;
    }
    return true;
}

bool Service::resetPassword (const std::string& email, const std::string& password, std::string& error)
{
    if (password.size() < 8 || password.size() > 1024)
    {
        error = "the password needs at least 8 characters";
        return false;
    }
    // Trimmed, then tried first as the Unicode-folded address and then as the ASCII lower-cased
    // one; each try hashes the password anew.
    const auto e = juce::String (email).trim();
    // Accounts made before the Unicode folding were folded in ASCII only.
    if (! database.setPassword (foldEmail (e).toStdString(), hashPassword (password))
        && ! database.setPassword (e.toLowerCase().toStdString(), hashPassword (password)))
    {
        error = "no account with this e-mail";
        return false;
    }
    return true;
}

namespace
{
std::int64_t steadyMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

bool Service::signInAllowed (const std::string& email)
{
    const std::lock_guard<std::mutex> lock (failuresLock);
    const auto it = failures.find (email);
    // Fewer than 5 recorded failures never delays a sign-in.
    if (it == failures.end() || it->second.count < 5)
        return true;
    // From the fifth failure the wait is 2^(count-5) seconds, capped at 900: count 5 waits 1 s
    // after the last failure, count 8 waits 8 s, count 15 gives 1024 and so 900 s.
    const std::int64_t wait = std::min<std::int64_t> (900, (std::int64_t) 1 << std::min (it->second.count - 5, 10));
    return steadyMillis() >= it->second.lastMs + wait * 1000;
}

void Service::recordSignIn (const std::string& email, bool success)
{
    const std::lock_guard<std::mutex> lock (failuresLock);
    if (success)
    {
        failures.erase (email);
        return;
    }
    // Clearing drops every counter, so all addresses start unthrottled again.
    if (failures.size() > 100000)
        failures.clear(); // bounded memory under a flood of made-up addresses
    auto& f = failures[email];
    ++f.count;
    // Steady time, so changes to the wall clock do not shorten or lengthen the wait.
    f.lastMs = steadyMillis();
}

std::optional<TokenClaims> Service::authorise (const httplib::Request& request, httplib::Response& response)
{
    const auto header = request.get_header_value ("Authorization");
    const std::string prefix = "Bearer ";
    // The prefix is case-sensitive with exactly one space; verify is asked for an "access" token,
    // so a refresh token is refused here.
    if (header.rfind (prefix, 0) == 0)
        if (auto claims = signer->verify (header.substr (prefix.size()), "access"))
        {
            // A correctly signed token outlives an account that was removed.
            const auto exists = database.hasUser (claims->userId);
            // A failed lookup is a 500, not a 401, so a database fault does not read as a bad
            // token.
            if (! exists.has_value())
            {
                sendError (response, 500, "could not check the account");
                return std::nullopt;
            }
            if (*exists)
                return claims;
        }
    // Reached for a missing header, a bad token or a removed account.
    response.set_header ("WWW-Authenticate", "Bearer");
    sendError (response, 401, "missing or invalid access token");
    return std::nullopt;
}

void Service::handleToken (const httplib::Request& request, httplib::Response& response)
{
    // The trimmed text is kept for the ASCII-folded fallback lookup below.
    const auto typed = juce::String (formOrQuery (request, "email")).trim();
    const std::string email = foldEmail (typed).toStdString();
    const std::string password = formOrQuery (request, "password");
    if (email.empty() || password.empty() || email.size() > 254 || password.size() > 1024)
        return sendError (response, 400, "email and password are required");
    // Checked before any lookup or hashing, keyed by the folded e-mail.
    if (! signInAllowed (email))
        return sendError (response, 429, "too many failed sign-ins; wait a moment and try again");

    auto user = database.findUserByEmail (email);
    if (! user.has_value())
        user = database.findUserByEmail (typed.toLowerCase().toStdString()); // folded in ASCII only, by earlier versions
    // Unknown e-mails cost as much as wrong passwords, so neither can be told apart.
    static const std::string dummy = hashPassword ("not a password");
    // verifyPassword runs before user is tested, so an unknown e-mail still pays one verification
    // against the dummy hash.
    const bool ok = verifyPassword (password, user ? user->passwordHash : dummy) && user.has_value();
    // Failures for unknown e-mails are counted too, so they are throttled the same way.
    recordSignIn (email, ok);
    if (! ok)
        return sendError (response, 401, "wrong e-mail or password");

    auto* o = new juce::DynamicObject();
    o->setProperty ("user_id", juce::String (user->id));
    // Both tokens carry the same user id and differ by kind and lifetime.
    o->setProperty ("access", juce::String (signer->issue (user->id, "access", options.accessLifetime)));
    o->setProperty ("refresh", juce::String (signer->issue (user->id, "refresh", options.refreshLifetime)));
    sendJson (response, 200, juce::var (o));
}

void Service::handleRefresh (const httplib::Request& request, httplib::Response& response)
{
    const auto refresh = formOrQuery (request, "refresh");
    // Only a refresh token verifies here; a database error and a removed user both give 401, and
    // the refresh token is not replaced.
    const auto claims = refresh.empty() ? std::nullopt : signer->verify (refresh, "refresh");
    if (! claims || database.hasUser (claims->userId) != std::optional<bool> (true))
        return sendError (response, 401, "missing or invalid refresh token");
    auto* o = new juce::DynamicObject();
    o->setProperty ("access", juce::String (signer->issue (claims->userId, "access", options.accessLifetime)));
    sendJson (response, 200, juce::var (o));
}

void Service::handleSearch (const httplib::Request& request, httplib::Response& response)
{
    const auto claims = authorise (request, response);
    if (! claims)
        return;
    const auto text = formOrQuery (request, "query");
    if (text.empty() || text.size() > kMaxParameterBytes)
        return sendError (response, 400, "query is required and must be at most 4 KiB");
    std::string error;
    const auto design = QueryDesign::parse (text, error);
    if (! design)
        return sendError (response, 400, error);

    std::vector<RenderedKick> kicks;
    std::vector<KickRecord> records;
    // Each kick's random id is hashed into its seed, so the id and the design alone give the same
    // variation again.
    for (int i = 0; i < kKicksPerSearch; ++i)
    {
        RenderedKick k;
        k.record.id = randomHex (16);
        k.record.userId = claims->userId;
        const auto params = design->makeParams (seedFromId (k.record.id));
        const auto audio = renderKick (params);
        k.record.rootNote = measureRootNote (audio, params);
        // Stem, "_" and the first six characters of the id, for example "techno_909_a1b2c3".
        k.record.name = design->nameStem() + "_" + k.record.id.substr (0, 6);
        // The settings are stored as JSON so download can render the kick again without keeping
        // audio.
        k.record.params = juce::JSON::toString (params.toVar(), true).toStdString();
        k.wav = encodeWav (audio);
        records.push_back (k.record);
        kicks.push_back (std::move (k));
    }
    // All records are stored in one call before answering; if that fails, no archive is sent.
    if (! database.addKicks (records))
        return sendError (response, 500, "could not store the generated kicks");
    sendArchive (response, kicks);
}

void Service::handleDownload (const httplib::Request& request, httplib::Response& response)
{
    const auto claims = authorise (request, response);
    if (! claims)
        return;
    const auto text = formOrQuery (request, "kick_ids");
    if (text.empty() || text.size() > kMaxParameterBytes)
        return sendError (response, 400, "kick_ids is required and must be at most 4 KiB");
    juce::var ids;
    juce::String why;
    if (! Untrusted::parseJson (text.data(), text.size(), ids, why, { kMaxParameterBytes, 2 }) || ! ids.isArray())
        return sendError (response, 400, "kick_ids must be a JSON array of ids");
    // Between 1 and kMaxIdsPerDownload entries.
    if (ids.size() < 1 || ids.size() > kMaxIdsPerDownload)
        return sendError (response, 400, "between 1 and 50 ids per download");

    std::vector<RenderedKick> kicks;
    for (const auto& id : *ids.getArray())
    {
        // One bad id fails the whole request with 400 and the first unknown id with 404, so the
        // archive holds all requested kicks or none.
        if (! id.isString() || ! isPlainId (id.toString()))
            return sendError (response, 400, "ids must be plain strings");
        // Looked up with the caller's user id, so another user's kick reads as unknown.
        const auto record = database.findKick (claims->userId, id.toString().toStdString());
        if (! record)
            return sendError (response, 404, "unknown kick id");
        RenderedKick k;
        k.record = *record;
        // Rendered again from the stored settings; the root note comes from the stored record.
        k.wav = encodeWav (renderKick (KickParams::fromVar (juce::JSON::parse (juce::String (record->params)))));
        kicks.push_back (std::move (k));
    }
    sendArchive (response, kicks);
}

void Service::handleCreateFavorite (const httplib::Request& request, httplib::Response& response)
{
    const auto claims = authorise (request, response);
    if (! claims)
        return;
    // Fields in order: favourite id, kick id, query, session id.
    FavoriteRecord f { formOrQuery (request, "favorite_id"), formOrQuery (request, "kick_id"), formOrQuery (request, "query"),
                       formOrQuery (request, "session_id") };
    if (! isPlainId (f.favoriteId) || ! isPlainId (f.kickId))
        return sendError (response, 400, "favorite_id and kick_id are required plain ids");
    if (f.query.size() > kMaxParameterBytes || f.sessionId.size() > 256)
        return sendError (response, 400, "query or session_id too long");
    juce::var query;
    juce::String why;
    // The query is optional; when given it must parse as a JSON object within the limits.
    if (! f.query.empty()
        && (! Untrusted::parseJson (f.query.data(), f.query.size(), query, why, { kMaxParameterBytes, 8 }) || query.getDynamicObject() == nullptr))
        return sendError (response, 400, "query must be a JSON object");
    // The kick must belong to the caller.
    if (! database.findKick (claims->userId, f.kickId))
        return sendError (response, 404, "unknown kick id");
    if (! database.upsertFavorite (claims->userId, f))
        return sendError (response, 500, "could not store the favourite");
    auto* o = new juce::DynamicObject();
    o->setProperty ("favorite_id", juce::String (f.favoriteId));
    sendJson (response, 200, juce::var (o));
}

void Service::handleDeleteFavorite (const httplib::Request& request, httplib::Response& response)
{
    const auto claims = authorise (request, response);
    if (! claims)
        return;
    const auto id = formOrQuery (request, "favorite_id");
    if (! isPlainId (id))
        return sendError (response, 400, "favorite_id is required");
    // Each of the three results returns its own answer.
    switch (database.deleteFavorite (claims->userId, id))
    {
        case Store::DeleteResult::deleted: return sendJson (response, 200, juce::var (new juce::DynamicObject()));
        case Store::DeleteResult::notFound: return sendError (response, 404, "no such favourite");
        case Store::DeleteResult::failed: return sendError (response, 500, "could not delete the favourite");
    }
}

void Service::handleSignupPage (const httplib::Request&, httplib::Response& response)
{
    // A new token per page view goes both into a cookie scoped to /accounts/ and into the form,
    // and handleSignup requires the two to match.
    const auto token = randomHex (16);
    response.set_header ("Set-Cookie", "tf_csrf=" + token + "; Path=/accounts/; HttpOnly; SameSite=Strict");
    response.set_header ("X-Frame-Options", "DENY");
    response.set_content (pages::signupForm (token), "text/html; charset=utf-8");
}

void Service::handleSignup (const httplib::Request& request, httplib::Response& response)
{
    // A cross-site post carries neither our origin nor the cookie the form was served with.
    const auto originHeader = request.get_header_value ("Origin");
    const auto host = request.get_header_value ("Host");
    if (! originHeader.empty() && originHeader != "http://" + host && originHeader != "https://" + host)
    {
        response.status = 403;
        response.set_content ("cross-site form posts are refused", "text/plain");
        return;
    }
    // The cookie named exactly tf_csrf (not one that merely ends in that name).
    std::string cookieToken;
    // Pairs are split on ';' and trimmed; a later tf_csrf pair replaces an earlier one.
    for (const auto& pair : juce::StringArray::fromTokens (juce::String (request.get_header_value ("Cookie")), ";", ""))
        if (pair.trim().startsWith ("tf_csrf="))
            cookieToken = pair.trim().fromFirstOccurrenceOf ("=", false, false).toStdString();
    const auto formToken = formOrQuery (request, "csrf_token");
    // The length test means a missing cookie and a missing form field, both empty, never match.
    if (cookieToken.size() != 32 || formToken != cookieToken)
    {
        response.status = 403;
        response.set_content ("the form has expired; reload the page and try again", "text/plain");
        return;
    }

    const auto email = formOrQuery (request, "email");
    const auto password = formOrQuery (request, "password");
    // After the check the token is replaced on every post, so a form shown again with an error
    // carries the new one.
    const auto fresh = randomHex (16);
    response.set_header ("Set-Cookie", "tf_csrf=" + fresh + "; Path=/accounts/; HttpOnly; SameSite=Strict");
    if (password != formOrQuery (request, "password2"))
    {
        response.status = 400;
        response.set_content (pages::signupForm (fresh, "The two passwords differ."), "text/html; charset=utf-8");
        return;
    }
    std::string error;
    if (! createUser (email, password, error))
    {
        response.status = 400;
        response.set_content (pages::signupForm (fresh, error), "text/html; charset=utf-8");
        return;
    }
    // Success keeps status 200 and shows the done page.
    response.set_content (pages::signupDone (email), "text/html; charset=utf-8");
}

// The app's own sign-in screen creates accounts here, without a browser. Only JSON, and never
// from a web page: a page of another site can post a form to this machine, but JSON only with
// this server's consent, which it never gives (and a browser names the page in Origin).
void Service::handleCreateAccount (const httplib::Request& request, httplib::Response& response)
{
    // Any Origin header at all is refused.
    if (! request.get_header_value ("Origin").empty())
        return sendError (response, 403, "accounts are created on the sign-up page, not from other pages");
    // Compared case-insensitively as a prefix, so "application/json; charset=utf-8" passes.
    if (juce::String (request.get_header_value ("Content-Type")).trim().startsWithIgnoreCase ("application/json") == false)
        return sendError (response, 415, "send the account as JSON");
    juce::var body;
    juce::String why;
    // The raw body is parsed with an 8 KiB limit and must be an object.
    if (! Untrusted::parseJson (request.body.data(), request.body.size(), body, why, { 8 * 1024, 2 })
        || body.getDynamicObject() == nullptr)
        return sendError (response, 400, "send the account as a JSON object");
    const auto email = body.getProperty ("email", {});
    const auto password = body.getProperty ("password", {});
    if (! email.isString() || ! password.isString())
        return sendError (response, 400, "email and password are required");
    std::string error;
    if (! createUser (email.toString().toStdString(), password.toString().toStdString(), error))
        return sendError (response, 400, error);
    auto* o = new juce::DynamicObject();
    // Echoes the address trimmed and lower-cased by JUCE.
    o->setProperty ("email", email.toString().trim().toLowerCase());
    sendJson (response, 201, juce::var (o));
}
} // namespace service
