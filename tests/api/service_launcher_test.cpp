/*
 * Tests ServiceLauncher: which base URLs map to a local port it may start a service on, and that a
 * missing or relative binary path starts nothing. When the build defines
 * THUMPFORGE_SERVICE_BINARY, a full host scenario follows. Windows are real processor and editor
 * pairs, and the first one launches the service and shows its starting message. It then creates
 * the first account through the login view's checks. A second window then finds the service
 * running, and the service outlives both windows. servicesOnPort reads /proc to count service
 * processes by command line.
 */
#include "api/service_launcher.h"
#include "processor/app_settings.h"
#include "processor/editor.h"
#include "processor/processor.h"
#include "tests/support/message_pump.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

TEST (ServiceLauncher, StartsOnlyForPlainHttpOnThisMachine)
{
    // Each URL pairs with the port localPort must return; 0 means nothing may be started: TLS, a
    // non-loopback host or an empty URL. Plain http with no port gives 80.
    const struct
    {
        const char* url;
        int port;
    } cases[] = {
        { "http://127.0.0.1:8765/api/", 8765 },
        { "http://localhost:9000/api/", 9000 },
        { "http://127.0.0.1/api/", 80 },
        { "https://127.0.0.1:8765/api/", 0 }, // TLS is a service someone set up on purpose
        { "http://192.168.1.20:8765/api/", 0 },
        { "https://thumpforge.example/api/", 0 },
        { "", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ServiceLauncher::localPort (c.url), c.port) << c.url;
}

TEST (ServiceLauncher, StartsNothingWithoutTheInstalledBinary)
{
    ::setenv ("THUMPFORGE_SERVICE_BINARY", "/nonexistent/thumpforge-service", 1);
    // Binding to port 0 on loopback gets a free port from the system; closing the socket leaves it
    // free for the call below.
    juce::StreamingSocket probe;
    ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
    const int port = probe.getBoundPort();
    probe.close();
    bool announced = false;
    // With the binary missing the outcome is NotInstalled and the callback is never run.
    EXPECT_EQ (ServiceLauncher::ensureRunning ("http://127.0.0.1:" + juce::String (port) + "/api/", 2000, [&] { announced = true; }),
               ServiceLauncher::Outcome::NotInstalled);
    EXPECT_FALSE (announced);
    ::setenv ("THUMPFORGE_SERVICE_BINARY", "relative/thumpforge-service", 1);
    // A relative path gives an empty File instead of a search of PATH.
    EXPECT_EQ (ServiceLauncher::serviceBinary(), juce::File()); // never looked up on a search path
    ::unsetenv ("THUMPFORGE_SERVICE_BINARY");
}

#ifdef THUMPFORGE_SERVICE_BINARY
namespace
{
// The id of the process listening as the service on port, from /proc; 0 when none.
juce::Array<int> servicesOnPort (int port)
{
    juce::Array<int> found;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        // Entries such as "self" parse as 0 and are skipped, so only process folders are read.
        const int pid = entry.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        // /proc files report no size: read them as streams.
        std::ifstream in (entry.getChildFile ("cmdline").getFullPathName().toStdString(), std::ios::binary);
        const std::string raw ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        juce::StringArray args;
        // cmdline holds NUL-separated arguments; each step jumps past the next NUL, or to the end
        // when none follows, e.g. "svc\0--port\0123\0" gives three arguments.
        for (size_t at = 0; at < raw.size(); at = raw.find ('\0', at) == std::string::npos ? raw.size() : raw.find ('\0', at) + 1)
            args.add (juce::String::fromUTF8 (raw.c_str() + at));
        const int at = args.indexOf ("--port");
        // argv[0] must equal the compiled-in binary path exactly. If "--port" is the last
        // argument, args[at + 1] is out of range and juce::StringArray returns an empty string, so
        // it doesn't match.
        if (args.size() > 0 && args[0] == THUMPFORGE_SERVICE_BINARY && at >= 0 && args[at + 1] == juce::String (port))
            found.add (pid);
    }
    return found;
}

struct Window
{
    // The processor is declared first, so it is built before the editor and destroyed after it.
    ThumpforgeProcessor processor;
    std::unique_ptr<ThumpforgeEditor> editor;

    Window()
    {
        ThumpforgeEditor::Options options;
        // Only the CPU device factory is offered to the stage and its worker is not started.
        options.scene.stage.candidates = { { "CPU", gui::center_stage_3d::gfx::createCpuDevice } };
        options.scene.stage.startWorker = false;
        editor = std::make_unique<ThumpforgeEditor> (processor, std::move (options));
    }
};
} // namespace

// A host on a fresh install: the first window starts the service and says so, a second one
// finds it running and starts nothing, and the service outlives the window that started it.
TEST (ServiceLauncher, AWindowStartsTheLocalServiceOnceAndItOutlivesTheWindow)
{
    juce::StreamingSocket probe;
    ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
    const int port = probe.getBoundPort();
    probe.close();
    const auto base = "http://127.0.0.1:" + juce::String (port) + "/api/";
    ::setenv ("THUMPFORGE_SERVICE_BINARY", THUMPFORGE_SERVICE_BINARY, 1);
    // Points the editor's client at the free port, so the window will try to start a service
    // there.
    AppSettings::instance().setString ("serviceBaseUrl", base);
    // Precondition: nothing answers yet, so any service found later was started by the window.
    ASSERT_FALSE (ServiceLauncher::isAnswering (port, 200));

    auto first = std::make_unique<Window>();
    auto& login = first->editor->getLoginView();
    // ServiceStarting must appear within 20 s, then Idle within a further 30 s once the service
    // answers.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return login.getViewState() == LoginView::ViewState::ServiceStarting; }, 20000));
    EXPECT_EQ (login.getMessage(), juce::String (juce::CharPointer_UTF8 (LoginView::kServiceStartingMessage)));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return login.getViewState() == LoginView::ViewState::Idle; }, 30000));
    ASSERT_TRUE (ServiceLauncher::isAnswering (port, 1000));
    const auto started = servicesOnPort (port);
    // Exactly one service process, whose pid list is compared below to show no second one appears.
    ASSERT_EQ (started.size(), 1);
    // Its data is the user's own service folder (this test's home).
    EXPECT_TRUE (ServiceLauncher::dataFolder().getChildFile ("service.sqlite3").existsAsFile());

    // The first account, made in the sign-in screen itself: e-mail, the password twice, the
    // service's own rules, then signed in.
    ASSERT_TRUE (first->editor->getClient().canCreateAccounts());
    first->editor->getClient().logOut();
    login.handleCreateAccount();
    ASSERT_TRUE (login.isCreatingAccount());
    // Looks up a login field by component id; the result is null if no TextEditor has that id.
    auto field = [&] (const char* id) { return dynamic_cast<juce::TextEditor*> (ui_test::findById (login, id)); };
    // Fills the form, pumps 10 ms so the edits land, submits, and returns whether the view left
    // Submitting within 30 s.
    auto create = [&] (const char* password, const char* repeated) {
        field ("login_email")->setText ("first@example.com");
        field ("login_password")->setText (password);
        field ("login_password_repeat")->setText (repeated);
        pumpMessagesFor (10);
        login.attemptLogin();
        return pumpMessagesUntil ([&] { return login.getViewState() != LoginView::ViewState::Submitting; }, 30000);
    };
    // The repeat differs in its last letter, so the view must refuse before the service sees it.
    ASSERT_TRUE (create ("long enough", "long enougj"));
    EXPECT_EQ (login.getMessage(), LoginView::kPasswordsDifferMessage);
    // Here the service's own length rule refuses, and its message is shown as is.
    ASSERT_TRUE (create ("short", "short"));
    EXPECT_EQ (login.getMessage(), "THE PASSWORD NEEDS AT LEAST 8 CHARACTERS");
    ASSERT_TRUE (create ("long enough", "long enough"));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return first->editor->getShellState() == ThumpforgeEditor::ShellState::Main; }, 30000))
        << login.getMessage();
    EXPECT_TRUE (first->editor->getClient().isAccessTokenValid());
    first->editor->getClient().logOut();

    {
        // Scoped so the second window is destroyed before the first one is reset.
        Window second;
        auto& secondLogin = second.editor->getLoginView();
        pumpMessagesFor (1500);
        EXPECT_EQ (secondLogin.getViewState(), LoginView::ViewState::Idle);
        EXPECT_EQ (servicesOnPort (port), started);
    }

    // Destroying the window that started the service must leave the service running with the same
    // pid.
    first.reset();
    pumpMessagesFor (300);
    EXPECT_TRUE (ServiceLauncher::isAnswering (port, 1000));
    EXPECT_EQ (servicesOnPort (port), started);

    ::kill (started[0], SIGTERM);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return servicesOnPort (port).isEmpty(); }, 20000));
    ::unsetenv ("THUMPFORGE_SERVICE_BINARY");
    // Restores the default base URL so the shared AppSettings don't carry this port into later
    // tests.
    AppSettings::instance().setString ("serviceBaseUrl", Client::kDefaultBaseUrl);
}
#endif
