/*
 * Drives an animated five-sphere stage as a JUCE component, with the work split across two
 * threads. On the message thread, the setters change shared simulation and look state under
 * stateLock and bump changeSerial. A worker thread wakes on that change, sizes the render targets
 * and brings up the back end with backoff. It then runs frames that advance StageSimulation,
 * render, read the pixels back and swap them into publishedImage under imageLock. The display-link
 * callback estimates the frame interval and present time, wakes a resting stage on sound, and
 * invalidates the screen areas that new images touch. layoutSerial keeps images drawn for an older
 * size or composition from ever being painted, and snapshot requests travel to the worker with
 * sequence numbers.
 */
#include "gui/center_stage_3d/renderer.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace gui::center_stage_3d
{
namespace
{
// Supersampling on top of the display scale. For example, a 400x300 component on a display of
// scale 2 renders at 1000x750 unless the back end uses its reduced tier.
constexpr float kRenderScale = 1.25f;
// Neither side of the render target may exceed this; both sides shrink by the same factor to fit.
constexpr int kMaxRenderSide = 2048;
constexpr float kSilenceDb = -60.0f;   // the impact response's level is 0 at and below this
// The share of the machine the stage's threads may take while animating: frames are spaced
// so that their CPU time stays below it, leaving the rest of the editor a core's remainder.
constexpr double kStageCpuBudget = 0.75;

// Rejects NaN and both infinities before they can reach shape or look values.
bool finite (float v) { return std::isfinite (v); }

} // namespace

// Hands the thread's run over to the owner's worker loop. It keeps only a reference, so the
// Renderer's destructor stops this thread before any member it uses goes away.
class Renderer::RenderWorker : public juce::Thread
{
public:
    explicit RenderWorker (Renderer& r) : juce::Thread ("StageRender"), owner (r) {}
    void run() override { owner.runWorkerLoop(); }

private:
    Renderer& owner;
};

Renderer::Renderer() : Renderer (Options {}) {}

// The back end is built from the option's candidate list before any frame can run.
Renderer::Renderer (Options opts) : options (std::move (opts)), backend (options.candidates)
{
    setOpaque (false);
    // Seeds the simulated clocks with the current time, so the first frame's dt is small rather
    // than the whole uptime.
    initializeSimulationState (nowSeconds());
    // Without startWorker there is no thread and no display link: runOneFrame must then be driven
    // by the caller, and markChanged only bumps the serial.
    if (options.startWorker)
    {
        worker = std::make_unique<RenderWorker> (*this);
        worker->startThread();
        // The callback passes its own clock reading as the timestamp, so onVBlank measures
        // intervals on the same clock as nowSeconds.
        vblank = juce::VBlankAttachment (this, [this] { onVBlank (nowSeconds()); });
    }
}

Renderer::~Renderer()
{
    // Detached first, so no onVBlank can run and notify a worker that is being torn down.
    vblank = juce::VBlankAttachment();
    if (worker != nullptr)
    {
        // The notify wakes a worker sleeping in wait(-1), so it sees the exit request; stopThread
        // then waits up to four seconds for it.
        worker->signalThreadShouldExit();
        worker->notify();
        worker->stopThread (4000);
        worker.reset();
    }
    // Also covers construction without a worker, where the loop's own shutdown never ran.
    backend.shutdown();
}

double Renderer::nowSeconds() const
{
    // An injected clock takes precedence over the high-resolution millisecond counter, converted
    // here to seconds.
    return options.clock ? options.clock() : juce::Time::getMillisecondCounterHiRes() * 0.001;
}

// Animates for the moment the frame is expected on screen. For example, with now 10.000, predicted
// 10.033 and last 10.016, it returns 10.033. It falls back to now if the prediction is over half a
// second ahead or would not move time past the last simulated clock.
double Renderer::animationClockSeconds (double now) const
{
    const double predicted = predictedPresentTime.load();
    if (predicted > now + 0.5 || predicted <= lastSimulatedClock.load())
        return now;
    return predicted;
}

// ---------------------------------------------------------------- shapes and look

void Renderer::setSphereShapeParameters (const std::array<ShapeParameters, 5>& shapes, int slot, bool glide)
{
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        // Pending transitions are advanced to now first, so their targets land before the new
        // shapes replace them.
        updateTransitionsLocked (nowSeconds());
        // A stage that is not active takes the new shapes at once rather than gliding to them.
        const bool gliding = glide && active.load();
        simulation.setShapes (shapes, slot, gliding);
        if (gliding)
            idle = false;
        // Each shape change raises the count that a presented frame must reach before geometry is
        // reported as settled.
        ++geometryCounter;
    }
    markChanged();
}

std::array<ShapeParameters, 5> Renderer::getSphereShapeParameters() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return simulation.currentShapes;
}

ShapeParameters Renderer::getShapeParameters() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return simulation.globalShape;
}

void Renderer::setShapeFieldOnAllSpheres (int member, float value)
{
    // Only member indices 0 to 11 are accepted; a bad index or non-finite value is dropped without
    // asking for a frame.
    if (member < 0 || member > 11 || ! finite (value))
        return;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        simulation.setShapeFieldOnAllSpheres (member, value);
        ++geometryCounter;
    }
    markChanged();
}

bool Renderer::isGlideActive() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return simulation.glideActive;
}

// member refers into look, which the worker copies under the same lock. Out-of-range input is
// clamped, for example setMaterialEdgeGlow(10) stores 8. A non-finite value leaves the old one and
// requests no frame.
void Renderer::setLookValue (float& member, float value, float lo, float hi)
{
    if (! finite (value))
        return;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        member = std::clamp (value, lo, hi);
    }
    markChanged();
}

void Renderer::setMaterialSurfaceColorChannel (int c, float v)
{
    if (c >= 0 && c < 3)
        setLookValue (look.surfaceColor[size_t (c)], v, 0.0f, 1.0f);
}
void Renderer::setMaterialLightColorChannel (int c, float v)
{
    if (c >= 0 && c < 3)
        setLookValue (look.lightColor[size_t (c)], v, 0.0f, 1.0f);
}
void Renderer::setCoreColorChannel (int c, float v)
{
    if (c >= 0 && c < 3)
        setLookValue (look.coreColor[size_t (c)], v, 0.0f, 1.0f);
}
void Renderer::setMaterialIridescence (float v) { setLookValue (look.iridescence, v, 0.0f, 1.0f); }
void Renderer::setMaterialEdgeWidth (float v) { setLookValue (look.edgeWidth, v, 0.0f, 1.0f); }
void Renderer::setMaterialEdgeGlow (float v) { setLookValue (look.edgeGlow, v, 0.0f, 8.0f); }
void Renderer::setMaterialBaseAlpha (float v) { setLookValue (look.baseAlpha, v, 0.0f, 1.0f); }
void Renderer::setCoreDiameter (float v) { setLookValue (look.coreDiameter, v, 0.0f, 0.95f); }
void Renderer::setCoreVibration (float v) { setLookValue (look.coreVibration, v, 0.0f, 1.0f); }
void Renderer::setCoreWaveStrength (float v) { setLookValue (look.coreWaveStrength, v, 0.0f, 1.0f); }
void Renderer::setCoreWaveSpeed (float v) { setLookValue (look.coreWaveSpeed, v, 0.0f, 3.0f); }
// Azimuth and elevation are effectively unbounded; only non-finite values are refused.
void Renderer::setLightAzimuth (float v) { setLookValue (look.lightAzimuth, v, -1.0e9f, 1.0e9f); }
void Renderer::setLightElevation (float v) { setLookValue (look.lightElevation, v, -1.0e9f, 1.0e9f); }
void Renderer::setLightAmount (float v) { setLookValue (look.lightAmount, v, 0.0f, 3.0f); }
void Renderer::setLightDistance (float v) { setLookValue (look.lightDistance, v, 1.0f, 20.0f); }

LookParameters Renderer::getLookParameters() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return look;
}

// ---------------------------------------------------------------- state

void Renderer::setVisibleWaveformState (const VisibleWaveformState& state)
{
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        StageSimulation::TransitionEvents events;
        simulation.setVisibleState (state, nowSeconds(), events);
        // Transition events gathered by the simulation are folded into the counters while the lock
        // is still held.
        takeTransitionEvents (events);
    }
    // Runs after the spin lock is released, since it may repaint and notify the worker.
    refreshComponentState();
    markChanged();
}

void Renderer::setSculptViewEnabled (bool enabled)
{
    const auto layout = enabled ? SphereViewLayout::SculptView : SphereViewLayout::PromptView;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        StageSimulation::TransitionEvents events;
        const bool changed = simulation.setViewLayout (layout, nowSeconds(), events);
        takeTransitionEvents (events);
        // An unchanged layout returns here, with the lock released by the scope, and neither wakes
        // the stage nor asks for a frame.
        if (! changed)
            return;
    }
    // The layout change animates, so the worker must keep producing frames until motion stops.
    idle = false;
    markChanged();
}

void Renderer::setLevelMeterSource (const std::atomic<float>& levelDb)
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    // Only a pointer is kept: the atomic is read later by the worker and the display link, so it
    // must stay alive as long as those reads can happen.
    levelSource = &levelDb;
}

void Renderer::setPlayCountSource (const std::atomic<std::uint32_t>& playCount)
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    playCountSource = &playCount;
    // Syncs the count, so plays that happened before attaching do not read as a new kick in
    // onVBlank's wake check.
    simulation.setPlayCount (playCount.load (std::memory_order_relaxed));
}

// Turns a pixel area into a scale and centre offset in the -1 to 1 range, with y pointing up. For
// example, with an 800x600 component and an area at (400, 0) of size 400x300, scale is 0.5 and
// both offsetX and offsetY are 0.5.
void Renderer::setCompositionArea (juce::Rectangle<int> area)
{
    const int w = getWidth(), h = getHeight();
    CompositionTransform t;
    // Without a size the default transform stays in place.
    if (w > 0 && h > 0)
    {
        if (area.isEmpty())
            area = getLocalBounds();
        t.scale = float (area.getHeight()) / float (h);
        t.offsetX = ((float (area.getX()) + float (area.getWidth()) * 0.5f) - float (w) * 0.5f) * 2.0f / float (w);
        t.offsetY = -((float (area.getY()) + float (area.getHeight()) * 0.5f) - float (h) * 0.5f) * 2.0f / float (h);
    }
    // The clip region for painting: the area itself limited to the component, or the whole
    // component when the area is empty.
    const auto owned = area.isEmpty() ? getLocalBounds() : area.getIntersection (getLocalBounds());
    // Compared against the stored values before they are overwritten, so only a real move counts.
    const bool moved = t.scale != compositionScale.load() || t.offsetX != compositionX.load() || t.offsetY != compositionY.load();
    compositionScale = t.scale;
    compositionX = t.offsetX;
    compositionY = t.offsetY;
    if (moved || owned != compositionArea)
    {
        // Images drawn for the old area must not be shown in the new one, and what the stage
        // painted outside its new area must go.
        compositionArea = owned;
        markLayoutChanged();
    }
}

CompositionTransform Renderer::getCompositionTransform() const
{
    return { compositionScale.load(), compositionX.load(), compositionY.load() };
}

// ---------------------------------------------------------------- transitions

void Renderer::updateTransitionsLocked (double now)
{
    StageSimulation::TransitionEvents events;
    simulation.updateTransitions (now, events);
    takeTransitionEvents (events);
}

void Renderer::takeTransitionEvents (const StageSimulation::TransitionEvents& events)
{
    // Targets applied during a transition count as geometry changes too, so a settled report waits
    // until a frame presents them.
    if (events.targetsApplied > 0)
        geometryCounter += std::uint64_t (events.targetsApplied);
    // Consumed by onVBlank on the message thread, so onTransitionIdle never runs on the worker or
    // under the lock.
    if (events.finished)
        transitionIdlePending = true;
}

void Renderer::beginGenerateOutgoingForward()
{
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        StageSimulation::TransitionEvents events;
        const bool started = simulation.beginGenerateOutgoingForward (nowSeconds(), events);
        takeTransitionEvents (events);
        // If the simulation declines to start, nothing changes and no frame is asked for.
        if (! started)
            return;
    }
    idle = false;
    markChanged();
}

void Renderer::commitGenerationVisualTarget (const VisibleWaveformState& state, const std::array<ShapeParameters, 5>& shapes,
                                             GenerationTransitionDirection direction)
{
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        StageSimulation::TransitionEvents events;
        simulation.commitGenerationVisualTarget (state, shapes, direction, nowSeconds(), events);
        takeTransitionEvents (events);
    }
    // A committed target always animates, so the stage is woken regardless of what the simulation
    // reported.
    idle = false;
    markChanged();
}

void Renderer::reverseGenerateFailureRecovery()
{
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        StageSimulation::TransitionEvents events;
        const bool reversed = simulation.reverseGenerateFailureRecovery (nowSeconds(), events);
        takeTransitionEvents (events);
        if (! reversed)
            return;
    }
    // Asks for a frame but leaves idle as it is.
    markChanged();
}

float Renderer::getGenerationTransitionAlpha() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return simulation.generationTransitionAlpha (nowSeconds());
}

// ---------------------------------------------------------------- overlay queries

SphereInstance Renderer::getCurrentCenterSphereInstance() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    // The selected slot's instance as the worker last drew it, set after each render, so it trails
    // the target by up to a frame.
    return presentedSelectedInstance;
}

SphereInstance Renderer::getTargetCenterSphereInstance() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    // The slot currently at the centre anchor, clamped into 0 to 4 before indexing the layout.
    const int slot = std::clamp (simulation.slotToAnchor[0], 0, 4);
    return simulation.layoutInstances()[size_t (slot)];
}

SphereInstance Renderer::getTargetSelectedSphereInstance() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return simulation.layoutInstances()[size_t (std::clamp (simulation.selectedSlot, 0, 4))];
}

// Not const because it first advances transitions, so a transition that has just finished is not
// reported as moving.
bool Renderer::isCenterSphereMotionActive()
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    updateTransitionsLocked (nowSeconds());
    return simulation.isMoving();
}

bool Renderer::slotHasPlayableSample (int slot) const
{
    if (slot < 0 || slot > 4)
        return false;
    const juce::SpinLock::ScopedLockType lock (stateLock);
    const auto& s = simulation.visibleState.slots[size_t (slot)];
    // The same playable test that hit testing and press handling use.
    return s.present && s.sampleIndex >= 0;
}

// ---------------------------------------------------------------- simulation

void Renderer::initializeSimulationState (double now)
{
    // These clocks are worker-side; only the simulation reset needs the lock.
    lastSimulatedTime = now;
    lastSimulatedClock = now;
    const juce::SpinLock::ScopedLockType lock (stateLock);
    simulation.reset();
}

// Synchronous set-up for tests. It returns false for a zero-sized component or a failed init, and
// sizes again after init because the back end's tier may change the target.
bool Renderer::prepareRenderTargetsForTesting()
{
    updateRenderTargets();
    if (renderWidth <= 0 || renderHeight <= 0)
        return false;
    if (! backend.isInitialised() && ! backend.init (renderWidth, renderHeight))
        return false;
    updateRenderTargets();
    return true;
}

// Returns true only when fresh pixels were read back into workerImage. It refuses to run without a
// valid image, a non-zero target and an initialised back end.
bool Renderer::runOneFrame()
{
    if (! workerImage.isValid() || renderWidth <= 0 || renderHeight <= 0 || ! backend.isInitialised())
        return false;
    if (simulationResetPending.exchange (false))
        initializeSimulationState (nowSeconds());
    const double frameStarted = nowSeconds();
    // Read before the state: a change made while this frame renders asks for another one.
    const auto serial = changeSerial.load();
    const auto layout = layoutSerial.load();
    // Tells the simulation whether any setter ran since the previous frame.
    const bool changed = serial != renderedSerial;
    renderedSerial = serial;

    // 1. Clock
    const double now = animationClockSeconds (frameStarted);
    // Clamped between 1/240 and 0.05 seconds. For example, after a two-second stall dt is 0.05, so
    // the physics does not leap; a repeated clock reading still steps by 1/240.
    const double dt = std::clamp (now - lastSimulatedTime, 1.0 / 240.0, 0.05);
    lastSimulatedTime = now;
    lastSimulatedClock = now;

    // 2. Steps and the state to present
    StageSimulation::Frame frame;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        StageSimulation::FrameInput input;
        input.now = now;
        input.dt = dt;
        input.changed = changed;
        input.levelDb = levelSource != nullptr ? levelSource->load (std::memory_order_relaxed)
                                               : std::numeric_limits<float>::quiet_NaN();
        input.restingRate = ! finite (input.levelDb) && idle.load();
        input.hasPlayCount = playCountSource != nullptr;
        // Zero when there is no play count source.
        input.playCount = input.hasPlayCount ? playCountSource->load (std::memory_order_relaxed) : 0u;
        input.geometryCounter = geometryCounter.load();
        StageSimulation::TransitionEvents events;
        frame = simulation.advanceFrame (input, events);
        takeTransitionEvents (events);
    }
    auto& presented = frame.presented;
    const bool dropped = frame.dropped;

    // 6. Present-time visuals and idleness
    LookParameters lookNow;
    int selected = 0, centreSlot = 0;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        // Transitions are advanced to this frame's time. The idle computed here decides whether
        // the worker keeps scheduling frames after this one.
        updateTransitionsLocked (now);
        presented.alphas = simulation.generationAlphas (now);
        idle = ! simulation.isMoving() && ! simulation.isImpactActive();
        lookNow = look;
        selected = std::clamp (simulation.selectedSlot, 0, 4);
        const int centre = simulation.slotToAnchor[0];
        // An out-of-range centre anchor falls back to slot 0 for rendering.
        centreSlot = (centre >= 0 && centre <= 4) ? centre : 0;
    }

    // 7. Render
    float wobble = 0.0f, simulationTime = 0.0f;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        wobble = simulation.wobble();
        simulationTime = float (simulation.getSimulationTime());
    }
    // The composition transform comes from atomics and needs no stateLock.
    backend.setCompositionTransform (getCompositionTransform());
    const bool rendered = backend.renderFrame (presented.shapes, presented.clocks, lookNow, centreSlot, presented.instances,
                                               wobble, simulationTime, presented.alphas, selected);

    // 8. Dirty bounds and the read-back throttle
    bool published = false;
    const auto previousLayout = lastFrameLayout;
    const auto previousBounds = lastFrameBounds;
    // Remembered for the next frame, whose read-back may deliver this frame's pixels.
    lastFrameLayout = rendered ? layout : 0;
    if (rendered)
    {
        lastFrameBounds = sphereScreenBounds (presented.instances, presented.alphas, presented.shapes);
        // Coming to rest, no later frame will carry this one's image: read it back now.
        const bool last = idle.load() && changeSerial.load() == serial;
        // Unless completePendingReadback succeeds, the pixels read back are treated as the
        // previous rendered frame's, so they carry that frame's layout and bounds.
        auto imageLayout = previousLayout;
        auto imageBounds = previousBounds;
        if (last && backend.completePendingReadback())
        {
            imageLayout = layout;
            imageBounds = lastFrameBounds;
        }
        // Minimum spacing between read-backs. It is 25 ms when the quality tier is above 1, a
        // frame was dropped or load is at least 90, and 20 ms when the tier is above 0 or load is
        // at least 78. For example, tier 0 at load 80 gives 20 ms.
        double minInterval = 0.0;
        const int tier = simulation.getQualityTier();
        const float frameLoad = simulation.getFrameLoad();
        if (tier > 1 || dropped)
            minInterval = 0.025;
        else if (frameLoad >= 90.0f)
            minInterval = 0.025;
        else if (tier > 0 || frameLoad >= 78.0f)
            minInterval = 0.02;
        const double wall = nowSeconds();
        // The last frame before rest and the first read-back are never skipped, and
        // readbackSkipped allows at most one skip in a row. For example, with a 20 ms spacing and
        // read-backs at 1.000 and then due at 1.010, the one at 1.010 is skipped and the next
        // frame reads whatever its timing.
        if (! last && minInterval > 0.0 && lastReadbackTime >= 0.0 && wall - lastReadbackTime < minInterval
            && ! readbackSkipped)
        {
            readbackSkipped = true;
        }
        else if (backend.readbackToImage (workerImage))
        {
            lastReadbackTime = wall;
            readbackSkipped = false;
            published = true;
            workerImageLayout = imageLayout;
            workerImageBounds = imageBounds;
        }
    }

    // 9. The selected sphere as shown, for overlays
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        // Recorded for getCurrentCenterSphereInstance, so overlays line up with what was drawn.
        presentedSelectedInstance = presented.instances[size_t (selected)];
    }

    // 10. Load
    const double spent = nowSeconds() - frameStarted;
    // Frame cost as a percentage of the simulated step. For example, 8 ms spent on a 16 ms dt
    // records 50.
    const float load = float (spent / dt * 100.0);
    simulation.recordFrameLoad (dropped, load);

    // 11. Geometry settled
    if (rendered && presented.geometryCounter >= geometryCounter.load() && presented.geometryCounter != reportedGeometry)
    {
        reportedGeometry = presented.geometryCounter;
        geometrySettledPending = true;
    }

    if (rendered)
        renderedSerialSeen = serial;

    // 12. Snapshots
    serviceSnapshots();
    return published;
}

// Copies the request under the mutex, claims it with a compare-and-swap, and renders each slot
// from the current shapes, clocks and look. It then stores the images with the request's sequence
// number and signals the waiting caller.
void Renderer::serviceSnapshots()
{
    if (! snapshotRequested.load())
        return;
    int size = 0;
    std::vector<int> slots;
    std::uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> lock (snapshotLock);
        size = snapshotSize;
        slots = snapshotSlots;
        sequence = snapshotSequence;
    }
    bool expected = true;
    // The compare-and-swap fails if the caller has already given up and cleared the request, so an
    // abandoned snapshot is not rendered.
    if (size < 1 || slots.empty() || ! snapshotRequested.compare_exchange_strong (expected, false))
        return;

    std::array<ShapeParameters, 5> shapes;
    std::array<float, 5> clocks;
    LookParameters lookNow;
    int selected = 0;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        shapes = simulation.currentShapes;
        lookNow = look;
        selected = std::clamp (simulation.selectedSlot, 0, 4);
        clocks = simulation.currentStep().clocks;
    }
    std::vector<juce::Image> results;
    for (int slot : slots)
    {
        // Slot -1 stands for the selected slot, and any slot above 4 is clamped to 4.
        const int s = slot < 0 ? selected : std::min (slot, 4);
        juce::Image image;
        if (! backend.renderSphereSnapshot (size, shapes[size_t (s)], clocks[size_t (s)], lookNow, image))
            image = {};
        results.push_back (image);
    }
    {
        std::lock_guard<std::mutex> lock (snapshotLock);
        snapshotResults = std::move (results);
        snapshotResultSequence = sequence;
    }
    snapshotEvent.signal();
}

// Builds a screen rectangle covering every visible sphere, including its spikes. The test !(alpha
// > 0) also skips NaN alphas.
juce::Rectangle<int> Renderer::sphereScreenBounds (const std::array<SphereInstance, 5>& instances,
                                                  const std::array<float, 5>& alphas,
                                                  const std::array<ShapeParameters, 5>& shapes) const
{
    const int w = componentWidth.load(), h = componentHeight.load();
    juce::Rectangle<float> bounds;
    for (size_t i = 0; i < 5; ++i)
    {
        juce::Point<float> centre;
        float radius = 0.0f;
        if (! (alphas[i] > 0.0f) || ! camera::projectSphere (instances[i], w, h, getCompositionTransform(), centre, radius))
            continue;
        // The surface reaches out by at most the body limit (0.34) plus the largest spike.
        const float s = std::max (0.0f, shapes[i].spikesIntensity) / 6.0f;
        // For example, radius 100 with spikesIntensity 6 gives s = 1 and reach 100 × 4.34 + 8 =
        // 442; with no spikes, reach is 142.
        const float reach = radius * (1.34f + 6.0f * s / (1.0f + s)) + 8.0f;
        const juce::Rectangle<float> sphere (centre.x - reach, centre.y - reach, 2 * reach, 2 * reach);
        bounds = bounds.isEmpty() ? sphere : bounds.getUnion (sphere);
    }
    // Empty when no sphere is visible, and never larger than the component.
    return bounds.getSmallestIntegerContainer().getIntersection ({ 0, 0, w, h });
}

// ---------------------------------------------------------------- worker

juce::Rectangle<int> computeRenderTargetSize (int width, int height, float displayScale, bool reducedTier)
{
    if (width <= 0 || height <= 0)
        return {};
    // The software back end renders at component size; a GPU supersamples by 1.25.
    const float scale = reducedTier ? 1.0f : std::clamp (std::isfinite (displayScale) ? displayScale : 1.0f, 1.0f, 4.0f)
                                                 * kRenderScale;
    int w = std::max (1, juce::roundToInt (float (width) * scale));
    int h = std::max (1, juce::roundToInt (float (height) * scale));
    const int larger = std::max (w, h);
    if (larger > kMaxRenderSide)
    {
        const double fit = double (kMaxRenderSide) / larger;
        w = std::max (1, int (std::floor (w * fit)));
        h = std::max (1, int (std::floor (h * fit)));
    }
    return { w, h };
}

void Renderer::updateRenderTargets()
{
    // The reduced tier can only be asked of an initialised back end; before init, the full-scale
    // size is used.
    const auto size = computeRenderTargetSize (componentWidth.load(), componentHeight.load(), displayScale.load(),
                                               backend.isInitialised() && backend.usesReducedTier());
    const int targetW = size.getWidth(), targetH = size.getHeight();
    // Without a size change, the existing images and back-end targets are kept.
    if (targetW == renderWidth && targetH == renderHeight)
        return;
    renderWidth = targetW;
    renderHeight = targetH;
    if (targetW > 0)
    {
        // A fresh, cleared image; the published one keeps its old size until the next swap.
        workerImage = juce::Image (juce::Image::ARGB, targetW, targetH, true);
    }
    else
    {
        workerImage = {};
        std::lock_guard<std::mutex> lock (imageLock);
        // With no target size, the published image is dropped too, so paint draws nothing.
        publishedImage = {};
    }
    backend.resize (targetW, targetH);
}

// Sleeps until notified unless a frame, snapshot or init retry is due. It retries a failed
// back-end init with doubling backoff and paces frames by nextFrameDue.
void Renderer::runWorkerLoop()
{
    while (! worker->threadShouldExit())
    {
        // Asleep until something changes (a notify), unless a frame or a retry is due.
        int waitMs = -1;
        const bool wantsSnapshot = snapshotRequested.load();
        // An inactive stage with no snapshot pending does no rendering work at all.
        if (active.load() || wantsSnapshot)
        {
            updateRenderTargets();
            if (renderWidth > 0 && renderHeight > 0)
            {
                const double now = nowSeconds();
                bool ready = backend.isInitialised();
                if (! ready && now >= nextInitAttempt)
                {
                    ready = backend.init (renderWidth, renderHeight);
                    if (ready)
                    {
                        initBackoff = 0.05;
                        updateRenderTargets();   // the back end's tier may change the target size
                    }
                    else
                    {
                        // Back off so a machine without any working back end is not hammered.
                        nextInitAttempt = now + initBackoff;
                        // Retry delays run 0.05, 0.1, 0.2 seconds and so on, capped at 2 seconds.
                        initBackoff = std::min (2.0, initBackoff * 2.0);
                    }
                }
                if (ready)
                {
                    // A frame is wanted while the stage moves or a change has not been rendered;
                    // the millisecond of slack keeps rounding in the wait from missing a due
                    // frame.
                    const bool wanted = ! idle.load() || changeSerial.load() != renderedSerial;
                    if (wantsSnapshot || (wanted && now >= nextFrameDue - 0.001))
                        runWorkerFrame();
                    // A resting stage whose changes are all rendered leaves waitMs at -1 and
                    // sleeps until the next notify.
                    if (! idle.load() || changeSerial.load() != renderedSerial)
                        waitMs = std::max (1, int (std::ceil ((nextFrameDue - nowSeconds()) * 1000.0)));
                }
                else
                {
                    waitMs = std::max (1, int (std::ceil ((nextInitAttempt - now) * 1000.0)));
                }
            }
        }
        else if (componentWidth.load() <= 0 || componentHeight.load() <= 0)
        {
            // A zero-sized component releases its targets even while inactive.
            updateRenderTargets();
        }
        worker->wait (waitMs);
    }
    // Shut down on the thread that drove the back end.
    backend.shutdown();
}

// Swaps the fresh image into publishedImage rather than copying it, and then schedules the next
// frame.
void Renderer::runWorkerFrame()
{
    const double started = nowSeconds();
    const double cpuStarted = workerCpuSeconds();
    if (runOneFrame())
    {
        {
            std::lock_guard<std::mutex> lock (imageLock);
            std::swap (workerImage, publishedImage);
            publishedLayout = workerImageLayout;
            publishedBounds = workerImageBounds;
        }
        // After the swap, workerImage holds the previously published image, which is replaced if
        // it is missing or the wrong size.
        if (! workerImage.isValid() || workerImage.getWidth() != renderWidth || workerImage.getHeight() != renderHeight)
            workerImage = juce::Image (juce::Image::ARGB, renderWidth, renderHeight, true);
        // onVBlank watches this count to know when to repaint.
        ++publishCount;
    }
    // One frame per display interval at most, and never more than the CPU budget: a frame
    // that took c seconds of CPU on all the stage's threads waits c / budget before the next.
    const double cpu = std::max (0.0, workerCpuSeconds() - cpuStarted);
    // For example, with a 1/60 second interval and 0.03 s of CPU, the next frame is due 0.04 s
    // after this one started.
    nextFrameDue = started + std::max (displayInterval.load(), cpu / kStageCpuBudget);
}

double Renderer::workerCpuSeconds() const
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    // POSIX per-thread CPU time of the worker, plus whatever the back end reports for its helper
    // threads.
    return double (t.tv_sec) + double (t.tv_nsec) * 1.0e-9 + backend.helperCpuSeconds();
}

void Renderer::markChanged()
{
    // Any serial the worker has not rendered yet counts as a pending change.
    ++changeSerial;
    if (worker != nullptr)
        worker->notify();
}

void Renderer::markLayoutChanged()
{
    // paint refuses images tagged with an older serial. lastDirty is cleared because the whole
    // component is invalidated.
    ++layoutSerial;
    lastDirty = {};
    invalidate (getLocalBounds());
    markChanged();
}

void Renderer::invalidate (juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return;
    // Repaints are recorded only after takeRepaintedRegionForTesting has turned recording on.
    if (recordRepaints)
        repaintedRegion.add (area);
    repaint (area);
}

// The first call enables recording and returns whatever was recorded before it, which is nothing
// unless recording was already on.
juce::RectangleList<int> Renderer::takeRepaintedRegionForTesting()
{
    recordRepaints = true;
    auto region = repaintedRegion;
    repaintedRegion.clear();
    return region;
}

void Renderer::refreshComponentState()
{
    const int w = getWidth(), h = getHeight();
    // The exchanges publish the new size to the worker and report whether it differed.
    const bool widthChanged = componentWidth.exchange (w) != w;
    const bool heightChanged = componentHeight.exchange (h) != h;
    const bool nowActive = (isShowing() || activeOverride) && w > 0 && h > 0;
    // Activation is detected on the change to active, and only then is a simulation restart
    // requested.
    const bool activated = nowActive && ! active.exchange (nowActive);
    if (activated)
        simulationResetPending = true;   // the simulation belongs to the worker: it restarts at its next frame
    // A size change repaints everything and bumps the layout; plain activation just asks for a
    // frame.
    if (widthChanged || heightChanged)
        markLayoutChanged();
    else if (activated)
        markChanged();
}

void Renderer::resized()
{
    // Resetting to an empty area makes the composition cover the whole new bounds.
    setCompositionArea ({});
    refreshComponentState();
}

void Renderer::visibilityChanged() { refreshComponentState(); }

void Renderer::parentHierarchyChanged() { refreshComponentState(); }

void Renderer::showingMayHaveChanged() { refreshComponentState(); }

void Renderer::paint (juce::Graphics& g)
{
    // Holding imageLock keeps the worker from swapping the image mid-draw.
    std::lock_guard<std::mutex> lock (imageLock);
    // An image drawn for another size or composition would put spheres where the stage no
    // longer is: until the worker has drawn one for this layout, the stage stays empty.
    if (publishedImage.isValid() && publishedLayout == layoutSerial.load())
    {
        // What is painted now must be repainted when the spheres move on.
        lastDirty = lastDirty.isEmpty() ? publishedBounds : lastDirty.getUnion (publishedBounds);
        // An image with unknown sphere bounds marks the whole component as painted.
        if (publishedBounds.isEmpty())
            lastDirty = getLocalBounds();
        g.reduceClipRegion (compositionArea);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // The image is stretched to the component, so a supersampled target is scaled down here.
        g.drawImage (publishedImage, getLocalBounds().toFloat());
    }
}

void Renderer::setActiveForTesting (bool shouldBeActive)
{
    activeOverride = shouldBeActive;
    refreshComponentState();
}

std::array<SphereInstance, 5> Renderer::getShownInstances()
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    const double now = nowSeconds();
    updateTransitionsLocked (now);
    return simulation.shownInstances (now);
}

std::array<float, 5> Renderer::getShownAlphas()
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    const double now = nowSeconds();
    updateTransitionsLocked (now);
    return simulation.generationAlphas (now);
}

juce::Image Renderer::getPublishedImage() const
{
    std::lock_guard<std::mutex> lock (imageLock);
    // A deep copy, so later swaps on the worker cannot alter what the caller holds.
    return publishedImage.createCopy();
}

// Runs on the message thread for each display refresh and also acts as the stage's periodic
// housekeeping.
void Renderer::onVBlank (double timestamp)
{
    const double now = nowSeconds();
    double interval = displayInterval.load();
    if (! std::isfinite (timestamp) || timestamp <= 0.0)
    {
        // A missing or bad timestamp falls back to 60 Hz and a present time two frames ahead.
        displayInterval = 1.0 / 60.0;
        predictedPresentTime = now + 1.0 / 30.0;
    }
    else
    {
        if (lastVBlank > 0.0)
        {
            const double measured = timestamp - lastVBlank;
            // Plausible intervals move the estimate 5% of the way. For example, at 1/60 with a
            // measured 1/30 it becomes about 0.0175 s.
            if (measured >= 1.0 / 480.0 && measured <= 0.05)
                interval += 0.05 * (measured - interval);
        }
        lastVBlank = timestamp;
        displayInterval = interval;
        const double offset = now - timestamp;
        // An offset that jumps by more than a quarter second is taken at once; smaller drift is
        // blended at 2% per call.
        clockOffset = std::abs (offset - clockOffset) > 0.25 ? offset : clockOffset + 0.02 * (offset - clockOffset);
        predictedPresentTime = timestamp + clockOffset + 2.0 * interval;
    }

    // The display scale is polled at most every quarter second.
    if (lastScaleCheck < 0.0 || now - lastScaleCheck >= 0.25)
    {
        lastScaleCheck = now;
        if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
            displayScale = float (std::clamp (display->scale, 1.0, 4.0));
    }

    // Shown through a parent (the main view after sign-in) no visibilityChanged reaches the
    // stage, so the display link is where it notices that it is on screen now.
    refreshComponentState();
    if (displayScale.load() != lastDisplayScale)
    {
        lastDisplayScale = displayScale.load();
        markLayoutChanged();   // the render target's size follows the scale
    }

    // Sound or a kick played wakes a stage at rest: the impact response starts at its next
    // frame.
    if (idle.load() && active.load())
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        bool wake = false;
        if (levelSource != nullptr)
            if (const float db = levelSource->load (std::memory_order_relaxed); std::isfinite (db) && db > kSilenceDb)
                wake = true;
        if (playCountSource != nullptr && playCountSource->load (std::memory_order_relaxed) != simulation.getPlayCount())
            wake = true;
        if (wake)
            markChanged();
    }

    const auto published = publishCount.load();
    // A new published image means the screen must be invalidated for it.
    if (published != lastPublishSeen)
    {
        lastPublishSeen = published;
        juce::Rectangle<int> latest;
        std::uint64_t latestLayout = 0;
        {
            std::lock_guard<std::mutex> lock (imageLock);
            latest = publishedBounds;
            latestLayout = publishedLayout;
        }
        // The new image's spheres and wherever earlier images were painted, so that nothing
        // of a sphere that has moved on stays on screen; all of it for the first image of a
        // new layout.
        const bool firstOfLayout = latestLayout != lastShownLayout;
        lastShownLayout = latestLayout;
        // An image of a new layout, or one without bounds, repaints the whole component; otherwise
        // the new spheres and the earlier painted areas are repainted.
        if (latest.isEmpty() || firstOfLayout)
            invalidate (getLocalBounds());
        else
            invalidate (latest.getUnion (lastDirty).getIntersection (getLocalBounds()));
        lastDirty = {};
    }

    // Callbacks run here, on the message thread and outside every lock.
    if (transitionIdlePending.exchange (false) && onTransitionIdle)
        onTransitionIdle();
    if (geometrySettledPending.exchange (false) && onGeometrySettled)
        onGeometrySettled();
}

// ---------------------------------------------------------------- mouse

int Renderer::hitTest (juce::Point<float> position, const std::array<SphereInstance, 5>& instances) const
{
    int best = -1;
    float bestDepth = 0.0f, bestDistance = 0.0f;
    const auto comp = getCompositionTransform();
    for (int slot = 0; slot < 5; ++slot)
    {
        const auto& s = simulation.visibleState.slots[size_t (slot)];
        if (! s.present || s.sampleIndex < 0)
            continue;
        juce::Point<float> centre;
        float radius = 0.0f;
        if (! camera::projectSphere (instances[size_t (slot)], getWidth(), getHeight(), comp, centre, radius))
            continue;
        const float distance = centre.getDistanceFrom (position);
        if (distance > 1.05f * radius)
            continue;
        const float depth = camera::kEyeDistance - instances[size_t (slot)].z;
        const bool nearer = best < 0 || depth < bestDepth - 1.0e-4f
                            || (std::abs (depth - bestDepth) <= 1.0e-4f && distance < bestDistance);
        if (nearer)
        {
            best = slot;
            bestDepth = depth;
            bestDistance = distance;
        }
    }
    return best;
}

void Renderer::mouseDown (const juce::MouseEvent& e) { handlePress (e.position); }
void Renderer::mouseDrag (const juce::MouseEvent& e) { handleDrag (e.position); }
void Renderer::mouseUp (const juce::MouseEvent& e) { handleRelease (e.position); }

void Renderer::handlePress (juce::Point<float> position)
{
    pressPosition = position;
    dragStarted = false;
    mouseWasDragged = false;
    dragCandidate = -1;
    const juce::SpinLock::ScopedLockType lock (stateLock);
    // The drag candidate is the selected slot's sample, not whatever sphere lies under the
    // pointer.
    const auto& s = simulation.visibleState.slots[size_t (std::clamp (simulation.selectedSlot, 0, 4))];
    if (s.present && s.sampleIndex >= 0)
        dragCandidate = s.sampleIndex;
}

void Renderer::handleDrag (juce::Point<float> position)
{
    // Movement of 10 pixels marks the gesture as a drag even when no drag can start, so the
    // release is not taken as a click.
    if (position.getDistanceFrom (pressPosition) >= 10.0f)
        mouseWasDragged = true;
    if (dragStarted || dragCandidate < 0 || ! onSlotDragStarted || position.getDistanceFrom (pressPosition) < 10.0f)
        return;
    // A drag starts once per press.
    dragStarted = true;
    onSlotDragStarted (dragCandidate);
}

void Renderer::handleRelease (juce::Point<float> position)
{
    // A click needs no drag and a release within 6 pixels of the press.
    if (dragStarted || mouseWasDragged || position.getDistanceFrom (pressPosition) > 6.0f)
        return;
    int sampleIndex = -1;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        const double now = nowSeconds();
        updateTransitionsLocked (now);
        // Clicks are ignored while a view or generation transition runs.
        if (simulation.viewOrGenerationTransitionActive())
            return;
        const int slot = hitTest (position, simulation.shownInstances (now));
        if (slot < 0)
            return;
        // Returns the sample index to report, or a negative value when there is none.
        sampleIndex = simulation.selectSlot (slot, now);
    }
    idle = false;
    markChanged();
    // The callback runs after the lock is released.
    if (sampleIndex >= 0 && onSlotClicked)
        onSlotClicked (sampleIndex);
}

void Renderer::mouseMove (const juce::MouseEvent& e)
{
    bool pointing = false;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        const double now = nowSeconds();
        if (! simulation.anyTransition())
        {
            const int slot = hitTest (e.position, simulation.shownInstances (now));
            // The hand cursor shows only over a playable sphere other than the selected one, and
            // not at all during transitions.
            pointing = slot >= 0 && slot != simulation.selectedSlot;
        }
    }
    setMouseCursor (pointing ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void Renderer::mouseExit (const juce::MouseEvent&) { setMouseCursor (juce::MouseCursor::NormalCursor); }

// ---------------------------------------------------------------- snapshots

std::vector<juce::Image> Renderer::captureSlotSnapshots (int size, const std::vector<int>& slots)
{
    std::vector<juce::Image> results (slots.size());
    if (size <= 0 || slots.empty() || worker == nullptr || ! worker->isThreadRunning())
        return results;
    std::uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> lock (snapshotLock);
        snapshotSize = size;
        snapshotSlots = slots;
        snapshotResults.clear();
        sequence = ++snapshotSequence;
    }
    // The event is reset before the request is raised, so a signal can only come from answering a
    // request.
    snapshotEvent.reset();
    snapshotRequested = true;
    worker->notify();

    // Only the answer to this request counts: a late answer to an earlier one that timed
    // out is ignored and the wait goes on.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 300.0;
    for (;;)
    {
        const auto remaining = int (deadline - juce::Time::getMillisecondCounterHiRes());
        if (remaining <= 0 || ! snapshotEvent.wait (remaining))
            break;
        std::lock_guard<std::mutex> lock (snapshotLock);
        if (snapshotResultSequence == sequence)
        {
            // An answer of the wrong length is discarded, leaving null images.
            if (snapshotResults.size() == slots.size())
                results = snapshotResults;
            return results;
        }
        // A stale answer is ignored and the wait continues for this sequence.
        snapshotEvent.reset();
    }
    // Clearing the flag cancels the request, so the worker's compare-and-swap fails if it gets to
    // it late.
    snapshotRequested = false;
    return results;
}

juce::Image Renderer::captureSnapshot (int size)
{
    // The prompt view's first anchor, enlarged by a fixed factor, frames the crop used if the
    // worker does not answer.
    auto instance = layoutAnchors (SphereViewLayout::PromptView)[0];
    instance.radius *= 1.2964287f;
    return captureSnapshot (size, instance);
}

juce::Image Renderer::captureSnapshot (int size, const SphereInstance& instance)
{
    if (size <= 0)
        return {};
    // -1 asks for the selected slot.
    auto fromWorker = captureSlotSnapshots (size, { -1 });
    if (! fromWorker.empty() && fromWorker[0].isValid())
        return fromWorker[0];

    // The worker did not answer in time: crop the last published image around the sphere.
    const auto published = getPublishedImage();
    if (! published.isValid() || getWidth() <= 0 || getHeight() <= 0)
        return {};
    juce::Point<float> centre;
    float radius = 0.0f;
    if (! camera::projectSphere (instance, getWidth(), getHeight(), getCompositionTransform(), centre, radius))
        return {};
    // sx and sy map component coordinates onto the published image's pixels. For example, a
    // 50-pixel radius crops a 140-pixel square, which becomes 175 pixels at a scale of 1.25.
    const float sx = float (published.getWidth()) / float (getWidth());
    const float sy = float (published.getHeight()) / float (getHeight());
    const float half = 1.4f * radius;
    const auto crop = juce::Rectangle<float> (centre.x - half, centre.y - half, 2 * half, 2 * half)
                          .transformedBy (juce::AffineTransform::scale (sx, sy))
                          .getSmallestIntegerContainer()
                          .getIntersection (published.getBounds());
    // A sphere lying entirely outside the image yields no snapshot.
    if (crop.isEmpty())
        return {};
    return published.getClippedImage (crop).rescaled (size, size, juce::Graphics::highResamplingQuality);
}
} // namespace gui::center_stage_3d
