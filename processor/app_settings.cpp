/*
 * Wraps one PropertiesFile, at the data folder's settings file, in a singleton built on first use.
 * Every setter stores its value and saves at once, creating the folder owner-only first, while
 * getters read the values held in memory. getDownloadDirectory checks the stored path on each call
 * and otherwise falls back to ~/Downloads, created if needed, or to the home folder.
 */
#include "processor/app_settings.h"

#include "processor/app_logger.h"
#include "processor/app_paths.h"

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
    // JUCE's Linux default is ~/THUMPFORGE/; the file lives with the rest of our files. The
    // folder is made when the file is first saved, not merely read.
    properties = std::make_unique<juce::PropertiesFile> (Config::settingsFile(), options);
}

void AppSettings::save()
{
    Config::createPrivateDirectory (Config::settingsFile().getParentDirectory());
    // saveIfNeeded writes only when a value has changed since the last save.
    properties->saveIfNeeded();
}

juce::File AppSettings::getDownloadDirectory() const
{
    const juce::String stored = properties->getValue ("downloadDirectory");
    // The stored path is used only when it is absolute and names an existing folder; a relative
    // "Music" or a deleted folder falls through to the fallback.
    if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
        return juce::File (stored);

    const juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::File downloads = home.getChildFile ("Downloads");
    // Downloads is created if it is missing; if that fails, the home folder is used.
    const auto fallback = (downloads.isDirectory() || downloads.createDirectory().wasOk()) ? downloads : home;
    // Warns only when a path had been set, not when the default is used.
    if (stored.isNotEmpty())
        AppLogger::log (LogLevel::WARN, "The download folder " + stored + " is not a folder; downloads go to "
                                            + fallback.getFullPathName() + " instead");
    return fallback;
}

void AppSettings::setDownloadDirectory (const juce::File& dir)
{
    properties->setValue ("downloadDirectory", dir.getFullPathName());
    save();
}

void AppSettings::resetDownloadDirectory()
{
    properties->removeValue ("downloadDirectory");
    save();
}

juce::String AppSettings::getFileNamePrefix() const
{
    return properties->getValue ("fileNamePrefix");
}

void AppSettings::setFileNamePrefix (const juce::String& prefix)
{
    properties->setValue ("fileNamePrefix", prefix);
    save();
}

juce::String AppSettings::getString (const juce::String& key, const juce::String& fallback) const
{
    return properties->getValue (key, fallback);
}

void AppSettings::setString (const juce::String& key, const juce::String& value)
{
    properties->setValue (key, value);
    save();
}
