#pragma once

#include "service/server.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace service
{

// The HTTP layer's task queue: runs each connection on a worker, refuses a peer's connections
// beyond its share with 503, and cuts a connection whose request does not arrive in time, so
// that a few slow or greedy sockets cannot hold every worker.
class ConnectionGuard : public httplib::TaskQueue
{
public:
    explicit ConnectionGuard (ConnectionLimits limits);
    ~ConnectionGuard() override;

    void enqueue (std::function<void()> fn) override;
    void shutdown() override;

    // Called on the worker that serves the connection: the request has been read (a handler
    // or the error handler runs), and its answer has been sent (the logger runs).
    static void requestRead();
    static void answerSent();

    struct Connection;

private:
    void watch();
    void finished (const std::shared_ptr<Connection>& connection);

    ConnectionLimits limits;
    std::unique_ptr<httplib::ThreadPool> pool;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::map<std::string, int> perPeer;
    std::map<int, std::shared_ptr<Connection>> open;
    std::thread watchdog;
};
} // namespace service
