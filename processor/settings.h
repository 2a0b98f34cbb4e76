#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Fixed folders and files, each resolved once on first use.
namespace Config
{
const juce::File& tempDir();       // "/tmp/THUMPFORGE", or a per-user fallback
const juce::File& dragFile();      // tempDir / "drag.wav"
const juce::File& dragOutDir();    // tempDir / "dragout": the only place drag clean-up touches
// $XDG_CONFIG_HOME/THUMPFORGE (default ~/.config/THUMPFORGE): settings, logs, instances,
// favourites and tokens. Earlier folders are moved here on first use.
const juce::File& appDataDir();
const juce::File& settingsFile();  // appDataDir / "THUMPFORGE.xml"
const juce::File& instancesDir();
const juce::File& favoritesDir();
const juce::File& favoritesFile();
const juce::File& tokensFile();

// The owner-only "THUMPFORGE" folder under root, or a per-user one beside it when that
// name belongs to someone else or is a link.
juce::File choosePrivateTempDir (const juce::File& root);

// Creates the folder and any missing parents readable by the owner only.
bool createPrivateDirectory (const juce::File& dir);

// Where earlier versions kept their files: ~/.config/Application Support/THUMPFORGE (data)
// and ~/THUMPFORGE (settings file).
juce::File legacyAppDataDir();
juce::File legacySettingsDir();

// Moves both legacy folders into target once: entries target already has are left where
// they are, favourites paths follow the move, and an emptied legacy folder is removed.
void migrateLegacyFolders (const juce::File& target, const juce::File& legacyAppData, const juce::File& legacySettings);
} // namespace Config

// The user settings file, shared by every instance. Message thread only.
class AppSettings
{
public:
    static AppSettings& instance();

    juce::File getDownloadDirectory() const;
    void setDownloadDirectory (const juce::File& dir);
    void resetDownloadDirectory();

    juce::String getFileNamePrefix() const;
    void setFileNamePrefix (const juce::String& prefix);

    juce::String getString (const juce::String& key, const juce::String& fallback) const;
    void setString (const juce::String& key, const juce::String& value);


private:
    AppSettings();
    void save();
    std::unique_ptr<juce::PropertiesFile> properties;
};

enum class LogLevel
{
    DEBUG = 0,
    INFO = 1,
    WARN = 2,
    ERROR = 3
};

// Per-instance log files; every line reaches every open instance's log and stdout.
class AppLogger
{
public:
    static AppLogger& instance();

    static void init (const juce::String& instanceId, LogLevel minimumLevel);
    static void log (LogLevel level, const juce::String& message);
    static void shutdown (const juce::String& instanceId);

    static juce::String formatLine (LogLevel level, const juce::String& message, juce::Time when);
    static const char* levelName (LogLevel level);

private:
    AppLogger() = default;

    std::mutex mutex;
    std::map<juce::String, std::unique_ptr<juce::FileLogger>> loggers;
    LogLevel minimumLevel = LogLevel::INFO;
};

#include "processor/task_pool.h"
