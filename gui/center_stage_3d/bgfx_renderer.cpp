/*
 * Draws five glass spheres offscreen through the gfx device layer and hands the pictures back to
 * the CPU as JUCE images. init tries the back-end candidates in turn and sets up programs,
 * uniforms, meshes and a multisampled frame target on the first one that works. renderFrame draws
 * into that target and blits the colour into one of two read-back textures, then lets the next
 * call (or completePendingReadback) finish the copy, so readbackToImage publishes frames one
 * behind. Single-sphere snapshots are drawn synchronously at twice their size and box-filtered by
 * scaleSnapshot, with ScaledSnapshotCache keeping scaled copies. Crater fields are baked into cube
 * maps on demand, at most two per frame, with an analytic fallback when a bake is impossible.
 */
#include "gui/center_stage_3d/bgfx_renderer.h"

#include "gui/center_stage_3d/sphere_mesh.h"
#include "gui/center_stage_3d/stage_log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace gui::center_stage_3d
{
namespace
{
// Fixed view ids. Crater bakes use ids bakesThisFrame * 6 + face, which is 0 … 11 with at most two
// bakes a frame, so they never collide with these. In bgfx's id order they also run before the
// sphere view that samples them.
constexpr int kSphereView = 12;
constexpr int kReadbackView = 13;
constexpr int kSnapshotView = 14;
constexpr int kSnapshotBlitView = 15;
constexpr int kCraterFaceSize = 512;
// Clear colour of the stage view. Snapshots clear to 0 instead, so their background stays
// transparent.
constexpr std::uint32_t kStageBackground = 0x1E1E1EFF;
constexpr int kSnapshotSupersample = 2;

// Positions in uniformHandles; the order must match kUniformNames, which createPrograms walks by
// index.
enum UniformIndex
{
    uColor,
    uLightColor,
    uLightDir,
    uGlassParams,
    uCoreLight,
    uCoreParams,
    uShape0,
    uShape1,
    uShape2,
    uShape3
};

constexpr std::array<const char*, 10> kUniformNames { { "u_color", "u_lightColor", "u_lightDir", "u_glassParams",
                                                       "u_coreLight", "u_coreParams", "u_shape0", "u_shape1",
                                                       "u_shape2", "u_shape3" } };

// Any non-finite value (NaN or either infinity) becomes lo, not hi, before clamping.
float clampf (float v, float lo, float hi) { return std::clamp (std::isfinite (v) ? v : lo, lo, hi); }

// Column-major with the translation in elements 12 … 14. World z is shifted by the eye distance so
// the camera sits at the origin looking down −z.
std::array<float, 16> modelMatrix (const SphereInstance& instance, float scale)
{
    return { { scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, instance.x, instance.y,
               instance.z - camera::kEyeDistance, 1 } };
}

struct CubeFace
{
    Vec3 xAxis, yAxis, normal;
};

// OpenGL's cube-map face orientation: direction = normal + (2u − 1) x + (2v − 1) y.
constexpr std::array<CubeFace, 6> kCubeFaces { { { { 0, 0, -1 }, { 0, -1, 0 }, { 1, 0, 0 } },
                                                 { { 0, 0, 1 }, { 0, -1, 0 }, { -1, 0, 0 } },
                                                 { { 1, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 } },
                                                 { { 1, 0, 0 }, { 0, 0, -1 }, { 0, -1, 0 } },
                                                 { { 1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } },
                                                 { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 } } } };
} // namespace

namespace camera
{
std::array<float, 16> viewMatrix()
{
    // Left-handed look-at from the origin towards −z with +y up: x flips, so world +x
    // lands on the left of the image.
    return { { -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1 } };
}

// Left-handed projection with w = z (m[11] = 1). The offsets in m[8] and m[9] are multiplied by z
// and divided back out, so they shift NDC by a constant c.offsetX / c.offsetY at every depth, as
// projectSphere assumes. The aspect is floored at 1e-6 so a zero height cannot divide by zero.
std::array<float, 16> projection (float aspect, bool homogeneousDepth, CompositionTransform c)
{
    const float f = 1.0f / kTanHalfFov;
    std::array<float, 16> m {};
    m[0] = f / std::max (aspect, 1.0e-6f) * c.scale;
    m[5] = f * c.scale;
    m[8] = c.offsetX;
    m[9] = c.offsetY;
    m[11] = 1.0f;
    // Homogeneous depth maps near to −1 and far to +1; otherwise near maps to 0 and far to 1. For
    // example, with z = kNear, (kFar · kNear − kNear · kFar) / (kFar − kNear) / kNear = 0.
    if (homogeneousDepth)
    {
        m[10] = (kFar + kNear) / (kFar - kNear);
        m[14] = -2.0f * kFar * kNear / (kFar - kNear);
    }
    else
    {
        m[10] = kFar / (kFar - kNear);
        m[14] = -kNear * kFar / (kFar - kNear);
    }
    return m;
}

// Pixel centre and radius of a sphere, matching projection(). The view-space depth d must lie
// strictly between −kFar and −kNear, and the size must be positive, or it returns false and leaves
// the outputs untouched.
bool projectSphere (const SphereInstance& s, int width, int height, CompositionTransform c,
                    juce::Point<float>& centre, float& radiusPixels)
{
    const float d = s.z - kEyeDistance;
    if (! (d < -kNear && d > -kFar) || width <= 0 || height <= 0)
        return false;
    const float aspect = float (width) / float (height);
    const float depth = -d;
    // The minus mirrors the view matrix's x flip, so world +x lands left of centre.
    const float ndcX = -s.x / (kTanHalfFov * depth * aspect) * c.scale + c.offsetX;
    const float ndcY = s.y / (kTanHalfFov * depth) * c.scale + c.offsetY;
    centre = { (ndcX * 0.5f + 0.5f) * float (width), (0.5f - ndcY * 0.5f) * float (height) };
    // Radius in NDC (radius · scale / (tan · depth)) times half the height. The vertical field of
    // view fixes the scale, so the width does not enter.
    radiusPixels = s.radius * c.scale / (kTanHalfFov * depth) * 0.5f * float (height);
    return true;
}
} // namespace camera

// Equal size returns the image unchanged. Any dimension larger goes to JUCE's resampler. Otherwise
// each output pixel is the rounded box average of its source block.
juce::Image scaleSnapshot (const juce::Image& snapshot, int width, int height)
{
    if (! snapshot.isValid() || width < 1 || height < 1)
        return {};
    if (width == snapshot.getWidth() && height == snapshot.getHeight())
        return snapshot;
    if (width > snapshot.getWidth() || height > snapshot.getHeight())
        return snapshot.rescaled (width, height, juce::Graphics::highResamplingQuality);
    const auto source = snapshot.convertedToFormat (juce::Image::ARGB);
    juce::Image result (juce::Image::ARGB, width, height, true);
    const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);
    const int sw = source.getWidth(), sh = source.getHeight();
    for (int y = 0; y < height; ++y)
    {
        // Each source block is at least one pixel wide. For example, 4 → 3 columns gives blocks
        // [0,1), [1,2) and [2,4), and 200 → 100 averages every 2 × 2 block.
        const int sy0 = y * sh / height, sy1 = std::max (sy0 + 1, (y + 1) * sh / height);
        for (int x = 0; x < width; ++x)
        {
            const int sx0 = x * sw / width, sx1 = std::max (sx0 + 1, (x + 1) * sw / width);
            std::uint32_t sum[4] = {};
            for (int sy = sy0; sy < sy1; ++sy)
                for (int sx = sx0; sx < sx1; ++sx)
                {
                    const auto* p = reinterpret_cast<const juce::PixelARGB*> (in.getPixelPointer (sx, sy));
                    sum[0] += p->getAlpha();
                    sum[1] += p->getRed();
                    sum[2] += p->getGreen();
                    sum[3] += p->getBlue();
                }
            const auto count = std::uint32_t ((sx1 - sx0) * (sy1 - sy0));
            // Adding count / 2 rounds to nearest; for instance, a sum of 5 over 2 pixels gives 3.
            auto average = [&] (int i) { return std::uint8_t ((sum[i] + count / 2) / count); };
            reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y))
                ->setARGB (average (0), average (1), average (2), average (3));
        }
    }
    return result;
}

// Identity is the source's pixel data plus the target size, so copies sharing pixels hit the same
// entry. A hit is rotated to the back, which keeps entries ordered from least to most recently
// used.
juce::Image ScaledSnapshotCache::get (const juce::Image& snapshot, int width, int height)
{
    if (! snapshot.isValid() || width < 1 || height < 1)
        return {};
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->source.getPixelData() == snapshot.getPixelData() && it->scaled.getWidth() == width
            && it->scaled.getHeight() == height)
        {
            std::rotate (it, it + 1, entries.end());
            return entries.back().scaled;
        }
    constexpr size_t kEntries = 64;
    // At 64 entries the front, least recently used one is evicted before the new one is added.
    if (entries.size() >= kEntries)
        entries.erase (entries.begin());
    entries.push_back ({ snapshot, scaleSnapshot (snapshot, width, height) });
    return entries.back().scaled;
}

BgfxRenderer::BgfxRenderer (std::vector<gfx::BackendCandidate> backendCandidates)
    : candidates (std::move (backendCandidates))
{
}

BgfxRenderer::~BgfxRenderer() { shutdown(); }

// A second call after success does nothing. Each pass acquires the shared device from the
// remaining candidates. On failure it resumes after the candidate that was created (createdFrom is
// an index into remaining). It stops at once when no device comes back, or when the device was not
// created here.
bool BgfxRenderer::init (int width, int height)
{
    if (initialised)
        return true;
    gfx::ScopedContext scope;
    // A back end this renderer cannot run on (no read-back, a shader that does not
    // compile) gives way to the next candidate, as long as this renderer created it.
    for (size_t first = 0; first < candidates.size(); ++first)
    {
        const std::vector<gfx::BackendCandidate> remaining (candidates.begin() + std::ptrdiff_t (first), candidates.end());
        int createdFrom = -1;
        device = gfx::SharedContext::acquire (remaining, &createdFrom);
        if (device == nullptr)
            return false;
        if (setUpOnDevice (width, height))
            return true;
        destroyAll();
        if (createdFrom < 0)
            return false;
        // With the loop's ++first, the next pass starts just past the failed candidate: first 0
        // and createdFrom 1 restart at 2.
        first += size_t (createdFrom);
    }
    return false;
}

bool BgfxRenderer::setUpOnDevice (int width, int height)
{
    const auto* caps = device->getCaps();
    if (caps == nullptr)
    {
        logStageOnce ("caps-null", "CenterStage3D: bgfx getCaps() returned null after init");
        return false;
    }
    // renderFrame and snapshots both depend on blitting to a read-back texture, so a device
    // without both capabilities is refused.
    if (! caps->textureBlit || ! caps->textureReadBack)
    {
        logStageOnce ("caps-readback", "CenterStage3D: bgfx renderer lacks readback/blit support");
        return false;
    }
    reducedTier = caps->reducedTier;
    homogeneousDepth = caps->homogeneousDepth;
    originBottomLeft = caps->originBottomLeft;
    backendName = caps->rendererName;

    if (! createPrograms())
        return false;
    chooseMultisampling();
    // With a zero size no frame target is made yet; resize creates it later.
    if (width > 0 && height > 0 && ! createFrameResources (frame, width, height, true))
    {
        logStageOnce ("frame-resources", "CenterStage3D: could not create the offscreen frame buffer");
        return false;
    }
    clearStageLogKind ("frame-resources");
    initialised = true;
    return true;
}

// Every uniform and the sampler must be valid, since the draw code sets them without checking. The
// reduced tier gets a coarser core mesh.
bool BgfxRenderer::createPrograms()
{
    if (! device->hasShader ("vs_sphere") || ! device->hasShader ("fs_sphere"))
    {
        logStageOnce ("shader-missing", "CenterStage3D: failed to create embedded sphere shaders for " + backendName);
        return false;
    }
    sphereProgram = device->createProgram ("vs_sphere", "fs_sphere");
    for (size_t i = 0; i < kUniformNames.size(); ++i)
        uniformHandles[i] = device->createUniform (kUniformNames[i], gfx::UniformType::Vec4);
    craterSampler = device->createUniform ("s_craterField", gfx::UniformType::Sampler);

    bool ok = sphereProgram.isValid() && craterSampler.isValid();
    for (auto h : uniformHandles)
        ok = ok && h.isValid();
    if (! ok)
    {
        logStageOnce ("programs", "CenterStage3D: failed to create sphere shader programs/uniforms");
        return false;
    }
    shellMesh = device->createMesh (createIcosphere (shellLevels()));
    coreMesh = device->createMesh (createCoreMesh (reducedTier ? 3 : 4));
    return shellMesh.isValid() && coreMesh.isValid();
}

// Tries 8, 4, then 2 samples, taking the first count at which both BGRA8 colour and some depth
// format are renderable. Otherwise it uses one sample and the first valid depth format, keeping
// D24S8 when none reports valid. It logs only when the chosen count changes.
void BgfxRenderer::chooseMultisampling()
{
    using gfx::TextureFormat;
    const std::array<TextureFormat, 3> depthFormats { { TextureFormat::D24S8, TextureFormat::D32, TextureFormat::D16 } };
    auto pickDepth = [&] (int s, TextureFormat& chosen)
    {
        for (auto f : depthFormats)
            if (device->isTextureValid (f, gfx::TextureFlags::RenderTarget | gfx::TextureFlags::WriteOnly, s))
            {
                chosen = f;
                return true;
            }
        return false;
    };

    samples = 1;
    TextureFormat depth = TextureFormat::D24S8;
    // The reduced tier renders single-sampled.
    const auto sampleCounts = reducedTier ? std::vector<int> {} : std::vector<int> { 8, 4, 2 };
    for (int s : sampleCounts)
        if (device->isTextureValid (TextureFormat::BGRA8, gfx::TextureFlags::RenderTarget, s) && pickDepth (s, depth))
        {
            samples = s;
            break;
        }
    if (samples == 1)
        pickDepth (1, depth);
    depthFormat = depth;

    if (samples != loggedSamples)
    {
        loggedSamples = samples;
        logStage ("CenterStage3D: offscreen MSAA " + (samples > 1 ? juce::String (samples) + "x" : "off (single-sample)"), LogLevel::INFO);
    }
}

// Colour and depth use the chosen sample count. The read-back textures and CPU buffers (width ·
// height · 4 bytes each) are single-sampled blit targets, two when double-buffered. On any failure
// everything is destroyed and false returned.
bool BgfxRenderer::createFrameResources (FrameResources& r, int width, int height, bool doubleBuffered)
{
    using namespace gfx;
    r.width = width;
    r.height = height;
    r.colour = device->createTexture2D (width, height, TextureFormat::BGRA8,
                                        TextureFlags::RenderTarget | TextureFlags::ClampSampling, samples);
    r.depth = device->createTexture2D (width, height, depthFormat, TextureFlags::RenderTarget | TextureFlags::WriteOnly,
                                       samples);
    // The frame buffer is only made from two valid textures, so checking it covers both.
    if (r.colour.isValid() && r.depth.isValid())
        r.frameBuffer = device->createFrameBuffer ({ { r.colour, 0 }, { r.depth, 0 } });
    const int count = doubleBuffered ? 2 : 1;
    for (int i = 0; i < count; ++i)
    {
        r.readback[size_t (i)] = device->createTexture2D (width, height, TextureFormat::BGRA8,
                                                          TextureFlags::BlitDestination | TextureFlags::ReadBack);
        r.cpu[size_t (i)].assign (size_t (width) * size_t (height) * 4, 0);
    }
    bool ok = r.frameBuffer.isValid();
    for (int i = 0; i < count; ++i)
        ok = ok && r.readback[size_t (i)].isValid();
    if (! ok)
        destroyFrameResources (r);
    return ok;
}

// Safe to call on an empty or partly built set. The struct is always reset, even without a device,
// so its width and height read as 0 afterwards.
void BgfxRenderer::destroyFrameResources (FrameResources& r)
{
    if (device != nullptr)
    {
        if (r.frameBuffer.isValid())
            device->destroy (r.frameBuffer);
        for (auto h : { r.colour, r.depth, r.readback[0], r.readback[1] })
            if (h.isValid())
                device->destroy (h);
    }
    r = FrameResources {};
}

// Negative sizes count as 0. The early return needs an unchanged size with a valid target (or a
// zero size), so a size whose creation failed is retried on the next call.
void BgfxRenderer::resize (int width, int height)
{
    if (! initialised)
        return;
    width = std::max (0, width);
    height = std::max (0, height);
    if (width == frame.width && height == frame.height && (width == 0 || frame.frameBuffer.isValid()))
        return;
    gfx::ScopedContext scope;
    destroyFrameResources (frame);
    // Both read-back slots belong to the destroyed textures, so no old-size image can be queued or
    // published after a resize.
    queuedReadback = readyReadback = -1;
    currentReadback = 0;
    if (width > 0 && height > 0 && ! createFrameResources (frame, width, height, true))
        logStageOnce ("frame-resources", "CenterStage3D: could not create the offscreen frame buffer");
}

// For 100 × 100 (10,000 pixels) this gives 640,000 + 80,000 + 80,000 = 800,000 bytes, whatever
// sample count was actually chosen.
size_t BgfxRenderer::estimateMemoryBytes (int width, int height)
{
    const auto pixels = size_t (std::max (0, width)) * size_t (std::max (0, height));
    // Colour and depth at up to 8 samples, two read-back textures and two CPU buffers.
    return pixels * 4 * 8 * 2 + pixels * 4 * 2 + pixels * 4 * 2;
}

// Angles are in degrees. The w component is the light amount times an inverse-square falloff 25 /
// d², each clamped to 3. Distance 5 gives 1, distance 2 gives 6.25 → 3, and distance 20 gives
// 0.0625.
void BgfxRenderer::setLookUniforms (const LookParameters& look, float simulationTime)
{
    const float az = look.lightAzimuth * juce::MathConstants<float>::pi / 180.0f;
    const float el = look.lightElevation * juce::MathConstants<float>::pi / 180.0f;
    const float d = clampf (look.lightDistance, 1.0f, 20.0f);
    const float lightDir[4] = { std::cos (az) * std::cos (el), std::sin (el), std::sin (az) * std::cos (el),
                                clampf (look.lightAmount, 0.0f, 3.0f) * std::clamp (25.0f / (d * d), 0.0f, 3.0f) };
    const float lightColor[4] = { clampf (look.lightColor[0], 0, 1), clampf (look.lightColor[1], 0, 1),
                                  clampf (look.lightColor[2], 0, 1), 0.0f };
    // Edge width 0 … 1 maps to 8 … 1, so a wider edge sends a smaller value to the shader.
    const float glass[4] = { clampf (look.iridescence, 0, 1), 8.0f - 7.0f * clampf (look.edgeWidth, 0, 1),
                             clampf (look.edgeGlow, 0, 8), clampf (look.baseAlpha, 0, 1) };
    const float coreParams[4] = { clampf (look.coreWaveStrength, 0, 1), clampf (look.coreWaveSpeed, 0, 3),
                                  simulationTime, 0.0f };
    device->setUniform (uniformHandles[uLightDir], lightDir);
    device->setUniform (uniformHandles[uLightColor], lightColor);
    device->setUniform (uniformHandles[uGlassParams], glass);
    device->setUniform (uniformHandles[uCoreParams], coreParams);
}

void BgfxRenderer::setShapeUniforms (const ShapeParameters& s, float time, bool normals, bool craterBound)
{
    const float shape0[4] = { s.amplitude, s.vortexIntensity, s.viscosity, s.surfaceTension };
    const float shape1[4] = { s.turbulence, s.craterIntensity, s.craterDensity, s.spikesIntensity };
    const float shape2[4] = { s.spikesDensity, s.twist, time, normals ? 1.0f : 0.0f };
    const float shape3[4] = { craterBound ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f };
    device->setUniform (uniformHandles[uShape0], shape0);
    device->setUniform (uniformHandles[uShape1], shape1);
    device->setUniform (uniformHandles[uShape2], shape2);
    device->setUniform (uniformHandles[uShape3], shape3);
}

// Draws every slot with positive alpha: first the cores (only when the core diameter is above 0),
// then the shells back to front. Non-selected slots get half the alpha and a 0.45 tint. A positive
// modelScaleOverride replaces every instance's radius as its scale.
void BgfxRenderer::drawSphereSet (int view, const std::array<ShapeParameters, 5>& shapes,
                                  const std::array<float, 5>& times, const LookParameters& look,
                                  const std::array<SphereInstance, 5>& instances, float wobble,
                                  const std::array<float, 5>& alphas, int selectedSlot, float modelScaleOverride)
{
    using namespace gfx;
    auto slotAlpha = [&] (int slot)
    {
        const float a = clampf (alphas[size_t (slot)], 0.0f, 1.0f);
        return slot == selectedSlot ? a : a * 0.5f;
    };
    auto scaleOf = [&] (int slot)
    { return modelScaleOverride > 0.0f ? modelScaleOverride : instances[size_t (slot)].radius; };
    const std::array<float, 3> surface { { clampf (look.surfaceColor[0], 0, 1), clampf (look.surfaceColor[1], 0, 1),
                                           clampf (look.surfaceColor[2], 0, 1) } };

    const float coreDiameter = clampf (look.coreDiameter, 0.0f, 0.95f);
    if (coreDiameter > 0.0f)
    {
        const float coreLight[4] = { clampf (look.coreColor[0], 0, 1), clampf (look.coreColor[1], 0, 1),
                                     clampf (look.coreColor[2], 0, 1), 1.0f };
        device->setUniform (uniformHandles[uCoreLight], coreLight);
        for (int slot = 0; slot < 5; ++slot)
        {
            const float alpha = slotAlpha (slot);
            if (! (alpha > 0.0f))
                continue;
            // Only the selected core pulses, by 1 + vibration · wobble, and it never exceeds 0.98
            // of the radius. For example, diameter 0.9 with vibration 1 and wobble 0.1 gives 0.99,
            // capped to 0.98.
            const float k = slot == selectedSlot ? 1.0f + clampf (look.coreVibration, 0, 1) * wobble : 1.0f;
            const float scale = std::clamp (k * coreDiameter, 0.0f, 0.98f) * scaleOf (slot);
            const float color[4] = { surface[0], surface[1], surface[2], alpha };
            device->setUniform (uniformHandles[uColor], color);
            setShapeUniforms (shapes[size_t (slot)], times[size_t (slot)], false, false);
            const auto model = modelMatrix (instances[size_t (slot)], scale);
            device->setTransform (model.data());
            device->setState (State::WriteRGB | State::WriteZ | State::DepthTestLess | State::BlendAlpha);
            device->submit (view, sphereProgram, coreMesh);
        }
    }

    const float shellLight[4] = { clampf (look.coreColor[0], 0, 1), clampf (look.coreColor[1], 0, 1),
                                  clampf (look.coreColor[2], 0, 1), 0.0f };
    device->setUniform (uniformHandles[uCoreLight], shellLight);

    std::array<int, 5> order {};
    std::iota (order.begin(), order.end(), 0);
    // The camera looks down −z from +kEyeDistance, so a smaller z is farther away. Ascending z
    // therefore draws back to front for alpha blending, and the stable sort keeps slot order among
    // equal depths.
    std::stable_sort (order.begin(), order.end(),
                      [&] (int a, int b) { return instances[size_t (a)].z < instances[size_t (b)].z; });
    for (int slot : order)
    {
        const float alpha = slotAlpha (slot);
        if (! (alpha > 0.0f))
            continue;
        const float tint = slot == selectedSlot ? 1.0f : 0.45f;
        const float color[4] = { surface[0] * tint, surface[1] * tint, surface[2] * tint, alpha };
        device->setUniform (uniformHandles[uColor], color);
        const auto& shape = shapes[size_t (slot)];
        gfx::TextureHandle crater;
        // Without a baked field (none yet, the bake budget spent, or cube maps disabled) the flag
        // passed to the shader is false, and the shader uses its analytic field.
        if (shape.craterIntensity > 1.0e-4f)
            crater = acquireCraterField (shape.craterDensity);
        const auto model = modelMatrix (instances[size_t (slot)], scaleOf (slot));

        setShapeUniforms (shape, times[size_t (slot)], false, crater.isValid());
        if (crater.isValid())
            device->setTexture (0, craterSampler, crater);
        device->setTransform (model.data());
        // Depth-only pre-pass of the shell. The colour pass below uses LessEqual, so only the
        // shell's nearest surface blends, and its far side does not show through.
        device->setState (State::WriteZ | State::DepthTestLess);
        device->submit (view, sphereProgram, shellMesh);

        setShapeUniforms (shape, times[size_t (slot)], true, crater.isValid());
        if (crater.isValid())
            device->setTexture (0, craterSampler, crater);
        device->setTransform (model.data());
        device->setState (State::WriteRGBA | State::DepthTestLessEqual | State::BlendAlpha);
        device->submit (view, sphereProgram, shellMesh);
    }
}

// Returns false until init and a sized frame target exist. Each call first completes the read-back
// queued last time, then draws, blits into the other read-back texture and queues it.
bool BgfxRenderer::renderFrame (const std::array<ShapeParameters, 5>& shapes, const std::array<float, 5>& times,
                                const LookParameters& look, int centerSlot, const std::array<SphereInstance, 5>& instances,
                                float wobble, float simulationTime, const std::array<float, 5>& alphas, int selectedSlot)
{
    juce::ignoreUnused (centerSlot);
    if (! initialised || ! frame.frameBuffer.isValid() || ! sphereProgram.isValid())
        return false;
    gfx::ScopedContext scope;
    ++frameCounter;
    bakesThisFrame = 0;

    // The read-back queued by the previous frame completes now: published images are one
    // frame old and the CPU never waits for the frame it has just submitted.
    if (queuedReadback >= 0)
    {
        device->readTexture (frame.readback[size_t (queuedReadback)], frame.cpu[size_t (queuedReadback)].data());
        device->frame();
        readyReadback = queuedReadback;
        queuedReadback = -1;
    }

    device->setViewFrameBuffer (kSphereView, frame.frameBuffer);
    device->setViewRect (kSphereView, 0, 0, frame.width, frame.height);
    device->setViewClear (kSphereView, gfx::ClearFlags::Color | gfx::ClearFlags::Depth, kStageBackground, 1.0f);
    const auto view = camera::viewMatrix();
    const auto proj = camera::projection (float (frame.width) / float (frame.height), homogeneousDepth, composition);
    device->setViewTransform (kSphereView, view.data(), proj.data());

    setLookUniforms (look, simulationTime);
    drawSphereSet (kSphereView, shapes, times, look, instances, wobble, alphas, selectedSlot, 0.0f);

    // The colour target may be multisampled, and the blit copies it into the single-sample
    // read-back texture.
    device->blit (kReadbackView, frame.readback[size_t (currentReadback)], frame.colour);
    device->frame();
    // Bake frame buffers are only destroyed after frame() has submitted the bakes that used them.
    for (auto fb : bakeFrameBuffers)
        device->destroy (fb);
    bakeFrameBuffers.clear();
    queuedReadback = currentReadback;
    // Alternates 0 and 1, so the texture being blitted is never the one being read.
    currentReadback ^= 1;
    return true;
}

// Copies BGRA rows into an ARGB image, flipping vertically when the device's origin is
// bottom-left. Each colour byte is clamped to its alpha.
void BgfxRenderer::copyRows (const std::uint8_t* source, int width, int height, juce::Image& image) const
{
    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    // JUCE's ARGB pixels lie in memory as B, G, R, A on little-endian machines: the
    // read-back's own order, so a row needs only the premultiplied clamp.
    const bool sameLayout = bitmap.pixelStride == 4 && juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexA == 3;
    for (int y = 0; y < height; ++y)
    {
        const int sourceRow = originBottomLeft ? height - 1 - y : y;
        const auto* in = source + size_t (sourceRow) * size_t (width) * 4;
        auto* out = bitmap.getLinePointer (y);
        int x = 0;
#if defined(__SSE2__)
        if (sameLayout)
            for (; x + 4 <= width; x += 4)
            {
                // Each colour byte no greater than its pixel's alpha.
                const __m128i pixels = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + x * 4));
                // Broadcasts each pixel's alpha byte into all four of its bytes. The byte-wise
                // minimum then clamps B, G and R while leaving alpha itself unchanged. For
                // example, BGRA (200, 50, 10, 100) becomes (100, 50, 10, 100).
                __m128i alpha = _mm_srli_epi32 (pixels, 24);
                alpha = _mm_or_si128 (alpha, _mm_slli_epi32 (alpha, 8));
                alpha = _mm_or_si128 (alpha, _mm_slli_epi32 (alpha, 16));
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + x * 4), _mm_min_epu8 (pixels, alpha));
            }
#else
        juce::ignoreUnused (sameLayout);
#endif
        // Finishes the pixels the four-at-a-time path left. With a width of 10 that is the last 2,
        // and it is every pixel when the layouts differ or SSE2 is absent.
        for (const auto* p = in + x * 4; x < width; ++x, p += 4)
        {
            // The target holds premultiplied colour; keep it valid premultiplied ARGB.
            const auto a = p[3];
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (out + x * bitmap.pixelStride);
            pixel->setARGB (a, std::min (p[2], a), std::min (p[1], a), std::min (p[0], a));
        }
    }
}

// Forces the queued read-back to finish now, so readbackToImage can publish the latest frame
// without waiting for the next renderFrame. It returns false when nothing is queued.
bool BgfxRenderer::completePendingReadback()
{
    if (! initialised || queuedReadback < 0)
        return false;
    gfx::ScopedContext scope;
    device->readTexture (frame.readback[size_t (queuedReadback)], frame.cpu[size_t (queuedReadback)].data());
    device->frame();
    readyReadback = queuedReadback;
    queuedReadback = -1;
    return true;
}

// Each ready frame is copied once; afterwards readyReadback is cleared until another read-back
// completes. The image is reallocated when its size or format no longer matches the frame. The
// copy time is kept in readbackSeconds.
bool BgfxRenderer::readbackToImage (juce::Image& image)
{
    if (! initialised || readyReadback < 0 || frame.width <= 0 || frame.height <= 0)
        return false;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    if (! image.isValid() || image.getWidth() != frame.width || image.getHeight() != frame.height
        || image.getFormat() != juce::Image::ARGB)
        image = juce::Image (juce::Image::ARGB, frame.width, frame.height, false);
    copyRows (frame.cpu[size_t (readyReadback)].data(), frame.width, frame.height, image);
    readyReadback = -1;
    readbackSeconds = (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;
    return true;
}

bool BgfxRenderer::renderSphereSnapshot (int size, const ShapeParameters& shape, float time, const LookParameters& look,
                                         juce::Image& image)
{
    if (! initialised || size < 1 || ! sphereProgram.isValid())
        return false;
    // Small pictures (the orb row, the favourite tiles) are drawn at twice their size and
    // averaged down: the same spheres as on the stage, without speckled highlights.
    const int finalSize = size;
    // Doubled and capped at 2048, so a request above 1024 is rendered smaller than twice its size
    // and then scaled to finalSize.
    size = std::min (2048, size * kSnapshotSupersample);
    gfx::ScopedContext scope;
    // The single-buffered snapshot target is rebuilt only when the size changes or it is missing.
    if (snapshot.width != size || ! snapshot.frameBuffer.isValid())
    {
        destroyFrameResources (snapshot);
        if (! createFrameResources (snapshot, size, size, false))
            return false;
    }
    bakesThisFrame = 0;
    ++frameCounter;

    device->setViewFrameBuffer (kSnapshotView, snapshot.frameBuffer);
    device->setViewRect (kSnapshotView, 0, 0, size, size);
    device->setViewClear (kSnapshotView, gfx::ClearFlags::Color | gfx::ClearFlags::Depth, 0, 1.0f);
    const auto view = camera::viewMatrix();
    // Square aspect and a default composition, independent of the stage's framing.
    const auto proj = camera::projection (1.0f, homogeneousDepth, {});
    device->setViewTransform (kSnapshotView, view.data(), proj.data());
    setLookUniforms (look, time);

    // The sphere alone at the centre, scaled so that its spikes fit the square.
    const float scale = 10.332f / ((std::max (0.0f, shape.spikesIntensity) + 1.34f) * 3.732051f);
    std::array<ShapeParameters, 5> shapes {};
    shapes[0] = shape;
    const std::array<float, 5> times { { time, time, time, time, time } };
    std::array<SphereInstance, 5> instances {};
    instances[0] = { 0.0f, 0.0f, 0.0f, scale };
    // Only slot 0 has alpha, so drawSphereSet skips the other four. As the selected slot it gets
    // full alpha and no tint.
    const std::array<float, 5> alphas { { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f } };
    drawSphereSet (kSnapshotView, shapes, times, look, instances, 0.0f, alphas, 0, scale);

    device->blit (kSnapshotBlitView, snapshot.readback[0], snapshot.colour);
    device->frame();
    for (auto fb : bakeFrameBuffers)
        device->destroy (fb);
    bakeFrameBuffers.clear();
    // Unlike renderFrame, this waits for its own read-back, pumping at most 16 frames. If the data
    // is still not ready it returns false and leaves image untouched.
    const auto readyAt = device->readTexture (snapshot.readback[0], snapshot.cpu[0].data());
    bool done = false;
    for (int i = 0; i < 16 && ! done; ++i)
        done = device->frame() >= readyAt;
    if (! done)
        return false;

    juce::Image full (juce::Image::ARGB, size, size, true);
    copyRows (snapshot.cpu[0].data(), size, size, full);
    image = size == finalSize ? full : scaleSnapshot (full, finalSize, finalSize);
    return true;
}

// Creation is attempted once. After a failure, cube maps are disabled and later calls return false
// until destroyAll resets both flags.
bool BgfxRenderer::ensureBakeResources()
{
    if (bakeProgram.isValid() && bakeTriangle.isValid() && bakeFaceUniform.isValid())
        return true;
    if (bakeResourcesTried)
        return false;
    bakeResourcesTried = true;
    if (! device->hasShader ("vs_bake_crater") || ! device->hasShader ("fs_bake_crater"))
    {
        logStageOnce ("bake-shader:" + backendName,
                      "CenterStage3D: no crater-field bake shader for " + backendName + "; using the analytic crater field",
                      LogLevel::INFO);
        cubeMapsEnabled = false;
        return false;
    }
    bakeProgram = device->createProgram ("vs_bake_crater", "fs_bake_crater");
    gfx::MeshData triangle;
    // One triangle covering clip space: corners (−1, −1), (3, −1) and (−1, 3). Its second
    // attribute runs 0 … 2, so it is 0 … 1 across the visible square.
    triangle.vertices = { { { -1, -1, 0 }, { 0, 0, 0 }, { 0, 0, 0 } },
                          { { 3, -1, 0 }, { 2, 0, 0 }, { 0, 0, 0 } },
                          { { -1, 3, 0 }, { 0, 2, 0 }, { 0, 0, 0 } } };
    triangle.indices = { 0, 1, 2 };
    bakeTriangle = device->createMesh (triangle);
    bakeFaceUniform = device->createUniform ("u_bakeFace", gfx::UniformType::Vec4, 3);
    if (! bakeProgram.isValid() || ! bakeTriangle.isValid() || ! bakeFaceUniform.isValid())
    {
        logStageOnce ("bake-resources",
                      "CenterStage3D: crater-field bake resources unavailable; using the analytic crater field");
        cubeMapsEnabled = false;
        return false;
    }
    return true;
}

// Returns a cube map already baked for exactly this density, or bakes one, or an empty handle.
// Densities are compared with ==, so a value that differs slightly means a new bake.
gfx::TextureHandle BgfxRenderer::acquireCraterField (float density)
{
    if (! cubeMapsEnabled)
        return {};
    for (auto& slot : craterSlots)
        if (slot.cube.isValid() && slot.density == density)
        {
            slot.used = true;
            slot.lastUsedFrame = frameCounter;
            return slot.cube;
        }
    if (bakesThisFrame >= 2)
        return {};   // the analytic field serves this sphere until a later frame bakes it

    // A slot never filled is taken first. Otherwise the least recently used slot not already used
    // this frame is replaced, so a sphere drawn this frame never loses its field mid-frame.
    CraterSlot* target = nullptr;
    for (auto& slot : craterSlots)
        if (! slot.used)
        {
            target = &slot;
            break;
        }
    if (target == nullptr)
        for (auto& slot : craterSlots)
            if (slot.lastUsedFrame != frameCounter && (target == nullptr || slot.lastUsedFrame < target->lastUsedFrame))
                target = &slot;
    if (target == nullptr || ! ensureBakeResources())
        return {};

    if (! target->cube.isValid())
    {
        bool created = false;
        // The first renderable cube format in this list wins. If it cannot be created, cube maps
        // are disabled rather than trying the next format.
        for (auto format : { gfx::TextureFormat::R16F, gfx::TextureFormat::RG16F, gfx::TextureFormat::RGBA16F,
                             gfx::TextureFormat::RGBA8 })
            if (device->isTextureValid (format, gfx::TextureFlags::RenderTarget | gfx::TextureFlags::Cube, 1))
            {
                cubeFormat = format;
                target->cube = device->createTextureCube (kCraterFaceSize, format, gfx::TextureFlags::RenderTarget);
                created = target->cube.isValid();
                break;
            }
        if (! created)
        {
            logStageOnce ("cubemap", "CenterStage3D: could not create the crater-field cubemap; using the analytic crater field");
            cubeMapsEnabled = false;
            return {};
        }
    }
    bakeCraterField (target->cube, density);
    target->density = density;
    target->used = true;
    target->lastUsedFrame = frameCounter;
    return target->cube;
}

// Renders the six faces, each into its own frame buffer and view. The face axes and density (in
// the last w) go to the shader as three vec4s.
void BgfxRenderer::bakeCraterField (gfx::TextureHandle cube, float density)
{
    // When the origin is top-left the y axis is negated, so faces are stored in the orientation
    // the samplers expect on either kind of device.
    const float flip = originBottomLeft ? 1.0f : -1.0f;
    for (int face = 0; face < 6; ++face)
    {
        const auto fb = device->createFrameBuffer ({ { cube, face } });
        if (! fb.isValid())
            continue;
        // Kept until after the next frame() in renderFrame or renderSphereSnapshot, which destroys
        // them.
        bakeFrameBuffers.push_back (fb);
        const int view = bakesThisFrame * 6 + face;
        device->setViewFrameBuffer (view, fb);
        device->setViewRect (view, 0, 0, kCraterFaceSize, kCraterFaceSize);
        // No clear is needed, because the full-screen triangle writes every texel.
        device->setViewClear (view, gfx::ClearFlags::None, 0, 1.0f);
        const auto& f = kCubeFaces[size_t (face)];
        const float values[12] = { f.xAxis.x,        f.xAxis.y,        f.xAxis.z,        0.0f,
                                   f.yAxis.x * flip, f.yAxis.y * flip, f.yAxis.z * flip, 0.0f,
                                   f.normal.x,       f.normal.y,       f.normal.z,       density };
        device->setUniform (bakeFaceUniform, values, 3);
        device->setState (gfx::State::WriteRGBA);
        device->submit (view, bakeProgram, bakeTriangle);
    }
    ++bakesThisFrame;
}

// Releases every device object and the shared context, then resets all state to its pre-init
// values. This includes re-enabling cube maps, so init can try another candidate or run again from
// scratch.
void BgfxRenderer::destroyAll()
{
    if (device != nullptr)
    {
        destroyFrameResources (frame);
        destroyFrameResources (snapshot);
        for (auto& slot : craterSlots)
            if (slot.cube.isValid())
                device->destroy (slot.cube);
        for (auto fb : bakeFrameBuffers)
            device->destroy (fb);
        for (auto h : uniformHandles)
            if (h.isValid())
                device->destroy (h);
        for (auto h : { craterSampler, bakeFaceUniform })
            if (h.isValid())
                device->destroy (h);
        for (auto h : { sphereProgram, bakeProgram })
            if (h.isValid())
                device->destroy (h);
        for (auto h : { shellMesh, coreMesh, bakeTriangle })
            if (h.isValid())
                device->destroy (h);
        gfx::SharedContext::release();
    }
    device = nullptr;
    initialised = false;
    sphereProgram = bakeProgram = {};
    shellMesh = coreMesh = bakeTriangle = {};
    uniformHandles = {};
    craterSampler = bakeFaceUniform = {};
    craterSlots = {};
    bakeFrameBuffers.clear();
    cubeMapsEnabled = true;
    bakeResourcesTried = false;
    queuedReadback = readyReadback = -1;
    currentReadback = 0;
}

// Does nothing without a device. It runs from the destructor.
void BgfxRenderer::shutdown()
{
    if (device == nullptr)
        return;
    gfx::ScopedContext scope;
    destroyAll();
}
} // namespace gui::center_stage_3d
