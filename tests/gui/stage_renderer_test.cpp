/*
 * Tests the 3D stage renderer against a RecordingDevice, which records each frame's views, clears,
 * blits, draws and uniforms, and also against the CPU and OpenGL back ends. Frame-sequence tests
 * drive BgfxRenderer through a Scene and inspect the recorded views. Back-end tests check which
 * candidate SharedContext picks and what it logs. Component tests drive Renderer either by hand,
 * through a TestClock with no worker thread, or with its worker running, polling until publishing
 * settles. LogCapture hooks the stage log observer for one test's scope and unhooks it on
 * destruction.
 */
#include "tests/gui/recording_device.h"
#include "tests/gui/stage_scene.h"

#include "gui/center_stage_3d/stage_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace stage_test;

namespace
{
// Collects pointers into the given frame's draw records for every view with that id, in recorded
// order. The pointers stay valid only while that frame vector is alive and unchanged.
std::vector<const DrawRecord*> drawsOfView (const std::vector<ExecutedView>& frame, int id)
{
    std::vector<const DrawRecord*> out;
    for (const auto& v : frame)
        if (v.id == id)
            for (const auto& d : v.view.draws)
                out.push_back (&d);
    return out;
}

// Walks the recorded frames from newest to oldest and returns the first one holding a view with
// the id, so later frames without that view are skipped. When none matches, it returns a
// function-local static empty vector, so callers can always bind a reference.
const std::vector<ExecutedView>& lastFrameWith (const RecordingDevice& device, int viewId)
{
    for (auto it = device.frames.rbegin(); it != device.frames.rend(); ++it)
        for (const auto& v : *it)
            if (v.id == viewId)
                return *it;
    static const std::vector<ExecutedView> none;
    return none;
}

struct LogCapture
{
    // The mutex guards lines between the observer and count, which may run on different threads.
    // Because `this` is captured, the observer is removed in the destructor before the object goes
    // away.
    LogCapture()
    {
        setStageLogObserver ([this] (const juce::String& line) {
            std::lock_guard<std::mutex> lock (mutex);
            lines.add (line);
        });
    }
    ~LogCapture() { setStageLogObserver (nullptr); }
    // Matches by substring, so each logged line containing the text counts once; a message logged
    // twice counts 2.
    int count (const juce::String& text)
    {
        std::lock_guard<std::mutex> lock (mutex);
        int n = 0;
        for (const auto& l : lines)
            n += l.contains (text) ? 1 : 0;
        return n;
    }
    std::mutex mutex;
    juce::StringArray lines;
};

struct TestClock
{
    // The returned function reads now at every call, so moving now forward moves the renderer's
    // time. The clock must outlive any renderer holding that function.
    double now = 100.0;
    std::function<double()> function() { return [this] { return now; }; }
};

// A stage on the recording device whose frames the test drives; with a clock when given.
std::unique_ptr<Renderer> makeDrivenRenderer (RecordingDevice*& device, TestClock* clock = nullptr)
{
    // device is taken by reference so recordingCandidates can point it at the device it builds.
    // With startWorker false no thread draws, and the test calls runOneFrame and the other drive
    // methods itself.
    Renderer::Options options;
    options.candidates = recordingCandidates (device);
    options.startWorker = false;
    if (clock != nullptr)
        options.clock = clock->function();
    return std::make_unique<Renderer> (options);
}
} // namespace

// ---------------------------------------------------------------- frame sequence

TEST (StageFrameSequence, ViewsClearsPassesOrderAndTint)
{
    // The expectations treat view 12 as the cleared view holding the sphere draws, and view 13 as
    // a view carrying one blit.
    RecordingDevice* device = nullptr;
    BgfxRenderer renderer (recordingCandidates (device));
    ASSERT_TRUE (renderer.init (320, 200));
    Scene scene;
    scene.instances[3].z = -1.5f;   // the farthest sphere is drawn first
    scene.instances[1].z = 0.4f;    // the nearest last
    ASSERT_TRUE (scene.render (renderer));

    const auto& frame = lastFrameWith (*device, 12);
    ASSERT_GE (frame.size(), 2u);
    EXPECT_EQ (frame[0].id, 12);
    EXPECT_EQ (frame[1].id, 13);
    EXPECT_EQ (frame[0].view.clearFlags, ClearFlags::Color | ClearFlags::Depth);
    EXPECT_EQ (frame[0].view.clearRgba, 0x1E1E1EFFu);
    EXPECT_FLOAT_EQ (frame[0].view.clearDepth, 1.0f);
    EXPECT_EQ (frame[1].view.blits.size(), 1u);

    const auto draws = drawsOfView (frame, 12);
    // Five shells with two draws each gives 10. In each pair, the depth-only draw (u_shape2 w = 0)
    // comes before the colour draw (w = 1), with the same model matrix.
    ASSERT_EQ (draws.size(), 10u) << "a depth pass and a colour pass per shell";
    std::vector<float> depthOrder;
    for (size_t i = 0; i < draws.size(); i += 2)
    {
        const auto& depthPass = *draws[i];
        const auto& colourPass = *draws[i + 1];
        EXPECT_EQ (depthPass.state, State::WriteZ | State::DepthTestLess);
        EXPECT_EQ (colourPass.state, State::WriteRGBA | State::DepthTestLessEqual | State::BlendAlpha);
        EXPECT_EQ (device->uniform (depthPass, "u_shape2")[3], 0.0f);
        EXPECT_EQ (device->uniform (colourPass, "u_shape2")[3], 1.0f);
        EXPECT_EQ (depthPass.model, colourPass.model);
        // Elements 12, 13 and 14 of the model matrix are the translation. An ascending z list
        // means the most negative, farthest sphere is drawn first; its z is its −1.5 plus an
        // offset of −12.6.
        depthOrder.push_back (colourPass.model[14]);

        // The selected sphere (slot 0, at z −0.2) keeps its colour; others are tinted and halved.
        const auto colour = device->uniform (colourPass, "u_color");
        // The selected sphere is picked out by its zero x and y translation. Every other sphere
        // must show red 0.2 × 0.45 = 0.09 and alpha 0.5.
        const bool selected = std::abs (colourPass.model[12]) < 1e-6f && std::abs (colourPass.model[13]) < 1e-6f;
        EXPECT_NEAR (colour[0], selected ? 0.2f : 0.2f * 0.45f, 1e-6f);
        EXPECT_NEAR (colour[3], selected ? 1.0f : 0.5f, 1e-6f);
    }
    EXPECT_TRUE (std::is_sorted (depthOrder.begin(), depthOrder.end())) << "back to front";
    EXPECT_FLOAT_EQ (depthOrder.front(), -1.5f - 12.6f);
}

TEST (StageFrameSequence, ReadBackIsPublishedOneFrameLate)
{
    RecordingDevice* device = nullptr;
    BgfxRenderer renderer (recordingCandidates (device));
    ASSERT_TRUE (renderer.init (16, 8));
    Scene scene;
    juce::Image image;
    ASSERT_TRUE (scene.render (renderer));
    // After a single render there is nothing to read yet. The second render makes the first
    // frame's copy readable, and once taken, the read returns false until another arrives.
    EXPECT_FALSE (renderer.readbackToImage (image)) << "nothing has been read back yet";

    ASSERT_TRUE (scene.render (renderer));
    ASSERT_TRUE (renderer.readbackToImage (image));
    // The marker names the frame whose blit was read: the first one.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 1);
    EXPECT_FALSE (renderer.readbackToImage (image)) << "each read-back is handed out once";
}

TEST (StageFrameSequence, ReadBackKeepsPremultipliedColourNoBrighterThanAlpha)
{
    // A target pixel whose colour exceeds its alpha (blue 0, green 5, red 200, alpha 10) is
    // not valid premultiplied colour; the image must hold it with each channel at most alpha.
    RecordingDevice* device = nullptr;
    RecordingDevice::Config config;
    // The configured pixel is blue 0, green 5, red 200, alpha 10. The expected image pixel is
    // alpha 10, red min(200, 10) = 10, green 5 and blue 0, checked at all 14 pixels.
    config.readPixel = std::array<std::uint8_t, 4> { 0, 5, 200, 10 };
    BgfxRenderer renderer (recordingCandidates (device, config));
    // Seven columns: whole groups of pixels and a remainder.
    ASSERT_TRUE (renderer.init (7, 2));
    const auto image = renderScene (renderer, Scene());
    ASSERT_TRUE (image.isValid());
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x)
        {
            const auto* pixel = reinterpret_cast<const juce::PixelARGB*> (bitmap.getPixelPointer (x, y));
            EXPECT_EQ (pixel->getAlpha(), 10) << x << "," << y;
            EXPECT_EQ (pixel->getRed(), 10) << x << "," << y;
            EXPECT_EQ (pixel->getGreen(), 5) << x << "," << y;
            EXPECT_EQ (pixel->getBlue(), 0) << x << "," << y;
        }
}

TEST (StageFrameSequence, AtMostTwoCraterBakesPerFrameOthersUseTheAnalyticField)
{
    RecordingDevice* device = nullptr;
    BgfxRenderer renderer (recordingCandidates (device));
    ASSERT_TRUE (renderer.init (64, 64));
    Scene scene;
    // Each shape gets craters with a distinct density, so each of the five needs its own cube map.
    for (int i = 0; i < 5; ++i)
    {
        scene.shapes[size_t (i)].craterIntensity = 0.6f;
        scene.shapes[size_t (i)].craterDensity = 4.0f + float (i);
    }

    for (int frameIndex = 0; frameIndex < 3; ++frameIndex)
    {
        ASSERT_TRUE (scene.render (renderer));
        const auto& frame = lastFrameWith (*device, 12);
        int bakeViews = 0, bakeDraws = 0;
        for (const auto& v : frame)
            if (v.id < 12)
            {
                ++bakeViews;
                bakeDraws += int (v.view.draws.size());
                EXPECT_EQ (v.view.clearFlags, ClearFlags::None);
            }
        int withCube = 0;
        const auto draws = drawsOfView (frame, 12);
        // Odd indices are the colour draws. A u_shape3 x above 0.5 marks a sphere already drawn
        // with its baked cube map.
        for (size_t i = 1; i < draws.size(); i += 2)
            withCube += device->uniform (*draws[i], "u_shape3")[0] > 0.5f ? 1 : 0;

        // Traced over frames 0, 1 and 2, the expected bakes are 2, 2 and 1, with six draws each,
        // and the spheres using a cube map are 2, 4 and 5. The rest use the analytic field.
        const int expectedBakes = std::min (2, 5 - 2 * frameIndex);
        EXPECT_EQ (bakeDraws, 6 * std::max (0, expectedBakes)) << "frame " << frameIndex;
        EXPECT_LE (bakeViews, 12);
        EXPECT_EQ (withCube, std::min (5, 2 * (frameIndex + 1))) << "frame " << frameIndex;
    }
    // Three frames leave exactly one cube map per shape, none built twice.
    EXPECT_EQ (device->cubeMapsCreated, 5);
}

TEST (StageFrameSequence, DeviceWithoutReadBackNeverInitialisesAndLogsOnce)
{
    LogCapture log;
    RecordingDevice* device = nullptr;
    RecordingDevice::Config config;
    config.readBack = false;
    // Each of five renderers fails to initialise and leaves the SharedContext user count at 0. The
    // unsupported-device line must appear once across all five, not once per renderer.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        BgfxRenderer renderer (recordingCandidates (device, config));
        EXPECT_FALSE (renderer.init (64, 64));
        EXPECT_EQ (gfx::SharedContext::users(), 0);
    }
    EXPECT_EQ (log.count ("CenterStage3D: bgfx renderer lacks readback/blit support"), 1);

    // With a further candidate, the renderer moves on to it.
    auto candidates = recordingCandidates (device, config);
    // Appending the CPU device lets init pass over the failing recording device, and the renderer
    // reports "CPU".
    candidates.push_back ({ "CPU", gfx::createCpuDevice });
    BgfxRenderer renderer (candidates);
    ASSERT_TRUE (renderer.init (32, 32));
    EXPECT_EQ (renderer.rendererName(), "CPU");
}

TEST (StageBackendChoice, SoftwareRasterisedCandidateGivesWayToALaterOne)
{
    // A named candidate that builds a RecordingDevice with the given configuration.
    auto candidate = [] (const std::string& name, RecordingDevice::Config config) {
        // config is captured by value, so each candidate builds its own device with that
        // configuration.
        return gfx::BackendCandidate { name, [config] { return std::unique_ptr<gfx::Device> (new RecordingDevice (config)); } };
    };
    RecordingDevice::Config gpu, software, broken;
    gpu.deviceName = "Some GPU";
    software.softwareRasteriser = true;
    software.deviceName = "llvmpipe (LLVM 15.0.6, 256 bits)";
    broken.initFails = true;

    // logged is a fragment that must appear exactly once in the log. A software-rasterised
    // candidate is kept only when no later one starts, as with broken, whose init fails.
    struct Case
    {
        const char* what;
        std::vector<gfx::BackendCandidate> candidates;
        const char* expected;
        const char* logged;
    };
    const std::vector<Case> cases {
        { "GPU first stays first", { candidate ("First", gpu), candidate ("Second", gpu) }, "First",
          "stage back end First (renderer \"Some GPU\")" },
        { "software rasteriser passed over",
          { candidate ("First", software), candidate ("Second", gpu) },
          "Second",
          "stage back end Second (renderer \"Some GPU\"); passed over Recording on the software rasteriser "
          "\"llvmpipe (LLVM 15.0.6, 256 bits)\"" },
        { "software rasteriser when nothing else starts", { candidate ("First", software), candidate ("Second", broken) },
          "First", "stage back end First (renderer \"llvmpipe" },
        { "software rasteriser alone", { candidate ("Only", software) }, "Only", "stage back end Only" },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        // Starting at −2 lets the ASSERT_GE show that acquire wrote an index.
        int chosen = -2;
        {
            // acquire and release are paired inside the ScopedContext block. Afterwards the user
            // count must be back at 0 before the next case.
            gfx::ScopedContext scope;
            ASSERT_NE (gfx::SharedContext::acquire (c.candidates, &chosen), nullptr) << c.what;
            gfx::SharedContext::release();
        }
        ASSERT_GE (chosen, 0) << c.what;
        EXPECT_EQ (c.candidates[size_t (chosen)].name, c.expected) << c.what;
        EXPECT_EQ (log.count (c.logged), 1) << c.what;
        EXPECT_EQ (gfx::SharedContext::users(), 0);
    }
}

TEST (StageBackendChoice, TheDefaultOrderPassesOverASoftwareOpenGL)
{
    // Probes the real OpenGL device to see whether it reports a software rasteriser. The expected
    // choice follows from that, so the test holds on machines with or without a GPU.
    bool softwareOpenGL = false;
    {
        auto probe = gfx::createOpenGLDevice();
        if (probe->init())
            softwareOpenGL = probe->getCaps()->softwareRasteriser;
        probe->shutdown();
    }
    std::vector<gfx::BackendCandidate> candidates { { "OpenGL", gfx::createOpenGLDevice }, { "CPU", gfx::createCpuDevice } };
    BgfxRenderer renderer (candidates);
    ASSERT_TRUE (renderer.init (32, 32));
    EXPECT_EQ (renderer.rendererName(), softwareOpenGL ? "CPU" : "OpenGL");
}

TEST (StageBackendChoice, OpenGLIsNotLoadedWhereItCouldOnlyBeSoftware)
{
    juce::TemporaryFile folder;
    const auto dri = folder.getFile();
    ASSERT_TRUE (dri.createDirectory());
    struct Case
    {
        const char* what;
        bool renderNode;
        std::map<std::string, std::string> environment;
        bool expected;
    };
    const std::vector<Case> cases {
        { "no render node", false, {}, false },
        { "a render node", true, {}, true },
        { "Mesa told to draw in software", true, { { "LIBGL_ALWAYS_SOFTWARE", "1" } }, false },
        { "software drawing switched off again", true, { { "LIBGL_ALWAYS_SOFTWARE", "0" } }, true },
        { "llvmpipe asked for by name", true, { { "GALLIUM_DRIVER", "llvmpipe" } }, false },
    };
    for (const auto& c : cases)
    {
        const auto node = dri.getChildFile ("renderD128");
        if (c.renderNode)
            node.create();
        else
            node.deleteFile();
        dri.getChildFile ("card0").create();
        // The lambda replaces the environment lookup: it returns the case's value, or nullptr for
        // names the case does not set. The case with LIBGL_ALWAYS_SOFTWARE at "0" expects that
        // value to count as software drawing off.
        const bool gpu = gfx::mayHaveGpuRenderer (dri, [&] (const char* name) -> const char* {
            const auto it = c.environment.find (name);
            return it != c.environment.end() ? it->second.c_str() : nullptr;
        });
        EXPECT_EQ (gpu, c.expected) << c.what;
    }
    dri.deleteRecursively();
}

TEST (StageFrameSequence, MultisamplingFallsBackAndIsLoggedOnce)
{
    LogCapture log;
    RecordingDevice* device = nullptr;
    RecordingDevice::Config config;
    // maxSamples 1: after init and a resize, the renderer stays single-sample, and the fallback
    // line is logged once, not once per target setup.
    config.maxSamples = 1;
    BgfxRenderer renderer (recordingCandidates (device, config));
    ASSERT_TRUE (renderer.init (64, 64));
    renderer.resize (80, 60);
    EXPECT_EQ (renderer.msaaSamples(), 1);
    EXPECT_EQ (log.count ("CenterStage3D: offscreen MSAA off (single-sample)"), 1);
}

TEST (StageFrameSequence, SnapshotScalesSpikySpheresToFit)
{
    RecordingDevice* device = nullptr;
    BgfxRenderer renderer (recordingCandidates (device));
    ASSERT_TRUE (renderer.init (64, 64));
    // model[0] of the last draw in view 14 is the snapshot's scale. The ratio (1.5 + 1.34) / 1.34
    // ≈ 2.119 means spikes of 1.5 scale the sphere by 1.34 / 2.84 ≈ 0.472 so it still fits the
    // snapshot.
    auto modelScaleOf = [&] (float spikes)
    {
        auto shape = defaultShape();
        shape.spikesIntensity = spikes;
        juce::Image image;
        EXPECT_TRUE (renderer.renderSphereSnapshot (32, shape, 0.0f, LookParameters {}, image));
        const auto draws = drawsOfView (lastFrameWith (*device, 14), 14);
        EXPECT_FALSE (draws.empty());
        const auto& frame14 = lastFrameWith (*device, 14);
        EXPECT_EQ (frame14.front().view.clearRgba, 0u) << "transparent background";
        return draws.empty() ? 0.0f : draws.back()->model[0];
    };
    const float plain = modelScaleOf (0.0f), spiky = modelScaleOf (1.5f);
    EXPECT_NEAR (plain / spiky, (1.5f + 1.34f) / 1.34f, 1e-4f);
}

// ---------------------------------------------------------------- the stage component

TEST (StageComponent, StallsRunAtMostTheTierStepsAndDropTheRest)
{
    TestClock clock;
    RecordingDevice* device = nullptr;
    auto stage = makeDrivenRenderer (device, &clock);
    auto& renderer = *stage;
    renderer.setSize (160, 100);
    ASSERT_TRUE (renderer.prepareRenderTargetsForTesting());
    renderer.setVisibleWaveformState (fiveSamples());
    std::atomic<float> level { -100.0f };
    renderer.setLevelMeterSource (level);   // a level source: the active tier rows apply

    renderer.initializeSimulationState (clock.now);
    clock.now += 0.2;   // a 200 ms stall is clamped to 50 ms: three 1/60 s steps
    renderer.runOneFrame();
    EXPECT_EQ (renderer.getStepCounter(), 3);
    // The small tolerance allows for rounding in three additions of 1/60.
    EXPECT_LE (renderer.getSimulationTime(), 0.05 + 1e-9);

    // With the idle row's 50 ms step left in the accumulator, the next frame needs more
    // steps than tier 0 allows: four run and the rest are dropped.
    TestClock idleClock;
    // The second stage has no level source, so it runs the idle row. device is overwritten with
    // this stage's device.
    auto secondStage = makeDrivenRenderer (device, &idleClock);
    auto& second = *secondStage;
    second.setSize (160, 100);
    ASSERT_TRUE (second.prepareRenderTargetsForTesting());
    second.initializeSimulationState (idleClock.now);
    idleClock.now += 0.049;
    second.runOneFrame();   // idle: 50 ms step, nothing runs yet
    EXPECT_EQ (second.getStepCounter(), 0);
    second.setSculptViewEnabled (true);   // something animates: tier 0 steps
    // Traced: 0.049 + 0.05 = 0.099 s has built up, which is 5.94 steps of 1/60 s, so five whole
    // steps are due. Tier 0 runs four and drops one.
    idleClock.now += 0.05;
    second.runOneFrame();
    EXPECT_EQ (second.getStepCounter(), 4);
    EXPECT_EQ (second.getDroppedSteps(), 1);
}

TEST (StageComponent, RenderTargetSizeFollowsScaleAndCaps)
{
    // With the flag false, 844 × 524 grows by 1.25 to 1055 × 655. 2000 × 1000 at scale 2 is capped
    // to 2048 wide and keeps its 2:1 shape. Scale 9 clamps to 4, so 1 × 4 × 1.25 = 5.
    EXPECT_EQ (computeRenderTargetSize (844, 524, 1.0f, false), juce::Rectangle<int> (1055, 655));
    EXPECT_EQ (computeRenderTargetSize (844, 524, 1.0f, true), juce::Rectangle<int> (844, 524));
    const auto capped = computeRenderTargetSize (2000, 1000, 2.0f, false);
    EXPECT_EQ (capped.getWidth(), 2048);
    EXPECT_EQ (capped.getHeight(), 1024);
    EXPECT_TRUE (computeRenderTargetSize (0, 300, 1.0f, false).isEmpty());
    EXPECT_EQ (computeRenderTargetSize (1, 1, 9.0f, false), juce::Rectangle<int> (5, 5)) << "scale clamps to 4";
}

TEST (StageComponent, ClicksSelectDragsStartOnce)
{
    RecordingDevice* device = nullptr;
    auto stage = makeDrivenRenderer (device);
    auto& renderer = *stage;
    renderer.setSize (600, 400);
    renderer.setVisibleWaveformState (fiveSamples (0));

    std::vector<int> clicked, dragged;
    renderer.onSlotClicked = [&] (int i) { clicked.push_back (i); };
    renderer.onSlotDragStarted = [&] (int i) { dragged.push_back (i); };

    juce::Point<float> slot1;
    float radius = 0;
    // projectSphere gives slot 1's screen centre for the 600 × 400 stage. All presses below start
    // there, so the outcome depends only on how far the pointer moves.
    ASSERT_TRUE (camera::projectSphere (renderer.getShownInstances()[1], 600, 400, {}, slot1, radius));

    renderer.handlePress (slot1);
    renderer.handleRelease (slot1 + juce::Point<float> (7.0f, 0.0f));
    // A 7-pixel move is not a click, while a 3-pixel move is, so the click threshold lies between
    // them.
    EXPECT_TRUE (clicked.empty()) << "a click that moves 7 pixels selects nothing";

    renderer.handlePress (slot1);
    renderer.handleRelease (slot1 + juce::Point<float> (3.0f, 0.0f));
    ASSERT_EQ (clicked.size(), 1u);
    EXPECT_EQ (clicked[0], 1);

    renderer.handlePress (slot1);
    // Two drags past the threshold must start exactly one drag, and the release after a drag adds
    // no click.
    renderer.handleDrag (slot1 + juce::Point<float> (10.0f, 0.0f));
    renderer.handleDrag (slot1 + juce::Point<float> (30.0f, 0.0f));
    renderer.handleRelease (slot1 + juce::Point<float> (30.0f, 0.0f));
    ASSERT_EQ (dragged.size(), 1u);
    EXPECT_EQ (dragged[0], 1) << "the selected sample is dragged";
    EXPECT_EQ (clicked.size(), 1u);

    // (2, 2) hits no sphere, so the press and release report nothing.
    renderer.handlePress ({ 2.0f, 2.0f });
    renderer.handleRelease ({ 2.0f, 2.0f });
    EXPECT_EQ (clicked.size(), 1u) << "empty stage";
}

TEST (StageComponent, FailedGenerateBringsTheOldSpheresBackWithoutAJump)
{
    TestClock clock;
    RecordingDevice* device = nullptr;
    auto stage = makeDrivenRenderer (device, &clock);
    auto& renderer = *stage;
    renderer.setVisibleWaveformState (fiveSamples());

    // No frame is run here. The shown positions and alphas are read at the clock's current time,
    // so moving now is enough to advance the transition.
    renderer.beginGenerateOutgoingForward();
    clock.now += 0.1;
    const auto before = renderer.getShownInstances();
    const auto alphasBefore = renderer.getShownAlphas();
    EXPECT_LT (alphasBefore[0], 1.0f);
    EXPECT_GT (before[1].x, 2.34f) << "pushed outward";

    // The reversal starts from the current outgoing state: each position and alpha just after it
    // must match just before it, within 1e-4, so nothing jumps.
    renderer.reverseGenerateFailureRecovery();
    const auto after = renderer.getShownInstances();
    const auto alphasAfter = renderer.getShownAlphas();
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (after[i].x, before[i].x, 1e-4f);
        EXPECT_NEAR (after[i].y, before[i].y, 1e-4f);
        EXPECT_NEAR (alphasAfter[i], alphasBefore[i], 1e-4f);
    }

    int idleCalls = 0;
    renderer.onTransitionIdle = [&] { ++idleCalls; };
    // 300 ms later every sphere is home at full alpha. The next onVBlank reports the idle
    // transition exactly once.
    clock.now += 0.3;
    const auto home = renderer.getShownInstances();
    EXPECT_NEAR (home[1].x, 2.34f, 1e-5f);
    EXPECT_FLOAT_EQ (renderer.getShownAlphas()[1], 1.0f);
    renderer.onVBlank (clock.now);
    EXPECT_EQ (idleCalls, 1);
}

TEST (StageComponent, GenerationTargetArrivesDuringTheOutgoingPhase)
{
    TestClock clock;
    RecordingDevice* device = nullptr;
    auto stage = makeDrivenRenderer (device, &clock);
    auto& renderer = *stage;
    renderer.setVisibleWaveformState (fiveSamples());

    renderer.beginGenerateOutgoingForward();
    // Half a second is past the outgoing phase; the spheres wait at alpha 0 until a target is
    // committed.
    clock.now += 0.5;
    EXPECT_FLOAT_EQ (renderer.getShownAlphas()[0], 0.0f) << "the spheres stay out while waiting";

    auto state = fiveSamples (2);
    state.targetDir = "/tmp/next";
    std::array<ShapeParameters, 5> shapes;
    shapes.fill (defaultShape());
    shapes[2].amplitude = 0.3f;
    renderer.commitGenerationVisualTarget (state, shapes, GenerationTransitionDirection::Forward);
    // Because the outgoing phase has ended, the committed shapes apply at once, and slot 2's
    // amplitude becomes current.
    EXPECT_NEAR (renderer.getShapeParameters().amplitude, 0.3f, 1e-6f) << "the target applies when the outgoing phase has ended";
    clock.now += 0.13;
    const float midway = renderer.getShownAlphas()[0];
    EXPECT_GT (midway, 0.0f);
    EXPECT_LT (midway, 1.0f);
    // 0.13 s into the incoming phase the alpha is between 0 and 1; by 0.33 s it is fully 1.
    clock.now += 0.2;
    EXPECT_FLOAT_EQ (renderer.getShownAlphas()[0], 1.0f);
}

TEST (StageComponent, WorkerPublishesSnapshotsAndReleasesImagesAtZeroWidth)
{
    Renderer::Options options;
    options.candidates = { { "CPU", gfx::createCpuDevice } };
    Renderer renderer (options);
    renderer.setSize (160, 100);
    renderer.setVisibleWaveformState (fiveSamples());
    renderer.setActiveForTesting (true);

    // Polls every 10 ms, up to 1000 times (about 10 s), and returns the condition's final value.
    auto waitFor = [] (auto condition)
    {
        for (int i = 0; i < 1000 && ! condition(); ++i)
            juce::Thread::sleep (10);
        return condition();
    };
    ASSERT_TRUE (waitFor ([&] { return renderer.getPublishCount() > 0; }));
    const auto image = renderer.getPublishedImage();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 160) << "the CPU back end renders at component size";

    // A loaded machine may miss the 300 ms wait now and then; that is a null image, not a fault.
    std::vector<juce::Image> snapshots;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        // Two snapshots are requested, for −1 and slot 3. Up to five tries absorb null images from
        // waits that run out on a busy machine.
        snapshots = renderer.captureSlotSnapshots (48, { -1, 3 });
        if (snapshots.size() == 2 && snapshots[0].isValid() && snapshots[1].isValid())
            break;
    }
    ASSERT_EQ (snapshots.size(), 2u);
    EXPECT_TRUE (snapshots[0].isValid());
    EXPECT_TRUE (snapshots[1].isValid());
    if (snapshots[0].isValid())
    {
        // The first snapshot's corner pixel is expected fully transparent.
        EXPECT_EQ (snapshots[0].getPixelAt (0, 0).getAlpha(), 0);
    }

    // Zero width must lead the worker to drop its published image; the result is polled because
    // the worker does it asynchronously.
    renderer.setSize (0, 100);
    EXPECT_TRUE (waitFor ([&] { return ! renderer.getPublishedImage().isValid(); }));
}

TEST (StageComponent, AtRestTheLastFrameIsShownAndNothingMoreIsDrawn)
{
    TestClock clock;
    RecordingDevice* device = nullptr;
    auto stage = makeDrivenRenderer (device, &clock);
    auto& renderer = *stage;
    renderer.setSize (160, 100);
    ASSERT_TRUE (renderer.prepareRenderTargetsForTesting());
    renderer.setVisibleWaveformState (fiveSamples());
    renderer.initializeSimulationState (clock.now);

    // Nothing animates: the frame drawn for the change is read back at once, not a frame
    // later (no later frame would carry it).
    clock.now += 0.02;
    EXPECT_TRUE (renderer.runOneFrame());
    EXPECT_TRUE (renderer.isAtRest());

    // A change at rest is drawn as it is, without advancing the simulation.
    const auto steps = renderer.getStepCounter();
    // Changing the light clears the at-rest state. The redraw that follows must keep the step
    // counter unchanged.
    renderer.setLightAmount (2.0f);
    EXPECT_FALSE (renderer.isAtRest());
    EXPECT_TRUE (renderer.runOneFrame());
    EXPECT_EQ (renderer.getStepCounter(), steps);
    EXPECT_TRUE (renderer.isAtRest());

    // While something moves, images come one frame late as usual, and the stage is not at
    // rest until the movement has ended.
    renderer.setSculptViewEnabled (true);
    clock.now += 1.0 / 60.0;
    renderer.runOneFrame();
    EXPECT_FALSE (renderer.isAtRest());
    // 61 frames of 1/60 s, just over one second, are expected to bring the sculpt-view movement to
    // an end and the stage back to rest.
    for (int i = 0; i < 60; ++i)
    {
        clock.now += 1.0 / 60.0;
        renderer.runOneFrame();
    }
    EXPECT_TRUE (renderer.isAtRest());
}

TEST (StageComponent, TheWorkerSleepsAtRestAndWakesForChangesAndSound)
{
    Renderer::Options options;
    options.candidates = { { "CPU", gfx::createCpuDevice } };
    Renderer renderer (options);
    renderer.setSize (160, 100);
    renderer.setVisibleWaveformState (fiveSamples());
    std::atomic<float> level { -100.0f };
    renderer.setLevelMeterSource (level);
    renderer.setActiveForTesting (true);

    // The display link keeps running; only changes and sound bring frames.
    auto displayLinkUntil = [&] (auto condition, int maxMs)
    {
        for (int ms = 0; ms < maxMs && ! condition(); ms += 10)
        {
            renderer.onVBlank (0.0);
            juce::Thread::sleep (10);
        }
        return condition();
    };
    ASSERT_TRUE (displayLinkUntil ([&] { return renderer.isAtRest() && renderer.getPublishCount() > 0; }, 20000));
    const auto atRest = renderer.getPublishCount();
    // Over 300 ms of ticks at rest, the publish count must not move.
    displayLinkUntil ([] { return false; }, 300);
    EXPECT_EQ (renderer.getPublishCount(), atRest) << "nothing is drawn at rest";

    renderer.setMaterialIridescence (0.5f);
    ASSERT_TRUE (displayLinkUntil ([&] { return renderer.getPublishCount() > atRest && renderer.isAtRest(); }, 20000));
    const auto afterEdit = renderer.getPublishCount();
    // A single material edit may yield at most two published frames before the stage rests again.
    EXPECT_LE (afterEdit - atRest, 2u) << "one edit, one frame";

    level = -12.0f;   // a kick plays: the selected sphere answers
    ASSERT_TRUE (displayLinkUntil ([&] { return renderer.getPublishCount() > afterEdit + 2; }, 20000));
    EXPECT_FALSE (renderer.isAtRest());
    level = -100.0f;
    EXPECT_TRUE (displayLinkUntil ([&] { return renderer.isAtRest(); }, 20000)) << "and the stage comes to rest again";

    // A kick played with no audio output (the level stays silent): a short pulse, then rest.
    std::atomic<std::uint32_t> plays { 7 };
    // Attaching a play-count source that already reads 7 must draw nothing. Only the increment to
    // 8 starts a pulse, which must settle within 5 s.
    renderer.setPlayCountSource (plays);
    displayLinkUntil ([] { return false; }, 200); // the last image of the rest above
    const auto silent = renderer.getPublishCount();
    displayLinkUntil ([] { return false; }, 200);
    EXPECT_EQ (renderer.getPublishCount(), silent) << "a source alone draws nothing";
    ++plays;
    ASSERT_TRUE (displayLinkUntil ([&] { return renderer.getPublishCount() > silent + 2; }, 20000));
    const auto pulseStarted = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (displayLinkUntil ([&] { return renderer.isAtRest(); }, 20000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - pulseStarted, 5000.0) << "short, not a lasting animation";
    displayLinkUntil ([] { return false; }, 200); // the pulse's last image
    const auto afterPulse = renderer.getPublishCount();
    displayLinkUntil ([] { return false; }, 300);
    EXPECT_EQ (renderer.getPublishCount(), afterPulse) << "and nothing more is drawn at rest";
}

TEST (StageComponent, ALateSnapshotNeverAnswersTheNextRequest)
{
    RecordingDevice* device = nullptr;
    Renderer::Options options;
    options.candidates = recordingCandidates (device);
    Renderer renderer (options);
    renderer.setSize (120, 80);
    renderer.setVisibleWaveformState (fiveSamples());
    renderer.setActiveForTesting (true);
    for (int i = 0; i < 1000 && renderer.getPublishCount() == 0; ++i)
        juce::Thread::sleep (10);
    ASSERT_GT (renderer.getPublishCount(), 0u);
    ASSERT_NE (device, nullptr);

    // The first request's rendering stalls past the 300 ms wait; its answer comes while
    // the second request waits, and the second one's own answer comes 60 ms later.
    device->snapshotDelayMs = 360;
    device->secondSnapshotDelayMs = 60;
    const auto late = renderer.captureSlotSnapshots (48, { 1 });
    ASSERT_EQ (late.size(), 1u);
    EXPECT_FALSE (late[0].isValid());

    // On a loaded machine a later answer may itself miss its wait (a null image), so ask
    // again, each time at a size of its own, until one arrives: whatever answers a request
    // must be that request's image, never the 48-pixel one or an earlier retry's.
    bool answered = false;
    // Each retry asks for a distinct size from 32 to 39, so a valid image's width shows which
    // request produced it.
    for (int size = 32; size < 40 && ! answered; ++size)
    {
        const auto next = renderer.captureSlotSnapshots (size, { 2 });
        ASSERT_EQ (next.size(), 1u);
        if (next[0].isValid())
        {
            EXPECT_EQ (next[0].getWidth(), size) << "an earlier request's image answered this one";
            answered = true;
        }
    }
    EXPECT_TRUE (answered) << "no request was answered in eight tries";
}
