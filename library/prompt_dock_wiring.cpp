/*
 * Builds the prompt dock with makePromptDock, gives it to the main view, and wires the two
 * together. The dock's visible-state, generation and thumbnail hooks call into the view, while the
 * view's slot clicks, sphere drags, settles, first preload and key actions call into the dock. A
 * favourites card is built alongside: its generate and sculpt actions switch the view's mode and
 * go to the dock, and the dock's favourites changes reload the card. Every lambda holds the raw
 * dock pointer or a reference to the view, so both must outlive any callback that can still fire.
 */
#include "library/prompt_dock_wiring.h"

#include "gui/main_view.h"
#include "library/favorites_card.h"
#include "library/prompt_dock_view.h"

namespace gui
{
namespace
{
ExternalFileDrag& externalFileDragOverride()
{
    // Empty until a test sets one, so startExternalFileDrag uses JUCE's real drag by default.
    static ExternalFileDrag drag;
    return drag;
}
} // namespace

void setExternalFileDragForTests (ExternalFileDrag drag)
{
    externalFileDragOverride() = std::move (drag);
}

bool startExternalFileDrag (const juce::StringArray& files, juce::Component* source)
{
    // A set override's result replaces the platform drag; otherwise JUCE starts an external drag
    // with canMoveFiles false, from source.
    if (auto& drag = externalFileDragOverride())
        return drag (files);
    return juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, source);
}

void installPromptDock (MainView& view, ThumpforgeProcessor& processor, Client& client)
{
    auto owned = makePromptDock (processor, client);
    auto* dock = owned.get();
    // dynamic_cast gives null when the controls are some other Controls type, which is why the
    // callbacks below check controls before using them; moving the unique_ptr into the view keeps
    // the object's address, so dock stays valid.
    auto* controls = dynamic_cast<PromptDockView*> (&dock->getControls());
    view.setPromptDock (std::move (owned));

    dock->onVisibleWaveformStateChanged = [&view] (const VisibleWaveformState& state, PromptDock::VisibleWaveformUpdateReason reason) {
        using R = PromptDock::VisibleWaveformUpdateReason;
        using C = MainView::VisibleStateChange;
        // Any reason other than the three named ones reaches the view as SelectionChanged.
        view.applyVisibleState (state, reason == R::NewGeneration     ? C::NewGeneration
                                       : reason == R::NavigatedBack    ? C::NavigatedBack
                                       : reason == R::NavigatedForward ? C::NavigatedForward
                                                                       : C::SelectionChanged);
    };
    dock->onGenerationStarted = [&view] { view.generationStarted(); };
    dock->onGenerationFailed = [&view, controls] (const juce::String& reason) {
        view.generationFailed();
        if (controls != nullptr)
            controls->showFailure (reason);
    };
    dock->orbThumbnailsProvider = [&view] (int size, const std::vector<int>& slots) { return view.captureOrbThumbnails (size, slots); };

    view.onSlotSelected = [dock] (int slot) {
        const auto state = dock->getVisibleWaveformState();
        // Only stage slots 0 to 4 that hold a sample reach the dock, translated to that slot's
        // sampleIndex; clicking an empty slot 2 does nothing.
        if (slot >= 0 && slot < 5 && state.slots[(size_t) slot].present)
            dock->sampleClicked (state.slots[(size_t) slot].sampleIndex);
    };
    // Dragging the selected sphere hands the processed kick to the host.
    view.getStage().onSlotDragStarted = [dock, &view] (int) {
        const auto file = dock->prepareStageDragFile();
        // A default File means no drag file could be prepared, so no drag starts.
        if (file == juce::File())
            return;
        startExternalFileDrag ({ file.getFullPathName() }, &view.getStage());
    };
    view.onGenerationTransitionIdle = [dock] { dock->notifyGenerationTransitionIdle(); };
    view.onSphereGeometrySettled = [controls] {
        if (controls != nullptr)
            controls->notifySphereGeometrySettled();
    };
    view.onInitialPreload = [dock] { dock->startFirstOpenPreloadSearch(); };
    view.onDockKeyAction = [dock, &view, &processor] (KeyAction action) {
        // Audition, favourite and download work in any shell mode, but generate and sample cycling
        // only in Prompt mode; returning false leaves the key unhandled.
        switch (action)
        {
            case KeyAction::AuditionSelected:
                processor.sampleEngine.playSample (1.0f, 1.0f);
                return true;
            case KeyAction::ToggleFavorite: dock->toggleSelectedSampleFavorite(); return true;
            case KeyAction::DownloadSelected: dock->downloadSelectedProcessedSample(); return true;
            default: break;
        }
        if (view.getMode() != MainView::ShellMode::Prompt)
            return false;
        switch (action)
        {
            case KeyAction::Generate: dock->generatePressed(); return true;
            case KeyAction::PreviousSample: dock->cycleVisibleSample (-1); return true;
            case KeyAction::NextSample: dock->cycleVisibleSample (1); return true;
            default: return false;
        }
    };

    // The favourites browser in FAVORITES mode: generating similar kicks and sculpting a
    // favourite happen in the prompt dock, in PROMPT and SCULPT mode.
    auto favorites = std::make_unique<FavoritesCard> (processor, client);
    favorites->onGenerateSimilar = [dock, &view] (const Favorite& favorite) {
        view.setMode (MainView::ShellMode::Prompt);
        dock->generateSimilarFromFavorite (favorite);
    };
    favorites->onSculptFavorite = [dock, &view] (const Favorite& favorite) {
        if (dock->beginFavoriteSculptSession (favorite))
            view.setMode (MainView::ShellMode::Sculpt);
    };
    // The card pointer is taken before ownership moves into the view, so onFavoritesChanged can
    // still reach the card.
    auto* card = favorites.get();
    dock->onFavoritesChanged = [card] { card->reload(); };
    view.setFavoritesDock (std::move (favorites));

    // The stage starts from what the dock holds (a restored project's generation).
    view.applyVisibleState (dock->getVisibleWaveformState(), MainView::VisibleStateChange::SelectionChanged);
}
} // namespace gui
