#include "service/connection_guard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>

namespace
{
// cpp-httplib accepts and queues a connection on its listening thread without handing the
// queue the socket; the accept just before the queue call tells which one it is.
thread_local int lastAcceptedSocket = -1;
thread_local std::string lastAcceptedPeer;

std::string peerName (const sockaddr* address, socklen_t length)
{
    char host[NI_MAXHOST] = {};
    if (::getnameinfo (address, length, host, sizeof (host), nullptr, 0, NI_NUMERICHOST) != 0)
        return "?";
    return host;
}
} // namespace

// Interposes the C library's accept for the service's process: cpp-httplib is a shared
// library that calls it by name.
extern "C" int accept (int listening, sockaddr* address, socklen_t* length)
{
    sockaddr_storage peer {};
    socklen_t peerLength = sizeof (peer);
    const int fd = ::accept4 (listening, reinterpret_cast<sockaddr*> (&peer), &peerLength, 0);
    if (fd >= 0)
    {
        lastAcceptedSocket = fd;
        lastAcceptedPeer = peerName (reinterpret_cast<sockaddr*> (&peer), peerLength);
        if (address != nullptr && length != nullptr)
        {
            const auto copied = std::min (*length, peerLength);
            std::memcpy (address, &peer, copied);
            *length = peerLength;
        }
    }
    return fd;
}

namespace service
{
struct ConnectionGuard::Connection
{
    int socket = -1;   // our own duplicate: its number stays ours until we close it
    std::string peer;
    bool reading = true;
    bool cut = false;
    std::chrono::steady_clock::time_point deadline;
};

namespace
{
    // The connection the calling worker serves, for the hooks the HTTP layer calls on it.
    thread_local ConnectionGuard* currentGuard = nullptr;
    thread_local std::shared_ptr<ConnectionGuard::Connection> currentConnection;
} // namespace

ConnectionGuard::ConnectionGuard (ConnectionLimits l)
    : limits (l), pool (std::make_unique<httplib::ThreadPool> ((size_t) std::max (1, l.workers)))
{
    watchdog = std::thread ([this] { watch(); });
}

ConnectionGuard::~ConnectionGuard()
{
    shutdown();
}

void ConnectionGuard::enqueue (std::function<void()> fn)
{
    const int socket = lastAcceptedSocket;
    const auto peer = lastAcceptedPeer;
    lastAcceptedSocket = -1;
    if (socket < 0)
    {
        pool->enqueue (std::move (fn)); // not from the accept we know: served unguarded
        return;
    }

    auto connection = std::make_shared<Connection>();
    connection->peer = peer;
    {
        std::lock_guard<std::mutex> hold (lock);
        if (perPeer[peer] >= limits.perPeer)
        {
            static const std::string body = "{\"error\":\"too many connections from this address\"}";
            static const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: "
                                            + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            ::send (socket, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close (socket);
            return;
        }
        connection->socket = ::dup (socket);
        connection->deadline = std::chrono::steady_clock::now() + limits.requestDeadline;
        ++perPeer[peer];
        if (connection->socket >= 0)
            open[connection->socket] = connection;
    }
    pool->enqueue ([this, connection, fn = std::move (fn)] {
        currentGuard = this;
        currentConnection = connection;
        fn();
        currentGuard = nullptr;
        currentConnection.reset();
        finished (connection);
    });
}

void ConnectionGuard::finished (const std::shared_ptr<Connection>& connection)
{
    std::lock_guard<std::mutex> hold (lock);
    if (--perPeer[connection->peer] <= 0)
        perPeer.erase (connection->peer);
    if (connection->socket >= 0)
    {
        open.erase (connection->socket);
        ::close (connection->socket);
    }
}

void ConnectionGuard::requestRead()
{
    if (currentGuard == nullptr || currentConnection == nullptr)
        return;
    std::lock_guard<std::mutex> hold (currentGuard->lock);
    currentConnection->reading = false;
}

void ConnectionGuard::answerSent()
{
    if (currentGuard == nullptr || currentConnection == nullptr)
        return;
    std::lock_guard<std::mutex> hold (currentGuard->lock);
    // The next request on a kept-alive connection gets the same time, after the idle wait.
    currentConnection->reading = true;
    currentConnection->deadline = std::chrono::steady_clock::now() + currentGuard->limits.keepAlive + currentGuard->limits.requestDeadline;
}

void ConnectionGuard::watch()
{
    std::unique_lock<std::mutex> hold (lock);
    while (! stopping)
    {
        wake.wait_for (hold, std::chrono::milliseconds (100));
        const auto now = std::chrono::steady_clock::now();
        for (auto& [socket, connection] : open)
        {
            if (connection->reading && ! connection->cut && now >= connection->deadline)
            {
                // The worker's read fails at once and it closes the connection.
                connection->cut = true;
                ::shutdown (socket, SHUT_RDWR);
                std::cerr << "closed a connection from " << connection->peer << ": its request did not arrive in time" << std::endl;
            }
        }
    }
}

void ConnectionGuard::shutdown()
{
    {
        std::lock_guard<std::mutex> hold (lock);
        if (stopping)
            return;
        stopping = true;
        // Ends connections still waiting for a request, so the workers can be joined.
        for (auto& entry : open)
            if (entry.second->reading)
                ::shutdown (entry.first, SHUT_RDWR);
    }
    wake.notify_all();
    watchdog.join();
    pool->shutdown();
}
} // namespace service
