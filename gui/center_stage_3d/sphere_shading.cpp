/*
 * A C++ copy of the sphere shading model. It deforms unit-sphere shell vertices with value noise
 * and a cellular crater field, colours single core or shell fragments, and shades shell fragments
 * in batches through vector lanes. Vertices flow from shadeVertex through deformShell, which reads
 * valueNoise and craterField, optionally three times per vertex to get a geometric normal. Noise
 * cell hashes live in a caller-owned NoiseCells that persists between calls. Batched shading picks
 * an AVX2 or SSE2-width clone of Lanes<N>::shadeShells, testing the processor once into statics.
 */
#include "gui/center_stage_3d/sphere_shading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The eight-lane helpers below pass AVX-sized vectors between always-inlined functions;
// GCC warns about an ABI that never comes into play (reported at the end of the file).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace gui::center_stage_3d::shading
{
namespace
{
// floor without a libm call (the default x86-64 target has no rounding instruction);
// exact for |x| < 2^31, far beyond what the shading model feeds it.
float floorFast (float x) noexcept
{
    // The int cast truncates towards zero, so negative non-integers need the step down:
    // floorFast(-1.5) casts to -1, which is above -1.5, and gives -2, while floorFast(2.0) stays
    // 2.
    const auto f = float (static_cast<std::int32_t> (x));
    return f > x ? f - 1.0f : f;
}

float fract (float x) noexcept { return x - floorFast (x); }
float clamp01 (float x) noexcept { return std::clamp (x, 0.0f, 1.0f); }
float mix (float a, float b, float t) noexcept { return a + (b - a) * t; }
Vec3 mix (Vec3 a, Vec3 b, float t) noexcept { return a + (b - a) * t; }

float smoothstep (float e0, float e1, float x) noexcept
{
    // A Hermite ease of x between e0 and e1, clamped to [0, 1]; for example smoothstep(0, 0.8,
    // 0.4) has t = 0.5 and returns 0.5.
    const float t = clamp01 ((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

// sin for the hash: reduced in double precision (the arguments reach thousands) and a
// polynomial within 2e-7 of libm, which is well inside what the hash can tell apart.
float hashSin (float x) noexcept
{
    constexpr double twoPi = 6.283185307179586;
    double r = double (x) - std::nearbyint (double (x) / twoPi) * twoPi;   // −π … π
    // Reflecting through ±π/2 keeps the sine, since sin(π − r) = sin(r), so the odd polynomial
    // below only sees [−π/2, π/2], where its error stays small.
    if (r > 1.5707963267948966)
        r = 3.141592653589793 - r;
    else if (r < -1.5707963267948966)
        r = -3.141592653589793 - r;
    const auto y = float (r), y2 = y * y;
    return y * (1.0f + y2 * (-1.6666667e-1f + y2 * (8.3333333e-3f + y2 * (-1.9841270e-4f + y2 * (2.7557314e-6f - y2 * 2.5052108e-8f)))));
}

float hash (Vec3 c) noexcept
{
    // The fractional part of a scaled sine gives each lattice point a value in [0, 1), and equal
    // points always get equal values.
    return fract (hashSin (dot (c, { 127.1f, 311.7f, 74.7f })) * 43758.5453f);
}

Vec3 floorOf (Vec3 p) noexcept { return { floorFast (p.x), floorFast (p.y), floorFast (p.z) }; }

Vec3 featurePoint (Vec3 c) noexcept
{
    // One feature point per lattice cell: three fractions in [0, 1) from differently weighted
    // sines put it inside the cell whose corner is c; this uses std::sin, not hashSin.
    const Vec3 h { std::sin (dot (c, { 127.1f, 311.7f, 74.7f })), std::sin (dot (c, { 269.5f, 183.3f, 246.1f })),
                   std::sin (dot (c, { 113.5f, 271.9f, 124.6f })) };
    return c + Vec3 { fract (h.x * 43758.5453f), fract (h.y * 43758.5453f), fract (h.z * 43758.5453f) };
}

Vec3 rotateAboutY (Vec3 p, float angle) noexcept
{
    const float c = std::cos (angle), s = std::sin (angle);
    return { c * p.x + s * p.z, p.y, -s * p.x + c * p.z };
}

float compressHighlight (float c) noexcept
{
    // Values above 0.8 approach 0.9 without reaching it, joining the identity with slope 1 at 0.8;
    // for example 0.9 maps to about 0.863 and 2.0 to about 0.9.
    return c > 0.8f ? 0.8f + 0.1f * (1.0f - std::exp (-(c - 0.8f) / 0.1f)) : c;
}

Vec3 rotate (const float* m, Vec3 v) noexcept
{
    // m is a 3 × 3 matrix stored rows first; each output component is one row dotted with v.
    return { m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
             m[6] * v.x + m[7] * v.y + m[8] * v.z };
}
} // namespace

namespace
{
// The eight corner hashes of the last lattice cell: a vertex and the two neighbours its
// normal is taken from almost always fall in the same cell.
using CellHashes = NoiseCells::Cell;

float valueNoise (Vec3 p, CellHashes& cache) noexcept
{
    const Vec3 i = floorOf (p);
    // Hashing happens only when p leaves the cached cell, so consecutive calls inside one cell
    // reuse the eight stored corner values.
    if (i.x != cache.cell.x || i.y != cache.cell.y || i.z != cache.cell.z)
    {
        cache.cell = i;
        for (int c = 0; c < 8; ++c)
            cache.h[c] = hash (i + Vec3 { float (c & 1), float ((c >> 1) & 1), float ((c >> 2) & 1) });
    }
    const Vec3 f = p - i;
    // Smoothstep weights make the noise's slope zero at cell faces, so neighbouring cells join
    // smoothly.
    const Vec3 u { f.x * f.x * (3.0f - 2.0f * f.x), f.y * f.y * (3.0f - 2.0f * f.y), f.z * f.z * (3.0f - 2.0f * f.z) };
    const float* h = cache.h;
    const float x00 = mix (h[0], h[1], u.x), x10 = mix (h[2], h[3], u.x);
    const float x01 = mix (h[4], h[5], u.x), x11 = mix (h[6], h[7], u.x);
    // Trilinear blend: x along four edges, then y, then z; the result is a convex mix of hashes
    // and stays in [0, 1).
    return mix (mix (x00, x10, u.y), mix (x01, x11, u.y), u.z);
}

using NoiseCaches = NoiseCells;

float valueNoise (Vec3 p) noexcept
{
    CellHashes cache;
    // A fresh cache per call, so every call hashes all eight corners; craterField uses this form.
    return valueNoise (p, cache);
}
} // namespace

float craterField (Vec3 d, float density) noexcept
{
    // Density is floored at 0.01, and the warp noise is sampled at a coarser scale, never below
    // 0.35, so crater rims wobble without breaking up.
    const float D = std::max (0.01f, density);
    const Vec3 s = d * std::max (0.35f, 0.11f * D);
    const Vec3 w = Vec3 { valueNoise (s + Vec3 { 13.1f, 2.7f, 8.9f }), valueNoise (s + Vec3 { 5.8f, 17.3f, 31.4f }),
                          valueNoise (s + Vec3 { 29.6f, 11.2f, 3.3f }) }
                   - Vec3 { 0.5f, 0.5f, 0.5f };
    // Each warp component is in [−0.5, 0.5), so the lookup point moves by at most 0.18 per axis.
    const Vec3 q = d * D + w * 0.36f;
    const Vec3 cell = floorOf (q);
    float m = 1.0e9f;
    // The nearest feature point lies in this cell or one of its 26 neighbours, because the warped
    // point stays inside the centre cell and each feature point inside its own cell.
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
            {
                const Vec3 c = cell + Vec3 { float (x), float (y), float (z) };
                const Vec3 r = featurePoint (c) - q;
                m = std::min (m, dot (r, r));
            }
    // The distance to the nearest feature point maps to 1 at a centre, falling to 0 at 0.8 and
    // beyond.
    return 1.0f - smoothstep (0.0f, 0.8f, std::sqrt (m));
}

namespace
{
// The deformed and twisted shell position of a unit-sphere vertex; `crater` is the crater
// field at its direction (unused while crater intensity is off).
Vec3 deformShell (Vec3 p, const SphereUniforms& u, float crater, NoiseCaches& caches) noexcept
{
    const Vec3 n = normalise (p);
    const float t = u.shape2[2];
    const float A = u.shape0[0], V = u.shape0[1], Vis = u.shape0[2], T = u.shape0[3];
    const float Tu = u.shape1[0], Ci = u.shape1[1], S = u.shape1[3];
    const float Sd = u.shape2[0], tw = u.shape2[1];

    // damp falls from 1 to 0.12 as amplitude A rises from 0.16 to 0.8, which weakens craters on
    // strongly waving shells.
    const float damp = 1.0f - 0.88f * smoothstep (0.16f, 0.8f, A);
    const float tens = smoothstep (0.0f, 2.0f, std::clamp (T, 0.0f, 2.0f));
    const float tensK = 1.0f - 0.55f * tens;

    // load rises as the weighted amplitudes add up; it scales each term down and narrows limit
    // from 0.34 to 0.21, so combined settings do not tear the shell.
    const float load = smoothstep (0.72f, 2.3f, 1.9f * A + 0.55f * V + 0.95f * S + 0.4f * Ci + 0.42f * Tu
                                                    + 0.3f * std::abs (Vis - 1.0f));
    const float V2 = V * (1.0f - 0.45f * load), S2 = S * (1.0f - 0.62f * load);
    const float Ci2 = Ci * (1.0f - 0.32f * load), Tu2 = Tu * (1.0f - 0.5f * load);
    const float limit = mix (0.34f, 0.21f, load);

    // The frequency is clamped to [2, 18] and halved at high amplitude; for example Vis = 1 and A
    // = 0 give 6.
    const float freq = std::clamp (6.0f * Vis, 2.0f, 18.0f) * (1.0f - 0.5f * smoothstep (0.12f, 0.8f, A));
    // Terms with a zero weight are skipped: they add exactly nothing.
    const float vortexNoise = V2 != 0.0f ? V2 * valueNoise (p * 1.5f + Vec3 { 0.1f, 0.1f, 0.1f } * t, caches.vortex) : 0.0f;
    const float turbulenceNoise =
        Tu2 != 0.0f ? Tu2 * valueNoise (p * 2.5f + Vec3 { 0.2f, 0.2f, 0.2f } * t, caches.turbulence) : 0.0f;
    // The atan2 term adds ten lobes around the Y axis, and t moves the wave over time.
    const float wave = std::sin ((p.y + vortexNoise + turbulenceNoise) * freq + 10.0f * std::atan2 (p.z, p.x) + t);
    const float craterTerm = Ci > 1.0e-4f ? -crater * Ci2 * (0.35f + 0.65f * damp) : 0.0f;

    const float mixK = mix (0.22f, 0.08f, smoothstep (0.1f, 0.8f, A));
    float body = 0.0f;
    // Soft clipping: x / (1 + |x|) keeps |body| below limit; for example x = 1 gives body = limit
    // / 2, 0.17 when limit is 0.34.
    if (limit > 1.0e-6f)
    {
        const float x = (A * mix (wave, std::sin (1.5707963f * wave), tens) + 0.64f * craterTerm
                         + 0.36f * craterTerm * tensK * mixK)
                        / limit;
        body = x / (1.0f + std::abs (x)) * limit;
    }

    float spike = 0.0f;
    if (S2 != 0.0f)
    {
        const float sf = std::max (0.01f, Sd);
        // The product of three sines peaks at separated points, and the twelfth power leaves
        // narrow spikes there.
        const float prod = std::abs (std::sin (sf * p.x) * std::sin (sf * p.y) * std::sin (sf * p.z));
        const float p2 = prod * prod, p4 = p2 * p2, p12 = p4 * p4 * p4;
        const float s = p12 * S2 / 6.0f;
        // Soft clipping again: the spike length stays below 6 however large S2 grows.
        spike = 6.0f * s / (1.0f + std::abs (s));
    }

    const Vec3 P = p + n * (body + spike);
    // Twist: each point turns about Y by an angle proportional to its deformed height.
    return rotateAboutY (P, P.y * tw);
}

} // namespace

VertexResult shadeVertex (Vec3 p, const SphereUniforms& u) noexcept
{
    NoiseCells cells;
    // A fresh NoiseCells, so this call shares no cached cells with any other.
    return shadeVertex (p, u, cells);
}

VertexResult shadeVertex (Vec3 p, const SphereUniforms& u, NoiseCells& caches) noexcept
{
    // coreLight.w above one half marks a core: it keeps the sphere position and its radial normal.
    if (u.coreLight[3] > 0.5f)
        return { p, normalise (p) };

    const bool craters = u.shape1[1] > 1.0e-4f;
    const float density = u.shape1[2];
    auto deform = [&] (Vec3 q)
    { return deformShell (q, u, craters ? craterField (normalise (q), density) : 0.0f, caches); };

    const Vec3 P = deform (p);
    // Without the normals flag (shape2.w) the normal is the undeformed direction, and this avoids
    // two more deformations.
    if (u.shape2[3] <= 0.5f)
        return { P, normalise (p) };

    // The helper axis switches to X near the poles, where Y would be almost parallel to p and the
    // cross product would vanish.
    const Vec3 a = std::abs (p.y) < 0.99f ? Vec3 { 0, 1, 0 } : Vec3 { 1, 0, 0 };
    const Vec3 T = normalise (cross (a, p));
    // Two neighbours 0.02 along orthogonal tangents, pushed back onto the unit sphere and deformed
    // the same way; the cross product of their offsets is the surface normal.
    const Vec3 P1 = deform (normalise (p + T * 0.02f));
    const Vec3 P2 = deform (normalise (p + cross (p, T) * 0.02f));
    Vec3 N = normalise (cross (P1 - P, P2 - P));
    // The sign of a cross product depends on the tangent order, so the normal is turned to face
    // away from the centre.
    if (dot (N, P) < 0.0f)
        N = -N;
    return { P, N };
}

Vec4 shadeFragment (const SphereUniforms& u, Vec3 viewNormal, Vec3 toEye, Vec3 objectDirection,
                    const float* viewRotation) noexcept
{
    const Vec3 N = normalise (viewNormal);
    const Vec3 Vw = normalise (toEye);

    if (u.coreLight[3] > 0.5f)
    {
        const Vec3 o = normalise (objectDirection);
        const float theta = std::atan2 (o.z, o.x);
        const float phi = std::asin (std::clamp (o.y, -1.0f, 1.0f));
        // tv is a phase from coreParams.z times coreParams.y, animating the two cosine patterns.
        const float tv = u.coreParams[2] * u.coreParams[1];
        const float a = std::cos (3.0f * theta + 2.0f * phi + 0.6f * tv);
        const float b = std::cos (5.0f * theta - 3.5f * phi - 0.4f * tv);
        const Vec3 east { -std::sin (theta), 0.0f, std::cos (theta) };
        const Vec3 north { -std::sin (phi) * std::cos (theta), std::cos (phi), -std::sin (phi) * std::sin (theta) };
        // The direction is bent along its local east and north tangents by two cosine patterns,
        // scaled by coreParams.x; zero leaves it undisturbed.
        const Vec3 bent = normalise (o - (east * (1.8f * a + 2.0f * b) + north * (1.2f * a - 1.4f * b)) * u.coreParams[0]);
        // The bent normal is taken into view space, where the fixed key light and the eye vector
        // live.
        const Vec3 ov = normalise (rotate (viewRotation, bent));
        const Vec3 key = kCoreKey;
        const float diffuse = std::max (dot (ov, key), 0.0f);
        const float specular = std::pow (std::max (dot (ov, normalise (key + Vw)), 0.0f), 24.0f);
        const Vec3 c = Vec3 { u.coreLight[0], u.coreLight[1], u.coreLight[2] } * (0.35f + 0.65f * diffuse)
                       + Vec3 { 0.3f, 0.3f, 0.3f } * specular;
        return { c.x, c.y, c.z, u.color[3] };
    }

    const Vec3 L = normalise ({ u.lightDir[0], u.lightDir[1], u.lightDir[2] });
    const float w = u.lightDir[3];
    const Vec3 base { u.color[0], u.color[1], u.color[2] };
    const Vec3 lightColor { u.lightColor[0], u.lightColor[1], u.lightColor[2] };
    const float nl = std::max (dot (N, L), 0.0f);
    const float nh = std::max (dot (N, normalise (L + Vw)), 0.0f);
    // One squaring followed by five more gives nh to the 64th power (2^6) without pow.
    float nh64 = nh * nh;
    for (int i = 0; i < 5; ++i)
        nh64 *= nh64;
    // lightDir.w scales both diffuse and specular, so 0 leaves only the 0.4 ambient part of the
    // base colour.
    Vec3 c = base * (0.4f + 0.6f * w * nl) + lightColor * (1.2f * w * nh64);

    const float nv = std::max (dot (N, Vw), 0.0f);
    // nv can round to just above 1 facing the eye; a negative base would make F NaN.
    const float F = std::pow (std::max (0.0f, 1.0f - nv), u.glassParams[1]);
    // band is in [0, 3): its integer part picks one of three colour pairs and its fraction blends
    // within the pair.
    const float band = 3.0f * fract (3.0f * nv + 0.5f * N.y + 0.03f * u.coreParams[2]);
    // The cap of 2 keeps the index in range if band rounds up to 3.
    const int i0 = std::min (2, int (band));
    // Index 2 wraps to colour 0; for example band 2.4 mixes colours 2 and 0 by 0.4.
    const Vec3 bandColor = mix (kEdgeColors[size_t (i0)], kEdgeColors[size_t ((i0 + 1) % 3)], band - float (i0));
    // The rim starts from the base colour half-way to white and moves towards the band colour by
    // the iridescence weight glassParams.x.
    const Vec3 rim = mix (mix (base, Vec3 { 1, 1, 1 }, 0.5f), bandColor, u.glassParams[0]);
    c = c + rim * (F * u.glassParams[2]);
    return { compressHighlight (c.x), compressHighlight (c.y), compressHighlight (c.z),
             mix (u.glassParams[3], 0.95f, F) * u.color[3] };
}

// ---------------------------------------------------------------- eight lanes at a time

// GCC's vector extensions, N lanes wide: eight in the AVX2 clone (one register), four in
// the baseline one (SSE2's width: wider vectors would be compared lane by lane there).
namespace
{
// Every helper is forced inline, so vector values never pass through a real call.
#define TF_LANES_INLINE static inline __attribute__ ((always_inline))

typedef float F4 __attribute__ ((vector_size (16)));
typedef std::int32_t I4 __attribute__ ((vector_size (16)));
typedef float F8 __attribute__ ((vector_size (32)));
typedef std::int32_t I8 __attribute__ ((vector_size (32)));

// Lane conversions, truncating towards zero (GCC does not take them on a template's types).
TF_LANES_INLINE I4 toInt (F4 v) noexcept { return __builtin_convertvector (v, I4); }
TF_LANES_INLINE I8 toInt (F8 v) noexcept { return __builtin_convertvector (v, I8); }
TF_LANES_INLINE F4 toFloat (I4 v) noexcept { return __builtin_convertvector (v, F4); }
TF_LANES_INLINE F8 toFloat (I8 v) noexcept { return __builtin_convertvector (v, F8); }

// Maps a lane count to the matching float and int vector types; only 4 and 8 are defined.
template <int N>
struct LaneTypes;
template <>
struct LaneTypes<4>
{
    using F = F4;
    using I = I4;
};
template <>
struct LaneTypes<8>
{
    using F = F8;
    using I = I8;
};

template <int N>
struct Lanes
{
    using F = typename LaneTypes<N>::F;
    using I = typename LaneTypes<N>::I;

    // Adding a scalar to a zero vector broadcasts it to every lane.
    TF_LANES_INLINE F splat (float v) noexcept { return F {} + v; }
    TF_LANES_INLINE F load (const float* p) noexcept
    {
        F v;
        // memcpy loads and stores carry no alignment requirement, so array entries at any float
        // offset work.
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    TF_LANES_INLINE void store (float* p, F v) noexcept { std::memcpy (p, &v, sizeof v); }
    // Vector comparisons give all-ones or all-zero lanes, so a bitwise blend picks a or b per
    // lane.
    TF_LANES_INLINE F select (I mask, F a, F b) noexcept { return (F) (((I) a & mask) | ((I) b & ~mask)); }
    TF_LANES_INLINE F max (F a, F b) noexcept { return select (a > b, a, b); }
    TF_LANES_INLINE F min (F a, F b) noexcept { return select (a < b, a, b); }
    TF_LANES_INLINE F floor (F x) noexcept
    {
        const F t = toFloat (toInt (x));
        return select (t > x, t - 1.0f, t);
    }

    // 1/√x by the integer estimate and three Newton steps (full single precision); zero
    // and vanishing inputs give 0, as normalise() gives the zero vector.
    TF_LANES_INLINE F rsqrt (F x) noexcept
    {
        // An integer estimate from the float's bits; the three Newton steps below refine it.
        F y = (F) (I {} + 0x5f375a86 - ((I) x >> 1));
        const F half = x * 0.5f;
        for (int i = 0; i < 3; ++i)
            y = y * (1.5f - half * y * y);
        // Lanes at or below 1e-30 return 0, so a zero normal gives a zero vector instead of
        // infinities.
        return select (x > 1.0e-30f, y, F {});
    }

    // log₂ of a positive normal number: the exponent, and the mantissa in [√½, √2)
    // through the atanh series, within 1e-7.
    TF_LANES_INLINE F log2 (F x) noexcept
    {
        const I bits = (I) x;
        // The biased exponent field minus 127, with the mantissa rebuilt as a float in [1, 2).
        I e = ((bits >> 23) & 0xff) - 127;
        F m = (F) ((bits & 0x007fffff) | 0x3f800000);
        const I big = m > 1.41421356f;
        // Mantissas above √2 are halved and the exponent raised by one; for example 1.6 becomes
        // 0.8 and e + 1.
        m = select (big, m * 0.5f, m);
        e = e + (big & 1);
        const F t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
        // The series is 2·atanh(t), which equals ln m; multiplying by log₂e converts it to base 2.
        const F series = t * (2.0f + t2 * (0.6666667f + t2 * (0.4f + t2 * (0.2857143f + t2 * 0.2222222f))));
        return toFloat (e) + series * 1.44269504f;
    }

    // 2^x for x ≤ 0 (below −126 it flushes to 0), within 2e-7 relative.
    TF_LANES_INLINE F exp2 (F x) noexcept
    {
        const I tiny = x < -126.0f;
        // Clamping to −126 keeps the built exponent field at 1 or more; the tiny mask then sets
        // those lanes to 0.
        x = max (x, splat (-126.0f));
        const F i = floor (x);
        const F f = (x - i) * 0.69314718f;
        const F p = 1.0f
                    + f * (1.0f + f * (0.5f + f * (0.16666667f + f * (0.041666668f + f * (0.008333334f + f * (0.0013888889f + f * 0.00019841270f))))));
        // 2^i is built directly in the exponent field as (i + 127) shifted into bit 23.
        const F scale = (F) ((toInt (i) + 127) << 23);
        return select (tiny, F {}, p * scale);
    }

    TF_LANES_INLINE F compress (F c) noexcept
    {
        // The same curve as compressHighlight, with exp(−(c − 0.8)/0.1) written as a power of two;
        // lanes at or below 0.8 keep c, and their exp2 result is discarded.
        const F soft = 0.8f + 0.1f * (1.0f - exp2 ((0.8f - c) * (10.0f * 1.44269504f)));
        return select (c > 0.8f, soft, c);
    }

    TF_LANES_INLINE void shadeShells (const SphereUniforms& u, size_t count, const ShellFragmentArrays& a) noexcept
    {
        const Vec3 L = normalise ({ u.lightDir[0], u.lightDir[1], u.lightDir[2] });
        const float w = u.lightDir[3];
        const float base[3] = { u.color[0], u.color[1], u.color[2] };
        const float light[3] = { u.lightColor[0], u.lightColor[1], u.lightColor[2] };
        const float edgeExponent = u.glassParams[1], glow = u.glassParams[2], iridescence = u.glassParams[0];
        const float bandShift = 0.03f * u.coreParams[2];
        const float edge[3][3] = { { kEdgeColors[0].x, kEdgeColors[1].x, kEdgeColors[2].x },
                                   { kEdgeColors[0].y, kEdgeColors[1].y, kEdgeColors[2].y },
                                   { kEdgeColors[0].z, kEdgeColors[1].z, kEdgeColors[2].z } };

        // The loop steps N lanes at a time and may run past count; the header requires every array
        // padded to a multiple of 8, which also covers N = 4.
        for (size_t i = 0; i < count; i += size_t (N))
        {
            F nx = load (a.normal[0] + i), ny = load (a.normal[1] + i), nz = load (a.normal[2] + i);
            const F nScale = rsqrt (nx * nx + ny * ny + nz * nz);
            nx *= nScale;
            ny *= nScale;
            nz *= nScale;
            // The eye sits at the view-space origin, so the direction to it is the negated
            // position.
            F ex = -load (a.viewPos[0] + i), ey = -load (a.viewPos[1] + i), ez = -load (a.viewPos[2] + i);
            const F eScale = rsqrt (ex * ex + ey * ey + ez * ez);
            ex *= eScale;
            ey *= eScale;
            ez *= eScale;

            const F nl = max (nx * L.x + ny * L.y + nz * L.z, F {});
            const F hx = ex + L.x, hy = ey + L.y, hz = ez + L.z;
            const F hScale = rsqrt (hx * hx + hy * hy + hz * hz);
            // The half vector is not normalised; instead its length's inverse scales the dot
            // product.
            F nh = max ((nx * hx + ny * hy + nz * hz) * hScale, F {});
            nh = nh * nh;
            for (int k = 0; k < 5; ++k)
                nh = nh * nh;
            const F diffuse = 0.4f + (0.6f * w) * nl;
            const F specular = (1.2f * w) * nh;

            const F nv = max (nx * ex + ny * ey + nz * ez, F {});
            const F x = 1.0f - nv;
            // For x = 0 the select gives 0, as pow(0, e) does for a positive exponent; the 1e-30
            // floor keeps log2 on a normal input in the other lanes.
            const F fresnel = select (x > 0.0f, exp2 (edgeExponent * log2 (max (x, splat (1.0e-30f)))), F {});
            const F bandArg = 3.0f * nv + 0.5f * ny + bandShift;
            const F band = 3.0f * (bandArg - floor (bandArg));
            const F bandFloor = min (floor (band), splat (2.0f));
            const F t = band - bandFloor;
            // first covers band segment 0 and second covers segment 1; lanes in neither use
            // segment 2, which wraps from colour 2 to colour 0.
            const I first = bandFloor < 0.5f, second = (bandFloor > 0.5f) & (bandFloor < 1.5f);
            const F rimWeight = fresnel * glow;
            const F alpha = (u.glassParams[3] + (0.95f - u.glassParams[3]) * fresnel) * u.color[3];

            for (int ch = 0; ch < 3; ++ch)
            {
                // The edge table is transposed, so each channel reads its three colour components
                // from one row.
                const float c0 = edge[ch][0], c1 = edge[ch][1], c2 = edge[ch][2];
                const F bandColour = select (first, c0 + (c1 - c0) * t, select (second, c1 + (c2 - c1) * t, c2 + (c0 - c2) * t));
                const float pale = base[ch] + (1.0f - base[ch]) * 0.5f;
                const F rim = pale + (bandColour - pale) * iridescence;
                const F c = base[ch] * diffuse + light[ch] * specular + rim * rimWeight;
                store (a.rgba[ch] + i, compress (c));
            }
            store (a.rgba[3] + i, alpha);
        }
    }
};

// The target attribute compiles only this clone for AVX2 and FMA; noinline keeps that code out of
// callers that run on any processor.
__attribute__ ((target ("avx2,fma"), noinline)) void shadeShellsAvx2 (const SphereUniforms& u, size_t count,
                                                                       const ShellFragmentArrays& a) noexcept
{
    Lanes<8>::shadeShells (u, count, a);
}

__attribute__ ((noinline)) void shadeShellsBaseline (const SphereUniforms& u, size_t count, const ShellFragmentArrays& a) noexcept
{
    Lanes<4>::shadeShells (u, count, a);
}
#undef TF_LANES_INLINE
} // namespace

bool vectorIsaSupported (VectorIsa isa) noexcept
{
    if (isa == VectorIsa::Baseline)
        return true;
    // A function-local static, so the processor is queried on the first call only.
    static const bool avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return avx2;
}

VectorIsa bestVectorIsa() noexcept
{
    return vectorIsaSupported (VectorIsa::Avx2) ? VectorIsa::Avx2 : VectorIsa::Baseline;
}

void shadeShellFragments (VectorIsa isa, const SphereUniforms& u, size_t count, const ShellFragmentArrays& arrays) noexcept
{
    // Asking for AVX2 on a processor without it falls back to the baseline clone.
    if (isa == VectorIsa::Avx2 && vectorIsaSupported (isa))
        shadeShellsAvx2 (u, count, arrays);
    else
        shadeShellsBaseline (u, count, arrays);
}

void shadeShellFragments (const SphereUniforms& u, size_t count, const ShellFragmentArrays& arrays) noexcept
{
    // The choice is made once, on the first call.
    static const VectorIsa best = bestVectorIsa();
    shadeShellFragments (best, u, count, arrays);
}
} // namespace gui::center_stage_3d::shading
