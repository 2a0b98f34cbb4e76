#pragma once

#include "gui/widgets/overlay_panel.h"

#include <functional>
#include <memory>

namespace gui
{
// True when files can be created in the folder (checked by creating and removing one, since
// permission bits do not tell the whole story).
bool isWritableFolder (const juce::File& folder);

// Asks the user for a folder starting at `start`; `done` gets the choice on the message thread,
// or nothing when cancelled. Tests give their own.
using FolderChooser = std::function<void (const juce::File& start, std::function<void (const juce::File&)> done)>;

// The floating SETTINGS card of the main view: key follow, download folder, file-name prefix
// and logging out with a confirmation (or, without an account, signing in).
class SettingsOverlay : public OverlayPanel
{
public:
    static constexpr const char* kFolderNotWritableMessage = "FOLDER NOT WRITABLE";

    SettingsOverlay();
    ~SettingsOverlay() override;

    // Visible, in front and holding the keyboard focus (for Escape and Tab).
    void show();
    // Hidden (a press outside the card, Escape, the close cross).
    void dismiss();

    std::function<void (bool)> onVisibilityChanged;
    std::function<void()> onLogOutConfirmed;
    // Without an account the card offers SIGN IN in LOG OUT's place (nothing to confirm).
    std::function<void()> onSignInRequested;
    void setSignedIn (bool signedIn);

    // Replaces the system folder dialog.
    void setFolderChooser (FolderChooser chooser);

    // The card, in this component's coordinates.
    juce::Rectangle<float> getCardBounds() const;
    // The confirmation box (hidden unless LOG OUT was pressed).
    juce::Component& getLogOutConfirmation();
    // The line beside DOWNLOAD FOLDER; empty unless the last choice was refused.
    juce::String getFolderMessage() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    class PluginSettingsPanel;
    class LogOutConfirmationOverlay;
    PluginSettingsPanel& getPanel() { return *panel; }

private:
    std::unique_ptr<juce::Button> closeButton;
    std::unique_ptr<PluginSettingsPanel> panel;
    std::unique_ptr<LogOutConfirmationOverlay> confirmation;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsOverlay)
};
} // namespace gui
