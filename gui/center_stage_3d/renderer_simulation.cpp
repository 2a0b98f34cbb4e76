/*
 * Keeps the scene for five spheres and steps it at a fixed rate. It holds target and current shape
 * parameters, the layout and selection, three kinds of timed transition (view change, sculpt
 * reflow, two-phase generation) and an impact response driven by a level and a play count. Scene
 * calls change the state; the time-based ones take `now` and first run updateTransitions, so
 * phases that have ended are closed and reported through the caller's TransitionEvents before
 * anything new starts. advanceFrame runs the fixed steps, keeps the last two Step records and
 * returns a Frame whose presented state may be blended between them. The quality tier sets the
 * step length and the step cap, and recorded frame load moves the tier.
 */
#include "gui/center_stage_3d/renderer_simulation.h"

#include <algorithm>
#include <cmath>

namespace gui::center_stage_3d
{
namespace
{
// Length of both the view-layout blend and the sculpt reflow blend; updateTransitions ends each
// one after this long, and shownInstances eases across it.
constexpr double kViewTransitionSeconds = 0.34;
// Length of each generation phase (1 going out, 2 coming in). Progress is (now − start) / 0.26,
// clamped to 0..1.
constexpr double kGenerationPhaseSeconds = 0.26;
constexpr float kTiny = 1.0f / 8388608.0f;   // 2^-23
// A kick played gives the impact response a level that falls from full to nothing in this
// long; with sound the louder of the two leads.
constexpr float kPlayPulseSeconds = 0.18f;

float smoothstep01 (double t)
{
    const auto x = float (std::clamp (t, 0.0, 1.0));
    return x * x * (3.0f - 2.0f * x);
}

// Blends position and radius member by member: t = 0 gives a and t = 1 gives b. t is not clamped
// here.
SphereInstance lerp (const SphereInstance& a, const SphereInstance& b, float t)
{
    return { a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.radius + (b.radius - a.radius) * t };
}

bool finite (float v) { return std::isfinite (v); }

// A value that is not a number keeps the sphere's previous one.
void takeFiniteShapes (std::array<ShapeParameters, 5>& into, const std::array<ShapeParameters, 5>& from)
{
    // Covers all twelve members, sphereScale and twist included.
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

// Maps an index to a field. Any index outside 0..10, negatives included, lands on twist, so
// callers that must reject bad indices check them first, as setShapeFieldOnAllSpheres does.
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

// Reuses the mutable overload and only reads through it.
float shapeMember (const ShapeParameters& s, int member) { return shapeMember (const_cast<ShapeParameters&> (s), member); }

// Global, current, target and impact-base shapes all start from the same default, so no glide or
// impact begins from a mismatch.
StageSimulation::StageSimulation()
{
    globalShape = defaultStageShape();
    currentShapes.fill (globalShape);
    targetShapes.fill (globalShape);
    impactBase = globalShape;
}

// ---------------------------------------------------------------- the scene

void StageSimulation::setShapes (const std::array<ShapeParameters, 5>& shapes, int slot, bool glide)
{
    // With glide on, the current shapes stay put and advanceShapeGlide eases them toward the new
    // targets; without it they jump. globalShape is read from the current shapes, so during a
    // glide it holds the shape not yet reached. The slot is clamped, so −1 reads slot 0.
    takeFiniteShapes (targetShapes, shapes);
    glideActive = glide;
    if (! glide)
        currentShapes = targetShapes;
    globalShape = currentShapes[size_t (std::clamp (slot, 0, 4))];
}

void StageSimulation::setShapeFieldOnAllSpheres (int member, float value)
{
    // Writes global, current and target alike, so a glide in progress cannot pull this field back
    // to an older value. An index outside 0..11 or a non-finite value is ignored.
    if (member < 0 || member > 11 || ! finite (value))
        return;
    shapeMember (globalShape, member) = value;
    for (auto& s : currentShapes)
        shapeMember (s, member) = value;
    for (auto& s : targetShapes)
        shapeMember (s, member) = value;
}

void StageSimulation::setVisibleState (const VisibleWaveformState& state, double now, TransitionEvents& events)
{
    // Any generation transition is dropped outright here, without setting `finished` unless
    // updateTransitions had just ended it.
    updateTransitions (now, events);
    generation = GenerationTransition {};
    if (visibleWaveformSlotsMatch (visibleState, state))
    {
        // Same slots: the anchor map changes only when one is given and differs, and the reflow is
        // cancelled, so spheres go straight to their new anchors. Different slots: the given map
        // or the canonical one replaces it.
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

bool StageSimulation::setViewLayout (SphereViewLayout layout, double now, TransitionEvents& events)
{
    updateTransitions (now, events);
    if (layout == viewLayout)
        return false;
    // The starting point is what is shown now, blends included, so a layout change made
    // mid-transition starts from where the spheres really are.
    viewTransition.from = shownInstances (now);
    viewTransition.start = now;
    viewTransition.active = true;
    reflow.active = false;
    viewLayout = layout;
    return true;
}

int StageSimulation::selectSlot (int slot, double now)
{
    // Returns the new slot's sample index, or −1 when the slot is out of range, already selected,
    // or any transition is running.
    if (slot < 0 || slot > 4 || slot == selectedSlot || anyTransition())
        return -1;
    if (viewLayout == SphereViewLayout::SculptView)
    {
        // In sculpt view, selecting moves spheres between anchors, so a reflow eases them from
        // their shown positions.
        reflow.from = shownInstances (now);
        reflow.start = now;
        reflow.active = true;
    }
    selectedSlot = slot;
    globalShape = currentShapes[size_t (slot)];
    return visibleState.slots[size_t (slot)].sampleIndex;
}

// ---------------------------------------------------------------- transitions

float StageSimulation::generationProgress (double now) const
{
    // 0 outside a generation; otherwise the elapsed fraction of the current phase.
    if (generation.phase == 0)
        return 0.0f;
    return float (std::clamp ((now - generation.start) / kGenerationPhaseSeconds, 0.0, 1.0));
}

// Unlike setShapes, never glides and always replaces the slot map. Reached only from the
// generation paths.
void StageSimulation::applyGenerationTarget (const VisibleWaveformState& state, const std::array<ShapeParameters, 5>& shapes)
{
    visibleState = state;
    takeFiniteShapes (targetShapes, shapes);
    currentShapes = targetShapes;
    selectedSlot = normalizeVisibleWaveformSelectionIndex (state.selectedIndex, state.sampleCount);
    glideActive = false;
    slotToAnchor = state.hasAnchorToSlotMap ? state.anchorToSlotMap : makeCanonicalSlotToAnchorMap();
    globalShape = currentShapes[size_t (selectedSlot)];
    reflow.active = false;
}

// View and reflow blends end after 0.34 s. Generation phases then advance one by one inside the
// loop.
void StageSimulation::updateTransitions (double now, TransitionEvents& events)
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
                applyGenerationTarget (generation.pendingState, generation.pendingShapes);
                ++events.targetsApplied;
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
                events.finished = true;
            }
        }
        else
        {
            if (generation.hasPending)
            {
                // A target committed while the spheres were coming in sends them out again. The
                // pending flag stays set, so the next pass through the loop applies it at the end
                // of that outgoing phase.
                generation.phase = 1;
                generation.direction = generation.pendingDirection;
                generation.start = std::max (phaseEnd, generation.pendingSince);
            }
            else
            {
                generation = GenerationTransition {};
                events.finished = true;
            }
        }
    }
}

bool StageSimulation::beginGenerateOutgoingForward (double now, TransitionEvents& events)
{
    // Refuses, returning false, while any transition runs. Otherwise phase 1 starts with
    // waitingForTarget set, so the spheres stay out until a commit arrives or
    // reverseGenerateFailureRecovery brings them back.
    updateTransitions (now, events);
    if (anyTransition())
        return false;
    generation = GenerationTransition {};
    generation.phase = 1;
    generation.direction = GenerationTransitionDirection::Forward;
    generation.start = now;
    generation.waitingForTarget = true;
    return true;
}

void StageSimulation::commitGenerationVisualTarget (const VisibleWaveformState& state, const std::array<ShapeParameters, 5>& shapes,
                                                    GenerationTransitionDirection direction, double now, TransitionEvents& events)
{
    updateTransitions (now, events);
    bool anyShown = false;
    for (const auto& slot : visibleState.slots)
        anyShown = anyShown || slot.present;

    // Nothing shown means nothing to fade out, so the target is applied at once and only the
    // incoming phase plays.
    if (generation.phase == 0 && ! anyShown)
    {
        applyGenerationTarget (state, shapes);
        ++events.targetsApplied;
        generation.phase = 2;
        generation.direction = direction;
        generation.start = now;
        return;
    }
    if (generation.phase == 0)
    {
        generation.phase = 1;
        generation.direction = direction;
        generation.start = now;
    }
    // A later commit overwrites an earlier pending one. The closing updateTransitions applies it
    // at once when phase 1 has already ended, as when the spheres wait outside; phase 2 then
    // starts at `now`.
    generation.hasPending = true;
    generation.pendingSince = now;
    generation.pendingState = state;
    generation.pendingShapes = shapes;
    generation.pendingDirection = direction;
    updateTransitions (now, events);
}

bool StageSimulation::reverseGenerateFailureRecovery (double now, TransitionEvents& events)
{
    updateTransitions (now, events);
    if (generation.phase != 1)
        return false;
    // Phase 2 progress becomes 1 − p. Example: p = 0.3 puts phase 2 at 0.7, so the offset 0.55 ·
    // (1 − s(0.7)) equals the outgoing 0.55 · s(0.3), and the alpha s(0.7) equals 1 − s(0.3). Any
    // pending target is discarded.
    const double progress = generationProgress (now);
    generation.phase = 2;
    generation.direction = GenerationTransitionDirection::Backward;
    generation.waitingForTarget = false;
    generation.hasPending = false;
    // Start where the outgoing phase stood, so the spheres come back without a jump.
    generation.start = now - (1.0 - progress) * kGenerationPhaseSeconds;
    return true;
}

float StageSimulation::generationTransitionAlpha (double now) const
{
    // Phase 1 fades from 1 to 0 and phase 2 from 0 to 1; outside a generation it is 1.
    const float s = smoothstep01 (generationProgress (now));
    if (generation.phase == 1)
        return 1.0f - s;
    if (generation.phase == 2)
        return s;
    return 1.0f;
}

std::array<SphereInstance, 5> StageSimulation::layoutInstances() const
{
    return resolveLayoutInstances (viewLayout, slotToAnchor, selectedSlot);
}

// The view blend takes priority over the reflow blend: only one of them eases positions.
// Generation offsets then act on top, along the line from the layout's first anchor. Radius is
// never changed here.
std::array<SphereInstance, 5> StageSimulation::shownInstances (double now) const
{
    auto instances = layoutInstances();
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
        const float s = smoothstep01 (generationProgress (now));
        const auto& centre = layoutAnchors (viewLayout)[0];
        const bool forward = generation.direction == GenerationTransitionDirection::Forward;
        for (auto& inst : instances)
        {
            float dx = inst.x - centre.x, dy = inst.y - centre.y;
            const float len = std::sqrt (dx * dx + dy * dy);
            // A sphere sitting on the centre gets the direction (0, 1), so it still moves out.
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
            // Phase 1 forward pushes spheres out by up to 0.55; phase 1 backward pulls them into
            // the centre. Phase 2 forward grows them out from the centre, e.g. a sphere 0.3 from
            // it sits 0.15 away at s = 0.5. Phase 2 backward brings them in from 0.55 out.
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

std::array<float, 5> StageSimulation::generationAlphas (double now) const
{
    std::array<float, 5> alphas {};
    float a = 1.0f;
    if (generation.phase != 0)
    {
        const float s = smoothstep01 (generationProgress (now));
        a = generation.phase == 1 ? 1.0f - s : s;
    }
    // Absent slots stay at 0 whatever the phase; present slots share the generation fade.
    for (size_t i = 0; i < 5; ++i)
        alphas[i] = visibleState.slots[i].present ? a : 0.0f;
    return alphas;
}

// ---------------------------------------------------------------- steps

void StageSimulation::reset()
{
    stepAccumulator = 0.0;
    simulationTime = 0.0;
    stepCounter = 0;
    droppedSteps = 0;
    impactActive = false;
    impactEnvelope = 0.0f;
    impactSlot = 0;
    sharedClock = impactClock = 0.0f;
    // Both previous and current become one Step with default shapes, full alpha and layout
    // positions, so the first blend has nothing stale to mix with.
    Step s;
    s.shapes.fill (defaultStageShape());
    s.alphas.fill (1.0f);
    s.instances = layoutInstances();
    impactBase = globalShape;
    previous = current = s;
}

StageSimulation::Frame StageSimulation::advanceFrame (const FrameInput& in, TransitionEvents& events)
{
    Frame frame;
    // At the resting rate the step is 0.05 s and only one runs per frame.
    const double step = in.restingRate ? 0.05 : stepSecondsForCurrentQuality();
    const int maxSteps = in.restingRate ? 1 : maxStepsPerFrameForCurrentQuality();
    stepAccumulator += in.dt;
    const auto appliedBefore = events.targetsApplied;
    // Example: with an input counter of 7 and one target applied during this call, the frame's
    // steps carry 8.
    const auto geometry = [&] { return in.geometryCounter + std::uint64_t (events.targetsApplied - appliedBefore); };

    // Fixed steps, at most the tier's number per frame.
    while (stepAccumulator >= step && frame.steps < maxSteps)
    {
        stepAccumulator -= step;
        simulationTime += step;
        ++stepCounter;
        ++frame.steps;
        advanceShapeGlide (float (step));
        Step next;
        next.shapes = currentShapes;
        // Transitions follow wall time (`in.now`); only shapes, impact and clocks follow the fixed
        // step.
        updateTransitions (in.now, events);
        updateImpactResponse (in.levelDb, in.hasPlayCount, in.playCount, float (step));
        const float response = impactEnvelope * impactEnvelope;
        if (impactActive)
            applyImpactResponse (next.shapes, response, impactSlot);
        next.instances = shownInstances (in.now);
        next.alphas = generationAlphas (in.now);
        // Each sphere's clock advances 8 · step · speed, e.g. 1/60 s at speed 0.1 adds about
        // 0.0133 per step. The impact slot runs its own faster clock, which starts at the shared
        // clock's value.
        sharedClock += float (8.0 * step) * globalShape.animationSpeed;
        impactClock += float (8.0 * step) * animationSpeedWithImpactResponse (globalShape.animationSpeed, response);
        for (size_t i = 0; i < 5; ++i)
            next.clocks[i] = (impactActive && int (i) == impactSlot) ? impactClock : sharedClock;
        next.geometryCounter = geometry();
        previous = current;
        current = next;
    }
    if (frame.steps == 0 && in.changed)
    {
        // A change with no step due (the stage at rest): show the state as it is now,
        // without advancing the simulation.
        updateTransitions (in.now, events);
        current.shapes = currentShapes;
        if (impactActive)
            applyImpactResponse (current.shapes, impactEnvelope * impactEnvelope, impactSlot);
        current.instances = shownInstances (in.now);
        current.alphas = generationAlphas (in.now);
        current.geometryCounter = geometry();
        previous = current;
    }

    // Drop what cannot be caught up.
    if (stepAccumulator >= step)
    {
        // Example: step 1/60 with 0.04 s still queued after the cap: 2 steps are dropped and about
        // 0.0067 s is kept.
        const auto whole = int (stepAccumulator / step);
        stepAccumulator = std::fmod (stepAccumulator, step);
        droppedSteps += whole;
        frame.dropped = whole > 0;
    }

    // The presentation blend between the last two steps; none once everything has arrived,
    // so the last image shows the state itself.
    updateTransitions (in.now, events);
    frame.resting = ! anyTransition() && ! impactActive && ! glideActive;
    // The fraction of a step still queued, e.g. 0.0083 s of a 1/60 s step gives 0.5.
    const float alpha = float (std::clamp (stepAccumulator / step, 0.0, 1.0));
    frame.presented = current;
    if (! frame.resting && shouldBlendGeometryForPresentation (alpha))
    {
        auto& presented = frame.presented;
        for (size_t i = 0; i < 5; ++i)
        {
            presented.instances[i] = lerp (previous.instances[i], current.instances[i], alpha);
            presented.alphas[i] = previous.alphas[i] + (current.alphas[i] - previous.alphas[i]) * alpha;
            presented.clocks[i] = previous.clocks[i] + (current.clocks[i] - previous.clocks[i]) * alpha;
            for (int m = 0; m < 12; ++m)
            {
                const float a = shapeMember (previous.shapes[i], m), b = shapeMember (current.shapes[i], m);
                shapeMember (presented.shapes[i], m) = a + (b - a) * alpha;
            }
        }
    }
    return frame;
}

double StageSimulation::stepSecondsForCurrentQuality() const
{
    switch (qualityTier)
    {
        // Tier 0 steps at 60 Hz, tier 1 at 45 Hz, and any other tier at 30 Hz.
        case 0: return 1.0 / 60.0;
        case 1: return 1.0 / 45.0;
        default: return 1.0 / 30.0;
    }
}

int StageSimulation::maxStepsPerFrameForCurrentQuality() const
{
    switch (qualityTier)
    {
        case 0: return 4;
        case 1: return 3;
        default: return 2;
    }
}

void StageSimulation::updateQualityTier (bool overloaded, float load)
{
    // 30 frames in a row that are overloaded or at load 65 or more raise the tier, up to 2. 180
    // frames in a row at load 45 or less lower it, down to 0. A load in between resets the count.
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

void StageSimulation::recordFrameLoad (bool dropped, float load)
{
    updateQualityTier (dropped, load);
    // The first sample seeds the average, clamped to 0..999; later samples move it 14% of the way,
    // e.g. 50 then 80 gives 54.2.
    frameLoad = frameLoad == 0.0f ? std::clamp (load, 0.0f, 999.0f) : frameLoad + 0.14f * (load - frameLoad);
}

bool StageSimulation::shouldBlendGeometryForPresentation (float alpha) const
{
    // Blending happens only on tiers 0 and 1, for alpha strictly between 2^-23 and 1, and while
    // smoothed load is under 82, or under 72 on tier 1.
    if (qualityTier > 1 || ! (alpha > kTiny && alpha < 1.0f))
        return false;
    if (frameLoad >= 82.0f)
        return false;
    if (qualityTier == 1 && frameLoad >= 72.0f)
        return false;
    return true;
}

void StageSimulation::advanceShapeGlide (float dt)
{
    if (! glideActive)
        return;
    // Exponential approach with a 0.18 s time constant: a step of 1/60 s covers about 8.8% of the
    // remaining gap.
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
            // With both values positive, the two densities ease in the log domain, so 8 toward 16
            // passes through geometric midpoints. They snap once the log gap is within 0.001.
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
            // The snap tolerance is relative above magnitude 1, e.g. within 0.0029 of a target of
            // 2.9.
            if (std::abs (target - current) <= 0.001f * std::max (1.0f, std::abs (target)))
                current = target;
            else
            {
                current += (target - current) * a;
                moved = true;
            }
        }
    // The glide ends on the first step in which every member has snapped.
    glideActive = moved;
    globalShape = currentShapes[size_t (std::clamp (selectedSlot, 0, 4))];
}

void StageSimulation::updateImpactResponse (float levelDb, bool hasPlayCount, std::uint32_t plays, float dt)
{
    // −60 dB to 0 dB maps onto 0..1, e.g. −30 dB gives 0.5; a non-finite level counts as silence.
    float level = finite (levelDb) ? std::clamp ((levelDb + 60.0f) / 60.0f, 0.0f, 1.0f) : 0.0f;
    if (hasPlayCount && plays != playsSeen)
    {
        playsSeen = plays;
        pulseRemaining = kPlayPulseSeconds;
    }
    if (pulseRemaining > 0.0f)
    {
        // The pulse falls linearly, e.g. with 0.09 s left it contributes 0.5; the louder of pulse
        // and sound wins.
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
    // The envelope rises at 30 per second and falls at 10 per second: from 0, one 1/60 s step
    // reaches 0.5, and a fall from 1 to 0 takes 0.1 s.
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

float StageSimulation::animationSpeedWithImpactResponse (float speed, float response) const
{
    // The speed rises from the larger of the clamped base speed and the current one toward 4, e.g.
    // 0.1 at response 0.25 gives 1.075.
    const float q = std::max (std::clamp (impactBase.animationSpeed, 0.0f, 1.0f), speed);
    return q + (4.0f - q) * response;
}

void StageSimulation::applyImpactResponse (std::array<ShapeParameters, 5>& shapes, float r, int slot) const
{
    // An out-of-range slot is left alone. Only the impact slot gets up to 0.05 more amplitude and
    // up to 1 more viscosity, each kept within its clamp.
    if (slot < 0 || slot > 4)
        return;
    auto& s = shapes[size_t (slot)];
    s.amplitude = std::clamp (s.amplitude + 0.05f * r, 0.0f, 0.8f);
    s.viscosity = std::clamp (s.viscosity + r, 0.5f, 5.0f);
}

// A sine of simulation time at 45 rad/s scaled by the envelope, so it is 0 whenever the envelope
// is 0.
float StageSimulation::wobble() const { return float (std::sin (45.0 * simulationTime)) * impactEnvelope; }
} // namespace gui::center_stage_3d
