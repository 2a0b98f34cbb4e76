/*
 * Holds the GLSL sources for drawing the spheres and for baking their crater field, handed out by
 * name. The shared noise and crater code is prepended only to the two programs that call it: the
 * sphere vertex shader and the bake fragment shader. The bake program writes one crater value per
 * direction into the red channel. The sphere vertex shader samples that cube map when u_shape3.x
 * is above 0.5 and otherwise computes craters itself. The vertex shader deforms the shell, and the
 * fragment shader shades either glass or the core.
 */
#include "gui/center_stage_3d/sphere_shaders.h"

namespace gui::center_stage_3d
{
namespace
{
// Noise and crater field, shared by the sphere and bake programs. Keep in step with
// sphere_shading.cpp.
const char* kCommon = R"GLSL(
float tfHash (vec3 c) { return fract (sin (dot (c, vec3 (127.1, 311.7, 74.7))) * 43758.5453); }

float tfNoise (vec3 p)
{
    vec3 i = floor (p);
    vec3 f = p - i;
    vec3 u = f * f * (3.0 - 2.0 * f);
    float x00 = mix (tfHash (i), tfHash (i + vec3 (1, 0, 0)), u.x);
    float x10 = mix (tfHash (i + vec3 (0, 1, 0)), tfHash (i + vec3 (1, 1, 0)), u.x);
    float x01 = mix (tfHash (i + vec3 (0, 0, 1)), tfHash (i + vec3 (1, 0, 1)), u.x);
    float x11 = mix (tfHash (i + vec3 (0, 1, 1)), tfHash (i + vec3 (1, 1, 1)), u.x);
    return mix (mix (x00, x10, u.y), mix (x01, x11, u.y), u.z);
}

float tfCrater (vec3 d, float density)
{
    float D = max (0.01, density);
    vec3 s = d * max (0.35, 0.11 * D);
    vec3 w = vec3 (tfNoise (s + vec3 (13.1, 2.7, 8.9)), tfNoise (s + vec3 (5.8, 17.3, 31.4)),
                   tfNoise (s + vec3 (29.6, 11.2, 3.3))) - 0.5;
    vec3 q = d * D + 0.36 * w;
    vec3 cell = floor (q);
    float m = 1.0e9;
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
            {
                vec3 c = cell + vec3 (float (x), float (y), float (z));
                vec3 h = sin (vec3 (dot (c, vec3 (127.1, 311.7, 74.7)), dot (c, vec3 (269.5, 183.3, 246.1)),
                                    dot (c, vec3 (113.5, 271.9, 124.6))));
                vec3 r = c + fract (h * 43758.5453) - q;
                m = min (m, dot (r, r));
            }
    return 1.0 - smoothstep (0.0, 0.8, sqrt (m));
}
)GLSL";

// For the shell, with u_coreLight.w at or below 0.5, the body offset combines a noisy wave with
// crater dents. It is soft-clipped as x / (1 + |x|) × limit, so it never reaches limit: x = 1 with
// limit 0.34 gives 0.17. A high load shrinks limit toward 0.21 and scales down the four inputs.
// Spikes use the sine product to the twelfth power, and the result is twisted about y by P.y × tw.
// When u_shape2.w exceeds 0.5, the normal comes from two deformed neighbours 0.02 away and is
// flipped to face outward.
const char* kVsSphere = R"GLSL(
layout (location = 0) in vec3 a_position;
layout (location = 1) in vec3 a_normal;

uniform mat4 u_modelViewProj;
uniform mat4 u_modelView;
uniform vec4 u_shape0;
uniform vec4 u_shape1;
uniform vec4 u_shape2;
uniform vec4 u_shape3;
uniform vec4 u_coreLight;
uniform samplerCube s_craterField;

out vec3 v_normal;
out vec3 v_objectPos;
out vec3 v_viewPos;

float craterAt (vec3 d)
{
    if (u_shape3.x > 0.5)
        return textureLod (s_craterField, d, 0.0).r;
    return tfCrater (d, u_shape1.z);
}

vec3 deformShell (vec3 p)
{
    vec3 n = normalize (p);
    float t = u_shape2.z;
    float A = u_shape0.x, V = u_shape0.y, Vis = u_shape0.z, T = u_shape0.w;
    float Tu = u_shape1.x, Ci = u_shape1.y, S = u_shape1.w;
    float Sd = u_shape2.x, tw = u_shape2.y;

    float damp = 1.0 - 0.88 * smoothstep (0.16, 0.8, A);
    float tens = smoothstep (0.0, 2.0, clamp (T, 0.0, 2.0));
    float tensK = 1.0 - 0.55 * tens;
    float load = smoothstep (0.72, 2.3, 1.9 * A + 0.55 * V + 0.95 * S + 0.4 * Ci + 0.42 * Tu + 0.3 * abs (Vis - 1.0));
    float V2 = V * (1.0 - 0.45 * load), S2 = S * (1.0 - 0.62 * load);
    float Ci2 = Ci * (1.0 - 0.32 * load), Tu2 = Tu * (1.0 - 0.5 * load);
    float limit = mix (0.34, 0.21, load);
    float freq = clamp (6.0 * Vis, 2.0, 18.0) * (1.0 - 0.5 * smoothstep (0.12, 0.8, A));
    float wave = sin ((p.y + V2 * tfNoise (1.5 * p + 0.1 * t) + Tu2 * tfNoise (2.5 * p + 0.2 * t)) * freq
                      + 10.0 * atan (p.z, p.x) + t);
    float crater = Ci > 1.0e-4 ? -craterAt (n) * Ci2 * (0.35 + 0.65 * damp) : 0.0;
    float mixK = mix (0.22, 0.08, smoothstep (0.1, 0.8, A));
    float body = 0.0;
    if (limit > 1.0e-6)
    {
        float x = (A * mix (wave, sin (1.5707963 * wave), tens) + 0.64 * crater + 0.36 * crater * tensK * mixK) / limit;
        body = x / (1.0 + abs (x)) * limit;
    }
    float sf = max (0.01, Sd);
    float prod = abs (sin (sf * p.x) * sin (sf * p.y) * sin (sf * p.z));
    float p4 = prod * prod * prod * prod;
    float s = p4 * p4 * p4 * S2 / 6.0;
    float spike = 6.0 * s / (1.0 + abs (s));
    vec3 P = p + n * (body + spike);
    float c = cos (P.y * tw), sn = sin (P.y * tw);
    return vec3 (c * P.x + sn * P.z, P.y, -sn * P.x + c * P.z);
}

void main()
{
    vec3 p = a_position;
    vec3 P = p;
    vec3 N = normalize (p);
    if (u_coreLight.w <= 0.5)
    {
        P = deformShell (p);
        if (u_shape2.w > 0.5)
        {
            vec3 a = abs (p.y) < 0.99 ? vec3 (0.0, 1.0, 0.0) : vec3 (1.0, 0.0, 0.0);
            vec3 T = normalize (cross (a, p));
            vec3 P1 = deformShell (normalize (p + 0.02 * T));
            vec3 P2 = deformShell (normalize (p + 0.02 * cross (p, T)));
            N = normalize (cross (P1 - P, P2 - P));
            if (dot (N, P) < 0.0)
                N = -N;
        }
    }
    gl_Position = u_modelViewProj * vec4 (P, 1.0);
    v_normal = mat3 (u_modelView) * N;
    v_objectPos = p;
    v_viewPos = (u_modelView * vec4 (P, 1.0)).xyz;
}
)GLSL";

// With u_coreLight.w above 0.5, the core bends its object direction by two cosine waves in
// longitude and latitude, scaled by u_coreParams.x. It then lights that direction in view space
// against the fixed direction K. Glass uses a specular term of nh to the 64th, from one multiply
// and five squarings. The rim term F rises toward the silhouette and blends the three edge colours
// cyclically, so band 2.5 is halfway from colour 3 back to colour 1. compressHighlight eases
// channels above 0.8 toward 0.9: 0.9 becomes about 0.863. Alpha moves from u_glassParams.w toward
// 0.95 as F grows.
const char* kFsSphere = R"GLSL(
in vec3 v_normal;
in vec3 v_objectPos;
in vec3 v_viewPos;

uniform mat4 u_view;
uniform vec4 u_color;
uniform vec4 u_lightColor;
uniform vec4 u_lightDir;
uniform vec4 u_glassParams;
uniform vec4 u_coreLight;
uniform vec4 u_coreParams;

// The rim colours of the iridescent band.
const vec3 u_edgeColor1 = vec3 (0.25, 0.85, 0.95);
const vec3 u_edgeColor2 = vec3 (0.85, 0.35, 0.95);
const vec3 u_edgeColor3 = vec3 (1.0, 0.8, 0.35);

out vec4 fragColor;

vec3 edgeColor (int i)
{
    return i == 0 ? u_edgeColor1 : (i == 1 ? u_edgeColor2 : u_edgeColor3);
}

float compressHighlight (float c) { return c > 0.8 ? 0.8 + 0.1 * (1.0 - exp (-(c - 0.8) / 0.1)) : c; }

void main()
{
    vec3 N = normalize (v_normal);
    vec3 Vw = normalize (-v_viewPos);
    if (u_coreLight.w > 0.5)
    {
        vec3 o = normalize (v_objectPos);
        float theta = atan (o.z, o.x);
        float phi = asin (clamp (o.y, -1.0, 1.0));
        float tv = u_coreParams.z * u_coreParams.y;
        float a = cos (3.0 * theta + 2.0 * phi + 0.6 * tv);
        float b = cos (5.0 * theta - 3.5 * phi - 0.4 * tv);
        vec3 east = vec3 (-sin (theta), 0.0, cos (theta));
        vec3 north = vec3 (-sin (phi) * cos (theta), cos (phi), -sin (phi) * sin (theta));
        vec3 bent = normalize (o - (east * (1.8 * a + 2.0 * b) + north * (1.2 * a - 1.4 * b)) * u_coreParams.x);
        vec3 ov = normalize (mat3 (u_view) * bent);
        vec3 K = vec3 (0.3713906, 0.7427813, 0.557086);
        vec3 c = u_coreLight.rgb * (0.35 + 0.65 * max (dot (ov, K), 0.0))
                 + 0.3 * pow (max (dot (ov, normalize (K + Vw)), 0.0), 24.0);
        fragColor = vec4 (c, u_color.a);
        return;
    }
    vec3 L = normalize (u_lightDir.xyz);
    float w = u_lightDir.w;
    float nh = max (dot (N, normalize (L + Vw)), 0.0);
    float nh64 = nh * nh;
    nh64 *= nh64; nh64 *= nh64; nh64 *= nh64; nh64 *= nh64; nh64 *= nh64;
    vec3 c = u_color.rgb * (0.4 + 0.6 * w * max (dot (N, L), 0.0)) + 1.2 * w * u_lightColor.rgb * nh64;
    float nv = max (dot (N, Vw), 0.0);
    float F = pow (1.0 - nv, u_glassParams.y);
    float band = 3.0 * fract (3.0 * nv + 0.5 * N.y + 0.03 * u_coreParams.z);
    int i0 = min (2, int (band));
    vec3 bandColor = mix (edgeColor (i0), edgeColor ((i0 + 1) % 3), band - float (i0));
    vec3 rim = mix (mix (u_color.rgb, vec3 (1.0), 0.5), bandColor, u_glassParams.x);
    c += rim * F * u_glassParams.z;
    fragColor = vec4 (compressHighlight (c.r), compressHighlight (c.g), compressHighlight (c.b),
                      mix (u_glassParams.w, 0.95, F) * u_color.a);
}
)GLSL";

// The full-screen triangle carries its texture coordinate in the second attribute.
const char* kVsBake = R"GLSL(
layout (location = 0) in vec3 a_position;
layout (location = 1) in vec3 a_texcoord;
out vec2 v_uv;
void main()
{
    v_uv = a_texcoord.xy;
    gl_Position = vec4 (a_position.xy, 0.0, 1.0);
}
)GLSL";

// Each pixel's direction is u_bakeFace[2].xyz offset along u_bakeFace[0] and u_bakeFace[1] by the
// uv remapped to -1..1, so uv (0.5, 0.5) gives u_bakeFace[2] itself. The crater density comes from
// u_bakeFace[2].w, and the result goes to red, which the sphere vertex shader reads with .r.
const char* kFsBake = R"GLSL(
in vec2 v_uv;
uniform vec4 u_bakeFace[3];
out vec4 fragColor;
void main()
{
    vec3 d = normalize (u_bakeFace[2].xyz + (2.0 * v_uv.x - 1.0) * u_bakeFace[0].xyz
                        + (2.0 * v_uv.y - 1.0) * u_bakeFace[1].xyz);
    fragColor = vec4 (tfCrater (d, u_bakeFace[2].w), 0.0, 0.0, 1.0);
}
)GLSL";
} // namespace

// Matches the four program names exactly; any other name, including a differently cased one,
// yields an empty string.
std::string embeddedShaderSource (const std::string& name)
{
    if (name == "vs_sphere")
        return std::string (kCommon) + kVsSphere;
    if (name == "fs_sphere")
        return kFsSphere;
    if (name == "vs_bake_crater")
        return kVsBake;
    if (name == "fs_bake_crater")
        return std::string (kCommon) + kFsBake;
    return {};
}
} // namespace gui::center_stage_3d
