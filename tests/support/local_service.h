#pragma once

#include "service/server.h"

#include <memory>
#include <stdexcept>
#include <thread>

// The reference generation service, in this process on a free loopback port, with one
// account. For tests and benchmarks that need the real thing end to end.
struct LocalService
{
    static constexpr const char* kEmail = "producer@example.com";
    static constexpr const char* kPassword = "local test password";

    LocalService()
    {
        service::ServiceOptions options;
        options.port = 0;
        options.dataDir = juce::File::createTempFile ("local-service");
        options.logRequests = false;
        svc = std::make_unique<service::Service> (options);
        std::string error;
        if (! svc->start (error) || ! svc->createUser (kEmail, kPassword, error))
            throw std::runtime_error (error);
        thread = std::thread ([this] { svc->run(); });
        dataDir = options.dataDir;
    }

    ~LocalService()
    {
        svc->stop();
        thread.join();
        dataDir.deleteRecursively();
    }

    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (svc->port()) + "/api/"; }

    std::unique_ptr<service::Service> svc;
    std::thread thread;
    juce::File dataDir;
};
