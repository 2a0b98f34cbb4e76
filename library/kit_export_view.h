#pragma once

#include "gui/style/colours.h"
#include "gui/widgets/overlay_panel.h"
#include "gui/widgets/pill_button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui
{
// The strip at the foot of the favourites browser while favourites are selected: how many, and
// EXPORT KIT; while a kit is written, how far it got and CANCEL. Message thread only.
class KitExportBar : public juce::Component
{
public:
    KitExportBar();

    std::function<void()> onExportKit, onCancel;

    void setSelectedCount (int count);
    // total > 0: an export runs (done of total); 0: back to the selection.
    void setProgress (int done, int total);
    bool isExporting() const noexcept { return total > 0; }
    int getSelectedCount() const noexcept { return selected; }
    juce::String getStatusText() const;
    // The strip's height and width at the current scale.
    int getPreferredHeight() const;
    int getPreferredWidth() const;

    PillButton& getExportButton() noexcept { return exportButton; }
    PillButton& getCancelButton() noexcept { return cancelButton; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void update();

    int selected = 0, done = 0, total = 0;
    PillButton exportButton { "EXPORT KIT", UI::kTextPrimary }, cancelButton { "CANCEL", UI::kTextPrimary };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KitExportBar)
};

// Asks for the kit's name: the typed text, the folder name it becomes (what file systems
// refuse, leading dots and separators never reach the disk), EXPORT and CANCEL. Return exports,
// Escape or a press outside cancels.
class KitNamePrompt : public OverlayPanel
{
public:
    KitNamePrompt();

    // Called with the sanitised name, never an empty one.
    std::function<void (const juce::String&)> onExport;
    std::function<void()> onCancel;

    void open (const juce::String& suggestedName, int kickCount, const juce::String& destinationFolderName);
    void close();
    juce::TextEditor& getEditor() noexcept { return editor; }
    PillButton& getExportButton() noexcept { return exportButton; }
    // The folder name the text gives, or why there is none.
    juce::String getFolderLine() const;
    void confirm();

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::Rectangle<int> computePanel() const;

    juce::TextEditor editor;
    PillButton exportButton { "EXPORT", UI::kTextPrimary }, cancelButton { "CANCEL", UI::kTextPrimary };
    juce::String description;
    bool showEmptyError = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KitNamePrompt)
};
} // namespace gui
