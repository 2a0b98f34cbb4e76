/*
 * Tests for the 3D sphere stage: icosphere generation, the vectorised shell shader against the
 * scalar per-fragment model, and whole-frame rendering through BgfxRenderer. The image tests run
 * on the OpenGL, full-tier OpenGL and CPU backends, render a Scene from the stage_scene helpers,
 * and check pixels against the camera projection, the 30,30,30 stage background, or a second
 * render of the same scene. Some frames are also written as PNG files into the
 * THUMPFORGE_STAGE_IMAGE_DIR folder. Every renderer or device is initialised, used and shut down
 * within its own test.
 */
#include "tests/gui/stage_scene.h"

#include "gui/center_stage_3d/sphere_mesh.h"
#include "gui/center_stage_3d/sphere_shading.h"
#include "gui/center_stage_3d/stage_log.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <random>

using namespace stage_test;

namespace
{
// "OpenGLFull" keeps the full tier (7-level shells, multisampling) even on a software
// rasteriser, where plain "OpenGL" drops to the reduced tier.
gfx::BackendCandidate candidateNamed (const std::string& name)
{
    // Any name other than CPU or OpenGLFull falls back to the plain OpenGL factory.
    if (name == "CPU")
        return { name, gfx::createCpuDevice };
    if (name == "OpenGLFull")
        return { name, gfx::createOpenGLDeviceFullTier };
    return { name, gfx::createOpenGLDevice };
}

juce::File imageDirectory()
{
    // The macro gives the output folder path; creating it first means the PNG writes work when the
    // folder does not exist yet.
    auto dir = juce::File (THUMPFORGE_STAGE_IMAGE_DIR);
    dir.createDirectory();
    return dir;
}

void writePng (const juce::Image& image, const juce::String& name)
{
    auto file = imageDirectory().getChildFile (name);
    // JUCE's FileOutputStream appends to an existing file, so the old image is deleted to avoid
    // writing a second PNG after it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Exact match on the stage clear colour, with alpha ignored; antialiased edge pixels count as
// foreground.
bool isBackground (juce::Colour c) { return c.getRed() == 30 && c.getGreen() == 30 && c.getBlue() == 30; }

// Centroid of the pixels that differ from the stage background.
juce::Point<float> foregroundCentroid (const juce::Image& image, int& count)
{
    double sx = 0, sy = 0;
    count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! isBackground (image.getPixelAt (x, y)))
            {
                // Adding 0.5 measures from pixel centres so the result is comparable to continuous
                // projected coordinates; with no foreground it returns (0, 0) and count stays 0.
                sx += x + 0.5;
                sy += y + 0.5;
                ++count;
            }
    return count > 0 ? juce::Point<float> (float (sx / count), float (sy / count)) : juce::Point<float>();
}

class BackendImageTest : public ::testing::TestWithParam<std::string>
{
};
} // namespace

TEST (SphereMesh, IcosphereCountsAndUnitVertices)
{
    // Each subdivision quadruples the icosahedron's 20 faces: 20 × 4³ = 1280 triangles, and 10 ×
    // 4³ + 2 = 642 vertices; at level 7, 10 × 4⁷ + 2 = 163842.
    const auto mesh = createIcosphere (3);
    EXPECT_EQ (mesh.vertices.size(), 642u);
    EXPECT_EQ (mesh.indices.size(), 1280u * 3u);
    for (const auto& v : mesh.vertices)
        ASSERT_NEAR (length ({ v.position[0], v.position[1], v.position[2] }), 1.0f, 1e-5f);
    EXPECT_EQ (createIcosphere (7).vertices.size(), 163842u);
    // Normalising a zero vector must give a zero vector, not NaN.
    EXPECT_FLOAT_EQ (length (normalise ({ 0, 0, 0 })), 0.0f);
}

TEST (SphereShading, EightLaneShellShadingMatchesTheScalarModel)
{
    // Looks that reach the corners of the model: the sharpest and the widest rim, full
    // iridescence at a late clock (the band wraps), a glow that saturates the highlights.
    struct Look
    {
        float iridescence, edgeExponent, glow, baseAlpha, time;
    };
    // The first look's edge exponent is 8 - 7 × 0.53 = 4.29; the last has zero base alpha and
    // maximum glow.
    const Look looks[] = { { 0.0f, 8.0f - 7.0f * 0.53f, 1.6f, 0.71f, 0.0f }, { 1.0f, 8.0f, 8.0f, 0.2f, 4321.5f },
                           { 0.5f, 1.0f, 0.0f, 1.0f, 17.0f }, { 1.0f, 1.0f, 8.0f, 0.0f, 0.25f } };
    // A fixed seed makes every run test the same inputs.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    // 37 = 4 × 8 + 5 leaves a partial tail group; the arrays are padded to 40, a whole multiple of
    // eight lanes.
    constexpr size_t count = 37;   // not a whole number of lanes
    constexpr size_t padded = 40;
    for (auto isa : { shading::VectorIsa::Baseline, shading::VectorIsa::Avx2 })
    {
        // The AVX2 path is skipped on processors that lack it; the baseline path always runs.
        if (! shading::vectorIsaSupported (isa))
            continue;
        for (const auto& look : looks)
        {
            shading::SphereUniforms u;
            u.color = { 0.2f, 0.35f, 0.9f, 0.8f };
            u.lightColor = { 0.63f, 0.5f, 1.0f, 0.0f };
            u.lightDir = { 0.3f, 0.8f, -0.5f, 1.7f };
            u.glassParams = { look.iridescence, look.edgeExponent, look.glow, look.baseAlpha };
            u.coreLight = { 1.0f, 1.0f, 1.0f, 0.0f };
            u.coreParams = { 0.15f, 2.0f, look.time, 0.0f };
            std::array<std::array<float, padded>, 3> normal {}, viewPos {};
            std::array<std::array<float, padded>, 4> rgba {};
            for (size_t i = 0; i < count; ++i)
            {
                // Unnormalised normals of any direction, points in front of the eye; the
                // first lanes face the eye exactly and edge-on.
                for (size_t c = 0; c < 3; ++c)
                    normal[c][i] = unit (random) * 2.0f;
                viewPos[0][i] = unit (random) * 3.0f;
                viewPos[1][i] = unit (random) * 3.0f;
                viewPos[2][i] = -12.6f + unit (random) * 2.0f;
                // The eye is at the origin, so for lane 0 the normal -v points straight at it; for
                // lane 1 the normal (v.y, -v.x, 0) has a zero dot product with v, which makes the
                // lane exactly edge-on.
                if (i == 0 || i == 1)
                {
                    const float v[3] = { viewPos[0][i], viewPos[1][i], viewPos[2][i] };
                    normal[0][i] = i == 0 ? -v[0] : v[1];
                    normal[1][i] = i == 0 ? -v[1] : -v[0];
                    normal[2][i] = i == 0 ? -v[2] : 0.0f;
                }
            }
            shading::ShellFragmentArrays arrays { { normal[0].data(), normal[1].data(), normal[2].data() },
                                                  { viewPos[0].data(), viewPos[1].data(), viewPos[2].data() },
                                                  { rgba[0].data(), rgba[1].data(), rgba[2].data(), rgba[3].data() } };
            // Only the first count lanes of rgba are written and compared.
            shading::shadeShellFragments (isa, u, count, arrays);
            const float identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
            for (size_t i = 0; i < count; ++i)
            {
                // The scalar model takes the direction towards the eye, hence the negated view
                // position, plus an empty argument and an identity 3×3 matrix; each channel may
                // differ by up to 2e-4.
                const auto expected = shading::shadeFragment (u, { normal[0][i], normal[1][i], normal[2][i] },
                                                              { -viewPos[0][i], -viewPos[1][i], -viewPos[2][i] }, {}, identity);
                for (size_t c = 0; c < 4; ++c)
                    EXPECT_NEAR (rgba[c][i], expected[c], 2.0e-4f)
                        << "lane " << i << " channel " << c << " isa " << int (isa) << " time " << look.time;
            }
        }
    }
}

TEST_P (BackendImageTest, BackgroundCentreAndOrientationFollowTheCamera)
{
    // The renderer is built with only the named candidate, so the result belongs to that backend.
    BgfxRenderer renderer ({ candidateNamed (GetParam()) });
    ASSERT_TRUE (renderer.init (320, 200));

    // One sphere on the world's +x side, the others hidden.
    Scene scene;
    // Five slots, with only the first visible.
    scene.alphas = { { 1, 0, 0, 0, 0 } };
    scene.instances[0] = { 1.5f, 0.6f, -0.2f, 1.0f };
    const auto image = renderScene (renderer, scene);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getPixelAt (2, 2), juce::Colour (30, 30, 30)) << "background";
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 255);

    juce::Point<float> expected;
    float radius = 0;
    // projectSphere gives the expected screen centre of the sphere; the drawn pixels' centroid
    // must fall within one pixel of it.
    ASSERT_TRUE (camera::projectSphere (scene.instances[0], 320, 200, {}, expected, radius));
    int count = 0;
    const auto centroid = foregroundCentroid (image, count);
    EXPECT_GT (count, 100);
    EXPECT_NEAR (centroid.x, expected.x, 1.0f);
    EXPECT_NEAR (centroid.y, expected.y, 1.0f);
    // 160 and 100 are half of 320×200: a sphere at positive x and y must appear left of and above
    // the centre.
    EXPECT_LT (centroid.x, 160.0f) << "world +x is drawn on the left";
    EXPECT_LT (centroid.y, 100.0f) << "world +y is drawn at the top";
    renderer.shutdown();
}

TEST_P (BackendImageTest, AMeshWhoseIndicesPointPastItsVerticesIsRefused)
{
    auto device = candidateNamed (GetParam()).create();
    ASSERT_TRUE (device != nullptr && device->init());
    device->makeCurrent();
    gfx::MeshData mesh;
    mesh.vertices.resize (3);
    mesh.indices = { 0, 1, 2 };
    const auto good = device->createMesh (mesh);
    EXPECT_TRUE (good.isValid());
    // Index 3 points past the three vertices; an empty mesh is refused too, and only the valid
    // mesh needs destroying.
    mesh.indices = { 0, 1, 3 };
    EXPECT_FALSE (device->createMesh (mesh).isValid());
    EXPECT_FALSE (device->createMesh ({}).isValid());
    device->destroy (good);
    device->doneCurrent();
    device->shutdown();
}

TEST_P (BackendImageTest, SnapshotIsTransparentAroundTheSphere)
{
    BgfxRenderer renderer ({ candidateNamed (GetParam()) });
    ASSERT_TRUE (renderer.init (64, 64));
    juce::Image snapshot;
    // The snapshot is 96 px square, independent of the 64×64 size given to init.
    ASSERT_TRUE (renderer.renderSphereSnapshot (96, defaultShape(), 0.0f, LookParameters {}, snapshot));
    ASSERT_EQ (snapshot.getWidth(), 96);
    for (auto corner : { juce::Point<int> (0, 0), { 95, 0 }, { 0, 95 }, { 95, 95 } })
        EXPECT_EQ (snapshot.getPixelAt (corner.x, corner.y).getAlpha(), 0);
    const auto centre = snapshot.getPixelAt (48, 48);
    EXPECT_GT (centre.getAlpha(), 150);
    // Premultiplied data: no channel exceeds the alpha.
    const juce::Image::BitmapData data (snapshot, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
        {
            // Raw pixel data is read because getPixelAt returns colours that are no longer
            // premultiplied.
            const auto* p = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
            ASSERT_LE (std::max ({ p->getRed(), p->getGreen(), p->getBlue() }), p->getAlpha());
        }
    renderer.shutdown();
}

TEST_P (BackendImageTest, FiveDefaultSpheresLookLikeGlassOnTheDarkStage)
{
    BgfxRenderer renderer ({ candidateNamed (GetParam()) });
    ASSERT_TRUE (renderer.init (1055, 655));
    Scene scene;
    const auto image = renderScene (renderer, scene);
    ASSERT_TRUE (image.isValid());
    // The file name carries the backend, e.g. five_spheres_opengl.png.
    writePng (image, "five_spheres_" + juce::String (GetParam()).toLowerCase() + ".png");

    // Each sphere shows: its centre is lit, different from the stage, and the selected
    // (untinted) one is the brightest.
    std::array<float, 5> brightness {};
    for (int slot = 0; slot < 5; ++slot)
    {
        juce::Point<float> centre;
        float radius = 0;
        // The pixel at each projected centre, truncated to whole pixels, must differ from the
        // background.
        ASSERT_TRUE (camera::projectSphere (scene.instances[size_t (slot)], 1055, 655, {}, centre, radius));
        const auto pixel = image.getPixelAt (int (centre.x), int (centre.y));
        EXPECT_FALSE (isBackground (pixel)) << "slot " << slot;
        brightness[size_t (slot)] = pixel.getBrightness();
    }
    // Slot 0 must be strictly brighter than each of the other four.
    for (int slot = 1; slot < 5; ++slot)
        EXPECT_GT (brightness[0], brightness[size_t (slot)]);
    renderer.shutdown();
}

// The name generator uses the parameter, so the test names end in OpenGL, OpenGLFull or CPU.
INSTANTIATE_TEST_SUITE_P (Backends, BackendImageTest, ::testing::Values ("OpenGL", "OpenGLFull", "CPU"),
                          [] (const auto& paramInfo) { return paramInfo.param; });

TEST (SphereRendererBackends, CpuAgreesWithOpenGLOnASmallScene)
{
    Scene scene;
    juce::Image images[2];
    int i = 0;
    for (auto name : { "OpenGL", "CPU" })
    {
        BgfxRenderer renderer ({ candidateNamed (name) });
        ASSERT_TRUE (renderer.init (200, 124));
        images[i++] = renderScene (renderer, scene);
        renderer.shutdown();
    }
    ASSERT_TRUE (images[0].isValid() && images[1].isValid());
    // Silhouettes differ by the coarser CPU mesh and the lack of multisampling, so compare
    // the mean difference and the share of clearly different pixels.
    double total = 0;
    int differing = 0;
    for (int y = 0; y < 124; ++y)
        for (int x = 0; x < 200; ++x)
        {
            const auto a = images[0].getPixelAt (x, y), b = images[1].getPixelAt (x, y);
            // d is the largest per-channel difference at a pixel, from 0 to 255.
            const int d = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                      std::abs (a.getBlue() - b.getBlue()) });
            total += d;
            differing += d > 24 ? 1 : 0;
        }
    // Mean difference under 3 levels, and fewer than 200 × 124 / 50 = 496 pixels (2%) differing by
    // more than 24.
    EXPECT_LT (total / (200 * 124), 3.0);
    EXPECT_LT (differing, 200 * 124 / 50);
}

TEST (SphereRendererBackends, BakedCraterFieldMatchesTheAnalyticOne)
{
    // The same GPU draws craters from baked cube maps and from the analytic field; a
    // face turned or flipped the wrong way would move every crater.
    Scene scene;
    scene.alphas = { { 1, 0, 0, 0, 0 } };
    // A single sphere centred at the origin with dense, full-strength craters, so misplaced
    // craters change many pixels.
    scene.instances[0] = { 0.0f, 0.0f, 0.0f, 3.0f };
    scene.shapes[0].craterIntensity = 1.0f;
    scene.shapes[0].craterDensity = 5.0f;
    juce::Image images[2];
    for (int analytic = 0; analytic < 2; ++analytic)
    {
        BgfxRenderer renderer ({ candidateNamed ("OpenGL") });
        ASSERT_TRUE (renderer.init (240, 240));
        // The second pass turns the cube maps off, and the flag check confirms each pass used the
        // intended path.
        if (analytic == 1)
            renderer.disableCraterCubeMaps();
        images[analytic] = renderScene (renderer, scene);
        EXPECT_EQ (renderer.craterCubeMapsEnabled(), analytic == 0);
        renderer.shutdown();
    }
    ASSERT_TRUE (images[0].isValid() && images[1].isValid());
    writePng (images[0], "craters_baked.png");
    writePng (images[1], "craters_analytic.png");
    double total = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 240; ++x)
        {
            const auto a = images[0].getPixelAt (x, y), b = images[1].getPixelAt (x, y);
            // Brightness runs from 0 to 1, so a mean difference under 0.01 means the two crater
            // fields nearly coincide.
            total += double (std::abs (a.getBrightness() - b.getBrightness()));
        }
    EXPECT_LT (total / (240 * 240), 0.01);
}
