#include "library/prompt_dock_wiring.h"

#include "gui/main_view.h"
#include "library/prompt_dock_view.h"

namespace gui
{
namespace
{
ExternalFileDrag& externalFileDragOverride()
{
    static ExternalFileDrag drag;
    return drag;
}
} // namespace

void setExternalFileDragForTests (ExternalFileDrag drag)
{
    externalFileDragOverride() = std::move (drag);
}

void installPromptDock (MainView& view, ThumpforgeProcessor& processor, Client& client)
{
    auto owned = makePromptDock (processor, client);
    auto* dock = owned.get();
    auto* controls = dynamic_cast<PromptDockView*> (&dock->getControls());
    view.setPromptDock (std::move (owned));

    dock->onVisibleWaveformStateChanged = [&view] (const VisibleWaveformState& state, PromptDock::VisibleWaveformUpdateReason reason) {
        using R = PromptDock::VisibleWaveformUpdateReason;
        using C = MainView::VisibleStateChange;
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
        if (slot >= 0 && slot < 5 && state.slots[(size_t) slot].present)
            dock->sampleClicked (state.slots[(size_t) slot].sampleIndex);
    };
    // Dragging the selected sphere hands the processed kick to the host.
    view.getStage().onSlotDragStarted = [dock] (int) {
        const auto file = dock->prepareStageDragFile();
        if (file == juce::File())
            return;
        if (auto& drag = externalFileDragOverride())
            drag ({ file.getFullPathName() });
        else
            juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, nullptr);
    };
    view.onGenerationTransitionIdle = [dock] { dock->notifyGenerationTransitionIdle(); };
    view.onSphereGeometrySettled = [controls] {
        if (controls != nullptr)
            controls->notifySphereGeometrySettled();
    };
    view.onInitialPreload = [dock] { dock->startFirstOpenPreloadSearch(); };
    view.onDockKeyAction = [dock, &view] (KeyAction action) {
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

    // The stage starts from what the dock holds (a restored project's generation).
    view.applyVisibleState (dock->getVisibleWaveformState(), MainView::VisibleStateChange::SelectionChanged);
}
} // namespace gui
