/*
 * Declares the settings singleton. The constructor is private, so instance() is the only way in.
 * save is private too, because every setter already calls it.
 */
#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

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
    // Created once in the constructor and kept for the life of the singleton.
    std::unique_ptr<juce::PropertiesFile> properties;
};
