#pragma once

#include "service/auth.h"
#include "service/store.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace httplib
{
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace service
{
// How the HTTP layer shares its workers among connections.
struct ConnectionLimits
{
    int workers = 64;
    int perPeer = 24;
    // From the connection (or the end of the previous answer) until the request, headers and
    // body, has arrived. cpp-httplib's own timeout restarts with every byte.
    std::chrono::milliseconds requestDeadline { 10000 };
    std::chrono::milliseconds keepAlive { 5000 };
};

struct ServiceOptions
{
    std::string bind = "127.0.0.1";
    int port = 8765; // 0 picks a free port
    juce::File dataDir;
    std::int64_t accessLifetime = 15 * 60;
    std::int64_t refreshLifetime = 14 * 24 * 3600;
    std::string tlsCert, tlsKey;
    bool logRequests = true;
    ConnectionLimits connections;
};

inline constexpr int kKicksPerSearch = 5;
inline constexpr int kMaxIdsPerDownload = 50;
// The system's cpp-httplib is built with fixed 8 KiB limits for the request address and a
// form body (it answers 414 and 413 beyond them). Our own limits sit inside those, so that a
// request either reaches the service's checks or gets the HTTP layer's clear refusal.
inline constexpr size_t kHttpLayerLimitBytes = 8 * 1024;
inline constexpr size_t kMaxParameterBytes = 4 * 1024;
inline constexpr size_t kMaxBodyBytes = kHttpLayerLimitBytes;
inline constexpr int kListenBacklog = 512;

// The HTTP service: api/ for the instrument, accounts/ pages for people.
class Service
{
public:
    explicit Service (ServiceOptions options);
    ~Service();

    // Opens the data folder, database and signing secret, and binds the port.
    bool start (std::string& error);
    void run();  // serves until stop()
    void stop(); // only effective once run() serves: see isServing()
    bool isServing() const;

    int port() const { return boundPort; }
    std::string origin() const;
    std::string baseUrl() const { return origin() + "/api/"; }
    Store& store() { return database; }

    bool createUser (const std::string& email, const std::string& password, std::string& error);
    bool resetPassword (const std::string& email, const std::string& password, std::string& error);

    // Opens only what the account commands need, without binding a port.
    bool openData (std::string& error);

private:
    void routes();
    std::optional<TokenClaims> authorise (const httplib::Request& request, httplib::Response& response);
    void handleToken (const httplib::Request&, httplib::Response&);
    void handleRefresh (const httplib::Request&, httplib::Response&);
    void handleSearch (const httplib::Request&, httplib::Response&);
    void handleDownload (const httplib::Request&, httplib::Response&);
    void handleCreateFavorite (const httplib::Request&, httplib::Response&);
    void handleDeleteFavorite (const httplib::Request&, httplib::Response&);
    void handleSignupPage (const httplib::Request&, httplib::Response&);
    void handleSignup (const httplib::Request&, httplib::Response&);
    void handleCreateAccount (const httplib::Request&, httplib::Response&);

    // Sign-in slow-down: after repeated failures an e-mail must wait before trying again.
    bool signInAllowed (const std::string& email);
    void recordSignIn (const std::string& email, bool success);

    ServiceOptions options;
    Store database;
    std::unique_ptr<TokenSigner> signer;
    std::unique_ptr<httplib::Server> server;
    int boundPort = 0;
    int listeningSocket = -1;

    struct Failures
    {
        int count = 0;
        std::int64_t lastMs = 0;   // steady clock: a wait of one second is never cut short by rounding
    };
    std::mutex failuresLock;
    std::map<std::string, Failures> failures;
};

// Default folder for the service's data: ~/.local/share/thumpforge-service.
juce::File defaultDataDir();
} // namespace service
