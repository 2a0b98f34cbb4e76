#pragma once

#include "gui/center_stage_3d/stage_layout.h"
#include "gui/center_stage_3d/timbre_deformation_mapping.h"

#include <array>
#include <cstdint>

namespace gui::center_stage_3d
{
enum class GenerationTransitionDirection
{
    Forward = 0,
    Backward = 1
};

// The shape a sphere has before any sample shapes it.
ShapeParameters defaultStageShape();
// Member i of a shape record, in declaration order (0 vortex intensity … 11 twist).
float& shapeMember (ShapeParameters& shape, int member);
float shapeMember (const ShapeParameters& shape, int member);

// Where the five spheres stand and how they move, frame by frame: the view and generation
// transitions, the shape glide, the impact response to sound, and the quality tier that trades
// step rate for time. Plain state without threads or locks: the renderer guards it with its own
// lock and feeds it time, so tests drive it with any clock they like.
class StageSimulation
{
public:
    struct Step
    {
        std::array<SphereInstance, 5> instances {};
        std::array<float, 5> alphas {};
        std::array<ShapeParameters, 5> shapes {};
        std::array<float, 5> clocks {};
        std::uint64_t geometryCounter = 0;
    };

    struct LayoutTransition
    {
        bool active = false;
        double start = 0.0;
        std::array<SphereInstance, 5> from {};
    };

    struct GenerationTransition
    {
        int phase = 0;   // 0 none, 1 outgoing, 2 incoming
        GenerationTransitionDirection direction = GenerationTransitionDirection::Forward;
        double start = 0.0;
        bool waitingForTarget = false;
        bool hasPending = false;
        double pendingSince = 0.0;
        VisibleWaveformState pendingState;
        std::array<ShapeParameters, 5> pendingShapes {};
        GenerationTransitionDirection pendingDirection = GenerationTransitionDirection::Forward;
    };

    // What a transition update did that the renderer must pass on.
    struct TransitionEvents
    {
        int targetsApplied = 0;   // a generation's shapes arrived: the geometry changed
        bool finished = false;        // a generation transition came to its end
    };

    // One frame's inputs: the clock, the seconds since the last frame, and what the meter says.
    struct FrameInput
    {
        double now = 0.0;
        double dt = 0.0;
        bool restingRate = false;          // nothing to animate: one slow step at most
        bool changed = false;              // the scene changed since the last frame
        float levelDb = 0.0f;              // not finite: no meter
        bool hasPlayCount = false;
        std::uint32_t playCount = 0;
        std::uint64_t geometryCounter = 0;
    };

    struct Frame
    {
        Step presented;
        int steps = 0;
        bool dropped = false;   // steps that could not be caught up were dropped
        bool resting = false;   // nothing moves: the presented step is the state itself
    };

    StageSimulation();

    // The scene
    ShapeParameters globalShape;
    std::array<ShapeParameters, 5> currentShapes {}, targetShapes {};
    bool glideActive = false;
    VisibleWaveformState visibleState;
    SphereViewLayout viewLayout = SphereViewLayout::PromptView;
    int selectedSlot = 0;
    std::array<int, 5> slotToAnchor { { 0, 1, 2, 3, 4 } };

    // Takes the finite values of `shapes` as the target; without a glide the spheres take it at once.
    void setShapes (const std::array<ShapeParameters, 5>& shapes, int slot, bool glide);
    void setShapeFieldOnAllSpheres (int member, float value);
    void setVisibleState (const VisibleWaveformState& state, double now, TransitionEvents& events);
    // False when the layout already is the one asked for.
    bool setViewLayout (SphereViewLayout layout, double now, TransitionEvents& events);
    // Selects a slot clicked on the stage; in the sculpt view the spheres reflow around it.
    // Returns the slot's sample index, or -1 when the selection did not change.
    int selectSlot (int slot, double now);

    // Transitions
    void updateTransitions (double now, TransitionEvents& events);
    bool anyTransition() const noexcept { return viewTransition.active || reflow.active || generation.phase != 0; }
    bool isMoving() const noexcept { return anyTransition() || glideActive; }
    bool viewOrGenerationTransitionActive() const noexcept { return viewTransition.active || generation.phase != 0; }
    // False when a transition is already running.
    bool beginGenerateOutgoingForward (double now, TransitionEvents& events);
    void commitGenerationVisualTarget (const VisibleWaveformState& state, const std::array<ShapeParameters, 5>& shapes,
                                       GenerationTransitionDirection direction, double now, TransitionEvents& events);
    // False when no outgoing phase was running.
    bool reverseGenerateFailureRecovery (double now, TransitionEvents& events);
    float generationTransitionAlpha (double now) const;
    std::array<SphereInstance, 5> layoutInstances() const;
    std::array<SphereInstance, 5> shownInstances (double now) const;
    std::array<float, 5> generationAlphas (double now) const;
    int generationPhase() const noexcept { return generation.phase; }

    // Steps
    void reset();
    Frame advanceFrame (const FrameInput& input, TransitionEvents& events);
    double stepSecondsForCurrentQuality() const;
    int maxStepsPerFrameForCurrentQuality() const;
    void updateQualityTier (bool overloaded, float loadPercent);
    // Records a frame's load (percent of its interval) and moves the quality tier.
    void recordFrameLoad (bool dropped, float loadPercent);
    bool shouldBlendGeometryForPresentation (float alpha) const;
    void advanceShapeGlide (float dt);
    // The play count already answered: a count still at this value is no new kick.
    void setPlayCount (std::uint32_t plays) noexcept { playsSeen = plays; }
    std::uint32_t getPlayCount() const noexcept { return playsSeen; }
    // levelDb not finite: no meter; hasPlayCount false: no play counter.
    void updateImpactResponse (float levelDb, bool hasPlayCount, std::uint32_t playCount, float dt);
    float animationSpeedWithImpactResponse (float speed, float response) const;
    void applyImpactResponse (std::array<ShapeParameters, 5>& shapes, float response, int slot) const;
    // The sphere's shake for the image at `simulationTime`.
    float wobble() const;

    int getQualityTier() const noexcept { return qualityTier; }
    void setQualityTier (int tier) noexcept { qualityTier = tier; }
    float getFrameLoad() const noexcept { return frameLoad; }
    void setFrameLoad (float load) noexcept { frameLoad = load; }
    int getDroppedSteps() const noexcept { return droppedSteps; }
    float getImpactEnvelope() const noexcept { return impactEnvelope; }
    bool isImpactActive() const noexcept { return impactActive; }
    std::int64_t getStepCounter() const noexcept { return stepCounter; }
    double getSimulationTime() const noexcept { return simulationTime; }
    const Step& currentStep() const noexcept { return current; }

private:
    void applyGenerationTarget (const VisibleWaveformState& state, const std::array<ShapeParameters, 5>& shapes);
    float generationProgress (double now) const;

    LayoutTransition viewTransition, reflow;
    GenerationTransition generation;

    double stepAccumulator = 0.0, simulationTime = 0.0;
    std::int64_t stepCounter = 0;
    int qualityTier = 0, overloadFrames = 0, underloadFrames = 0;
    float frameLoad = 0.0f;
    int droppedSteps = 0;
    bool impactActive = false;
    float impactEnvelope = 0.0f;
    int impactSlot = 0;
    ShapeParameters impactBase;
    float sharedClock = 0.0f, impactClock = 0.0f;
    std::uint32_t playsSeen = 0;
    float pulseRemaining = 0.0f;   // seconds of the pulse of the last kick played
    Step previous, current;
};
} // namespace gui::center_stage_3d
