#pragma once

#include <httplib.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

// A scripted HTTP server on a free loopback port, serving on its own thread. It is handed out
// only once it listens: cpp-httplib loses a stop() that comes before its accept loop runs, and
// the join would then wait forever.
struct ListeningServer
{
    void start()
    {
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (! server.is_running() && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~ListeningServer()
    {
        server.stop();
        if (thread.joinable())
            thread.join();
    }

    juce::String base() const { return "http://127.0.0.1:" + juce::String (port) + "/api/"; }

    httplib::Server server;
    int port = 0;
    std::thread thread;
};
