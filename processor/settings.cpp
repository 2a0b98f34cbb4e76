#include "processor/settings.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace Config
{
namespace
{
    // A folder we may use for temporary files: a real folder (not a link) owned by us.
    bool isOwnPrivateFolder (const juce::File& dir)
    {
        struct stat info {};
        if (::lstat (dir.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        if (! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
            return false;
        if ((info.st_mode & 0077) != 0)
            ::chmod (dir.getFullPathName().toRawUTF8(), 0700);
        return true;
    }

    bool makePrivateFolder (const juce::File& dir)
    {
        if (! dir.exists())
            ::mkdir (dir.getFullPathName().toRawUTF8(), 0700);
        return isOwnPrivateFolder (dir);
    }
} // namespace

juce::File choosePrivateTempDir (const juce::File& root)
{
    const juce::File shared = root.getChildFile ("THUMPFORGE");
    if (makePrivateFolder (shared))
        return shared;

    // Another user (or a planted link) holds the shared name: use a folder of our own.
    const juce::File perUser = root.getChildFile ("THUMPFORGE-" + juce::String ((int) ::getuid()));
    if (makePrivateFolder (perUser))
    {
        AppLogger::log (LogLevel::WARN, "Temp folder " + shared.getFullPathName() + " is not ours; using "
                                            + perUser.getFullPathName());
        return perUser;
    }

    const juce::File fallback = appDataDir().getChildFile ("tmp");
    createPrivateDirectory (fallback);
    AppLogger::log (LogLevel::WARN, "Temp folders under " + root.getFullPathName() + " are unusable; using "
                                        + fallback.getFullPathName());
    return fallback;
}

bool createPrivateDirectory (const juce::File& dir)
{
    if (dir.isDirectory())
        return true;
    if (dir.exists())
        return false;
    const juce::File parent = dir.getParentDirectory();
    if (parent != dir && ! parent.isDirectory() && ! createPrivateDirectory (parent))
        return false;
    return ::mkdir (dir.getFullPathName().toRawUTF8(), 0700) == 0 || dir.isDirectory();
}

const juce::File& tempDir()
{
    static const juce::File dir = choosePrivateTempDir (juce::File ("/tmp"));
    return dir;
}

const juce::File& dragFile()
{
    static const juce::File file = tempDir().getChildFile ("drag.wav");
    return file;
}

const juce::File& dragOutDir()
{
    static const juce::File dir = tempDir().getChildFile ("dragout");
    return dir;
}

const juce::File& appDataDir()
{
    static const juce::File dir = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                      .getChildFile ("Application Support")
                                      .getChildFile ("THUMPFORGE");
    return dir;
}

const juce::File& instancesDir()
{
    static const juce::File dir = appDataDir().getChildFile ("instances");
    return dir;
}

const juce::File& favoritesDir()
{
    static const juce::File dir = appDataDir().getChildFile ("favorites");
    return dir;
}

const juce::File& favoritesFile()
{
    static const juce::File file = favoritesDir().getChildFile ("favorites.json");
    return file;
}

const juce::File& tokensFile()
{
    static const juce::File file = appDataDir().getChildFile ("tokens.json");
    return file;
}
} // namespace Config

//==============================================================================
AppSettings& AppSettings::instance()
{
    static AppSettings settings;
    return settings;
}

AppSettings::AppSettings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "THUMPFORGE";
    options.filenameSuffix = ".xml";
    options.folderName = "THUMPFORGE";
    options.osxLibrarySubFolder = "Application Support";
    Config::createPrivateDirectory (options.getDefaultFile().getParentDirectory());
    properties = std::make_unique<juce::PropertiesFile> (options);
}

juce::File AppSettings::getDownloadDirectory() const
{
    const juce::String stored = properties->getValue ("downloadDirectory");
    if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
        return juce::File (stored);

    const juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::File downloads = home.getChildFile ("Downloads");
    if (! downloads.isDirectory() && ! downloads.createDirectory().wasOk())
        return home;
    return downloads;
}

void AppSettings::setDownloadDirectory (const juce::File& dir)
{
    properties->setValue ("downloadDirectory", dir.getFullPathName());
    properties->saveIfNeeded();
}

void AppSettings::resetDownloadDirectory()
{
    properties->removeValue ("downloadDirectory");
    properties->saveIfNeeded();
}

juce::String AppSettings::getFileNamePrefix() const
{
    return properties->getValue ("fileNamePrefix");
}

void AppSettings::setFileNamePrefix (const juce::String& prefix)
{
    properties->setValue ("fileNamePrefix", prefix);
    properties->saveIfNeeded();
}

juce::String AppSettings::getString (const juce::String& key, const juce::String& fallback) const
{
    return properties->getValue (key, fallback);
}

void AppSettings::setString (const juce::String& key, const juce::String& value)
{
    properties->setValue (key, value);
    properties->saveIfNeeded();
}

//==============================================================================
AppLogger& AppLogger::instance()
{
    static AppLogger* logger = new AppLogger(); // never destroyed: instances may log during teardown
    return *logger;
}

const char* AppLogger::levelName (LogLevel level)
{
    switch (level)
    {
        case LogLevel::DEBUG: return "DEBUG";
        case LogLevel::INFO:  return "INFO ";
        case LogLevel::WARN:  return "WARN ";
        case LogLevel::ERROR: return "ERROR";
    }
    return "?????";
}

juce::String AppLogger::formatLine (LogLevel level, const juce::String& message, juce::Time when)
{
    return "[" + when.formatted ("%Y-%m-%d %H:%M:%S") + "] [" + levelName (level) + "] " + message;
}

void AppLogger::init (const juce::String& instanceId, LogLevel minimumLevel)
{
    auto& self = instance();
    const std::lock_guard<std::mutex> lock (self.mutex);
    if (self.loggers.count (instanceId) > 0)
        return;

    self.minimumLevel = minimumLevel;
    const juce::File folder = Config::instancesDir().getChildFile (instanceId);
    Config::createPrivateDirectory (folder);
    const juce::File logFile = folder.getChildFile ("log");

    self.loggers[instanceId].reset (juce::FileLogger::createDefaultAppLogger (
        "THUMPFORGE", logFile.getFullPathName(),
        "---- THUMPFORGE [" + instanceId + "] log start ----", 128 * 1024));
}

void AppLogger::log (LogLevel level, const juce::String& message)
{
    auto& self = instance();
    juce::String line;
    {
        const std::lock_guard<std::mutex> lock (self.mutex);
        if ((int) level < (int) self.minimumLevel)
            return;
        line = formatLine (level, message, juce::Time::getCurrentTime());
        for (auto& entry : self.loggers)
            if (entry.second != nullptr)
                entry.second->logMessage (line);
    }
    std::fwrite (line.toRawUTF8(), 1, line.getNumBytesAsUTF8(), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

void AppLogger::shutdown (const juce::String& instanceId)
{
    auto& self = instance();
    const std::lock_guard<std::mutex> lock (self.mutex);
    self.loggers.erase (instanceId);
}
