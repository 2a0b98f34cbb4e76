/*
 * Builds unit-sphere triangle meshes by subdividing an icosahedron. Twelve corners and twenty
 * faces come first. Each level splits every triangle into four, adding one vertex per edge that is
 * pushed back onto the sphere; a per-level map from edge to vertex lets both triangles on an edge
 * share it. The core mesh is the same sphere with its normal and tangent remapped.
 */
#include "gui/center_stage_3d/sphere_mesh.h"

#include <unordered_map>

namespace gui::center_stage_3d
{
namespace
{
void appendVertex (gfx::MeshData& mesh, Vec3 p)
{
    // Projecting to unit length lifts each edge midpoint, which lies inside the sphere, back onto
    // it, and makes position, normal and tangent the same vector.
    const Vec3 n = normalise (p);
    mesh.vertices.push_back ({ { n.x, n.y, n.z }, { n.x, n.y, n.z }, { n.x, n.y, n.z } });
}

Vec3 positionOf (const gfx::MeshData& mesh, std::uint32_t i)
{
    const auto& v = mesh.vertices[i].position;
    return { v[0], v[1], v[2] };
}
} // namespace

gfx::MeshData createIcosphere (int levels)
{
    gfx::MeshData mesh;
    const float phi = 1.618034f;
    const Vec3 corners[12] = { { -1, phi, 0 }, { 1, phi, 0 },  { -1, -phi, 0 }, { 1, -phi, 0 },
                               { 0, -1, phi }, { 0, 1, phi },  { 0, -1, -phi }, { 0, 1, -phi },
                               { phi, 0, -1 }, { phi, 0, 1 },  { -phi, 0, -1 }, { -phi, 0, 1 } };
    for (const auto& c : corners)
        appendVertex (mesh, c);

    mesh.indices = { 0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                     4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9,  4,  3, 4,  2, 3, 2, 6, 3,
                     6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6, 2,  10, 8, 6, 7, 9, 8, 1 };

    // With levels at zero or below the loop never runs and the bare twenty-face icosahedron is
    // returned.
    for (int level = 0; level < levels; ++level)
    {
        std::unordered_map<std::uint64_t, std::uint32_t> midpoints;
        midpoints.reserve (mesh.indices.size());
        auto midpoint = [&] (std::uint32_t a, std::uint32_t b)
        {
            // Ordering the pair gives edge (7,3) and edge (3,7) the same key, 3 << 32 | 7, so
            // neighbouring triangles reuse one midpoint vertex instead of each adding its own
            // copy.
            const std::uint64_t key = (std::uint64_t (std::min (a, b)) << 32) | std::max (a, b);
            if (auto it = midpoints.find (key); it != midpoints.end())
                return it->second;
            const auto index = static_cast<std::uint32_t> (mesh.vertices.size());
            appendVertex (mesh, (positionOf (mesh, a) + positionOf (mesh, b)) * 0.5f);
            midpoints.emplace (key, index);
            return index;
        };

        std::vector<std::uint32_t> next;
        next.reserve (mesh.indices.size() * 4);
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
        {
            const auto a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
            const auto ab = midpoint (a, b), bc = midpoint (b, c), ca = midpoint (c, a);
            // Three corner triangles keep the parent's winding, and the fourth joins the three
            // midpoints; so each level quadruples the triangle count, 20 then 80 then 320.
            next.insert (next.end(), { a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca });
        }
        mesh.indices = std::move (next);
    }
    return mesh;
}

gfx::MeshData createCoreMesh (int levels)
{
    auto mesh = createIcosphere (levels);
    for (auto& v : mesh.vertices)
        for (int i = 0; i < 3; ++i)
        {
            // Maps each component from -1..1 into 0..1: -1 becomes 0, 0 becomes 0.5 and 1 stays 1,
            // while the position stays on the unit sphere.
            v.normal[i] = v.normal[i] * 0.5f + 0.5f;
            v.tangent[i] = v.tangent[i] * 0.5f + 0.5f;
        }
    return mesh;
}
} // namespace gui::center_stage_3d
