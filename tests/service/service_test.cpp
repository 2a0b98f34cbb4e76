/*
 * Runs the HTTP service in-process over real loopback sockets and checks it end to end.
 * RunningService starts a service on a free port with its own data folder and serves it on a
 * thread. It also provides a client with sign-in and bearer-token helpers. unpack and expiryOf
 * read the zip answers and the token payloads. The tests cover tokens, search and download
 * archives, input limits and their status codes, archive file names, per-user favourites across
 * restarts, sign-in throttling, the sign-up form, look-alike addresses, password hashing and
 * connection limits. Each RunningService stops its server and joins its thread when destroyed.
 */
#include "service/auth.h"
#include "service/server.h"

#include <httplib.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// A service on a free loopback port with its own data folder, run on a thread.
struct RunningService
{
    // An empty dir means a fresh temp-file path serves as the data folder. accessLifetime is in
    // seconds: 900 is the expiry the sign-in test checks, and 0 gives tokens that are already
    // expired.
    explicit RunningService (juce::File dir = {}, std::int64_t accessLifetime = 900, service::ConnectionLimits limits = {})
        : folder (dir == juce::File() ? juce::File::createTempFile ("svc") : dir)
    {
        service::ServiceOptions options;
        // Port 0 lets the system pick a free port; svc->port() reports the one actually bound,
        // which the client below uses.
        options.port = 0;
        options.dataDir = folder;
        options.accessLifetime = accessLifetime;
        options.logRequests = false;
        options.connections = limits;
        svc = std::make_unique<service::Service> (options);
        std::string error;
        // start binds and prepares; run serves. A failed start is reported, and the wait loop
        // below is skipped because started is false.
        started = svc->start (error);
        EXPECT_TRUE (started) << error;
        thread = std::thread ([this] { svc->run(); });
        // A stop() before the server runs would be lost, and the destructor's join would hang.
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        // Polls every millisecond until the server is serving, giving up after 60 s so a stuck
        // start-up fails instead of hanging.
        while (started && ! svc->isServing() && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        client = std::make_unique<httplib::Client> ("127.0.0.1", svc->port());
        // The 30-second read timeout gives long answers, such as search archives, time to arrive
        // before the client gives up.
        client->set_read_timeout (30, 0);
    }
    ~RunningService()
    {
        // stop must come before join, because run only returns once the server has been told to
        // stop.
        svc->stop();
        thread.join();
    }

    // The default password matches signIn's default, so most tests pass only the e-mail to both.
    void addUser (const std::string& email, const std::string& password = "correct horse")
    {
        std::string error;
        ASSERT_TRUE (svc->createUser (email, password, error)) << error;
    }

    // status receives the HTTP code, or 0 when no response came at all. Only a 200 body is parsed;
    // every other outcome returns an empty var, so indexing ["access"] then yields an empty
    // string.
    juce::var signIn (const std::string& email, const std::string& password = "correct horse", int* status = nullptr)
    {
        const auto r = client->Post ("/api/token/", httplib::Params { { "email", email }, { "password", password } });
        if (status != nullptr)
            *status = r ? r->status : 0;
        return r && r->status == 200 ? juce::JSON::parse (juce::String (r->body)) : juce::var();
    }

    httplib::Result get (const std::string& path, const httplib::Params& params, const std::string& token)
    {
        // Sends the token as a Bearer Authorization header. The empty Progress argument selects
        // the Get overload that takes params and headers.
        return client->Get (path, params, httplib::Headers { { "Authorization", "Bearer " + token } }, httplib::Progress {});
    }

    httplib::Result post (const std::string& path, const httplib::Params& params, const std::string& token)
    {
        // Sends params as a form body with the same Bearer header.
        return client->Post (path, httplib::Headers { { "Authorization", "Bearer " + token } }, params);
    }

    juce::File folder;
    std::unique_ptr<service::Service> svc;
    bool started = false;
    std::thread thread;
    std::unique_ptr<httplib::Client> client;
};

// Shared search query: one token each in the genre, style and decay groups, plus a body slider
// value.
const std::string kQuery = R"({"genre":{"genre_techno":1.0},"style":{"style_909":1.0},"decay":{"decay_short_abrupt":1.0},"body":{"body_slider":0.62}})";

struct Archive
{
    // Entry name to raw bytes; an entry name that appears twice keeps the later data.
    std::map<juce::String, juce::MemoryBlock> files;
    juce::var metadata;
};

Archive unpack (const std::string& body)
{
    Archive a;
    // false means the stream reads body in place without copying, so body must outlive the ZipFile
    // that reads through it.
    juce::MemoryInputStream in (body.data(), body.size(), false);
    juce::ZipFile zip (in);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        std::unique_ptr<juce::InputStream> entry (zip.createStreamForEntry (i));
        juce::MemoryBlock data;
        entry->readIntoMemoryBlock (data);
        a.files[zip.getEntry (i)->filename] = data;
    }
    // metadata stays a void var when the archive has no metadata.json, so lookups in it give empty
    // values.
    if (a.files.count ("metadata.json") != 0)
        a.metadata = juce::JSON::parse (a.files["metadata.json"].toString());
    return a;
}

// Reads exp from the middle, dot-separated part of the token without checking the signature; a
// payload that does not decode gives 0.
std::int64_t expiryOf (const juce::String& token)
{
    const auto parts = juce::StringArray::fromTokens (token, ".", "");
    const auto payload = service::base64UrlDecode (parts[1].toStdString());
    return payload ? (std::int64_t) (juce::int64) juce::JSON::parse (juce::String (*payload)).getProperty ("exp", 0) : 0;
}
} // namespace

TEST (Service, SignInRefreshAndTokenRules)
{
    RunningService s;
    // Created with capitals but signed in below in lower case: the 200 shows e-mail lookup ignores
    // case.
    s.addUser ("Ann@Example.com");

    int status = 0;
    const auto tokens = s.signIn ("ann@example.com", "correct horse", &status);
    ASSERT_EQ (status, 200);
    for (const char* key : { "user_id", "access", "refresh" })
        EXPECT_TRUE (tokens.hasProperty (key)) << key;
    const auto access = tokens["access"].toString();
    // exp must be close to now plus the 900-second lifetime; 5 s of slack absorbs the time between
    // issue and check.
    EXPECT_NEAR ((double) expiryOf (access), (double) (service::nowSeconds() + 900), 5.0);

    s.signIn ("ann@example.com", "wrong horse", &status);
    EXPECT_EQ (status, 401);
    s.signIn ("nobody@example.com", "correct horse", &status);
    EXPECT_EQ (status, 401);
    // A missing password is a malformed request, 400, not a failed sign-in, 401.
    EXPECT_EQ (s.client->Post ("/api/token/", httplib::Params { { "email", "ann@example.com" } })->status, 400);

    // Refresh answers a new access token only, and only for a refresh token.
    const auto refreshed = s.client->Post ("/api/token/refresh/", httplib::Params { { "refresh", tokens["refresh"].toString().toStdString() } });
    ASSERT_EQ (refreshed->status, 200);
    const auto body = juce::JSON::parse (juce::String (refreshed->body));
    EXPECT_TRUE (body.hasProperty ("access"));
    EXPECT_FALSE (body.hasProperty ("refresh"));
    // An access token offered as a refresh token is refused, so the token's type is checked and
    // not only its signature.
    EXPECT_EQ (s.client->Post ("/api/token/refresh/", httplib::Params { { "refresh", access.toStdString() } })->status, 401);

    // Bearer rules: missing, wrong type, tampered, algorithm "none".
    const httplib::Params query { { "query", kQuery } };
    // No Authorization header at all.
    EXPECT_EQ (s.client->Get ("/api/v2/search/", query, httplib::Headers {}, httplib::Progress {})->status, 401);
    EXPECT_EQ (s.get ("/api/v2/search/", query, tokens["refresh"].toString().toStdString())->status, 401);
    auto tampered = access.toStdString();
    // Changes a character near the end, in the signature part, to A or B, whichever differs from
    // the original, so the token is always altered.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ (s.get ("/api/v2/search/", query, tampered)->status, 401);
    const auto parts = juce::StringArray::fromTokens (access, ".", "");
    // Header claims algorithm none, keeps the genuine payload and has an empty signature after the
    // last dot.
    const auto none = service::base64UrlEncode (R"({"alg":"none","typ":"JWT"})") + "." + parts[1].toStdString() + ".";
    EXPECT_EQ (s.get ("/api/v2/search/", query, none)->status, 401);
}

TEST (Service, ExpiredAccessTokenIsRefused)
{
    // With lifetime 0 the access token is already expired at its first use, so search answers 401.
    RunningService s ({}, 0);
    s.addUser ("bo@example.com");
    const auto tokens = s.signIn ("bo@example.com");
    EXPECT_EQ (s.get ("/api/v2/search/", { { "query", kQuery } }, tokens["access"].toString().toStdString())->status, 401);
}

TEST (Service, SearchAnswersFiveKicksAndDownloadGivesThemBack)
{
    RunningService s;
    s.addUser ("cy@example.com");
    const auto token = s.signIn ("cy@example.com")["access"].toString().toStdString();

    const auto r = s.get ("/api/v2/search/", { { "query", kQuery } }, token);
    ASSERT_EQ (r->status, 200);
    EXPECT_EQ (r->get_header_value ("Content-Type"), "application/zip");
    auto archive = unpack (r->body);
    // Five WAV files plus metadata.json make six entries.
    ASSERT_EQ (archive.files.size(), 6u);
    EXPECT_EQ (archive.metadata["schema"].toString(), "v1");
    const auto* kicks = archive.metadata["kicks"].getArray();
    ASSERT_NE (kicks, nullptr);
    ASSERT_EQ (kicks->size(), 5);

    juce::WavAudioFormat wav;
    std::set<juce::String> ids;
    juce::Array<juce::var> idList;
    for (const auto& k : *kicks)
    {
        const auto name = k["name"].toString();
        ASSERT_EQ (archive.files.count (name + ".wav"), 1u) << name;
        ids.insert (k["id"].toString());
        idList.add (k["id"]);
        // Each kick's root note must lie between MIDI 20 and 50.
        const int root = k["rootNoteMidi"];
        EXPECT_GE (root, 20);
        EXPECT_LE (root, 50);
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (archive.files[name + ".wav"], false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        // More than 4410 samples, that is longer than 0.1 s at 44.1 kHz.
        EXPECT_GT (reader->lengthInSamples, 4410);
    }
    EXPECT_EQ (ids.size(), 5u);

    // Download takes the ids as a JSON array string in kick_ids, in the order search listed them.
    const auto again = s.get ("/api/download/", { { "kick_ids", juce::JSON::toString (idList).toStdString() } }, token);
    ASSERT_EQ (again->status, 200);
    auto second = unpack (again->body);
    // The metadata describes the very same kicks, entry by entry (ids, names, root notes).
    ASSERT_EQ (second.metadata["kicks"].size(), 5);
    EXPECT_EQ (second.metadata["schema"].toString(), "v1");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (juce::JSON::toString (second.metadata["kicks"][i], true), juce::JSON::toString (archive.metadata["kicks"][i], true)) << i;
    for (const auto& [name, data] : second.files)
        if (name != "metadata.json")
        {
            // The audio bytes must match exactly, name by name.
            EXPECT_EQ (data, archive.files[name]) << name; // the very same audio
        }
}

TEST (Service, BadInputGetsAClearStatus)
{
    RunningService s;
    s.addUser ("di@example.com");
    s.addUser ("ed@example.com");
    const auto di = s.signIn ("di@example.com")["access"].toString().toStdString();
    const auto ed = s.signIn ("ed@example.com")["access"].toString().toStdString();

    const auto first = unpack (s.get ("/api/v2/search/", { { "query", kQuery } }, di)->body);
    const auto someId = first.metadata["kicks"][0]["id"].toString().toStdString();

    struct Case
    {
        const char* what;
        const char* path;
        httplib::Params params;
        std::string token;
        int status;
    };
    juce::Array<juce::var> tooMany;
    // 51 copies of one id make the too-many case.
    for (int i = 0; i < 51; ++i)
        tooMany.add ("abc");
    const Case cases[] = {
        { "malformed query", "/api/v2/search/", { { "query", "{not json" } }, di, 400 },
        { "query not an object", "/api/v2/search/", { { "query", "[1,2]" } }, di, 400 },
        { "oversized query", "/api/v2/search/", { { "query", std::string (20000, 'x') } }, di, 414 },
        // Past the service's own limit but inside the HTTP layer's: the service's message.
        { "query over 4 KiB", "/api/v2/search/", { { "query", std::string (5000, 'x') } }, di, 400 },
        { "integer past int64", "/api/v2/search/", { { "query", R"({"body":{"body_slider":99999999999999999999999999}})" } }, di, 400 },
        { "nested too deeply", "/api/v2/search/", { { "query", std::string (100, '[') + std::string (100, ']') } }, di, 400 },
        { "query not UTF-8", "/api/v2/search/", { { "query", "{\"genre\":{\"genre_techno\xAF\":1}}" } }, di, 400 },
        { "deep kick_ids", "/api/download/", { { "kick_ids", std::string (100, '[') + std::string (100, ']') } }, di, 400 },
        { "unknown tokens are ignored", "/api/v2/search/", { { "query", R"({"genre":{"genre_polka":1.0},"body":{"body_slider":0.2}})" } }, di, 200 },
        { "too many ids", "/api/download/", { { "kick_ids", juce::JSON::toString (tooMany).toStdString() } }, di, 400 },
        { "ids not an array", "/api/download/", { { "kick_ids", "\"abc\"" } }, di, 400 },
        { "path-like id", "/api/download/", { { "kick_ids", R"(["../secret"])" } }, di, 400 },
        { "unknown id", "/api/download/", { { "kick_ids", R"(["0123456789abcdef"])" } }, di, 404 },
        { "someone else's kick", "/api/download/", { { "kick_ids", "[\"" + someId + "\"]" } }, ed, 404 },
    };
    // Each case is checked by its status; the what text labels any failure.
    for (const auto& c : cases)
    {
        const auto r = s.get (c.path, c.params, c.token);
        ASSERT_TRUE (r) << c.what;
        EXPECT_EQ (r->status, c.status) << c.what;
        // Every 400 and 414 answer must carry a JSON body with an error property, not just a bare
        // status.
        if (c.status == 400 || c.status == 414)
        {
            EXPECT_TRUE (juce::JSON::parse (juce::String (r->body)).hasProperty ("error")) << c.what;
        }
    }
    // 5000 bytes passes the HTTP layer but trips the service's 4 KiB limit; 9000 bytes is over the
    // HTTP layer's 8 KiB, so its message names that limit instead.
    EXPECT_TRUE (juce::String (s.get ("/api/v2/search/", { { "query", std::string (5000, 'x') } }, di)->body).contains ("4 KiB"));
    EXPECT_TRUE (juce::String (s.get ("/api/v2/search/", { { "query", std::string (9000, 'x') } }, di)->body).contains ("8 KiB"));

    // A form body past the HTTP layer's limit gets a clear JSON refusal too.
    const auto big = s.post ("/api/v2/create_favorite/", { { "favorite_id", "f" }, { "kick_id", "k" }, { "query", std::string (9000, 'x') } }, di);
    ASSERT_TRUE (big);
    // A form body over the limit is refused with 413, and its text still names the 8 KiB limit.
    EXPECT_EQ (big->status, 413);
    EXPECT_TRUE (juce::String (big->body).contains ("8 KiB")) << big->body;

    // Bytes that are not UTF-8 never reach the handlers, in the address or in a form body.
    int status = 0;
    // A non-UTF-8 byte in the e-mail field of a form post gets 400, not the 401 of a wrong
    // password.
    s.signIn ("di\xAF@example.com", "correct horse", &status);
    EXPECT_EQ (status, 400);
}

TEST (Service, ArchiveNamesComeFromKnownTokensOnly)
{
    RunningService s;
    s.addUser ("ny@example.com");
    const auto token = s.signIn ("ny@example.com")["access"].toString().toStdString();

    struct Case
    {
        const char* what;
        std::string query;
        const char* stem;
    };
    const Case cases[] = {
        { "unknown short style (once threw out_of_range)", R"({"style":{"rough":1}})", "kick_" },
        { "path in a style", R"({"style":{"aaaaaa/../../evil":1}})", "kick_" },
        { "style token in the genre group", R"({"genre":{"style_909":1},"style":{"genre_techno":1}})", "kick_" },
        { "known tokens", R"({"genre":{"genre_hip_hop":1},"style":{"style_808":1,"zzz/..":1}})", "hip_hop_808_" },
    };
    for (const auto& c : cases)
    {
        const auto r = s.get ("/api/v2/search/", { { "query", c.query } }, token);
        ASSERT_TRUE (r) << c.what;
        ASSERT_EQ (r->status, 200) << c.what << ": " << r->body;
        const auto archive = unpack (r->body);
        EXPECT_EQ (archive.files.size(), 6u) << c.what;
        for (const auto& [name, data] : archive.files)
        {
            if (name == "metadata.json")
                continue;
            EXPECT_TRUE (name.startsWith (c.stem)) << c.what << ": " << name;
            // Every WAV name must use only lower-case letters, digits, underscore and dot, and end
            // in .wav, whatever the query contained.
            EXPECT_TRUE (name.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789_.") && name.endsWith (".wav")) << c.what << ": " << name;
        }
    }
}

TEST (Service, FavouritesNeedAKickOfTheirOwner)
{
    RunningService s;
    s.addUser ("ol@example.com");
    s.addUser ("pi@example.com");
    const auto ol = s.signIn ("ol@example.com")["access"].toString().toStdString();
    const auto pi = s.signIn ("pi@example.com")["access"].toString().toStdString();
    const auto kicks = unpack (s.get ("/api/v2/search/", { { "query", kQuery } }, ol)->body);
    const auto kickId = kicks.metadata["kicks"][0]["id"].toString().toStdString();

    auto create = [&] (const std::string& kick, const std::string& token) {
        return s.post ("/api/v2/create_favorite/", { { "favorite_id", "fav-1" }, { "kick_id", kick }, { "query", kQuery } }, token)->status;
    };
    // An unknown kick and another user's kick both give 404, so a caller cannot tell which of the
    // two it was.
    EXPECT_EQ (create ("0123456789abcdef", ol), 404);
    EXPECT_EQ (create (kickId, pi), 404);
    EXPECT_EQ (create (kickId, ol), 200);
    // Reads the store directly to confirm exactly one favourite was recorded for the owner and
    // none for the other user.
    EXPECT_EQ (s.svc->store().favorites (s.svc->store().findUserByEmail ("ol@example.com")->id).size(), 1u);
    EXPECT_EQ (s.svc->store().favorites (s.svc->store().findUserByEmail ("pi@example.com")->id).size(), 0u);
}

TEST (Service, TokensOfAnAccountThatIsGoneAreRefused)
{
    // A second service with the same signing secret but without the account: its tokens are
    // correctly signed for a user it does not know.
    RunningService first;
    first.addUser ("qu@example.com");
    const auto tokens = first.signIn ("qu@example.com");
    const auto access = tokens["access"].toString().toStdString();
    const auto otherDir = juce::File::createTempFile ("gone");
    ASSERT_TRUE (otherDir.createDirectory());
    // Copying the key file gives the second service the same signing secret, so the first
    // service's tokens pass its signature check.
    ASSERT_TRUE (first.folder.getChildFile ("token-secret.key").copyFileTo (otherDir.getChildFile ("token-secret.key")));
    RunningService second (otherDir);
    second.addUser ("ra@example.com"); // the account table is not empty

    EXPECT_EQ (first.get ("/api/v2/search/", { { "query", kQuery } }, access)->status, 200);
    // A correctly signed token for a user id the second store lacks is refused. The same holds
    // below for favourites and for refresh.
    EXPECT_EQ (second.get ("/api/v2/search/", { { "query", kQuery } }, access)->status, 401);
    EXPECT_EQ (second.post ("/api/v2/create_favorite/", { { "favorite_id", "f" }, { "kick_id", "k" } }, access)->status, 401);
    EXPECT_EQ (second.post ("/api/v2/delete_favorite/", { { "favorite_id", "f" } }, access)->status, 401);
    const auto refreshed = second.client->Post ("/api/token/refresh/", httplib::Params { { "refresh", tokens["refresh"].toString().toStdString() } });
    EXPECT_EQ (refreshed->status, 401);
    otherDir.deleteRecursively();
}

TEST (Service, ABusyPortStopsStartUp)
{
    RunningService first;
    service::ServiceOptions options;
    // Binds the port the first service already holds.
    options.port = first.svc->port();
    options.dataDir = juce::File::createTempFile ("busy");
    options.logRequests = false;
    service::Service second (options);
    std::string error;
    EXPECT_FALSE (second.start (error));
    // start must fail and name the cause in its error text.
    EXPECT_TRUE (juce::String (error).contains ("in use")) << error;
    options.dataDir.deleteRecursively();
}

TEST (Service, ABurstOfClientsIsQueuedNotRefused)
{
    // Bound but not yet serving: connections complete in the kernel's queue only, so its
    // length alone decides how many get in.
    service::ServiceOptions options;
    options.port = 0;
    options.dataDir = juce::File::createTempFile ("burst");
    options.logRequests = false;
    service::Service svc (options);
    std::string error;
    ASSERT_TRUE (svc.start (error)) << error;

    constexpr int clients = 64;
    std::vector<int> sockets;
    for (int i = 0; i < clients; ++i)
    {
        // Non-blocking, so connect returns at once while the handshake continues in the kernel.
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((std::uint16_t) svc.port());
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        sockets.push_back (fd);
    }
    int connected = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    std::vector<bool> done (sockets.size(), false);
    while (connected < clients && juce::Time::getMillisecondCounter() < deadline)
    {
        for (size_t i = 0; i < sockets.size(); ++i)
        {
            if (done[i])
                continue;
            pollfd p { sockets[i], POLLOUT, 0 };
            int soError = 0;
            socklen_t length = sizeof (soError);
            // A socket that is writable with SO_ERROR 0 has finished its handshake; a refused
            // connect also becomes writable but reports a non-zero SO_ERROR.
            if (::poll (&p, 1, 0) == 1 && ::getsockopt (sockets[i], SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0)
            {
                done[i] = true;
                ++connected;
            }
        }
        // Sweeps every 20 ms until all sockets are done or 20 s pass.
        juce::Thread::sleep (20);
    }
    // All 64 must complete, so the listen queue holds at least that many pending connections.
    EXPECT_EQ (connected, clients);
    for (int fd : sockets)
        ::close (fd);
    svc.stop();
    options.dataDir.deleteRecursively();
}

TEST (Service, FavouritesArePerUserAndSurviveARestart)
{
    const auto dir = juce::File::createTempFile ("favs");
    std::string di;
    {
        RunningService s (dir);
        s.addUser ("fi@example.com");
        s.addUser ("gu@example.com");
        di = s.signIn ("fi@example.com")["access"].toString().toStdString();
        const auto gu = s.signIn ("gu@example.com")["access"].toString().toStdString();

        const auto kicks = unpack (s.get ("/api/v2/search/", { { "query", kQuery } }, di)->body);
        const auto kickId = kicks.metadata["kicks"][0]["id"].toString().toStdString();
        // session_id is sent empty; the second identical create below also answers 200.
        const httplib::Params create { { "favorite_id", "fav-1" }, { "kick_id", kickId }, { "query", kQuery }, { "session_id", "" } };
        EXPECT_EQ (s.post ("/api/v2/create_favorite/", create, di)->status, 200);
        EXPECT_EQ (s.post ("/api/v2/create_favorite/", create, di)->status, 200); // idempotent
        // Another user deleting this favourite gets 404, the same answer as a favourite that does
        // not exist.
        EXPECT_EQ (s.post ("/api/v2/delete_favorite/", { { "favorite_id", "fav-1" } }, gu)->status, 404);
        // A create without kick_id or query is malformed: 400.
        EXPECT_EQ (s.post ("/api/v2/create_favorite/", { { "favorite_id", "fav-2" } }, di)->status, 400);
        // A token that is not a token at all gets 401.
        EXPECT_EQ (s.post ("/api/v2/create_favorite/", create, "garbage")->status, 401);
    }
    // Reopens the same folder, so users and favourites must come back from disk, not from memory.
    RunningService again (dir);
    const auto token = again.signIn ("fi@example.com")["access"].toString().toStdString();
    ASSERT_EQ (again.svc->store().favorites (again.svc->store().findUserByEmail ("fi@example.com")->id).size(), 1u);
    EXPECT_EQ (again.post ("/api/v2/delete_favorite/", { { "favorite_id", "fav-1" } }, token)->status, 200);
    // Deleting the same favourite twice: the first answers 200, the second 404.
    EXPECT_EQ (again.post ("/api/v2/delete_favorite/", { { "favorite_id", "fav-1" } }, token)->status, 404);
    dir.deleteRecursively();
}

TEST (Service, RepeatedFailedSignInsAreSlowedDown)
{
    RunningService s;
    s.addUser ("ha@example.com");
    int status = 0;
    // Five wrong passwords in a row, each answered 401.
    for (int i = 0; i < 5; ++i)
        s.signIn ("ha@example.com", "guess " + std::to_string (i), &status);
    EXPECT_EQ (status, 401);
    s.signIn ("ha@example.com", "correct horse", &status);
    // After five failures even the right password gets 429.
    EXPECT_EQ (status, 429);
    s.signIn ("HA@example.com", "correct horse", &status);
    EXPECT_EQ (status, 429); // the same account, however it is spelt
}

TEST (Service, SignUpFormCreatesAnAccountAndRefusesCrossSitePosts)
{
    RunningService s;
    const auto page = s.client->Get ("/accounts/signup/");
    ASSERT_EQ (page->status, 200);
    const auto cookie = page->get_header_value ("Set-Cookie");
    // The cookie must begin with tf_csrf=; the 32 characters after those 8 are the token, and the
    // form page must embed the same value.
    ASSERT_EQ (cookie.rfind ("tf_csrf=", 0), 0u);
    const auto token = cookie.substr (8, 32);
    EXPECT_NE (page->body.find (token), std::string::npos);
    EXPECT_NE (page->body.find ("#f1f058"), std::string::npos); // the app's yellow accent

    const httplib::Params form { { "csrf_token", token }, { "email", "io@example.com" }, { "password", "long enough" }, { "password2", "long enough" } };
    // A foreign Origin is refused with 403 even when cookie and form field match.
    EXPECT_EQ (s.client->Post ("/accounts/signup/", httplib::Headers { { "Origin", "https://evil.example" }, { "Cookie", "tf_csrf=" + token } }, form)->status, 403);
    EXPECT_EQ (s.client->Post ("/accounts/signup/", form)->status, 403); // no cookie
    // Cookie and form token agree and there is no Origin header, so the account is created and can
    // sign in below.
    const auto created = s.client->Post ("/accounts/signup/", httplib::Headers { { "Cookie", "tf_csrf=" + token } }, form);
    EXPECT_EQ (created->status, 200);
    int status = 0;
    s.signIn ("io@example.com", "long enough", &status);
    EXPECT_EQ (status, 200);

    const auto reset = s.client->Get ("/accounts/password/reset/");
    EXPECT_EQ (reset->status, 200);
    EXPECT_NE (reset->body.find ("--reset-password"), std::string::npos);
    // The reset page must not show the service's data folder path.
    EXPECT_EQ (reset->body.find (s.folder.getFullPathName().toStdString()), std::string::npos); // no folder of this machine
}

TEST (Service, ALookAlikeAddressIsNeverASecondAccount)
{
    RunningService s;
    std::string error;
    ASSERT_TRUE (s.svc->createUser ("\xC3\x89VE@example.com", "correct horse", error)) << error; // ÉVE
    struct Case
    {
        const char* what;
        std::string email;
        const char* error;
    };
    // Each address must be refused, and the error text must contain the given phrase.
    const Case cases[] = {
        { "other case, outside ASCII", "\xC3\xA9ve@example.com", "exists already" }, // éve
        { "zero-width space", "ali\xE2\x80\x8B" "ce@example.com", "invisible" },
        { "right-to-left override", "\xE2\x80\xAE" "alice@example.com", "invisible" },
        { "tab", "ali\tce@example.com", "invisible" },
        { "no-break space", "ali\xC2\xA0" "ce@example.com", "invisible" },
        { "invalid UTF-8", "ali\xC0\xAF" "ce@example.com", "valid e-mail" },
    };
    for (const auto& c : cases)
    {
        error.clear();
        EXPECT_FALSE (s.svc->createUser (c.email, "correct horse", error)) << c.what;
        EXPECT_NE (error.find (c.error), std::string::npos) << c.what << ": " << error;
    }
    int status = 0;
    // The lower-case spelling signs into the account created with capitals, so case folding covers
    // letters outside ASCII.
    s.signIn ("\xC3\xA9ve@example.com", "correct horse", &status);
    EXPECT_EQ (status, 200);
}

TEST (ServiceAuth, PasswordHashesAreSaltedAndVerified)
{
    // 1000 iterations keep the test fast; two hashes of one password differ, so each hash carries
    // its own salt.
    const auto a = service::hashPassword ("hunter22", 1000);
    const auto b = service::hashPassword ("hunter22", 1000);
    EXPECT_NE (a, b);
    EXPECT_TRUE (service::verifyPassword ("hunter22", a));
    EXPECT_FALSE (service::verifyPassword ("hunter23", a));
    // A stored value that is not in the hash format never verifies.
    EXPECT_FALSE (service::verifyPassword ("hunter22", "plain"));
    // Without an iteration count the hash is labelled pbkdf2_sha256 with 210000 iterations.
    EXPECT_EQ (service::hashPassword ("x").rfind ("pbkdf2_sha256$210000$", 0), 0u);
}

TEST (ServiceAuth, HostileTokenHeadersAreRefusedBeforeTheSignature)
{
    const service::TokenSigner signer ("a secret of at least thirty-two bytes..");
    const auto good = signer.issue ("user-1", "access", 60);
    ASSERT_TRUE (signer.verify (good, "access").has_value());
    // rest is the dot plus the genuine payload and signature, so each hostile header below is
    // joined to a real signature.
    const auto rest = good.substr (good.find ('.'));
    const std::string headers[] = {
        "{\"alg\":\"HS256\\xAF\"}",
        std::string ("{\"alg\":\"HS256\",\"x\":\"\xC0\xAF\"}"),
        "{\"alg\":\"HS256\",\"x\":" + std::string (1500, '[') + std::string (1500, ']') + "}",
        R"({"alg":"HS256","x":123456789012345678901234567890})",
    };
    for (const auto& header : headers)
        EXPECT_FALSE (signer.verify (service::base64UrlEncode (header) + rest, "access").has_value()) << header.substr (0, 30);
}

TEST (Service, SlowOrGreedyConnectionsCannotHoldTheWorkers)
{
    service::ConnectionLimits limits;
    limits.workers = 8;
    limits.perPeer = 12;
    // Eight workers, twelve connections per address, and one second for a request to arrive.
    limits.requestDeadline = std::chrono::milliseconds (1000);
    RunningService running ({}, 900, limits);
    running.addUser ("slow@example.com");
    auto connect = [&running] {
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((std::uint16_t) running.svc->port());
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        EXPECT_EQ (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        return fd;
    };
    // What the service answers on fd within a few seconds ("" when it only closed it).
    auto answer = [] (int fd) {
        std::string text;
        char buffer[512];
        pollfd p { fd, POLLIN, 0 };
        // Collects what arrives until 5 s pass without data or the peer closes; a recv of 0 means
        // closed.
        while (::poll (&p, 1, 5000) == 1)
        {
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                break;
            text.append (buffer, (size_t) n);
        }
        return text;
    };

    // As many sockets as workers, each sending a header byte every 200 ms for 8 s.
    std::vector<int> slow;
    for (int i = 0; i < limits.workers; ++i)
        slow.push_back (connect());
    std::atomic<bool> trickling { true };
    // 40 steps of 200 ms: each slow socket receives one byte of an unfinished request every step
    // for 8 s.
    std::thread trickle ([&] {
        for (int step = 0; step < 40; ++step)
        {
            for (int fd : slow)
                ::send (fd, "G", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }
        trickling = false;
    });
    // Waits 300 ms so every slow socket is connected and trickling before the sign-in starts.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    int status = 0;
    running.signIn ("slow@example.com", "correct horse", &status);
    EXPECT_EQ (status, 200);
    // The sign-in must finish while the trickle is still running, so the one-second deadline freed
    // the workers.
    EXPECT_TRUE (trickling.load()) << "the sign-in waited for the slow sockets to stop";
    trickle.join();
    for (int fd : slow)
    {
        // Each slow socket must be closed with no response text at all.
        EXPECT_EQ (answer (fd), ""); // cut, not answered
        ::close (fd);
    }

    // One address gets its share of connections; the ones beyond it are told at once.
    std::vector<int> greedy;
    // perPeer + 4 is 16 connections from one address, four over the limit of 12.
    for (int i = 0; i < limits.perPeer + 4; ++i)
        greedy.push_back (connect());
    int refused = 0;
    for (int fd : greedy)
    {
        const auto text = answer (fd);
        // Counts answers that begin with a 503 status line and say too many connections.
        refused += text.rfind ("HTTP/1.1 503", 0) == 0 && text.find ("too many connections") != std::string::npos ? 1 : 0;
        ::close (fd);
    }
    // Exactly the four over the limit are refused; the first twelve are not.
    EXPECT_EQ (refused, 4);
    // Once the greedy sockets are closed, a normal sign-in is served again.
    running.signIn ("slow@example.com", "correct horse", &status);
    EXPECT_EQ (status, 200);
}

// The slowing down counts failures in a row: a right password forgives the ones before it.
TEST (Service, ASuccessfulSignInForgivesEarlierFailures)
{
    RunningService s;
    s.addUser ("ok@example.com");
    struct Step
    {
        const char* password;
        int status;
    };
    // Throttling needs five failures in a row: the two successes reset the count, so only the
    // final run of five wrong passwords yields 429.
    const Step steps[] = {
        { "guess 1", 401 }, { "guess 2", 401 }, { "guess 3", 401 }, { "guess 4", 401 },
        { "correct horse", 200 },
        { "guess 5", 401 },
        { "correct horse", 200 }, // five failures in all, but only one since the last success
        { "guess 6", 401 }, { "guess 7", 401 }, { "guess 8", 401 }, { "guess 9", 401 }, { "guess 10", 401 },
        { "correct horse", 429 }, // five in a row
    };
    int index = 0;
    for (const auto& step : steps)
    {
        int status = 0;
        s.signIn ("ok@example.com", step.password, &status);
        EXPECT_EQ (status, step.status) << "step " << index++ << " (" << step.password << ")";
    }
}
