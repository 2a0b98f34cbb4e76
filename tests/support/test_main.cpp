#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // Keep settings, logs and favourites of the test run away from the user's own.
    char pattern[] = "/tmp/thumpforge-test-home-XXXXXX";
    const char* home = ::mkdtemp (pattern);
    if (home != nullptr)
    {
        ::setenv ("HOME", home, 1);
        ::setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    // The run's home goes with it; THUMPFORGE_KEEP_TEST_HOME=1 keeps it for a look.
    if (home != nullptr && std::getenv ("THUMPFORGE_KEEP_TEST_HOME") == nullptr)
        juce::File (home).deleteRecursively (false);
    return result;
}
