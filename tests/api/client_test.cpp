#include "api/client.h"
#include "api/safe_unzip.h"
#include "processor/app_paths.h"

#include <httplib.h>

#include "tests/support/listening_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace
{
juce::String base64Url (const juce::String& text)
{
    auto s = juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    s = s.replaceCharacter ('+', '-').replaceCharacter ('/', '_');
    while (s.endsWithChar ('='))
        s = s.dropLastCharacters (1);
    return s;
}

juce::String tokenExpiringIn (juce::int64 seconds)
{
    return "eyJhbGciOiJIUzI1NiJ9." + base64Url ("{\"exp\":" + juce::String (juce::Time::currentTimeMillis() / 1000 + seconds) + "}") + ".sig";
}

// A scripted service inside the test process.
struct FakeService
{
    FakeService()
    {
        server.Post ("/api/token/", [this] (const httplib::Request& rq, httplib::Response& rs) { ++signIns; onSignIn (rq, rs); });
        server.Post ("/api/token/refresh/", [this] (const httplib::Request& rq, httplib::Response& rs) { ++refreshes; onRefresh (rq, rs); });
        server.Get ("/api/v2/search/", [this] (const httplib::Request& rq, httplib::Response& rs) {
            ++searches;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                lastAuthorization = rq.get_header_value ("Authorization");
            }
            onSearch (rq, rs);
        });
        listening.start();
    }
    juce::String base() const { return listening.base(); }

    std::atomic<int> signIns { 0 }, refreshes { 0 }, searches { 0 };
    std::mutex mutex;
    std::string lastAuthorization; // written by the server's threads, under mutex
    std::function<void (const httplib::Request&, httplib::Response&)> onSignIn = [] (auto&, auto& rs) { rs.status = 500; };
    std::function<void (const httplib::Request&, httplib::Response&)> onRefresh = [] (auto&, auto& rs) { rs.status = 500; };
    std::function<void (const httplib::Request&, httplib::Response&)> onSearch = [] (auto&, auto& rs) { rs.status = 500; };
    // Last, so that it stops serving before the handlers' state goes.
    ListeningServer listening;
    httplib::Server& server = listening.server;
};

std::string zipOf (const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& [name, content] : entries)
        builder.addEntry (new juce::MemoryInputStream (content.toRawUTF8(), content.getNumBytesAsUTF8(), true), 0, name,
                          juce::Time::getCurrentTime());
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}

struct SignedOut
{
    SignedOut() { Client (Client::kDefaultBaseUrl).logOut(); }
    ~SignedOut() { Client (Client::kDefaultBaseUrl).logOut(); }
};

juce::File freshFolder()
{
    auto f = juce::File::createTempFile ("dl");
    f.createDirectory();
    return f;
}
} // namespace

TEST (TokenExpiry, ReadsTheExpClaimOfAJsonWebToken)
{
    EXPECT_EQ (Client::getTokenExpiry ("a." + base64Url (R"({"exp":1700000000})") + ".b"), 1700000000);
    // Payload bytes that encode to '-' and '_' in base64url.
    const juce::String tricky = R"({"exp":42,"x":"~~~???>>>"})";
    EXPECT_TRUE (base64Url (tricky).containsAnyOf ("-_"));
    EXPECT_EQ (Client::getTokenExpiry ("a." + base64Url (tricky) + ".b"), 42);
    const juce::String exact = R"({"exp":12345})"; // 13 bytes: no padding case covered by 12-byte below
    EXPECT_EQ (Client::getTokenExpiry ("a." + base64Url (R"({"exp":123})") + ".b"), 123); // 11 bytes -> 16 chars
    EXPECT_EQ (Client::getTokenExpiry ("a." + base64Url (exact) + ".b"), 12345);

    for (const juce::String& bad : juce::StringArray { "onlyone", "a.b", "a.b.c.d", "a.!!!.c", "a." + base64Url ("[1]") + ".c",
                                                       "a." + base64Url (R"({"iat":5})") + ".c" })
        EXPECT_EQ (Client::getTokenExpiry (bad), 0) << bad;

    // Hostile payloads: invalid UTF-8, nesting past the stack, numbers past int64, out-of-range doubles.
    auto tokenWithPayload = [] (const std::string& payload) {
        auto s = juce::Base64::toBase64 (payload.data(), payload.size()).replaceCharacter ('+', '-').replaceCharacter ('/', '_');
        return "a." + s.trimCharactersAtEnd ("=") + ".b";
    };
    const std::string hostile[] = {
        std::string ("{\"exp\":5,\"x\":\"kick\xAF\"}"),
        "{\"exp\":" + std::string (50000, '[') + std::string (50000, ']') + "}",
        R"({"exp":99999999999999999999999})",
        R"({"exp":1e300})",
        R"({"exp":-1e300})",
    };
    for (const auto& payload : hostile)
        EXPECT_EQ (Client::getTokenExpiry (tokenWithPayload (payload)), 0) << payload.substr (0, 40);
    EXPECT_EQ (Client::getTokenExpiry (tokenWithPayload (R"({"exp":1700000000.5})")), 1700000000);
}

TEST (Credentials, CipherRoundTripAndFileForm)
{
    SignedOut guard;
    EXPECT_EQ (Client::encryptData (""), "");
    EXPECT_EQ (Client::decryptData (""), "");
    for (const juce::String& plain : juce::StringArray { "x", "a token with spaces", juce::String::repeatedString ("long", 100),
                                                         juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9")) })
    {
        SCOPED_TRACE (plain);
        const auto enciphered = Client::encryptData (plain);
        EXPECT_EQ (Client::decryptData (enciphered), plain);

        // Base64 of whole 8-byte cipher blocks, padded past the text, with none of it readable.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (bytes.fromBase64Encoding (enciphered));
        EXPECT_EQ (bytes.getSize() % 8, 0u);
        EXPECT_GT (bytes.getSize(), plain.getNumBytesAsUTF8());
        const std::string raw (static_cast<const char*> (bytes.getData()), bytes.getSize());
        EXPECT_EQ (raw.find (plain.toStdString()), std::string::npos);
        EXPECT_NE (enciphered, juce::Base64::toBase64 (plain.toRawUTF8(), plain.getNumBytesAsUTF8()));
    }
    // Deciphered bytes that are not UTF-8 (another key, a damaged file) give no credential.
    juce::MemoryBlock notText ("kick\xAF\xC0\xAF", 7);
    Client::createCipher().encrypt (notText);
    EXPECT_EQ (Client::decryptData (notText.toBase64Encoding()), "");
    EXPECT_EQ (Client::decryptData ("not base64 at all!"), "");

    // The key matters: another key gives another text and cannot read the first one back.
    const auto previousKey = Client::getCipherKeyString();
    const auto underFirstKey = Client::encryptData ("refresh-token-value");
    Client::setCipherKeyString ("another key");
    EXPECT_NE (Client::encryptData ("refresh-token-value"), underFirstKey);
    EXPECT_NE (Client::decryptData (underFirstKey), "refresh-token-value");
    Client::setCipherKeyString (previousKey);
    EXPECT_EQ (Client::decryptData (underFirstKey), "refresh-token-value");

    Client::saveRefreshToken ("refresh-value");
    Client::saveAccessToken ("access-value");
    const auto file = Config::tokensFile();
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.contains ("access-value"));
    const auto stored = juce::JSON::parse (text);
    EXPECT_EQ (Client::decryptData (stored["refresh_token"].toString()), "refresh-value");
    EXPECT_EQ (Client::decryptData (stored["access_token"].toString()), "access-value");

    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    Client client (Client::kDefaultBaseUrl);
    EXPECT_EQ (client.readRefreshToken(), "refresh-value");
    EXPECT_EQ (client.readUserId(), ""); // absent: empty, and the next read looks again
    Client::saveUserId ("u-1");
    EXPECT_EQ (client.readUserId(), "u-1");
}

TEST (Credentials, DamagedFileIsKeptAside)
{
    SignedOut guard;
    const auto file = Config::tokensFile();
    Config::createPrivateDirectory (file.getParentDirectory());
    file.replaceWithText ("{ this is not json");
    Client::saveAccessToken ("fresh");
    EXPECT_EQ (file.getSiblingFile ("tokens.json.damaged").loadFileAsString(), "{ this is not json");
    EXPECT_EQ (Client::decryptData (juce::JSON::parse (file.loadFileAsString())["access_token"].toString()), "fresh");
}

TEST (Client, SignInStoresWhatTheServiceSent)
{
    SignedOut guard;
    FakeService fake;
    Client client (fake.base());
    Client::saveRefreshToken ("older-refresh");

    struct Case
    {
        const char* what;
        int status;
        std::string body;
        bool ok;
    };
    const Case cases[] = {
        { "server error", 500, "", false },
        { "not an object", 200, "[1,2,3]", false },
        { "object without access", 200, R"({"refresh":"r"})", false },
        { "invalid UTF-8", 200, "{\"access\":\"kick\xAF\"}", false },
        { "nested past the stack", 200, "{\"access\":\"x\",\"n\":" + std::string (50000, '[') + std::string (50000, ']') + "}", false },
        { "huge number", 200, R"({"access":"x","n":123456789012345678901234567890})", false },
        { "too large", 200, "{\"access\":\"" + std::string (100000, 'x') + "\"}", false },
        // The value goes into a request header: a line break would add a header of the service's choosing.
        { "line break in the access token", 200, R"({"access":"a\r\nX-Injected: 1"})", false },
        { "space in the refresh token", 200, R"({"access":"a","refresh":"r r"})", false },
        { "only access", 200, R"({"access":"new-access"})", true },
    };
    for (const auto& c : cases)
    {
        fake.onSignIn = [&] (const httplib::Request& rq, httplib::Response& rs) {
            EXPECT_EQ (rq.get_param_value ("email"), "a@b.c");
            EXPECT_EQ (rq.get_param_value ("password"), "pw");
            rs.status = c.status;
            rs.set_content (c.body, "application/json");
        };
        EXPECT_EQ (client.getTokens ("a@b.c", "pw"), c.ok) << c.what;
    }
    EXPECT_EQ (client.readAccessToken(), "new-access");
    EXPECT_EQ (client.readRefreshToken(), "older-refresh");

    // A redirect is never followed: the password stays with this host.
    fake.onSignIn = [] (auto&, httplib::Response& rs) { rs.set_redirect ("http://127.0.0.2:9/api/token/"); };
    EXPECT_FALSE (client.getTokens ("a@b.c", "pw"));
}

// Form fields and address parameters reach the service exactly, whatever characters they hold.
TEST (Client, ValuesArriveAsTheyWereGiven)
{
    SignedOut guard;
    FakeService fake;
    Client client (fake.base());
    const std::string email = "a+b@c.d", password = "p&w= %\xc3\xa9/?#+";
    std::string seenEmail, seenPassword, seenQuery;
    fake.onSignIn = [&] (const httplib::Request& rq, httplib::Response& rs) {
        seenEmail = rq.get_param_value ("email");
        seenPassword = rq.get_param_value ("password");
        rs.set_content ("{\"access\":\"" + tokenExpiringIn (3600).toStdString() + "\"}", "application/json");
    };
    EXPECT_TRUE (client.getTokens (juce::String::fromUTF8 (email.c_str()), juce::String::fromUTF8 (password.c_str())));
    EXPECT_EQ (seenEmail, email);
    EXPECT_EQ (seenPassword, password);

    const std::string query = "{\"genre\":{\"a&b=c\":1},\"text\":\"x y+z %20 \xc3\xa9\"}";
    fake.onSearch = [&] (const httplib::Request& rq, httplib::Response& rs) {
        seenQuery = rq.get_param_value ("query");
        rs.set_content ("body", "text/plain");
    };
    int status = 0;
    auto stream = client.authenticatedRequest (juce::URL (fake.base() + "v2/search/").withParameter ("query", juce::String::fromUTF8 (query.c_str())),
                                               "GET", status, juce::URL::ParameterHandling::inAddress);
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (status, 200);
    EXPECT_EQ (seenQuery, query);
    EXPECT_EQ (stream->readEntireStreamAsString(), "body");
}

TEST (Client, A401IsRetriedOnceAfterARefresh)
{
    SignedOut guard;
    FakeService fake;
    Client client (fake.base());
    Client::saveAccessToken (tokenExpiringIn (3600));
    Client::saveRefreshToken (tokenExpiringIn (7200));
    const auto renewed = tokenExpiringIn (3600);
    fake.onRefresh = [&] (auto&, httplib::Response& rs) { rs.set_content ("{\"access\":\"" + renewed.toStdString() + "\"}", "application/json"); };

    int status = 0;
    fake.onSearch = [&] (auto&, httplib::Response& rs) { rs.status = fake.searches == 1 ? 401 : 200; rs.set_content ("x", "text/plain"); };
    auto stream = client.authenticatedRequest (juce::URL (fake.base() + "v2/search/"), "GET", status, juce::URL::ParameterHandling::inAddress);
    EXPECT_EQ (status, 200);
    EXPECT_EQ (fake.searches.load(), 2);
    EXPECT_EQ (fake.refreshes.load(), 1);
    EXPECT_EQ (fake.lastAuthorization, "Bearer " + renewed.toStdString());

    fake.searches = 0;
    fake.onSearch = [] (auto&, httplib::Response& rs) { rs.status = 401; };
    stream = client.authenticatedRequest (juce::URL (fake.base() + "v2/search/"), "GET", status, juce::URL::ParameterHandling::inAddress);
    EXPECT_EQ (status, 401);
    EXPECT_EQ (fake.searches.load(), 2); // never a third attempt
}

TEST (Client, NothingIsSentWithoutAUsableToken)
{
    SignedOut guard;
    FakeService fake;
    Client client (fake.base());
    Client::saveAccessToken (tokenExpiringIn (20)); // inside the 30-second margin
    Client::saveRefreshToken (tokenExpiringIn (25));
    EXPECT_FALSE (client.isAccessTokenValid());
    EXPECT_EQ (client.ensureAuthenticated(), Client::AuthResult::NeedsLogin);
    EXPECT_FALSE (client.downloadWithQuery (juce::var(), freshFolder()));
    EXPECT_EQ (fake.refreshes.load(), 0);
    EXPECT_EQ (fake.searches.load(), 0);
    EXPECT_EQ (client.getLastHttpStatus(), 0);
}

TEST (Client, FailedAndGarbageDownloadsFail)
{
    SignedOut guard;
    FakeService fake;
    Client client (fake.base());
    Client::saveAccessToken (tokenExpiringIn (3600));
    const auto folder = freshFolder();

    fake.onSearch = [] (auto&, httplib::Response& rs) { rs.status = 500; };
    EXPECT_FALSE (client.downloadWithQuery (juce::var(), folder));
    EXPECT_EQ (client.getLastHttpStatus(), 500);

    fake.onSearch = [] (auto&, httplib::Response& rs) { rs.set_content ("this is not a zip", "application/zip"); };
    EXPECT_FALSE (client.downloadWithQuery (juce::var(), folder));
    EXPECT_EQ (client.getLastHttpStatus(), 200);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    folder.deleteRecursively();
}

TEST (Client, HostileArchivesWriteNothingOutsideTheFolder)
{
    SignedOut guard;
    FakeService fake;
    Client client (fake.base());
    Client::saveAccessToken (tokenExpiringIn (3600));

    const std::pair<const char*, juce::String> hostile[] = {
        { "parent escape", "../escaped.wav" },
        { "deep escape", "a/../../escaped.wav" },
        { "absolute", "/tmp/escaped.wav" },
        { "backslash", "..\\escaped.wav" },
        { "drive letter", "C:escaped.wav" },
    };
    for (const auto& [what, name] : hostile)
    {
        const auto parent = freshFolder();
        const auto folder = parent.getChildFile ("download");
        const auto archive = zipOf ({ { "good.wav", "RIFF" }, { name, "evil" } });
        fake.onSearch = [&] (auto&, httplib::Response& rs) { rs.set_content (archive, "application/zip"); };
        EXPECT_FALSE (client.downloadWithQuery (juce::var(), folder)) << what;
        EXPECT_EQ (parent.findChildFiles (juce::File::findFiles, true).size(), 0) << what;
        parent.deleteRecursively();
    }

    // A benign archive keeps only what the flow reads.
    const auto folder = freshFolder();
    const auto archive = zipOf ({ { "kick_1.wav", "RIFF1" }, { "metadata.json", "{}" }, { "notes.txt", "x" }, { "sub/kick.wav", "y" } });
    fake.onSearch = [&] (auto&, httplib::Response& rs) { rs.set_content (archive, "application/zip"); };
    EXPECT_TRUE (client.downloadWithQuery (juce::var(), folder));
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        names.add (f.getRelativePathFrom (folder));
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "kick_1.wav,metadata.json");
    folder.deleteRecursively();
}

TEST (Client, TwoDownloadsAtOnceKeepTheirOwnArchives)
{
    SignedOut guard;
    FakeService fake;
    Client client (fake.base());
    Client::saveAccessToken (tokenExpiringIn (3600));
    fake.onSearch = [] (const httplib::Request& rq, httplib::Response& rs) {
        const auto tag = juce::JSON::parse (juce::String (rq.get_param_value ("query")))["genre"].getDynamicObject()->getProperties().getName (0).toString();
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        rs.set_content (zipOf ({ { tag + ".wav", std::string (200000, 'a') } }), "application/zip");
    };
    const auto a = freshFolder(), b = freshFolder();
    auto queryFor = [] (const char* genre) {
        auto* q = new juce::DynamicObject();
        q->setProperty ("genre", genre);
        return juce::var (q);
    };
    bool okA = false, okB = false;
    std::thread ta ([&] { okA = client.downloadWithQuery (queryFor ("House"), a); });
    std::thread tb ([&] { okB = client.downloadWithQuery (queryFor ("Techno"), b); });
    ta.join();
    tb.join();
    EXPECT_TRUE (okA && okB);
    EXPECT_EQ (a.getChildFile ("genre_house.wav").getSize(), 200000);
    EXPECT_EQ (b.getChildFile ("genre_techno.wav").getSize(), 200000);
    a.deleteRecursively();
    b.deleteRecursively();
}

TEST (Client, OneRefreshAtATimeAndNoneAfterLogOut)
{
    SignedOut guard;
    FakeService fake;
    Client client (fake.base());
    Client::saveAccessToken (tokenExpiringIn (-10));
    Client::saveRefreshToken (tokenExpiringIn (3600));
    const auto renewed = tokenExpiringIn (3600);
    fake.onRefresh = [&] (auto&, httplib::Response& rs) {
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
        rs.set_content ("{\"access\":\"" + renewed.toStdString() + "\"}", "application/json");
    };

    bool first = false, second = false;
    std::thread t1 ([&] { first = client.refreshAccessToken(); });
    std::thread t2 ([&] { second = Client (fake.base()).refreshAccessToken(); });
    t1.join();
    t2.join();
    EXPECT_TRUE (first && second);
    EXPECT_EQ (fake.refreshes.load(), 1);

    // A refresh that completes after log-out does not bring the tokens back.
    Client::saveAccessToken (tokenExpiringIn (-10));
    Client::saveRefreshToken (tokenExpiringIn (3600));
    client.logOut();
    Client::saveRefreshToken (tokenExpiringIn (3600));
    bool late = true;
    std::thread t3 ([&] { late = client.refreshAccessToken(); });
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    client.logOut();
    t3.join();
    EXPECT_FALSE (late);
    EXPECT_FALSE (Config::tokensFile().exists());
    EXPECT_EQ (client.readAccessToken(), "");
}

TEST (Client, PlainHttpOnlyOnThisMachine)
{
    const std::pair<const char*, bool> cases[] = {
        { "http://127.0.0.1:8765/api/", true }, { "http://localhost/api/", true }, { "https://kicks.example.com/api/", true },
        { "http://kicks.example.com/api/", false }, { "ftp://127.0.0.1/api/", false }, { "not a url", false },
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ (Client::isAllowedBaseUrl (url), allowed) << url;

    SignedOut guard;
    Client remote ("http://kicks.example.com/api/");
    EXPECT_FALSE (remote.getTokens ("a@b.c", "pw"));
    EXPECT_EQ (remote.webPage ("accounts/signup/").toString (false), "http://kicks.example.com/accounts/signup/");
}

TEST (Client, TokensGoOnlyToTheServiceThatIssuedThem)
{
    SignedOut guard;
    FakeService first, second;
    const auto access = tokenExpiringIn (3600), refresh = tokenExpiringIn (7200);
    first.onSignIn = [&] (auto&, httplib::Response& rs) {
        rs.set_content ("{\"access\":\"" + access.toStdString() + "\",\"refresh\":\"" + refresh.toStdString() + "\"}", "application/json");
    };
    ASSERT_TRUE (Client (first.base()).getTokens ("a@b.c", "pw"));
    EXPECT_EQ (Client (first.base()).readAccessToken(), access);

    // The address changed in the settings: the second service gets no token and the user signs in.
    Client moved (second.base());
    EXPECT_TRUE (moved.readAccessToken().isEmpty());
    EXPECT_TRUE (moved.readRefreshToken().isEmpty());
    EXPECT_EQ (moved.ensureAuthenticated(), Client::AuthResult::NeedsLogin);
    EXPECT_FALSE (moved.downloadWithQuery (juce::var(), freshFolder()));
    EXPECT_EQ (second.searches.load() + second.refreshes.load(), 0);
    EXPECT_EQ (Client (first.base()).readAccessToken(), access); // still signed in there
}
