/*
 * Exercises the client's sign-in and session handling against a real HTTP server running inside
 * the test process. ScriptedService answers sign-in however the current test scripts it, answers
 * every search with 401, and answers renewal with a status the test can set. signInThrough starts
 * an asynchronous sign-in and pumps the message loop until its callback fires. SignedOutGuard logs
 * out before and after each test because tokens are saved through static Client calls, so they
 * outlive any one Client. Tests that need a stale session save tokens built by tokenExpiringIn
 * before they issue a request.
 */
#include "api/login_account.h"
#include "processor/task_pool.h"
#include "tests/support/message_pump.h"

#include <httplib.h>

#include "tests/support/listening_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace
{
// A scripted service inside the test process: only the routes sign-in and search need.
struct ScriptedService
{
    ScriptedService()
    {
        // The handler looks up onSignIn on every request, so a test can swap the script between
        // requests without touching the server.
        server.Post ("/api/token/", [this] (const httplib::Request& rq, httplib::Response& rs) { onSignIn (rq, rs); });
        // Every search is refused with 401, whatever token it carries.
        server.Get ("/api/v2/search/", [] (const httplib::Request&, httplib::Response& rs) { rs.status = 401; });
        // The value is read through an atomic because httplib runs handlers on its own threads
        // while the test body sets it.
        server.Post ("/api/token/refresh/", [this] (const httplib::Request&, httplib::Response& rs) { rs.status = refreshStatus.load(); });
        listening.start();
    }
    juce::String base() const { return listening.base(); }

    // Left empty until a test assigns it; tests that never sign in never reach it.
    std::function<void (const httplib::Request&, httplib::Response&)> onSignIn;
    std::atomic<int> refreshStatus { 401 };
    // Last, so that it stops serving before the handlers' state goes.
    ListeningServer listening;
    // Declared after listening so the reference binds to an already constructed server.
    httplib::Server& server = listening.server;
};

// Builds a three-part token whose middle part is base64url JSON holding only an exp claim of now
// plus seconds; the first and last parts are fixed text. For example, -60 gives an exp one minute
// in the past and 3600 one hour ahead.
juce::String tokenExpiringIn (juce::int64 seconds)
{
    auto base64Url = [] (const juce::String& text) {
        auto b = juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
        // Base64url form: '+' and '/' become '-' and '_', and the trailing '=' padding is dropped.
        b = b.replaceCharacter ('+', '-').replaceCharacter ('/', '_');
        while (b.endsWithChar ('='))
            b = b.dropLastCharacters (1);
        return b;
    };
    return "eyJhbGciOiJIUzI1NiJ9." + base64Url ("{\"exp\":" + juce::String (juce::Time::currentTimeMillis() / 1000 + seconds) + "}") + ".sig";
}

// A port nothing listens on: bound, then released.
juce::String deadBase()
{
    httplib::Server probe;
    // The system picks a free port; stopping the server releases it, so later connections to it
    // find nobody listening.
    const int port = probe.bind_to_any_port ("127.0.0.1");
    probe.stop();
    return "http://127.0.0.1:" + juce::String (port) + "/api/";
}

// If pumpMessagesUntil returns before the callback runs, the empty optional makes the caller's
// comparison fail.
std::optional<Client::SignInOutcome> signInThrough (AccountService& account)
{
    std::optional<Client::SignInOutcome> outcome;
    account.signInAsync ("producer@example.com", "pw", [&] (Client::SignInOutcome o) { outcome = o; });
    pumpMessagesUntil ([&] { return outcome.has_value(); });
    return outcome;
}

struct SignedOutGuard
{
    // A client on the default URL is enough, since the saved tokens do not belong to any client
    // instance.
    SignedOutGuard() { Client (Client::kDefaultBaseUrl).logOut(); }
    ~SignedOutGuard() { Client (Client::kDefaultBaseUrl).logOut(); }
};
} // namespace

// The sign-in screen can only say what went wrong if the client tells the cases apart.
TEST (ClientAccount, SignInOutcomesAreToldApart)
{
    SignedOutGuard guard;
    ScriptedService service;
    Client client (service.base());
    client.setJobGroup (std::make_shared<AsyncTask::JobGroup> ("test window"));
    ClientAccountService account (client);

    struct Case
    {
        int status;
        const char* body;
        Client::SignInOutcome expected;
    };
    // A 400 counts as a refusal like a 401. A 200 is a service error when its body is not JSON or
    // lacks an access token.
    const Case cases[] = {
        { 401, "{\"detail\":\"wrong e-mail or password\"}", Client::SignInOutcome::Refused },
        { 400, "{\"detail\":\"email and password are required\"}", Client::SignInOutcome::Refused },
        { 500, "oops", Client::SignInOutcome::ServiceError },
        { 503, "", Client::SignInOutcome::ServiceError },
        { 200, "<html>not json</html>", Client::SignInOutcome::ServiceError },
        { 200, "{\"refresh\":\"r\"}", Client::SignInOutcome::ServiceError },
        { 200, "{\"access\":\"a.b.c\",\"refresh\":\"r.s.t\",\"user_id\":\"7\"}", Client::SignInOutcome::Success },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.status) + " " + c.body);
        // Capturing the case by reference holds because signInThrough waits for the outcome before
        // the loop moves on.
        service.onSignIn = [&c] (const httplib::Request&, httplib::Response& rs) {
            rs.status = c.status;
            rs.set_content (c.body, "application/json");
        };
        EXPECT_EQ (signInThrough (account), c.expected);
    }

    Client nobodyHome (deadBase());
    ClientAccountService unreachable (nobodyHome);
    // A closed port gives Unreachable, which is distinct from every HTTP status above.
    EXPECT_EQ (signInThrough (unreachable), Client::SignInOutcome::Unreachable);
}

TEST (ClientAccount, AClosedWindowsSignInNeverReportsSuccess)
{
    SignedOutGuard guard;
    ScriptedService service;
    service.onSignIn = [] (const httplib::Request&, httplib::Response& rs) {
        rs.set_content ("{\"access\":\"a.b.c\",\"refresh\":\"r.s.t\"}", "application/json");
    };
    Client client (service.base());
    auto group = std::make_shared<AsyncTask::JobGroup>();
    client.setJobGroup (group);
    // Cancelling before the job starts makes even a server that grants tokens report Unreachable.
    group->cancel(); // the window closed before the job started
    ClientAccountService account (client);
    EXPECT_EQ (signInThrough (account), Client::SignInOutcome::Unreachable);
}

TEST (ClientAccount, ARequestThatFindsTheSessionGoneReportsIt)
{
    SignedOutGuard guard;
    ScriptedService service;
    Client client (service.base());
    ClientAccountService account (client);
    int expired = 0;
    account.setSessionExpiredHandler ([&] { ++expired; });

    // No usable token at all: nothing is sent and the window hears that the session is gone.
    std::optional<bool> done;
    // The guard has cleared both tokens, so the download fails and the handler is told once.
    client.downloadWithQueryAsync (juce::var(), juce::File::createTempFile ("dl"), [&] (bool ok) { done = ok; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return done.has_value() && expired == 1; }));
    EXPECT_FALSE (*done);

    account.setSessionExpiredHandler ({});
    done.reset();
    client.downloadWithQueryAsync (juce::var(), juce::File::createTempFile ("dl"), [&] (bool ok) { done = ok; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return done.has_value(); }));
    // Waits a little past completion so that a late expiry notice would still be counted.
    pumpMessagesFor (20);
    EXPECT_EQ (expired, 1); // a withdrawn handler is never called
}

// Only the service's refusal ends the session: a renewal that meets a failing service leaves
// the user signed in (the request fails and says so), a refused renewal sends them to sign in.
TEST (ClientAccount, OnlyARefusedRenewalEndsTheSession)
{
    SignedOutGuard guard;
    ScriptedService service;
    Client client (service.base());
    ClientAccountService account (client);
    int expired = 0;
    account.setSessionExpiredHandler ([&] { ++expired; });

    struct Case
    {
        int refreshStatus;
        int expectedNotices;
    };
    // A 500 or 503 renewal leaves the session alone; only a 401 ends it, with exactly one notice.
    for (const auto c : { Case { 500, 0 }, Case { 503, 0 }, Case { 401, 1 } })
    {
        SCOPED_TRACE (c.refreshStatus);
        expired = 0;
        service.refreshStatus = c.refreshStatus;
        // The access token expired a minute ago and the refresh token is good for an hour, so the
        // scripted renewal status decides the outcome.
        Client::saveAccessToken (tokenExpiringIn (-60));
        Client::saveRefreshToken (tokenExpiringIn (3600));
        std::optional<bool> done;
        client.downloadWithQueryAsync (juce::var(), juce::File::createTempFile ("dl"), [&] (bool ok) { done = ok; });
        ASSERT_TRUE (pumpMessagesUntil ([&] { return done.has_value(); }));
        pumpMessagesFor (30);
        // The download fails in every case because search always answers 401.
        EXPECT_FALSE (*done);
        EXPECT_EQ (expired, c.expectedNotices);
    }
}
