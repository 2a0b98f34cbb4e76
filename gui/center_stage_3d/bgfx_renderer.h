#pragma once

#include "gui/center_stage_3d/gfx.h"
#include "gui/center_stage_3d/stage_layout.h"
#include "gui/center_stage_3d/timbre_deformation_mapping.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace gui::center_stage_3d
{
// The look shared by all five spheres.
struct LookParameters
{
    std::array<float, 3> surfaceColor { { 0.2f, 0.2f, 0.2f } };
    std::array<float, 3> lightColor { { 0.63f, 0.63f, 0.63f } };
    float iridescence = 0.0f;
    float edgeWidth = 0.53f;
    float edgeGlow = 1.6f;
    float baseAlpha = 0.71f;
    std::array<float, 3> coreColor { { 1.0f, 1.0f, 1.0f } };
    float coreDiameter = 0.0f;
    float coreVibration = 1.0f;
    float coreWaveStrength = 0.15f;
    float coreWaveSpeed = 2.0f;
    float lightAzimuth = -56.0f;
    float lightElevation = 65.0f;
    float lightAmount = 1.03f;
    float lightDistance = 3.8f;
};

// Scale and offsets applied to the projection so the stage centres on an area.
struct CompositionTransform
{
    float scale = 1.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
};

namespace camera
{
inline constexpr float kEyeDistance = 12.6f;
inline constexpr float kTanHalfFov = 0.2679492f;   // tan 15°
inline constexpr float kNear = 0.1f;
inline constexpr float kFar = 24.0f;

// Column-major matrices of the stage camera: looking down −z with world +x on the left.
std::array<float, 16> viewMatrix();
std::array<float, 16> projection (float aspect, bool homogeneousDepth, CompositionTransform composition);

// Where a sphere lands in a width × height image; false when it is behind or beyond the
// camera's depth range.
bool projectSphere (const SphereInstance& instance, int width, int height, CompositionTransform composition,
                    juce::Point<float>& centre, float& radiusPixels);
} // namespace camera

// A sphere picture of the stage scaled to width × height by averaging its premultiplied
// pixels: resampling a large picture down in one step picks single pixels and speckles.
juce::Image scaleSnapshot (const juce::Image& snapshot, int width, int height);

// Scaled copies of snapshots, made once per picture and size (the orb row and the favourite
// tiles repaint often; the pictures change rarely).
class ScaledSnapshotCache
{
public:
    juce::Image get (const juce::Image& snapshot, int width, int height);

private:
    struct Entry
    {
        juce::Image source, scaled;
    };
    std::vector<Entry> entries;   // the most recently used last
};

// Renders five sphere shapes off-screen and reads the image back. Used from the stage's
// worker thread only; all renderers in a process share one device.
class BgfxRenderer
{
public:
    explicit BgfxRenderer (std::vector<gfx::BackendCandidate> candidates = gfx::defaultBackendCandidates());
    ~BgfxRenderer();

    bool init (int width, int height);
    void resize (int width, int height);
    bool renderFrame (const std::array<ShapeParameters, 5>& shapes, const std::array<float, 5>& times,
                      const LookParameters& look, int centerSlot, const std::array<SphereInstance, 5>& instances,
                      float wobble, float simulationTime, const std::array<float, 5>& alphas, int selectedSlot);
    bool readbackToImage (juce::Image& image);
    // Completes the read-back of the frame just rendered, so that the next readbackToImage
    // gives that frame rather than the one before: the last frame before the stage comes to
    // rest has no successor to carry it.
    bool completePendingReadback();
    bool renderSphereSnapshot (int size, const ShapeParameters& shape, float time, const LookParameters& look,
                               juce::Image& image);
    void shutdown();

    static size_t estimateMemoryBytes (int width, int height);

    void setCompositionTransform (CompositionTransform transform) noexcept { composition = transform; }
    bool isInitialised() const noexcept { return initialised; }
    // The software back end wants cheaper frames: render scale 1 and a coarser mesh.
    bool usesReducedTier() const noexcept { return reducedTier; }
    juce::String rendererName() const { return backendName; }
    int msaaSamples() const noexcept { return samples; }
    int shellLevels() const noexcept { return reducedTier ? 4 : 7; }
    double lastReadbackSeconds() const noexcept { return readbackSeconds; }
    // CPU time of the device's own helper threads (the CPU back end's second rasteriser).
    double helperCpuSeconds() const { return device != nullptr ? device->helperCpuSeconds() : 0.0; }
    bool craterCubeMapsEnabled() const noexcept { return cubeMapsEnabled; }
    // The analytic crater field everywhere (comparisons against the baked field).
    void disableCraterCubeMaps() noexcept { cubeMapsEnabled = false; }

private:
    struct FrameResources
    {
        int width = 0, height = 0;
        gfx::TextureHandle colour, depth;
        gfx::FrameBufferHandle frameBuffer;
        std::array<gfx::TextureHandle, 2> readback;
        std::array<std::vector<std::uint8_t>, 2> cpu;
    };

    struct CraterSlot
    {
        float density = 0.0f;
        gfx::TextureHandle cube;
        std::uint32_t lastUsedFrame = 0;
        bool used = false;
    };

    bool setUpOnDevice (int width, int height);
    bool createPrograms();
    bool createFrameResources (FrameResources& r, int width, int height, bool doubleBuffered);
    void destroyFrameResources (FrameResources& r);
    void chooseMultisampling();
    void destroyAll();
    void setLookUniforms (const LookParameters& look, float simulationTime);
    void setShapeUniforms (const ShapeParameters& shape, float time, bool normals, bool craterBound);
    void drawSphereSet (int view, const std::array<ShapeParameters, 5>& shapes, const std::array<float, 5>& times,
                        const LookParameters& look, const std::array<SphereInstance, 5>& instances, float wobble,
                        const std::array<float, 5>& alphas, int selectedSlot, float modelScaleOverride);
    gfx::TextureHandle acquireCraterField (float density);
    bool ensureBakeResources();
    void bakeCraterField (gfx::TextureHandle cube, float density);
    void copyRows (const std::uint8_t* source, int width, int height, juce::Image& image) const;

    std::vector<gfx::BackendCandidate> candidates;
    gfx::Device* device = nullptr;
    bool initialised = false;
    bool reducedTier = false;
    bool homogeneousDepth = false;
    bool originBottomLeft = false;
    juce::String backendName;
    int samples = 1;
    int loggedSamples = -1;
    gfx::TextureFormat depthFormat = gfx::TextureFormat::D24S8;
    CompositionTransform composition;

    gfx::ProgramHandle sphereProgram;
    gfx::MeshHandle shellMesh, coreMesh;
    std::array<gfx::UniformHandle, 10> uniformHandles {};
    gfx::UniformHandle craterSampler;

    FrameResources frame;
    int currentReadback = 0;
    int queuedReadback = -1;
    int readyReadback = -1;
    double readbackSeconds = 0.0;

    FrameResources snapshot;

    std::array<CraterSlot, 6> craterSlots {};
    bool cubeMapsEnabled = true;
    bool bakeResourcesTried = false;
    gfx::TextureFormat cubeFormat = gfx::TextureFormat::R16F;
    gfx::ProgramHandle bakeProgram;
    gfx::MeshHandle bakeTriangle;
    gfx::UniformHandle bakeFaceUniform;
    int bakesThisFrame = 0;
    std::uint32_t frameCounter = 0;
    std::vector<gfx::FrameBufferHandle> bakeFrameBuffers;
};
} // namespace gui::center_stage_3d
