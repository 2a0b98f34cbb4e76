#pragma once

#include "gui/prompt/body_slider.h"
#include "gui/prompt/generate_button.h"
#include "gui/prompt/genre_menu.h"
#include "gui/prompt/prompt_tags.h"
#include "gui/prompt/sample_orb_strip.h"
#include "gui/widgets/dock_row.h"
#include "gui/widgets/pass_through_viewport.h"
#include "library/prompt_dock.h"

#include <array>
#include <memory>

namespace gui
{
// What the prompt dock shows: the genre card, BODY, DYNAMICS, TEXTURE and DECAY in a
// scrolling column above the sample orbs and GENERATE. It draws and lays out; the flow it
// drives is PromptDock's.
class PromptDockView : public juce::Component,
                       public PromptDock::Controls
{
public:
    // How many times a change asks again for orb thumbnails while the stage has none yet.
    static constexpr int kMaxThumbnailRetries = 15;
    static constexpr int kThumbnailRetryMs = 400;

    explicit PromptDockView (ThumpforgeProcessor& processor);
    ~PromptDockView() override;

    // Connects the controls' actions to the flow; called once by makePromptDock.
    void attach (PromptDock& dock);

    // PromptDock::Controls
    PromptDock::AttributesState getAttributesState() const override;
    void setAttributesState (const PromptDock::AttributesState& state) override;
    juce::String getSelectedStyle() const override;
    juce::StringArray getSelectedSubGenres() const override;
    void setSelectedStyleAndSubGenres (const juce::String& style, const juce::StringArray& subGenres) override;
    void setGenerating (bool generating) override;
    void setGenerationNavigationAvailability (bool previous, bool next) override;
    void setVisibleWaveformState (const VisibleWaveformState& state) override;
    void focusSampleStrip() override;
    void setImportProgress (int done, int total) override;
    void setGenerateAvailable (bool available, const juce::String& reason) override;
    void showNotice (const juce::String& text) override;

    // IMPORT's file chooser: asks for files and hands the choice (empty when cancelled) to
    // done. The default is JUCE's chooser; tests put their own choice here.
    using FilesChooser = std::function<void (std::function<void (const juce::Array<juce::File>&)> done)>;
    void setFilesChooser (FilesChooser chooser) { chooseFiles = std::move (chooser); }
    void chooseFilesToImport();
    // After a dialog closed (the window may need to be redrawn and to take the keys back).
    std::function<void()> onDialogClosed;

    // Orb thumbnails of the active generation, from the dock's orbThumbnailsProvider.
    void refreshSampleOrbThumbnails (bool force);
    void scheduleSampleOrbThumbnailRefresh();
    void notifySphereGeometrySettled();
    int getThumbnailRequestCount() const noexcept { return thumbnailRequests; }

    void showFailure (const juce::String& reason);

    GenreMenu& getGenreMenu() noexcept { return genreMenu; }
    BodySlider& getBodySlider() noexcept { return body; }
    PromptTags& getDynamicsTags() noexcept { return dynamics; }
    PromptTags& getTextureTags() noexcept { return texture; }
    PromptTags& getDecayTags() noexcept { return decay; }
    GenerateButton& getGenerateButton() noexcept { return generate; }
    SampleOrbStrip& getOrbStrip() noexcept { return orbs; }
    juce::Viewport& getViewport() noexcept { return viewport; }

    void resized() override;

private:
    class Ticker;
    void userEdited();
    void tickElapsed();

    ThumpforgeProcessor& processor;
    PromptDock* dock = nullptr;

    GenreMenu genreMenu;
    BodySlider body;
    PromptTags dynamics, texture, decay;
    GenerateButton generate;
    SampleOrbStrip orbs;
    std::array<DockRow, 7> rows; // header, body, dynamics, texture, decay, orb strip, generate
    PassThroughViewport viewport;
    juce::Component content;

    juce::String lastThumbnailKey;
    int thumbnailRetries = 0;
    int thumbnailRequests = 0;
    bool generating = false;
    juce::uint32 generateStartedMs = 0;
    std::unique_ptr<Ticker> ticker;
    FilesChooser chooseFiles;
    std::unique_ptr<juce::FileChooser> fileChooser;

    DelayedCall thumbnailRetry;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PromptDockView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PromptDockView)
};

// The prompt dock with its visible controls, wired.
std::unique_ptr<PromptDock> makePromptDock (ThumpforgeProcessor& processor, Client& client);
} // namespace gui
