#pragma once

// The sphere shading model in C++: the same maths as the GLSL programs, used by the
// CPU back end and by tests that check the GPU against it.

#include "gui/center_stage_3d/sphere_mesh.h"

#include <array>
#include <cstddef>

namespace gui::center_stage_3d::shading
{
using Vec4 = std::array<float, 4>;

struct SphereUniforms
{
    Vec4 color {}, lightColor {}, lightDir {}, glassParams {}, coreLight {}, coreParams {};
    Vec4 shape0 {}, shape1 {}, shape2 {}, shape3 {};
};

// The three rim colours the iridescent band runs through.
inline constexpr std::array<Vec3, 3> kEdgeColors { { { 0.25f, 0.85f, 0.95f },
                                                     { 0.85f, 0.35f, 0.95f },
                                                     { 1.0f, 0.8f, 0.35f } } };
// Fixed key light of the core.
inline constexpr Vec3 kCoreKey { 0.3713906f, 0.7427813f, 0.557086f };

// Crater field of a unit direction: 1 at a crater centre, falling to 0 at its rim.
float craterField (Vec3 direction, float density) noexcept;

struct VertexResult
{
    Vec3 position;   // object space, deformed
    Vec3 normal;     // object space
};

// The lattice hashes of the last noise cell each noise term used. A vertex and its normal's
// two neighbours, and neighbouring vertices of a mesh walked in order, mostly share cells.
struct NoiseCells
{
    struct Cell
    {
        Vec3 cell { 1.0e30f, 0.0f, 0.0f };
        float h[8] {};
    };
    Cell vortex, turbulence;
};

// Position and normal of a shell vertex; the normal is geometric when the normals flag
// (shape2.w) is set, else the undeformed direction. Cores are not deformed.
VertexResult shadeVertex (Vec3 p, const SphereUniforms& u) noexcept;
// The same, keeping noise cells between calls (one NoiseCells per thread).
VertexResult shadeVertex (Vec3 p, const SphereUniforms& u, NoiseCells& cells) noexcept;

// Colour (straight, not premultiplied) and alpha of a fragment. `viewNormal` and
// `toEye` are view-space unit vectors; `objectDirection` the undeformed direction;
// `viewRotation` the view matrix's 3 × 3 part, rows first.
Vec4 shadeFragment (const SphereUniforms& u, Vec3 viewNormal, Vec3 toEye, Vec3 objectDirection,
                    const float* viewRotation) noexcept;

// Shell fragments eight at a time: the shell half of shadeFragment over arrays. Inputs
// are the interpolated view-space normal and view-space position (the eye looks from the
// origin); outputs straight RGBA. Every array holds `count` rounded up to a multiple of
// kFragmentLanes entries (the lanes past `count` are computed and ignored).
inline constexpr size_t kFragmentLanes = 8;

struct ShellFragmentArrays
{
    const float* normal[3];
    const float* viewPos[3];
    float* rgba[4];
};

enum class VectorIsa
{
    Baseline,   // x86-64's SSE2, two registers per eight lanes
    Avx2        // AVX2 with FMA, one register
};

// The best the running processor supports (checked once).
VectorIsa bestVectorIsa() noexcept;
bool vectorIsaSupported (VectorIsa isa) noexcept;
void shadeShellFragments (const SphereUniforms& u, size_t count, const ShellFragmentArrays& arrays) noexcept;
void shadeShellFragments (VectorIsa isa, const SphereUniforms& u, size_t count, const ShellFragmentArrays& arrays) noexcept;
} // namespace gui::center_stage_3d::shading
