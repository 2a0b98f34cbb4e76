#pragma once

#include "api/client.h"
#include "gui/center_stage_3d/stage_layout.h"
#include "library/download_button.h"
#include "library/favorites.h"
#include "library/kick_import.h"
#include "processor/delayed_call.h"
#include "processor/processor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <set>

namespace gui
{
// The prompt mode's dock. This half is the generation flow: GENERATE, unpacking an archive
// into the history, loading and stepping through samples and generations, exporting, and
// keeping the prompt properties of the state tree in step. What it shows goes through
// Controls, so that the flow works (and is tested) without any drawing.
class PromptDock : public juce::Component,
                   private juce::ValueTree::Listener
{
public:
    enum class VisibleWaveformUpdateReason
    {
        SelectionChanged = 0,
        NavigatedForward = 1,
        NavigatedBack = 2,
        NewGeneration = 3
    };

    // A stage that owns the end of a generation but never reports its transition settled
    // (a stalled renderer) must not leave GENERATE disabled: the flow ends it after this long.
    static constexpr int kTransitionTimeoutMs = 6000;

    struct AttributesState
    {
        double body = 0.5;
        std::set<int> dynamics { 1 };
        std::set<int> texture { 2 };
        int decay = 0;

        void sanitise();
        bool operator== (const AttributesState& other) const;
    };

    struct SelectedSampleContext
    {
        juce::ValueTree generation;
        juce::ValueTree sample;
        juce::File file;
        juce::var query;
        int selectedIndex = -1;
        juce::String targetDir;

        bool isValid() const { return sample.isValid(); }
    };

    // The visible prompt controls as the flow sees them. The default implementation keeps
    // the values without drawing anything.
    class Controls
    {
    public:
        virtual ~Controls() = default;
        virtual AttributesState getAttributesState() const = 0;
        virtual void setAttributesState (const AttributesState& state) = 0;
        // The genre menu: "None" stands for the entry without a name.
        virtual juce::String getSelectedStyle() const = 0;
        virtual juce::StringArray getSelectedSubGenres() const = 0;
        virtual void setSelectedStyleAndSubGenres (const juce::String& style, const juce::StringArray& subGenres) = 0;
        virtual void setGenerating (bool generating) = 0;
        virtual void setGenerationNavigationAvailability (bool previous, bool next) = 0;
        virtual void setVisibleWaveformState (const VisibleWaveformState& state) = 0;
        virtual void focusSampleStrip() {}
        // Kicks being imported: done of total read so far (total 0: the import is over).
        virtual void setImportProgress (int done, int total) { juce::ignoreUnused (done, total); }
        // Without an account GENERATE is off; reason says why (empty while it is on).
        virtual void setGenerateAvailable (bool available, const juce::String& reason) { juce::ignoreUnused (available, reason); }
        // A short note for the user that is no failure of the whole action.
        virtual void showNotice (const juce::String& text) { juce::ignoreUnused (text); }

        // Set by the dock; the controls call it when the user changed the body or a tag group.
        std::function<void()> onUserEdit;
    };

    PromptDock (ThumpforgeProcessor& processor, Client& client, std::unique_ptr<Controls> controls = nullptr);
    ~PromptDock() override;

    Controls& getControls() { return *controls; }

    // Generating.
    void handleGenerate (bool notifyStart, const juce::var& dspSnapshot);
    void generatePressed();
    void onGenerateComplete (const juce::File& folder, const juce::var& query);
    void generateSimilarFromFavorite (const Favorite& favorite);
    void startFirstOpenPreloadSearch();
    void notifyGenerationTransitionIdle();
    void setGeneratingUiState (bool generating);

    // Without an account nothing can be generated: GENERATE is off (and says why), the
    // first-open preload does not run; everything else works.
    static constexpr const char* kGenerateNeedsAccount = "Generating needs an account: sign in from the settings";
    void setGenerateAvailable (bool available);
    bool isGenerateAvailable() const noexcept { return generateAvailable; }

    // Kicks the user brings (dropped on the stage or chosen with IMPORT): the first
    // KickImport::kMaxFiles are read on the task pool and become a new generation, like
    // GENERATE's. Ignored (with a notice) while a generation or import runs.
    void importFiles (const juce::Array<juce::File>& files);
    bool isImportInProgress() const noexcept { return importing; }

    // Samples and generations.
    bool loadSampleAtIndex (int index, bool autoPlay, bool recordAudition, VisibleWaveformUpdateReason reason);
    void selectWaveformSample (int index, bool autoPlay);
    void sampleClicked (int index);
    void navigateSample (int step);
    void cycleVisibleSample (int step);
    void navigateGeneration (int step);
    void restoreActiveGenerationSample (bool autoPlay);

    // Files.
    void downloadSelectedProcessedSample();
    juce::String getSelectedSampleBaseFileName() const;
    DownloadButton& getDownloadButton() { return downloadButton; }
    // Writes the processed sample the engine holds to a fresh drag-out file for a drag from
    // the stage; an invalid File when there is nothing to drag or the write failed.
    juce::File prepareStageDragFile();

    // Favourites of the selected sample. A toggle is ignored while the previous one is running.
    void toggleSelectedSampleFavorite();
    bool isSelectedSampleFavorited() const;
    bool isFavoriteTogglePending() const { return favoriteTogglePending; }
    static juce::StringArray collectFavoriteIdsForSample (const juce::Array<Favorite>& favorites, const juce::String& sampleStem,
                                                          const juce::String& sampleFavoriteId);

    // Sculpting a favourite again, as a one-sample generation at the end of the history.
    bool beginFavoriteSculptSession (const Favorite& favorite);
    void saveFavoriteSculptSessionEdits();
    void saveFavoriteSculptSessionAsNewFavorite();
    static void discardFavoriteSculptSession (juce::ValueTree history, int index);
    bool isFavoriteSculptSessionActive() const;

    // Readers.
    juce::ValueTree getActiveGeneration() const;
    VisibleWaveformState getVisibleWaveformState() const;
    SelectedSampleContext resolveSelectedSampleContext() const;
    juce::String getSelectedSampleKey() const;
    bool isGenerationInProgress() const { return isGenerating; }
    bool isSampleLoadPending() const { return sampleLoadPending; }
    int getSelectedSampleIndex() const { return selectedSampleIndex; }
    int getLoadedSampleIndex() const { return loadedSampleIndex; }
    bool canNavigateBack() const;
    bool canNavigateForward() const;

    // Prompt state.
    AttributesState getAttributesState() const;
    void setAttributesState (const AttributesState& state);
    juce::StringArray getSelectedSubGenres() const;
    void restoreQueryState();
    void applyPromptStateFromQuery (const juce::var& query);
    void applyPromptStateForActiveGeneration();
    void writeStateToAPVTS (const AttributesState& state);
    void writeQueryProperty (const juce::String& key, const juce::String& text);

    std::function<void (const AttributesState&)> onAttributesChanged;
    std::function<void (const VisibleWaveformState&, VisibleWaveformUpdateReason)> onVisibleWaveformStateChanged;
    std::function<void (int)> onSampleSelected;
    std::function<void (bool, const juce::File&)> onSampleExported;
    // A download of the selected kick that did not happen, in words for the user.
    std::function<void (const juce::String&)> onSampleExportFailed;
    std::function<void (FavoriteFeedback)> onFavoriteFeedback;
    std::function<void()> onFavoritesChanged;
    std::function<juce::Image()> stageSnapshotProvider;
    std::function<std::vector<juce::Image> (int, const std::vector<int>&)> orbThumbnailsProvider;
    std::function<void()> onGenerationStarted;
    // Why a generation failed, in words the interface can show as they are.
    std::function<void (const juce::String&)> onGenerationFailed;
    // The thumbnails of the visible samples may have changed (the view refreshes them).
    std::function<void()> onThumbnailRefreshRequested;
    // A generation or kick could not be shown because its files are gone, in words the
    // interface can show as they are.
    std::function<void (const juce::String&)> onSamplesUnavailable;
    // Files of an import that did not come in (refused, or past the first five), in words the
    // interface can show as they are; the rest of the import went on.
    std::function<void (const juce::String&)> onImportNotice;

    void resized() override;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    void finishGenerating();
    // Makes generation (with its Sample children) the newest, active generation and loads its
    // first kick; false when that kick could not be loaded.
    bool commitNewGeneration (juce::ValueTree generation, const juce::var& query, int sampleCount, const juce::String& logTag);
    void importFinished (const juce::File& folder, const KickImport::Result& result);
    juce::String baseFileNameFor (const SelectedSampleContext& context) const;
    void notice (const juce::String& text);
    void armTransitionTimeout();
    void failGeneration (const juce::String& reason);
    void publishVisibleWaveformState (VisibleWaveformUpdateReason reason);
    void updateNavigationAvailability();
    void userEditedAttributes();
    void reportFavorite (FavoriteFeedback feedback);
    void deleteFavoritesInTurn (juce::StringArray ids, juce::ValueTree sample, bool allOk);
    bool isMidiNoteHeld() const { return processor.midiNoteActive.load(); }
    juce::String failureReasonForLastRequest() const;
    int findAvailableGeneration (int from, int wanted);
    void reportUnavailable (const juce::String& text);

    ThumpforgeProcessor& processor;
    Client& client;
    std::unique_ptr<Controls> controls;
    DownloadButton downloadButton;
    // The processor's own handle: it follows a restored project's replacement tree.
    juce::ValueTree& state;

    bool isGenerating = false;
    bool downloadInFlight = false;
    bool transitionOwnsEnd = false;
    juce::var pendingDspSnapshot;
    int selectedSampleIndex = 0;
    int loadedSampleIndex = -1;
    // The generation the engine's sample came from (the node itself: a save moves its files).
    juce::ValueTree loadedGeneration;
    bool sampleLoadPending = false;
    juce::int64 sampleLoadToken = 0;
    bool suppressStateEcho = false;
    VisibleWaveformState lastPublished;
    bool hasPublished = false;
    bool favoriteTogglePending = false;
    int generationRequest = 0;
    bool importing = false;
    bool generateAvailable = true;
    DelayedCall transitionTimeout;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PromptDock)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PromptDock)
};
} // namespace gui
