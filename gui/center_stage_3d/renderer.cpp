#include "gui/center_stage_3d/renderer.h"

#include <cmath>
#include <ctime>

namespace gui::center_stage_3d
{
namespace
{
constexpr double kViewTransitionSeconds = 0.34;
constexpr double kGenerationPhaseSeconds = 0.26;
constexpr float kTiny = 1.0f / 8388608.0f;   // 2^-23
constexpr float kRenderScale = 1.25f;
constexpr int kMaxRenderSide = 2048;
constexpr float kSilenceDb = -60.0f;   // the impact response's level is 0 at and below this
// A kick played gives the impact response a level that falls from full to nothing in this
// long; with sound the louder of the two leads.
constexpr float kPlayPulseSeconds = 0.18f;
// The share of the machine the stage's threads may take while animating: frames are spaced
// so that their CPU time stays below it, leaving the rest of the editor a core's remainder.
constexpr double kStageCpuBudget = 0.75;

float smoothstep01 (double t)
{
    const auto x = float (std::clamp (t, 0.0, 1.0));
    return x * x * (3.0f - 2.0f * x);
}

SphereInstance lerp (const SphereInstance& a, const SphereInstance& b, float t)
{
    return { a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.radius + (b.radius - a.radius) * t };
}

bool finite (float v) { return std::isfinite (v); }

// A value that is not a number keeps the sphere's previous one.
void takeFiniteShapes (std::array<ShapeParameters, 5>& into, const std::array<ShapeParameters, 5>& from)
{
    for (size_t i = 0; i < 5; ++i)
        for (int m = 0; m < 12; ++m)
            if (const float v = shapeMember (from[i], m); finite (v))
                shapeMember (into[i], m) = v;
}

} // namespace

ShapeParameters defaultStageShape()
{
    ShapeParameters s;
    s.vortexIntensity = 0.0f;
    s.amplitude = 0.01f;
    s.viscosity = 2.9f;
    s.surfaceTension = 2.0f;
    s.turbulence = 0.0f;
    s.craterIntensity = 0.0f;
    s.craterDensity = 8.0f;
    s.spikesIntensity = 0.0f;
    s.spikesDensity = 16.0f;
    s.animationSpeed = 0.1f;
    s.sphereScale = 1.0f;
    s.twist = 0.5f;
    return s;
}

float& shapeMember (ShapeParameters& s, int member)
{
    switch (member)
    {
        case 0: return s.vortexIntensity;
        case 1: return s.amplitude;
        case 2: return s.viscosity;
        case 3: return s.surfaceTension;
        case 4: return s.turbulence;
        case 5: return s.craterIntensity;
        case 6: return s.craterDensity;
        case 7: return s.spikesIntensity;
        case 8: return s.spikesDensity;
        case 9: return s.animationSpeed;
        case 10: return s.sphereScale;
        default: return s.twist;
    }
}

float shapeMember (const ShapeParameters& s, int member) { return shapeMember (const_cast<ShapeParameters&> (s), member); }

class Renderer::RenderWorker : public juce::Thread
{
public:
    explicit RenderWorker (Renderer& r) : juce::Thread ("StageRender"), owner (r) {}
    void run() override { owner.runWorkerLoop(); }

private:
    Renderer& owner;
};

Renderer::Renderer() : Renderer (Options {}) {}

Renderer::Renderer (Options opts) : options (std::move (opts)), backend (options.candidates)
{
    setOpaque (false);
    globalShape = defaultStageShape();
    currentShapes.fill (globalShape);
    targetShapes.fill (globalShape);
    initializeSimulationState (nowSeconds());
    if (options.startWorker)
    {
        worker = std::make_unique<RenderWorker> (*this);
        worker->startThread();
        vblank = juce::VBlankAttachment (this, [this] { onVBlank (nowSeconds()); });
    }
}

Renderer::~Renderer()
{
    vblank = juce::VBlankAttachment();
    if (worker != nullptr)
    {
        worker->signalThreadShouldExit();
        worker->notify();
        worker->stopThread (4000);
        worker.reset();
    }
    backend.shutdown();
}

double Renderer::nowSeconds() const
{
    return options.clock ? options.clock() : juce::Time::getMillisecondCounterHiRes() * 0.001;
}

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
        updateTransitionsLocked (nowSeconds());
        takeFiniteShapes (targetShapes, shapes);
        if (glide && active.load())
        {
            glideActive = true;
            idle = false;
        }
        else
        {
            currentShapes = targetShapes;
            glideActive = false;
        }
        ++geometryCounter;
        globalShape = currentShapes[size_t (std::clamp (slot, 0, 4))];
    }
    markChanged();
}

std::array<ShapeParameters, 5> Renderer::getSphereShapeParameters() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return currentShapes;
}

ShapeParameters Renderer::getShapeParameters() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return globalShape;
}

void Renderer::setShapeFieldOnAllSpheres (int member, float value)
{
    if (member < 0 || member > 11 || ! finite (value))
        return;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        shapeMember (globalShape, member) = value;
        for (auto& s : currentShapes)
            shapeMember (s, member) = value;
        for (auto& s : targetShapes)
            shapeMember (s, member) = value;
        ++geometryCounter;
    }
    markChanged();
}

bool Renderer::isGlideActive() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return glideActive;
}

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
        updateTransitionsLocked (nowSeconds());
        generation = GenerationTransition {};
        const bool sameSlots = visibleWaveformSlotsMatch (visibleState, state);
        if (sameSlots)
        {
            if (state.hasAnchorToSlotMap && state.anchorToSlotMap != slotToAnchor)
            {
                slotToAnchor = state.anchorToSlotMap;
                reflow.active = false;
            }
        }
        else
        {
            slotToAnchor = state.hasAnchorToSlotMap ? state.anchorToSlotMap : makeCanonicalSlotToAnchorMap();
        }
        visibleState = state;
        selectedSlot = normalizeVisibleWaveformSelectionIndex (state.selectedIndex, state.sampleCount);
    }
    refreshComponentState();
    markChanged();
}

void Renderer::setSculptViewEnabled (bool enabled)
{
    const auto layout = enabled ? SphereViewLayout::SculptView : SphereViewLayout::PromptView;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        const double now = nowSeconds();
        updateTransitionsLocked (now);
        if (layout == viewLayout)
            return;
        viewTransition.from = shownInstancesLocked (now);
        viewTransition.start = now;
        viewTransition.active = true;
        reflow.active = false;
        viewLayout = layout;
    }
    idle = false;
    markChanged();
}

void Renderer::setLevelMeterSource (const std::atomic<float>& levelDb)
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    levelSource = &levelDb;
}

void Renderer::setPlayCountSource (const std::atomic<std::uint32_t>& playCount)
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    playCountSource = &playCount;
    playsSeen = playCount.load (std::memory_order_relaxed);
}

void Renderer::setCompositionArea (juce::Rectangle<int> area)
{
    const int w = getWidth(), h = getHeight();
    CompositionTransform t;
    if (w > 0 && h > 0)
    {
        if (area.isEmpty())
            area = getLocalBounds();
        t.scale = float (area.getHeight()) / float (h);
        t.offsetX = ((float (area.getX()) + float (area.getWidth()) * 0.5f) - float (w) * 0.5f) * 2.0f / float (w);
        t.offsetY = -((float (area.getY()) + float (area.getHeight()) * 0.5f) - float (h) * 0.5f) * 2.0f / float (h);
    }
    const auto owned = area.isEmpty() ? getLocalBounds() : area.getIntersection (getLocalBounds());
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

bool Renderer::anyTransitionLocked() const { return viewTransition.active || reflow.active || generation.phase != 0; }

float Renderer::generationProgressLocked (double now) const
{
    if (generation.phase == 0)
        return 0.0f;
    return float (std::clamp ((now - generation.start) / kGenerationPhaseSeconds, 0.0, 1.0));
}

void Renderer::applyGenerationTargetLocked (const VisibleWaveformState& state, const std::array<ShapeParameters, 5>& shapes)
{
    visibleState = state;
    takeFiniteShapes (targetShapes, shapes);
    currentShapes = targetShapes;
    selectedSlot = normalizeVisibleWaveformSelectionIndex (state.selectedIndex, state.sampleCount);
    glideActive = false;
    ++geometryCounter;
    slotToAnchor = state.hasAnchorToSlotMap ? state.anchorToSlotMap : makeCanonicalSlotToAnchorMap();
    globalShape = currentShapes[size_t (selectedSlot)];
    reflow.active = false;
}

void Renderer::updateTransitionsLocked (double now)
{
    if (viewTransition.active && now - viewTransition.start >= kViewTransitionSeconds)
        viewTransition.active = false;
    if (reflow.active && now - reflow.start >= kViewTransitionSeconds)
        reflow.active = false;

    // A loop because one update can finish a phase and start the next.
    for (int guard = 0; guard < 4 && generation.phase != 0; ++guard)
    {
        const double phaseEnd = generation.start + kGenerationPhaseSeconds;
        if (now < phaseEnd)
            break;
        if (generation.phase == 1)
        {
            if (generation.hasPending)
            {
                applyGenerationTargetLocked (generation.pendingState, generation.pendingShapes);
                generation.hasPending = false;
                generation.waitingForTarget = false;
                generation.phase = 2;
                generation.direction = generation.pendingDirection;
                // A target that came while the spheres waited outside starts its phase on arrival.
                generation.start = std::max (phaseEnd, generation.pendingSince);
            }
            else if (generation.waitingForTarget)
            {
                break;   // the spheres stay out until the generation's result arrives
            }
            else
            {
                generation = GenerationTransition {};
                transitionIdlePending = true;
            }
        }
        else
        {
            if (generation.hasPending)
            {
                generation.phase = 1;
                generation.direction = generation.pendingDirection;
                generation.start = std::max (phaseEnd, generation.pendingSince);
            }
            else
            {
                generation = GenerationTransition {};
                transitionIdlePending = true;
            }
        }
    }
}

void Renderer::beginGenerateOutgoingForward()
{
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        const double now = nowSeconds();
        updateTransitionsLocked (now);
        if (anyTransitionLocked())
            return;
        generation = GenerationTransition {};
        generation.phase = 1;
        generation.direction = GenerationTransitionDirection::Forward;
        generation.start = now;
        generation.waitingForTarget = true;
    }
    idle = false;
    markChanged();
}

void Renderer::commitGenerationVisualTarget (const VisibleWaveformState& state, const std::array<ShapeParameters, 5>& shapes,
                                             GenerationTransitionDirection direction)
{
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        const double now = nowSeconds();
        updateTransitionsLocked (now);
        bool anyShown = false;
        for (const auto& slot : visibleState.slots)
            anyShown = anyShown || slot.present;

        if (generation.phase == 0 && ! anyShown)
        {
            applyGenerationTargetLocked (state, shapes);
            generation.phase = 2;
            generation.direction = direction;
            generation.start = now;
        }
        else if (generation.phase == 0)
        {
            generation.phase = 1;
            generation.direction = direction;
            generation.start = now;
            generation.hasPending = true;
            generation.pendingSince = now;
            generation.pendingState = state;
            generation.pendingShapes = shapes;
            generation.pendingDirection = direction;
        }
        else
        {
            generation.hasPending = true;
            generation.pendingSince = now;
            generation.pendingState = state;
            generation.pendingShapes = shapes;
            generation.pendingDirection = direction;
            updateTransitionsLocked (now);
        }
    }
    idle = false;
    markChanged();
}

void Renderer::reverseGenerateFailureRecovery()
{
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        const double now = nowSeconds();
        updateTransitionsLocked (now);
        if (generation.phase != 1)
            return;
        const double progress = generationProgressLocked (now);
        generation.phase = 2;
        generation.direction = GenerationTransitionDirection::Backward;
        generation.waitingForTarget = false;
        generation.hasPending = false;
        // Start where the outgoing phase stood, so the spheres come back without a jump.
        generation.start = now - (1.0 - progress) * kGenerationPhaseSeconds;
    }
    markChanged();
}

float Renderer::getGenerationTransitionAlpha() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    const float s = smoothstep01 (generationProgressLocked (nowSeconds()));
    if (generation.phase == 1)
        return 1.0f - s;
    if (generation.phase == 2)
        return s;
    return 1.0f;
}

std::array<SphereInstance, 5> Renderer::layoutInstancesLocked() const
{
    return resolveLayoutInstances (viewLayout, slotToAnchor, selectedSlot);
}

std::array<SphereInstance, 5> Renderer::shownInstancesLocked (double now) const
{
    auto instances = layoutInstancesLocked();
    if (viewTransition.active)
    {
        const float s = smoothstep01 ((now - viewTransition.start) / kViewTransitionSeconds);
        for (size_t i = 0; i < 5; ++i)
            instances[i] = lerp (viewTransition.from[i], instances[i], s);
    }
    else if (reflow.active)
    {
        const float s = smoothstep01 ((now - reflow.start) / kViewTransitionSeconds);
        for (size_t i = 0; i < 5; ++i)
            instances[i] = lerp (reflow.from[i], instances[i], s);
    }

    if (generation.phase != 0)
    {
        const float s = smoothstep01 (generationProgressLocked (now));
        const auto& centre = layoutAnchors (viewLayout)[0];
        const bool forward = generation.direction == GenerationTransitionDirection::Forward;
        for (auto& inst : instances)
        {
            float dx = inst.x - centre.x, dy = inst.y - centre.y;
            const float len = std::sqrt (dx * dx + dy * dy);
            if (len < 1.0e-4f)
            {
                dx = 0.0f;
                dy = 1.0f;
            }
            else
            {
                dx /= len;
                dy /= len;
            }
            if (generation.phase == 1 && forward)
            {
                inst.x += dx * 0.55f * s;
                inst.y += dy * 0.55f * s;
            }
            else if (generation.phase == 1)
            {
                inst.x += (centre.x - inst.x) * s;
                inst.y += (centre.y - inst.y) * s;
            }
            else if (forward)
            {
                inst.x = centre.x + (inst.x - centre.x) * s;
                inst.y = centre.y + (inst.y - centre.y) * s;
            }
            else
            {
                inst.x += dx * 0.55f * (1.0f - s);
                inst.y += dy * 0.55f * (1.0f - s);
            }
        }
    }
    return instances;
}

std::array<float, 5> Renderer::generationAlphasLocked (double now) const
{
    std::array<float, 5> alphas {};
    float a = 1.0f;
    if (generation.phase != 0)
    {
        const float s = smoothstep01 (generationProgressLocked (now));
        a = generation.phase == 1 ? 1.0f - s : s;
    }
    for (size_t i = 0; i < 5; ++i)
        alphas[i] = visibleState.slots[i].present ? a : 0.0f;
    return alphas;
}

// ---------------------------------------------------------------- overlay queries

SphereInstance Renderer::getCurrentCenterSphereInstance() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return presentedSelectedInstance;
}

SphereInstance Renderer::getTargetCenterSphereInstance() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    const int slot = std::clamp (slotToAnchor[0], 0, 4);
    return layoutInstancesLocked()[size_t (slot)];
}

SphereInstance Renderer::getTargetSelectedSphereInstance() const
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return layoutInstancesLocked()[size_t (std::clamp (selectedSlot, 0, 4))];
}

bool Renderer::isCenterSphereMotionActive()
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    updateTransitionsLocked (nowSeconds());
    return anyTransitionLocked() || glideActive;
}

bool Renderer::slotHasPlayableSample (int slot) const
{
    if (slot < 0 || slot > 4)
        return false;
    const juce::SpinLock::ScopedLockType lock (stateLock);
    const auto& s = visibleState.slots[size_t (slot)];
    return s.present && s.sampleIndex >= 0;
}

// ---------------------------------------------------------------- simulation

void Renderer::initializeSimulationState (double now)
{
    stepAccumulator = 0.0;
    simulationTime = 0.0;
    lastSimulatedTime = now;
    lastSimulatedClock = now;
    stepCounter = 0;
    droppedSteps = 0;
    impactActive = false;
    impactEnvelope = 0.0f;
    impactSlot = 0;
    sharedClock = impactClock = 0.0f;
    StepState s;
    s.shapes.fill (defaultStageShape());
    s.alphas.fill (1.0f);
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        s.instances = layoutInstancesLocked();
        impactBase = globalShape;
    }
    previousStep = currentStep = s;
}

double Renderer::simulationStepSecondsForCurrentQuality() const
{
    switch (qualityTier)
    {
        case 0: return 1.0 / 60.0;
        case 1: return 1.0 / 45.0;
        default: return 1.0 / 30.0;
    }
}

int Renderer::maxSimulationStepsPerFrameForCurrentQuality() const
{
    switch (qualityTier)
    {
        case 0: return 4;
        case 1: return 3;
        default: return 2;
    }
}

void Renderer::updateQualityTier (bool overloaded, float load)
{
    if (overloaded || load >= 65.0f)
    {
        underloadFrames = 0;
        if (++overloadFrames >= 30)
        {
            qualityTier = std::min (2, qualityTier + 1);
            overloadFrames = 0;
        }
        return;
    }
    overloadFrames = 0;
    if (load <= 45.0f)
    {
        if (++underloadFrames >= 180)
        {
            qualityTier = std::max (0, qualityTier - 1);
            underloadFrames = 0;
        }
    }
    else
    {
        underloadFrames = 0;
    }
}

bool Renderer::shouldBlendGeometryForPresentation (float alpha) const
{
    if (qualityTier > 1 || ! (alpha > kTiny && alpha < 1.0f))
        return false;
    if (frameLoad >= 82.0f)
        return false;
    if (qualityTier == 1 && frameLoad >= 72.0f)
        return false;
    return true;
}

void Renderer::advanceShapeGlide (float dt)
{
    if (! glideActive)
        return;
    const float a = 1.0f - std::exp (-dt / 0.18f);
    bool moved = false;
    for (size_t i = 0; i < 5; ++i)
        for (int m = 0; m <= 10; ++m)
        {
            float& current = shapeMember (currentShapes[i], m);
            const float target = shapeMember (targetShapes[i], m);
            if (! finite (current) || ! finite (target))
            {
                current = target;
                continue;
            }
            const bool logDomain = (m == 6 || m == 8) && current > 0.0f && target > 0.0f;
            if (logDomain)
            {
                const float lc = std::log (current), lt = std::log (target);
                if (std::abs (lt - lc) <= 0.001f)
                    current = target;
                else
                {
                    current = std::exp (lc + (lt - lc) * a);
                    moved = true;
                }
                continue;
            }
            if (std::abs (target - current) <= 0.001f * std::max (1.0f, std::abs (target)))
                current = target;
            else
            {
                current += (target - current) * a;
                moved = true;
            }
        }
    glideActive = moved;
    globalShape = currentShapes[size_t (std::clamp (selectedSlot, 0, 4))];
}

void Renderer::updateImpactResponseFromLevel (float dt)
{
    float level = 0.0f;
    if (levelSource != nullptr)
    {
        const float db = levelSource->load (std::memory_order_relaxed);
        if (finite (db))
            level = std::clamp ((db + 60.0f) / 60.0f, 0.0f, 1.0f);
    }
    if (playCountSource != nullptr)
    {
        const auto plays = playCountSource->load (std::memory_order_relaxed);
        if (plays != playsSeen)
        {
            playsSeen = plays;
            pulseRemaining = kPlayPulseSeconds;
        }
    }
    if (pulseRemaining > 0.0f)
    {
        level = std::max (level, pulseRemaining / kPlayPulseSeconds);
        pulseRemaining = std::max (0.0f, pulseRemaining - dt);
    }
    const int slot = std::clamp (selectedSlot, 0, 4);
    if (! impactActive)
    {
        if (level <= kTiny)
            return;
        impactActive = true;
        impactEnvelope = 0.0f;
        impactSlot = slot;
        impactBase = globalShape;
        impactClock = sharedClock;
    }
    else if (slot != impactSlot)
    {
        impactSlot = slot;
        impactBase = globalShape;
    }
    if (level > impactEnvelope)
        impactEnvelope = std::min (level, impactEnvelope + 30.0f * dt);
    else
        impactEnvelope = std::max (level, impactEnvelope - 10.0f * dt);
    if (impactEnvelope <= kTiny && level <= kTiny)
    {
        impactActive = false;
        impactEnvelope = 0.0f;
    }
}

float Renderer::animationSpeedWithImpactResponse (float speed, float response) const
{
    const float q = std::max (std::clamp (impactBase.animationSpeed, 0.0f, 1.0f), speed);
    return q + (4.0f - q) * response;
}

void Renderer::applyImpactResponse (std::array<ShapeParameters, 5>& shapes, float r, int slot) const
{
    if (slot < 0 || slot > 4)
        return;
    auto& s = shapes[size_t (slot)];
    s.amplitude = std::clamp (s.amplitude + 0.05f * r, 0.0f, 0.8f);
    s.viscosity = std::clamp (s.viscosity + r, 0.5f, 5.0f);
}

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
    const bool changed = serial != renderedSerial;
    renderedSerial = serial;

    // 1. Clock
    const double now = animationClockSeconds (frameStarted);
    const double dt = std::clamp (now - lastSimulatedTime, 1.0 / 240.0, 0.05);
    lastSimulatedTime = now;
    lastSimulatedClock = now;

    // 2. Step size
    bool levelMissing = true;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        levelMissing = levelSource == nullptr || ! finite (levelSource->load (std::memory_order_relaxed));
    }
    const bool idleRow = levelMissing && idle.load();
    const double step = idleRow ? 0.05 : simulationStepSecondsForCurrentQuality();
    const int maxSteps = idleRow ? 1 : maxSimulationStepsPerFrameForCurrentQuality();
    stepAccumulator += dt;

    // 3. Fixed steps
    int steps = 0;
    while (stepAccumulator >= step && steps < maxSteps)
    {
        stepAccumulator -= step;
        simulationTime += step;
        ++stepCounter;
        ++steps;
        const juce::SpinLock::ScopedLockType lock (stateLock);
        advanceShapeGlide (float (step));
        StepState next;
        next.shapes = currentShapes;
        updateTransitionsLocked (now);
        updateImpactResponseFromLevel (float (step));
        const float response = impactEnvelope * impactEnvelope;
        if (impactActive)
            applyImpactResponse (next.shapes, response, impactSlot);
        next.instances = shownInstancesLocked (now);
        next.alphas = generationAlphasLocked (now);
        sharedClock += float (8.0 * step) * globalShape.animationSpeed;
        impactClock += float (8.0 * step) * animationSpeedWithImpactResponse (globalShape.animationSpeed, response);
        for (size_t i = 0; i < 5; ++i)
            next.clocks[i] = (impactActive && int (i) == impactSlot) ? impactClock : sharedClock;
        next.geometryCounter = geometryCounter.load();
        previousStep = currentStep;
        currentStep = next;
    }
    if (steps == 0 && changed)
    {
        // A change with no step due (the stage at rest): show the state as it is now,
        // without advancing the simulation.
        const juce::SpinLock::ScopedLockType lock (stateLock);
        updateTransitionsLocked (now);
        currentStep.shapes = currentShapes;
        if (impactActive)
            applyImpactResponse (currentStep.shapes, impactEnvelope * impactEnvelope, impactSlot);
        currentStep.instances = shownInstancesLocked (now);
        currentStep.alphas = generationAlphasLocked (now);
        currentStep.geometryCounter = geometryCounter.load();
        previousStep = currentStep;
    }

    // 4. Drop what cannot be caught up
    bool dropped = false;
    if (stepAccumulator >= step)
    {
        const auto whole = int (stepAccumulator / step);
        stepAccumulator = std::fmod (stepAccumulator, step);
        droppedSteps += whole;
        dropped = whole > 0;
    }

    // 5. Presentation blend (none once everything has arrived: the last image shows the
    // state itself)
    bool resting = false;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        updateTransitionsLocked (now);
        resting = ! anyTransitionLocked() && ! impactActive && ! glideActive;
    }
    const float alpha = float (std::clamp (stepAccumulator / step, 0.0, 1.0));
    const bool blend = ! resting && shouldBlendGeometryForPresentation (alpha);
    StepState presented = currentStep;
    if (blend)
    {
        for (size_t i = 0; i < 5; ++i)
        {
            presented.instances[i] = lerp (previousStep.instances[i], currentStep.instances[i], alpha);
            presented.alphas[i] = previousStep.alphas[i] + (currentStep.alphas[i] - previousStep.alphas[i]) * alpha;
            presented.clocks[i] = previousStep.clocks[i] + (currentStep.clocks[i] - previousStep.clocks[i]) * alpha;
            for (int m = 0; m < 12; ++m)
            {
                const float a = shapeMember (previousStep.shapes[i], m), b = shapeMember (currentStep.shapes[i], m);
                shapeMember (presented.shapes[i], m) = a + (b - a) * alpha;
            }
        }
    }

    // 6. Present-time visuals and idleness
    LookParameters lookNow;
    int selected = 0, centreSlot = 0;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        updateTransitionsLocked (now);
        presented.alphas = generationAlphasLocked (now);
        idle = ! anyTransitionLocked() && ! impactActive && ! glideActive;
        lookNow = look;
        selected = std::clamp (selectedSlot, 0, 4);
        centreSlot = (slotToAnchor[0] >= 0 && slotToAnchor[0] <= 4) ? slotToAnchor[0] : 0;
    }

    // 7. Render
    const float wobble = float (std::sin (45.0 * simulationTime)) * impactEnvelope;
    backend.setCompositionTransform (getCompositionTransform());
    const bool rendered = backend.renderFrame (presented.shapes, presented.clocks, lookNow, centreSlot, presented.instances,
                                               wobble, float (simulationTime), presented.alphas, selected);

    // 8. Dirty bounds and the read-back throttle
    bool published = false;
    const auto previousLayout = lastFrameLayout;
    const auto previousBounds = lastFrameBounds;
    lastFrameLayout = rendered ? layout : 0;
    if (rendered)
    {
        lastFrameBounds = sphereScreenBounds (presented.instances, presented.alphas, presented.shapes);
        // Coming to rest, no later frame will carry this one's image: read it back now.
        const bool last = idle.load() && changeSerial.load() == serial;
        auto imageLayout = previousLayout;
        auto imageBounds = previousBounds;
        if (last && backend.completePendingReadback())
        {
            imageLayout = layout;
            imageBounds = lastFrameBounds;
        }
        double minInterval = 0.0;
        if (qualityTier > 1 || dropped)
            minInterval = 0.025;
        else if (frameLoad >= 90.0f)
            minInterval = 0.025;
        else if (qualityTier > 0 || frameLoad >= 78.0f)
            minInterval = 0.02;
        const double wall = nowSeconds();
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
        presentedSelectedInstance = presented.instances[size_t (selected)];
    }

    // 10. Load
    const double spent = nowSeconds() - frameStarted;
    const float load = float (spent / dt * 100.0);
    updateQualityTier (dropped, load);
    frameLoad = frameLoad == 0.0f ? std::clamp (load, 0.0f, 999.0f) : frameLoad + 0.14f * (load - frameLoad);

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
    if (size < 1 || slots.empty() || ! snapshotRequested.compare_exchange_strong (expected, false))
        return;

    std::array<ShapeParameters, 5> shapes;
    std::array<float, 5> clocks;
    LookParameters lookNow;
    int selected = 0;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        shapes = currentShapes;
        lookNow = look;
        selected = std::clamp (selectedSlot, 0, 4);
    }
    clocks = currentStep.clocks;
    std::vector<juce::Image> results;
    for (int slot : slots)
    {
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
        const float reach = radius * (1.34f + 6.0f * s / (1.0f + s)) + 8.0f;
        const juce::Rectangle<float> sphere (centre.x - reach, centre.y - reach, 2 * reach, 2 * reach);
        bounds = bounds.isEmpty() ? sphere : bounds.getUnion (sphere);
    }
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
    const auto size = computeRenderTargetSize (componentWidth.load(), componentHeight.load(), displayScale.load(),
                                               backend.isInitialised() && backend.usesReducedTier());
    const int targetW = size.getWidth(), targetH = size.getHeight();
    if (targetW == renderWidth && targetH == renderHeight)
        return;
    renderWidth = targetW;
    renderHeight = targetH;
    if (targetW > 0)
    {
        workerImage = juce::Image (juce::Image::ARGB, targetW, targetH, true);
    }
    else
    {
        workerImage = {};
        std::lock_guard<std::mutex> lock (imageLock);
        publishedImage = {};
    }
    backend.resize (targetW, targetH);
}

void Renderer::runWorkerLoop()
{
    while (! worker->threadShouldExit())
    {
        // Asleep until something changes (a notify), unless a frame or a retry is due.
        int waitMs = -1;
        const bool wantsSnapshot = snapshotRequested.load();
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
                        initBackoff = std::min (2.0, initBackoff * 2.0);
                    }
                }
                if (ready)
                {
                    const bool wanted = ! idle.load() || changeSerial.load() != renderedSerial;
                    if (wantsSnapshot || (wanted && now >= nextFrameDue - 0.001))
                        runWorkerFrame();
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
            updateRenderTargets();
        }
        worker->wait (waitMs);
    }
    backend.shutdown();
}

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
        if (! workerImage.isValid() || workerImage.getWidth() != renderWidth || workerImage.getHeight() != renderHeight)
            workerImage = juce::Image (juce::Image::ARGB, renderWidth, renderHeight, true);
        ++publishCount;
    }
    // One frame per display interval at most, and never more than the CPU budget: a frame
    // that took c seconds of CPU on all the stage's threads waits c / budget before the next.
    const double cpu = std::max (0.0, workerCpuSeconds() - cpuStarted);
    nextFrameDue = started + std::max (displayInterval.load(), cpu / kStageCpuBudget);
}

double Renderer::workerCpuSeconds() const
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + double (t.tv_nsec) * 1.0e-9 + backend.helperCpuSeconds();
}

void Renderer::markChanged()
{
    ++changeSerial;
    if (worker != nullptr)
        worker->notify();
}

void Renderer::markLayoutChanged()
{
    ++layoutSerial;
    lastDirty = {};
    invalidate (getLocalBounds());
    markChanged();
}

void Renderer::invalidate (juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return;
    if (recordRepaints)
        repaintedRegion.add (area);
    repaint (area);
}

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
    const bool widthChanged = componentWidth.exchange (w) != w;
    const bool heightChanged = componentHeight.exchange (h) != h;
    const bool nowActive = (isShowing() || activeOverride) && w > 0 && h > 0;
    const bool activated = nowActive && ! active.exchange (nowActive);
    if (activated)
        simulationResetPending = true;   // the simulation belongs to the worker: it restarts at its next frame
    if (widthChanged || heightChanged)
        markLayoutChanged();
    else if (activated)
        markChanged();
}

void Renderer::resized()
{
    setCompositionArea ({});
    refreshComponentState();
}

void Renderer::visibilityChanged() { refreshComponentState(); }

void Renderer::parentHierarchyChanged() { refreshComponentState(); }

void Renderer::showingMayHaveChanged() { refreshComponentState(); }

void Renderer::paint (juce::Graphics& g)
{
    std::lock_guard<std::mutex> lock (imageLock);
    // An image drawn for another size or composition would put spheres where the stage no
    // longer is: until the worker has drawn one for this layout, the stage stays empty.
    if (publishedImage.isValid() && publishedLayout == layoutSerial.load())
    {
        // What is painted now must be repainted when the spheres move on.
        lastDirty = lastDirty.isEmpty() ? publishedBounds : lastDirty.getUnion (publishedBounds);
        if (publishedBounds.isEmpty())
            lastDirty = getLocalBounds();
        g.reduceClipRegion (compositionArea);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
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
    return shownInstancesLocked (now);
}

std::array<float, 5> Renderer::getShownAlphas()
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    const double now = nowSeconds();
    updateTransitionsLocked (now);
    return generationAlphasLocked (now);
}

juce::Image Renderer::getPublishedImage() const
{
    std::lock_guard<std::mutex> lock (imageLock);
    return publishedImage.createCopy();
}

void Renderer::onVBlank (double timestamp)
{
    const double now = nowSeconds();
    double interval = displayInterval.load();
    if (! std::isfinite (timestamp) || timestamp <= 0.0)
    {
        displayInterval = 1.0 / 60.0;
        predictedPresentTime = now + 1.0 / 30.0;
    }
    else
    {
        if (lastVBlank > 0.0)
        {
            const double measured = timestamp - lastVBlank;
            if (measured >= 1.0 / 480.0 && measured <= 0.05)
                interval += 0.05 * (measured - interval);
        }
        lastVBlank = timestamp;
        displayInterval = interval;
        const double offset = now - timestamp;
        clockOffset = std::abs (offset - clockOffset) > 0.25 ? offset : clockOffset + 0.02 * (offset - clockOffset);
        predictedPresentTime = timestamp + clockOffset + 2.0 * interval;
    }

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
        if (playCountSource != nullptr && playCountSource->load (std::memory_order_relaxed) != playsSeen)
            wake = true;
        if (wake)
            markChanged();
    }

    const auto published = publishCount.load();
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
        if (latest.isEmpty() || firstOfLayout)
            invalidate (getLocalBounds());
        else
            invalidate (latest.getUnion (lastDirty).getIntersection (getLocalBounds()));
        lastDirty = {};
    }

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
        const auto& s = visibleState.slots[size_t (slot)];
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
    const auto& s = visibleState.slots[size_t (std::clamp (selectedSlot, 0, 4))];
    if (s.present && s.sampleIndex >= 0)
        dragCandidate = s.sampleIndex;
}

void Renderer::handleDrag (juce::Point<float> position)
{
    if (position.getDistanceFrom (pressPosition) >= 10.0f)
        mouseWasDragged = true;
    if (dragStarted || dragCandidate < 0 || ! onSlotDragStarted || position.getDistanceFrom (pressPosition) < 10.0f)
        return;
    dragStarted = true;
    onSlotDragStarted (dragCandidate);
}

void Renderer::handleRelease (juce::Point<float> position)
{
    if (dragStarted || mouseWasDragged || position.getDistanceFrom (pressPosition) > 6.0f)
        return;
    int sampleIndex = -1;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        const double now = nowSeconds();
        updateTransitionsLocked (now);
        if (viewTransition.active || generation.phase != 0)
            return;
        const auto shown = shownInstancesLocked (now);
        const int slot = hitTest (position, shown);
        if (slot < 0)
            return;
        if (slot != selectedSlot && ! anyTransitionLocked())
        {
            if (viewLayout == SphereViewLayout::SculptView)
            {
                reflow.from = shown;
                reflow.start = now;
                reflow.active = true;
            }
            selectedSlot = slot;
            globalShape = currentShapes[size_t (slot)];
            sampleIndex = visibleState.slots[size_t (slot)].sampleIndex;
        }
    }
    idle = false;
    markChanged();
    if (sampleIndex >= 0 && onSlotClicked)
        onSlotClicked (sampleIndex);
}

void Renderer::mouseMove (const juce::MouseEvent& e)
{
    bool pointing = false;
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        const double now = nowSeconds();
        if (! anyTransitionLocked())
        {
            const int slot = hitTest (e.position, shownInstancesLocked (now));
            pointing = slot >= 0 && slot != selectedSlot;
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
            if (snapshotResults.size() == slots.size())
                results = snapshotResults;
            return results;
        }
        snapshotEvent.reset();
    }
    snapshotRequested = false;
    return results;
}

juce::Image Renderer::captureSnapshot (int size)
{
    auto instance = layoutAnchors (SphereViewLayout::PromptView)[0];
    instance.radius *= 1.2964287f;
    return captureSnapshot (size, instance);
}

juce::Image Renderer::captureSnapshot (int size, const SphereInstance& instance)
{
    if (size <= 0)
        return {};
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
    const float sx = float (published.getWidth()) / float (getWidth());
    const float sy = float (published.getHeight()) / float (getHeight());
    const float half = 1.4f * radius;
    const auto crop = juce::Rectangle<float> (centre.x - half, centre.y - half, 2 * half, 2 * half)
                          .transformedBy (juce::AffineTransform::scale (sx, sy))
                          .getSmallestIntegerContainer()
                          .getIntersection (published.getBounds());
    if (crop.isEmpty())
        return {};
    return published.getClippedImage (crop).rescaled (size, size, juce::Graphics::highResamplingQuality);
}
} // namespace gui::center_stage_3d
