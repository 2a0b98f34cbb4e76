/*
 * Runs the real service binary end to end. A shell pipeline first adds one user to a fresh data
 * folder. The service is then started on a port of its own choosing, and the URL in its first
 * output line becomes the client's base URL. The client signs in, downloads a generated batch,
 * downloads one kick again by its id, and creates and deletes a favorite. StopOnExit kills the
 * service on every way out of the test.
 */
#include "api/client.h"

#include <gtest/gtest.h>


// Signs in to the real reference service, generates, and unpacks five kicks.
TEST (ServiceEndToEnd, SignInGenerateAndUnpack)
{
    const juce::File binary (THUMPFORGE_SERVICE_BINARY);
    ASSERT_TRUE (binary.existsAsFile());
    // A fresh temporary path as data folder, so the service starts each run with no users but the
    // one added below.
    const auto data = juce::File::createTempFile ("e2e");

    juce::ChildProcess add;
    // The password goes in on stdin through /bin/sh, and both paths are single-quoted so spaces in
    // them survive the shell.
    ASSERT_TRUE (add.start (juce::StringArray { "/bin/sh", "-c", "echo 'e2e password' | " + binary.getFullPathName().quoted ('\'')
                                                                      + " --data-dir " + data.getFullPathName().quoted ('\'')
                                                                      + " --add-user e2e@example.com" }));
    // Deadlines here only guard against a hang: a loaded machine may be very slow.
    constexpr int generousMs = 180000;
    ASSERT_TRUE (add.waitForProcessToFinish (generousMs));
    // On a non-zero exit code the tool's output is printed with the failure.
    ASSERT_EQ (add.getExitCode(), 0u) << add.readAllProcessOutput();

    juce::ChildProcess svc;
    // Port 0 lets the service pick a free port, so the real address is only known from its banner.
    ASSERT_TRUE (svc.start (juce::StringArray { binary.getFullPathName(), "--data-dir", data.getFullPathName(), "--port", "0", "--quiet" }));
    struct StopOnExit
    {
        juce::ChildProcess& process;
        // Runs on every exit from the test, ASSERT failures included, so no service process is
        // left behind.
        ~StopOnExit() { process.kill(); }
    } stopOnExit { svc };

    juce::String banner;
    // One byte at a time: a larger read would wait for output the quiet service never writes.
    for (int i = 0; i < 4096 && ! banner.endsWithChar ('\n'); ++i)
    {
        char c = 0;
        if (svc.readProcessOutput (&c, 1) != 1)
            break;
        banner += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
    }
    // Keeps the text after "ready at " on the banner's first line, trimmed, which must then end in
    // "/api/".
    const auto base = banner.fromFirstOccurrenceOf ("ready at ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    ASSERT_TRUE (base.endsWith ("/api/")) << banner;

    Client client (base);
    client.setTimeoutMs (generousMs); // rendering five kicks sends no byte until it is done
    // Drops any stored tokens so that getTokens has to sign in from scratch.
    client.logOut();
    ASSERT_TRUE (client.getTokens ("e2e@example.com", "e2e password"));
    EXPECT_TRUE (client.isAccessTokenValid());

    auto* q = new juce::DynamicObject();
    q->setProperty ("genre", "Techno");
    q->setProperty ("subgenre", juce::Array<juce::var> { "909" });
    q->setProperty ("body", 0.7);
    q->setProperty ("decay", juce::Array<juce::var> { "Short" });
    // The var takes shared ownership of the DynamicObject through its reference count, so q needs
    // no delete.
    const juce::var query (q);
    const auto folder = juce::File::createTempFile ("gen");
    ASSERT_TRUE (client.downloadWithQuery (query, folder));
    EXPECT_EQ (client.getLastHttpStatus(), 200);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 5);
    const auto metadata = juce::JSON::parse (folder.getChildFile ("metadata.json"));
    EXPECT_EQ (metadata["schema"].toString(), "v1");
    ASSERT_EQ (metadata["kicks"].size(), 5);

    const auto firstId = metadata["kicks"][0]["id"].toString();
    const auto again = juce::File::createTempFile ("again");
    // The id comes from the metadata of the first download, so this checks that generated ids can
    // be fetched again.
    EXPECT_TRUE (client.downloadWithIds ({ firstId }, again));
    EXPECT_TRUE (client.createFavorite (firstId, query, "fav-e2e"));
    EXPECT_TRUE (client.deleteFavorite ("fav-e2e"));
    // A second delete of the same name must fail, showing that the first one really removed it.
    EXPECT_FALSE (client.deleteFavorite ("fav-e2e"));
    client.logOut();

    for (const auto& f : { data, folder, again })
        f.deleteRecursively();
}
