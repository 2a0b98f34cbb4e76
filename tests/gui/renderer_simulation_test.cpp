// The stage's simulation on its own: time is whatever the test says, no component, no device.
#include "gui/center_stage_3d/renderer_simulation.h"
#include "tests/gui/stage_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace stage_test;

namespace
{
// Builds a simulation already showing fiveSamples(): setVisibleState at time 0, then reset(). The
// events from that call are discarded.
StageSimulation showingFive()
{
    StageSimulation sim;
    StageSimulation::TransitionEvents events;
    sim.setVisibleState (fiveSamples(), 0.0, events);
    sim.reset();
    return sim;
}

// Compares x, y and radius of all five spheres within 1e-5, naming the case and sphere on failure.
void expectSamePlaces (const std::array<SphereInstance, 5>& a, const std::array<SphereInstance, 5>& b, const char* what)
{
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (a[i].x, b[i].x, 1e-5f) << what << " sphere " << i;
        EXPECT_NEAR (a[i].y, b[i].y, 1e-5f) << what << " sphere " << i;
        EXPECT_NEAR (a[i].radius, b[i].radius, 1e-5f) << what << " sphere " << i;
    }
}

// A level that is not a number; the impact test checks that it never starts a response.
constexpr float kNoMeter = std::numeric_limits<float>::quiet_NaN();
} // namespace

// The tier rises on the 30th loaded frame in a row and falls on the 180th light frame in a row.
// The single 55 frame breaks the light run, so 179 + 1 + 179 light-ish frames still leave tier 1
// until the next 45.
TEST (StageSimulation, QualityTierRisesAfter30LoadedFramesAndFallsAfter180Light)
{
    StageSimulation sim;
    // Twenty-nine loaded frames are one short of the rise.
    for (int i = 0; i < 29; ++i)
        sim.updateQualityTier (false, 70.0f);
    EXPECT_EQ (sim.getQualityTier(), 0);
    sim.updateQualityTier (false, 70.0f);
    EXPECT_EQ (sim.getQualityTier(), 1);

    for (int i = 0; i < 179; ++i)
        sim.updateQualityTier (false, 40.0f);
    EXPECT_EQ (sim.getQualityTier(), 1);
    sim.updateQualityTier (false, 55.0f);   // a middling frame restarts the count
    for (int i = 0; i < 179; ++i)
        sim.updateQualityTier (false, 45.0f);
    EXPECT_EQ (sim.getQualityTier(), 1);
    sim.updateQualityTier (false, 45.0f);
    EXPECT_EQ (sim.getQualityTier(), 0);

    // A dropped step counts as a loaded frame whatever the load says.
    for (int i = 0; i < 30; ++i)
        sim.updateQualityTier (true, 10.0f);
    // Thirty dropped frames at load 10 lift the tier from 0 to 1 just as loaded frames did.
    EXPECT_EQ (sim.getQualityTier(), 1);

    // Blending backs off with load.
    sim.setQualityTier (0);
    // At tier 0, argument 0.5 blends at load 50 but not at 85, and argument 1.0 does not blend
    // even at 50.
    sim.setFrameLoad (50.0f);
    EXPECT_TRUE (sim.shouldBlendGeometryForPresentation (0.5f));
    EXPECT_FALSE (sim.shouldBlendGeometryForPresentation (1.0f));
    sim.setFrameLoad (85.0f);
    EXPECT_FALSE (sim.shouldBlendGeometryForPresentation (0.5f));
    // At tier 1, load 75 already stops blending for 0.5.
    sim.setQualityTier (1);
    sim.setFrameLoad (75.0f);
    EXPECT_FALSE (sim.shouldBlendGeometryForPresentation (0.5f));
}

TEST (StageSimulation, FramesRunAtMostTheTierStepsAndDropTheRest)
{
    auto sim = showingFive();
    StageSimulation::TransitionEvents events;
    StageSimulation::FrameInput input;
    input.levelDb = -100.0f;

    input.dt = 0.05;   // three 1/60 s steps
    // 0.05 s is exactly three 1/60 s steps, so nothing is dropped and the step counter reaches 3.
    auto frame = sim.advanceFrame (input, events);
    EXPECT_EQ (frame.steps, 3);
    EXPECT_FALSE (frame.dropped);
    EXPECT_EQ (sim.getStepCounter(), 3);

    // At rest one 50 ms step at most: 49 ms runs nothing.
    auto resting = showingFive();
    input.restingRate = true;
    // 49 ms is short of one 50 ms resting step, so no step runs.
    input.dt = 0.049;
    EXPECT_EQ (resting.advanceFrame (input, events).steps, 0);
    // Then something animates: four tier-0 steps run and what is left is dropped.
    input.restingRate = false;
    input.dt = 0.05;
    // The 0.049 s left from the resting frame plus 0.05 s makes 0.099 s, five whole 1/60 s steps.
    // Tier 0 runs four of them and counts the fifth as dropped.
    frame = resting.advanceFrame (input, events);
    EXPECT_EQ (frame.steps, 4);
    EXPECT_TRUE (frame.dropped);
    EXPECT_EQ (resting.getDroppedSteps(), 1);

    // Slower tiers take longer steps and fewer of them.
    for (const auto& [tier, steps] : { std::pair { 1, 3 }, std::pair { 2, 2 } })
    {
        auto slow = showingFive();
        slow.setQualityTier (tier);
        // 0.2 s is far more than either tier can run, so 3 and 2 are the tiers' step caps.
        input.dt = 0.2;
        EXPECT_EQ (slow.advanceFrame (input, events).steps, steps) << "tier " << tier;
    }
}

TEST (StageSimulation, GlideFollowsItsTimeConstantAndLeavesTwistAlone)
{
    StageSimulation sim;
    auto targets = sim.currentShapes;
    for (auto& s : targets)
    {
        s.amplitude = 0.51f;
        s.craterDensity = 32.0f;
        s.twist = 2.0f;
    }
    // With glide on, the shapes approach the targets over time instead of taking them at once.
    sim.setShapes (targets, 0, true);
    ASSERT_TRUE (sim.glideActive);
    sim.advanceShapeGlide (0.1f);

    // Exponential approach with a 0.18 s time constant: after 0.1 s the covered fraction is
    // 1-exp(-0.1/0.18), about 0.43. Amplitude moves from 0.01 toward 0.51, and crater density
    // moves the same fraction in log space from 8 toward 32.
    const float a = 1.0f - std::exp (-0.1f / 0.18f);
    const auto now = sim.currentShapes;
    EXPECT_NEAR (now[2].amplitude, 0.01f + 0.5f * a, 1e-5f);
    EXPECT_NEAR (now[2].craterDensity, std::exp (std::log (8.0f) + (std::log (32.0f) - std::log (8.0f)) * a), 1e-3f);
    EXPECT_FLOAT_EQ (now[2].twist, 0.5f) << "twist does not glide";
    // globalShape follows shape 0.
    EXPECT_NEAR (sim.globalShape.amplitude, now[0].amplitude, 1e-7f);

    // Up to 400 frames (about 6.7 s, over 37 time constants) for the glide to settle, switch
    // itself off and leave the values on target.
    for (int i = 0; i < 400 && sim.glideActive; ++i)
        sim.advanceShapeGlide (1.0f / 60.0f);
    EXPECT_FALSE (sim.glideActive);
    EXPECT_FLOAT_EQ (sim.currentShapes[4].amplitude, 0.51f);

    // Without glide the targets apply at once, twist included.
    sim.setShapes (targets, 0, false);
    EXPECT_FLOAT_EQ (sim.currentShapes[4].twist, 2.0f);

    // Values that are not numbers keep the previous ones.
    targets[1].viscosity = std::numeric_limits<float>::quiet_NaN();
    targets[1].amplitude = std::numeric_limits<float>::infinity();
    targets[1].turbulence = 0.25f;
    sim.setShapes (targets, 1, false);
    // Viscosity keeps its 2.9 and amplitude its 0.51 from before, while the finite turbulence
    // still applies.
    const auto kept = sim.currentShapes[1];
    EXPECT_FLOAT_EQ (kept.viscosity, 2.9f);
    EXPECT_FLOAT_EQ (kept.amplitude, 0.51f);
    EXPECT_FLOAT_EQ (kept.turbulence, 0.25f);
}

TEST (StageSimulation, ImpactResponseFollowsTheLevelAndEachKickPlayed)
{
    StageSimulation sim;
    for (float db : { -60.0f, -90.0f, kNoMeter })
    {
        // Thirty frames at -60 dB, -90 dB or with no reading never start the response.
        for (int i = 0; i < 30; ++i)
            sim.updateImpactResponse (db, false, 0, 1.0f / 60.0f);
        EXPECT_FALSE (sim.isImpactActive()) << db;
    }

    // A 0 dB frame starts it: 1/60 s at 30 per second lifts the envelope from 0 to 0.5, and the
    // next frame clamps it at 1.
    sim.updateImpactResponse (0.0f, false, 0, 1.0f / 60.0f);
    EXPECT_TRUE (sim.isImpactActive());
    EXPECT_NEAR (sim.getImpactEnvelope(), 0.5f, 1e-6f) << "rises at 30 per second";
    sim.updateImpactResponse (0.0f, false, 0, 1.0f / 60.0f);
    EXPECT_FLOAT_EQ (sim.getImpactEnvelope(), 1.0f) << "and never overshoots";

    std::array<ShapeParameters, 5> shapes;
    shapes.fill (defaultStageShape());
    const float response = sim.getImpactEnvelope() * sim.getImpactEnvelope();
    // The response is the envelope squared, 1 here, applied to slot 0 only: amplitude gains 0.05
    // and viscosity 1.0, while slot 1 keeps its default.
    sim.applyImpactResponse (shapes, response, 0);
    EXPECT_NEAR (shapes[0].amplitude, 0.01f + 0.05f, 1e-6f);
    EXPECT_NEAR (shapes[0].viscosity, 2.9f + 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ (shapes[1].amplitude, 0.01f);
    EXPECT_FLOAT_EQ (sim.animationSpeedWithImpactResponse (0.1f, 1.0f), 4.0f);

    // At 10 per second, 0.05 s takes the envelope from 1 to 0.5; ten more such frames bring it to
    // rest.
    sim.updateImpactResponse (-60.0f, false, 0, 0.05f);
    EXPECT_NEAR (sim.getImpactEnvelope(), 0.5f, 1e-6f) << "falls at 10 per second";
    for (int i = 0; i < 10; ++i)
        sim.updateImpactResponse (-60.0f, false, 0, 0.05f);
    EXPECT_FALSE (sim.isImpactActive());

    // Each kick played (the count moves) gives the same response for a moment, in silence.
    sim.setPlayCount (3);
    // setPlayCount makes 3 the baseline, so a reported 3 is no kick. A 4 triggers the same 0.5
    // rise with no level at all and becomes the stored count.
    sim.updateImpactResponse (kNoMeter, true, 3, 1.0f / 60.0f);
    EXPECT_FALSE (sim.isImpactActive()) << "the count as it was when set is no kick";
    sim.updateImpactResponse (kNoMeter, true, 4, 1.0f / 60.0f);
    EXPECT_TRUE (sim.isImpactActive());
    EXPECT_EQ (sim.getPlayCount(), 4u);
    EXPECT_NEAR (sim.getImpactEnvelope(), 0.5f, 1e-6f);
    // Counts frames until the kick fades, capped at 600 (10 s) so a response that never ends fails
    // instead of hanging.
    int frames = 1;
    while (sim.isImpactActive() && frames < 600)
    {
        sim.updateImpactResponse (kNoMeter, true, 4, 1.0f / 60.0f);
        ++frames;
    }
    EXPECT_FALSE (sim.isImpactActive());
    EXPECT_GT (frames, 6) << "visible for a few frames";
    EXPECT_LT (frames, 40) << "and over within about half a second";
}

TEST (StageSimulation, ViewChangesAndReflowsStartWhereTheSpheresStandAndEndOnTheLayout)
{
    auto sim = showingFive();
    StageSimulation::TransitionEvents events;

    // Entering the sculpt view: no jump at the start, the layout after 0.34 s.
    const auto prompt = sim.shownInstances (1.0);
    // prompt holds where the spheres stood at 1.0, so the first frame of the change can be
    // compared with it; by 1.4 the 0.34 s change is over.
    ASSERT_TRUE (sim.setViewLayout (SphereViewLayout::SculptView, 1.0, events));
    EXPECT_FALSE (sim.setViewLayout (SphereViewLayout::SculptView, 1.0, events)) << "already there";
    expectSamePlaces (sim.shownInstances (1.0), prompt, "view change, start");
    // Selection returns -1 while the view transition runs.
    EXPECT_EQ (sim.selectSlot (3, 1.1), -1) << "no selection while the view moves";
    sim.updateTransitions (1.4, events);
    EXPECT_FALSE (sim.anyTransition());
    expectSamePlaces (sim.shownInstances (1.4), sim.layoutInstances(), "view change, end");

    // A sphere clicked in the sculpt view: the spheres reflow around it, from where they were.
    const auto before = sim.shownInstances (2.0);
    // The click returns the slot, sets selectedSlot and starts a reflow from the current places
    // that settles by 2.4.
    EXPECT_EQ (sim.selectSlot (3, 2.0), 3);
    EXPECT_EQ (sim.selectedSlot, 3);
    EXPECT_TRUE (sim.anyTransition());
    expectSamePlaces (sim.shownInstances (2.0), before, "reflow, start");
    sim.updateTransitions (2.4, events);
    EXPECT_FALSE (sim.anyTransition());
    expectSamePlaces (sim.shownInstances (2.4), sim.layoutInstances(), "reflow, end");
    EXPECT_EQ (sim.selectSlot (3, 3.0), -1) << "the selected sphere again";

    // In the prompt view a click selects without moving anything.
    sim.setViewLayout (SphereViewLayout::PromptView, 4.0, events);
    // Once the change back has ended, selecting starts no transition and applies no targets.
    sim.updateTransitions (5.0, events);
    EXPECT_EQ (sim.selectSlot (1, 5.0), 1);
    EXPECT_FALSE (sim.anyTransition());
    EXPECT_EQ (events.targetsApplied, 0);
    EXPECT_FALSE (events.finished) << "only generation transitions report their end";
}

TEST (StageSimulation, AGenerationArrivingDuringTheIncomingPhaseGoesOutAndComesBackOnce)
{
    auto sim = showingFive();
    StageSimulation::TransitionEvents events;
    std::array<ShapeParameters, 5> shapes;
    shapes.fill (defaultStageShape());

    // A first generation: out, then in with its shapes.
    ASSERT_TRUE (sim.beginGenerateOutgoingForward (0.0, events));
    EXPECT_FALSE (sim.beginGenerateOutgoingForward (0.1, events)) << "one transition at a time";
    shapes[0].amplitude = 0.2f;
    sim.commitGenerationVisualTarget (fiveSamples(), shapes, GenerationTransitionDirection::Forward, 0.3, events);
    EXPECT_EQ (events.targetsApplied, 1);
    EXPECT_EQ (sim.generationPhase(), 2);

    // A second one lands halfway in: the spheres finish coming in, go out again, and the
    // second target applies only when they are out.
    shapes[0].amplitude = 0.4f;
    // A second commit at 0.43, during phase 2, applies nothing yet: the first shapes (amplitude
    // 0.2) stay through the rest of the incoming phase and the next outgoing one, seen at 0.57.
    sim.commitGenerationVisualTarget (fiveSamples (1), shapes, GenerationTransitionDirection::Backward, 0.43, events);
    EXPECT_EQ (events.targetsApplied, 1);
    EXPECT_FLOAT_EQ (sim.currentShapes[0].amplitude, 0.2f);
    sim.updateTransitions (0.57, events);
    EXPECT_EQ (sim.generationPhase(), 1) << "going out again";
    EXPECT_FLOAT_EQ (sim.currentShapes[0].amplitude, 0.2f);
    // By 0.84 the spheres are out, so the second target applies (amplitude 0.4) and they come in
    // again, with selectedSlot 1 afterwards.
    sim.updateTransitions (0.84, events);
    EXPECT_EQ (events.targetsApplied, 2);
    EXPECT_EQ (sim.generationPhase(), 2);
    EXPECT_FLOAT_EQ (sim.currentShapes[0].amplitude, 0.4f);
    EXPECT_EQ (sim.selectedSlot, 1);
    EXPECT_FALSE (events.finished);

    // By 1.2 the incoming phase has ended: phase 0, finished set, and every alpha is back at 1.
    sim.updateTransitions (1.2, events);
    EXPECT_EQ (sim.generationPhase(), 0);
    EXPECT_TRUE (events.finished);
    for (float alpha : sim.generationAlphas (1.2))
        EXPECT_FLOAT_EQ (alpha, 1.0f);
    EXPECT_FLOAT_EQ (sim.generationTransitionAlpha (1.2), 1.0f);
}
