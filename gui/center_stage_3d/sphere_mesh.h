#pragma once

#include "gui/center_stage_3d/gfx.h"

#include <cmath>

namespace gui::center_stage_3d
{
struct Vec3
{
    float x = 0.0f, y = 0.0f, z = 0.0f;

    friend Vec3 operator+ (Vec3 a, Vec3 b) noexcept { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
    friend Vec3 operator- (Vec3 a, Vec3 b) noexcept { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
    friend Vec3 operator* (Vec3 a, float s) noexcept { return { a.x * s, a.y * s, a.z * s }; }
    friend Vec3 operator* (float s, Vec3 a) noexcept { return { a.x * s, a.y * s, a.z * s }; }
    friend Vec3 operator* (Vec3 a, Vec3 b) noexcept { return { a.x * b.x, a.y * b.y, a.z * b.z }; }
    Vec3 operator-() const noexcept { return { -x, -y, -z }; }
};

inline float dot (Vec3 a, Vec3 b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross (Vec3 a, Vec3 b) noexcept
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
inline float length (Vec3 a) noexcept { return std::sqrt (dot (a, a)); }

// The zero vector stays zero instead of becoming NaN.
inline Vec3 normalise (Vec3 a) noexcept
{
    const float len = length (a);
    return len > 0.0f ? a * (1.0f / len) : Vec3 {};
}

// A unit icosphere: the icosahedron split `levels` times, every vertex on the sphere
// with its direction as normal and tangent.
gfx::MeshData createIcosphere (int levels);
// The core mesh stores normal and tangent as x × 0.5 + 0.5.
gfx::MeshData createCoreMesh (int levels);
} // namespace gui::center_stage_3d
