/*
 * Command-line entry point of the service. main parses the options into ServiceOptions and then
 * takes one of three paths: --has-users opens the data and answers through the exit code,
 * --add-user or --reset-password opens the data, reads one password and changes one account, and
 * otherwise the server starts and runs until a signal or the server itself stops it. Usage errors
 * exit with 2.
 */
#include "service/server.h"

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{
void usage()
{
    std::cout << "thumpforge-service: the local THUMPFORGE generation service\n\n"
                 "  --bind ADDRESS          listen address (default 127.0.0.1)\n"
                 "  --port PORT             port (default 8765; 0 picks a free one)\n"
                 "  --data-dir DIR          users, kicks and favourites (default ~/.local/share/thumpforge-service)\n"
                 "  --add-user EMAIL        create an account; the password is read from standard input\n"
                 "  --reset-password EMAIL  set a new password, read from standard input\n"
                 "  --has-users             exit with 0 when at least one account exists, else 1\n"
                 "  --access-ttl SECONDS    access token lifetime (default 900)\n"
                 "  --refresh-ttl SECONDS   refresh token lifetime (default 1209600)\n"
                 "  --tls-cert FILE --tls-key FILE   serve HTTPS\n"
                 "  --quiet                 do not log requests\n";
}

// Reads one line from standard input. On a terminal echo is switched off for the read and restored
// after it, and the prompt goes to standard error so standard output carries only the result;
// piped input gets no prompt.
std::string readPassword()
{
    const bool terminal = ::isatty (STDIN_FILENO) != 0;
    termios saved {};
    if (terminal)
    {
        // Echo goes off before the prompt shows, so nothing typed after it is echoed.
        ::tcgetattr (STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~(tcflag_t) ECHO;
        ::tcsetattr (STDIN_FILENO, TCSAFLUSH, &quiet);
        std::cerr << "Password: " << std::flush;
    }
    std::string password;
    std::getline (std::cin, password);
    if (terminal)
    {
        ::tcsetattr (STDIN_FILENO, TCSANOW, &saved);
        std::cerr << std::endl;
    }
    // Drops a carriage return left by input with CRLF line ends, so "secret\r" is used as
    // "secret".
    if (! password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}
} // namespace

int main (int argc, char** argv)
{
    service::ServiceOptions options;
    std::string addUser, resetUser;
    bool hasUsers = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Consumes the next argument as this option's value; an option given last with no value
        // ends the process with code 2.
        auto value = [&] () -> std::string {
            if (i + 1 >= argc)
            {
                std::cerr << arg << " needs a value" << std::endl;
                std::exit (2);
            }
            return argv[++i];
        };
        // Accepts only a non-negative whole number that fills the argument: "900" gives 900, while
        // "9x", "-1" or a value beyond long long print an error and exit with 2, since stoll's
        // exceptions are caught and fall through to it.
        auto number = [&] () -> long long {
            const auto text = value();
            try
            {
                size_t used = 0;
                const long long n = std::stoll (text, &used);
                if (used == text.size() && n >= 0)
                    return n;
            }
            catch (...)
            {
            }
            std::cerr << arg << " needs a whole number, not '" << text << "'" << std::endl;
            std::exit (2);
        };
        if (arg == "--bind") options.bind = value();
        else if (arg == "--port") options.port = (int) number();
        else if (arg == "--data-dir") options.dataDir = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (value()));
        else if (arg == "--add-user") addUser = value();
        else if (arg == "--reset-password") resetUser = value();
        else if (arg == "--access-ttl") options.accessLifetime = number();
        else if (arg == "--refresh-ttl") options.refreshLifetime = number();
        else if (arg == "--tls-cert") options.tlsCert = value();
        else if (arg == "--tls-key") options.tlsKey = value();
        else if (arg == "--quiet") options.logRequests = false;
        else if (arg == "--has-users") hasUsers = true;
        else if (arg == "--help" || arg == "-h") { usage(); return 0; }
        else
        {
            std::cerr << "unknown option " << arg << "\n\n";
            usage();
            return 2;
        }
    }
    if (options.port > 65535)
    {
        std::cerr << "--port must be at most 65535" << std::endl;
        return 2;
    }

    service::Service svc (options);
    std::string error;
    // --has-users wins over account options given with it, and a data error there exits with 2 so
    // it is not read as "no users".
    if (hasUsers)
    {
        if (! svc.openData (error))
        {
            std::cerr << "error: " << error << std::endl;
            return 2;
        }
        return svc.store().userCount() > 0 ? 0 : 1;
    }
    if (! addUser.empty() || ! resetUser.empty())
    {
        if (! svc.openData (error))
        {
            std::cerr << "error: " << error << std::endl;
            return 1;
        }
        const auto password = readPassword();
        // When both account options are given, only the account is created, since addUser is
        // tested first.
        const bool ok = addUser.empty() ? svc.resetPassword (resetUser, password, error)
                                        : svc.createUser (addUser, password, error);
        if (! ok)
        {
            std::cerr << "error: " << error << std::endl;
            return 1;
        }
        std::cout << (addUser.empty() ? "Password reset for " + resetUser : "Account created: " + addUser) << std::endl;
        return 0;
    }

    // Signals go to one waiting thread, which stops the server cleanly.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    // Blocked before start creates any thread, so every thread inherits the mask and SIGINT or
    // SIGTERM stays pending for sigwait instead of ending the process.
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);
    ::signal (SIGPIPE, SIG_IGN);

    if (! svc.start (error))
    {
        std::cerr << "error: " << error << std::endl;
        return 1;
    }
    // The waiter sleeps in sigwait until one of the blocked signals arrives, then asks the service
    // to stop from outside the thread that is inside run.
    std::thread waiter ([&] {
        int received = 0;
        sigwait (&signals, &received);
        std::cout << "Stopping" << std::endl;
        svc.stop();
    });
    std::cout << "THUMPFORGE service ready at " << svc.baseUrl() << std::endl;
    svc.run();
    pthread_kill (waiter.native_handle(), SIGTERM); // wakes the waiter if the server stopped on its own
    // The join is required: destroying a std::thread that is still joinable calls std::terminate.
    waiter.join();
    return 0;
}
