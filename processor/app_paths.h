#pragma once

#include <juce_core/juce_core.h>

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
