#pragma once

#include "gui/center_stage_3d/bgfx_renderer.h"
#include "gui/center_stage_3d/renderer_simulation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

namespace gui::center_stage_3d
{
// The off-screen image size for a component: display scale × 1.25 (1 for the software
// back end), its larger side at most 2048.
juce::Rectangle<int> computeRenderTargetSize (int width, int height, float displayScale, bool reducedTier);

// Shows the five spheres. A worker thread ("StageRender") simulates, renders off-screen and
// publishes finished images; the message thread only paints the last
// published image, schedules the worker from the vertical blank and handles the mouse.
class Renderer : public juce::Component
{
public:
    struct Options
    {
        std::vector<gfx::BackendCandidate> candidates = gfx::defaultBackendCandidates();
        bool startWorker = true;              // tests drive frames themselves
        std::function<double()> clock;        // seconds; the high-resolution counter when empty
    };

    Renderer();
    explicit Renderer (Options options);
    ~Renderer() override;

    std::function<void (int)> onSlotClicked;
    std::function<void (int)> onSlotDragStarted;
    std::function<void()> onTransitionIdle;
    std::function<void()> onGeometrySettled;

    // Shapes
    void setSphereShapeParameters (const std::array<ShapeParameters, 5>& shapes, int selectedSlot, bool glide);
    std::array<ShapeParameters, 5> getSphereShapeParameters() const;
    ShapeParameters getShapeParameters() const;
    void setShapeFieldOnAllSpheres (int member, float value);
    void setVortexIntensity (float v) { setShapeFieldOnAllSpheres (0, v); }
    void setAmplitude (float v) { setShapeFieldOnAllSpheres (1, v); }
    void setViscosity (float v) { setShapeFieldOnAllSpheres (2, v); }
    void setSurfaceTension (float v) { setShapeFieldOnAllSpheres (3, v); }
    void setTurbulence (float v) { setShapeFieldOnAllSpheres (4, v); }
    void setCraterIntensity (float v) { setShapeFieldOnAllSpheres (5, v); }
    void setCraterDensity (float v) { setShapeFieldOnAllSpheres (6, v); }
    void setSpikesIntensity (float v) { setShapeFieldOnAllSpheres (7, v); }
    void setSpikesDensity (float v) { setShapeFieldOnAllSpheres (8, v); }
    void setAnimationSpeed (float v) { setShapeFieldOnAllSpheres (9, v); }
    void setTwist (float v) { setShapeFieldOnAllSpheres (11, v); }

    // Look
    void setMaterialSurfaceColorChannel (int channel, float value);
    void setMaterialLightColorChannel (int channel, float value);
    void setMaterialIridescence (float value);
    void setMaterialEdgeWidth (float value);
    void setMaterialEdgeGlow (float value);
    void setMaterialBaseAlpha (float value);
    void setCoreColorChannel (int channel, float value);
    void setCoreDiameter (float value);
    void setCoreVibration (float value);
    void setCoreWaveStrength (float value);
    void setCoreWaveSpeed (float value);
    void setLightAzimuth (float degrees);
    void setLightElevation (float degrees);
    void setLightAmount (float value);
    void setLightDistance (float value);
    LookParameters getLookParameters() const;

    // State
    void setVisibleWaveformState (const VisibleWaveformState& state);
    void setSculptViewEnabled (bool enabled);
    void setLevelMeterSource (const std::atomic<float>& levelDb);
    // Counts kicks played; each new one gives the selected sphere a short pulse, the same
    // answer as to sound, so a kick shows even with no audio output.
    void setPlayCountSource (const std::atomic<std::uint32_t>& playCount);
    void setCompositionArea (juce::Rectangle<int> area);
    CompositionTransform getCompositionTransform() const;
    // The part of the component the stage draws in (message thread).
    juce::Rectangle<int> getCompositionArea() const noexcept { return compositionArea; }

    // Generation transitions
    void beginGenerateOutgoingForward();
    void commitGenerationVisualTarget (const VisibleWaveformState& state, const std::array<ShapeParameters, 5>& shapes,
                                       GenerationTransitionDirection direction);
    void reverseGenerateFailureRecovery();
    float getGenerationTransitionAlpha() const;

    // Overlay queries
    SphereInstance getCurrentCenterSphereInstance() const;
    SphereInstance getTargetCenterSphereInstance() const;
    SphereInstance getTargetSelectedSphereInstance() const;
    bool isCenterSphereMotionActive();
    bool slotHasPlayableSample (int slot) const;

    // Snapshots (message thread; waits at most 300 ms for the worker)
    juce::Image captureSnapshot (int size);
    juce::Image captureSnapshot (int size, const SphereInstance& instance);
    std::vector<juce::Image> captureSlotSnapshots (int size, const std::vector<int>& slots);

    // Component
    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;

    // Pointer handling behind the mouse callbacks, in component coordinates.
    void handlePress (juce::Point<float> position);
    void handleDrag (juce::Point<float> position);
    void handleRelease (juce::Point<float> position);

    // Vertical blank (message thread); `timestamp` in seconds of the same clock.
    void onVBlank (double timestamp);

    // The simulation (`StageSimulation`) restarted, and one frame of it rendered: what the worker
    // does for each frame.
    void initializeSimulationState (double now);
    bool runOneFrame();

    // The stage or one of its parents was shown or hidden: a child hears of its own
    // visibility only.
    void showingMayHaveChanged();
    // Nothing animates and the last change is on screen: the worker sleeps.
    bool isAtRest() const noexcept { return idle.load() && changeSerial.load() == renderedSerialSeen.load(); }
    // The areas this component has asked to repaint since the last call (the ghost test
    // replays them onto a picture of the screen).
    juce::RectangleList<int> takeRepaintedRegionForTesting();

    // Worker-side helpers that tests and benchmarks drive directly.
    bool prepareRenderTargetsForTesting();
    // Headless tests have no window, so "showing" is simulated.
    void setActiveForTesting (bool shouldBeActive);
    std::array<SphereInstance, 5> getShownInstances();
    std::array<float, 5> getShownAlphas();
    int getQualityTier() const noexcept { return simulation.getQualityTier(); }
    int getDroppedSteps() const noexcept { return simulation.getDroppedSteps(); }
    bool isImpactActive() const noexcept { return simulation.isImpactActive(); }
    std::int64_t getStepCounter() const noexcept { return simulation.getStepCounter(); }
    double getSimulationTime() const noexcept { return simulation.getSimulationTime(); }
    void setQualityTierForTesting (int tier) noexcept { simulation.setQualityTier (tier); }
    bool isGlideActive() const;
    juce::Image getPublishedImage() const;
    std::uint64_t getPublishCount() const noexcept { return publishCount.load(); }

private:
    class RenderWorker;

    double nowSeconds() const;
    double animationClockSeconds (double now) const;
    void runWorkerLoop();
    void runWorkerFrame();
    double workerCpuSeconds() const;
    void refreshComponentState();
    void markChanged();
    void markLayoutChanged();
    void invalidate (juce::Rectangle<int> area);
    void updateRenderTargets();
    // The screen area the spheres of a frame can cover, with a margin.
    juce::Rectangle<int> sphereScreenBounds (const std::array<SphereInstance, 5>& instances, const std::array<float, 5>& alphas,
                                             const std::array<ShapeParameters, 5>& shapes) const;
    void serviceSnapshots();

    // Called with the spin lock held.
    void updateTransitionsLocked (double now);
    // Passes on what the simulation did: a new geometry, a transition that ended.
    void takeTransitionEvents (const StageSimulation::TransitionEvents& events);
    void setLookValue (float& member, float value, float lo, float hi);
    int hitTest (juce::Point<float> position, const std::array<SphereInstance, 5>& instances) const;

    Options options;
    BgfxRenderer backend;

    // Guards the simulation, the look and the sources; the worker steps the simulation, the
    // message thread changes its scene.
    mutable juce::SpinLock stateLock;
    StageSimulation simulation;
    LookParameters look;
    const std::atomic<float>* levelSource = nullptr;
    const std::atomic<std::uint32_t>* playCountSource = nullptr;
    SphereInstance presentedSelectedInstance;

    // Worker thread
    double lastSimulatedTime = 0.0;
    double lastReadbackTime = -1.0;
    bool readbackSkipped = false;
    std::uint64_t reportedGeometry = 0;

    // Shared with the message thread
    std::atomic<int> componentWidth { 0 }, componentHeight { 0 };
    std::atomic<float> displayScale { 1.0f };
    std::atomic<bool> active { false }, idle { true }, snapshotRequested { false };
    std::atomic<float> compositionScale { 1.0f }, compositionX { 0.0f }, compositionY { 0.0f };
    std::atomic<std::uint64_t> publishCount { 0 }, geometryCounter { 0 };
    std::atomic<bool> transitionIdlePending { false }, geometrySettledPending { false };
    std::atomic<bool> simulationResetPending { false };
    // Every change that needs a new frame counts up changeSerial; a change of size or
    // composition also counts up layoutSerial, which stamps the images drawn for it.
    std::atomic<std::uint64_t> changeSerial { 1 }, layoutSerial { 1 }, renderedSerialSeen { 0 };
    std::atomic<double> predictedPresentTime { 0.0 };
    std::atomic<double> displayInterval { 1.0 / 60.0 };
    std::atomic<double> lastSimulatedClock { 0.0 };

    // Worker-owned images and targets
    mutable std::mutex imageLock;
    juce::Image workerImage, publishedImage;
    std::uint64_t workerImageLayout = 0, publishedLayout = 0, lastFrameLayout = 0;
    juce::Rectangle<int> workerImageBounds, publishedBounds, lastFrameBounds;   // the spheres in each image
    std::uint64_t renderedSerial = 0;
    double nextFrameDue = 0.0;
    int renderWidth = 0, renderHeight = 0;
    double nextInitAttempt = 0.0, initBackoff = 0.05;

    // Snapshot request and results
    std::mutex snapshotLock;
    int snapshotSize = 0;
    std::vector<int> snapshotSlots;
    std::vector<juce::Image> snapshotResults;
    std::uint64_t snapshotSequence = 0, snapshotResultSequence = 0;
    juce::WaitableEvent snapshotEvent;

    // Message thread
    double clockOffset = 0.0, lastVBlank = -1.0, lastScaleCheck = -1.0;
    float lastDisplayScale = 1.0f;
    std::uint64_t lastPublishSeen = 0, lastShownLayout = 0;
    juce::Rectangle<int> lastDirty;   // where painted spheres may be on screen
    juce::Rectangle<int> compositionArea;   // the part of the component the stage owns
    juce::RectangleList<int> repaintedRegion;
    bool recordRepaints = false;
    juce::Point<float> pressPosition;
    int dragCandidate = -1;
    bool dragStarted = false;
    bool mouseWasDragged = false;
    bool activeOverride = false;

    std::unique_ptr<RenderWorker> worker;
    juce::VBlankAttachment vblank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Renderer)
};
} // namespace gui::center_stage_3d
