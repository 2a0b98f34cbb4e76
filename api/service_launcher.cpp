#include "api/service_launcher.h"

#include "processor/app_logger.h"
#include "processor/app_paths.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef THUMPFORGE_SERVICE_INSTALL_PATH
 #define THUMPFORGE_SERVICE_INSTALL_PATH "~/.local/bin/thumpforge-service"
#endif

namespace ServiceLauncher
{
namespace
{
    constexpr int kProbeTimeoutMs = 300;
    constexpr int kPollIntervalMs = 100;

    bool isLoopbackHost (const juce::String& host)
    {
        return host == "localhost" || host.startsWith ("127.");
    }

    juce::String hostOf (const juce::String& baseUrl)
    {
        const auto host = juce::URL (baseUrl).getDomain();
        return host == "localhost" ? juce::String ("127.0.0.1") : host;
    }

    // An exclusive lock on a file of the user's, shared by every process; the system drops it
    // when its holder exits, however it exits.
    class UserLock
    {
    public:
        explicit UserLock (const juce::File& file)
        {
            fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0)
                while (::flock (fd, LOCK_EX) != 0 && errno == EINTR)
                {
                }
        }
        ~UserLock()
        {
            if (fd >= 0)
                ::close (fd); // releases the lock
        }
        bool isHeld() const noexcept { return fd >= 0; }

    private:
        int fd = -1;
        JUCE_DECLARE_NON_COPYABLE (UserLock)
    };

    // Starts binary with args in a session of its own, so that it outlives the host and no
    // zombie is left: the intermediate child exits at once and the service is re-parented.
    // The binary is executed directly (no shell, no search path).
    bool spawnDetached (const juce::File& binary, const juce::StringArray& args, const juce::File& logFile)
    {
        // Everything the child needs is made before fork: after it, only calls that are safe
        // in the child of a threaded process.
        const std::string path = binary.getFullPathName().toStdString();
        const std::string log = logFile.getFullPathName().toStdString();
        std::vector<std::string> strings { path };
        for (const auto& arg : args)
            strings.push_back (arg.toStdString());
        std::vector<char*> argv;
        for (auto& s : strings)
            argv.push_back (s.data());
        argv.push_back (nullptr);
        struct rlimit limit {};
        const int maxFd = ::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                              ? (int) juce::jmin<rlim_t> (limit.rlim_cur, 65536)
                              : 4096;

        const pid_t child = ::fork();
        if (child < 0)
            return false;
        if (child == 0)
        {
            if (::setsid() < 0)
                ::_exit (1);
            const pid_t service = ::fork();
            if (service != 0)
                ::_exit (service < 0 ? 1 : 0);

            // The host's signal settings stay with the host.
            sigset_t none;
            ::sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD })
                ::signal (sig, SIG_DFL);

            const int in = ::open ("/dev/null", O_RDONLY);
            int out = ::open (log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
            if (out < 0)
                out = ::open ("/dev/null", O_WRONLY);
            if (in < 0 || out < 0 || ::dup2 (in, 0) < 0 || ::dup2 (out, 1) < 0 || ::dup2 (out, 2) < 0)
                ::_exit (1);
            // None of the host's files (audio devices, sockets, locks) go with it.
            for (int fd = 3; fd < maxFd; ++fd)
                ::close (fd);
            ::execv (path.c_str(), argv.data());
            ::_exit (127);
        }

        int status = 0;
        pid_t waited = 0;
        while ((waited = ::waitpid (child, &status, 0)) < 0 && errno == EINTR)
        {
        }
        // A host that reaps its children itself leaves nothing to wait for: the probe decides.
        if (waited < 0)
            return errno == ECHILD;
        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }

    // Ports whose start failed in this process: a binary that does not come up is not
    // started again and again with every window.
    std::mutex failedMutex;
    std::set<int> failedPorts;
} // namespace

int localPort (const juce::String& baseUrl)
{
    const juce::URL url (baseUrl.trim());
    if (url.getScheme() != "http" || ! isLoopbackHost (url.getDomain()))
        return 0;
    const int port = url.getPort();
    if (port > 0 && port <= 65535)
        return port;
    return url.getDomain().isNotEmpty() ? 80 : 0;
}

juce::File serviceBinary()
{
    const auto given = juce::SystemStats::getEnvironmentVariable ("THUMPFORGE_SERVICE_BINARY", {});
    if (given.isNotEmpty())
        return juce::File::isAbsolutePath (given) ? juce::File (given) : juce::File();
    const juce::String installed (THUMPFORGE_SERVICE_INSTALL_PATH);
    if (installed.startsWith ("~/"))
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (installed.substring (2));
    return juce::File::isAbsolutePath (installed) ? juce::File (installed) : juce::File();
}

juce::File dataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/thumpforge-service");
}

bool isAnswering (int port, int timeoutMs)
{
    if (port <= 0)
        return false;
    juce::StreamingSocket socket;
    return socket.connect ("127.0.0.1", port, juce::jmax (1, timeoutMs));
}

Outcome ensureRunning (const juce::String& baseUrl, int timeoutMs, const std::function<void()>& onStarting)
{
    const int port = localPort (baseUrl);
    if (port == 0 || hostOf (baseUrl) != "127.0.0.1")
        return Outcome::NotLocal;
    if (isAnswering (port, kProbeTimeoutMs))
        return Outcome::AlreadyRunning;

    const auto binary = serviceBinary();
    if (binary == juce::File() || ! binary.existsAsFile() || ::access (binary.getFullPathName().toRawUTF8(), X_OK) != 0)
        return Outcome::NotInstalled;
    {
        const std::lock_guard<std::mutex> lock (failedMutex);
        if (failedPorts.count (port) > 0)
            return Outcome::Failed;
    }

    const auto data = dataFolder();
    if (! Config::createPrivateDirectory (data))
    {
        AppLogger::log (LogLevel::WARN, "ServiceLauncher: cannot create " + data.getFullPathName());
        return Outcome::Failed;
    }
    const UserLock lock (data.getChildFile ("autostart.lock"));
    if (! lock.isHeld())
    {
        AppLogger::log (LogLevel::WARN, "ServiceLauncher: cannot lock " + data.getChildFile ("autostart.lock").getFullPathName());
        return Outcome::Failed;
    }
    // Another instance or host may have started it while this one waited for the lock.
    if (isAnswering (port, kProbeTimeoutMs))
        return Outcome::AlreadyRunning;

    if (onStarting)
        onStarting();
    AppLogger::log (LogLevel::INFO, "Starting the local service " + binary.getFullPathName() + " on port " + juce::String (port));
    const bool spawned = spawnDetached (binary, { "--port", juce::String (port), "--data-dir", data.getFullPathName(), "--quiet" },
                                        data.getChildFile ("service.log"));
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    while (spawned)
    {
        if (isAnswering (port, kProbeTimeoutMs))
        {
            AppLogger::log (LogLevel::INFO, "The local service answers on port " + juce::String (port));
            return Outcome::Started;
        }
        if (juce::Time::getMillisecondCounter() >= deadline)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (kPollIntervalMs));
    }
    AppLogger::log (LogLevel::WARN, "ServiceLauncher: the local service did not start (see "
                                        + data.getChildFile ("service.log").getFullPathName() + ")");
    const std::lock_guard<std::mutex> failed (failedMutex);
    failedPorts.insert (port);
    return Outcome::Failed;
}
} // namespace ServiceLauncher
