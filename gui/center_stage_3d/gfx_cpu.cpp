// The last-resort back end: the sphere program run in C++ with a small rasteriser. It
// has no multisampling, no cube-map targets and no crater bake program, so the renderer
// runs it at its reduced tier with the analytic crater field.

#include "gui/center_stage_3d/gfx_device_base.h"
#include "gui/center_stage_3d/sphere_shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace gui::center_stage_3d::gfx
{
namespace
{
struct CpuProgram
{
    bool sphere = false;
};

struct CpuUniform
{
    std::string name;
    UniformType type = UniformType::Vec4;
};

struct CpuTexture
{
    int width = 0, height = 0;
    TextureFormat format = TextureFormat::BGRA8;
    std::uint32_t flags = 0;
    std::vector<float> colour;          // premultiplied RGBA, render targets
    std::vector<float> depth;           // depth targets
    std::vector<std::uint8_t> bytes;    // BGRA8, blit destinations
};

struct CpuFrameBuffer
{
    TextureHandle colour, depth;
    int width = 0, height = 0;
};

struct ShadedVertex
{
    float sx = 0, sy = 0, sz = 0, invW = 0;   // screen position, depth 0..1, 1/w
    Vec3 normal, viewPos, objectPos;
    bool valid = false;
};

void multiply (const float* a, const float* b, float* out)   // column-major a × b
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
        {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k)
                s += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = s;
        }
}

Vec3 transformPoint (const float* m, Vec3 p, float& w)
{
    w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    return { m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
             m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14] };
}

Vec3 transformDirection (const float* m, Vec3 d)
{
    return { m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
             m[2] * d.x + m[6] * d.y + m[10] * d.z };
}

// Runs fn(0) and fn(1) on two threads; the stage worker is one of them.
template <typename Fn>
void onTwoThreads (Fn&& fn)
{
    std::thread helper ([&fn] { fn (1); });
    fn (0);
    helper.join();
}

class CpuDevice final : public RecordingDeviceBase
{
public:
    bool init() override
    {
        caps.rendererName = "CPU";
        caps.textureBlit = true;
        caps.textureReadBack = true;
        caps.homogeneousDepth = false;
        caps.originBottomLeft = false;
        caps.reducedTier = true;
        initialised = true;
        return true;
    }

    void shutdown() override
    {
        programs.clear();
        uniforms.clear();
        meshes.clear();
        textures.clear();
        frameBuffers.clear();
        initialised = false;
    }

    const Caps* getCaps() const override { return initialised ? &caps : nullptr; }

    bool isTextureValid (TextureFormat format, std::uint32_t flags, int samples) const override
    {
        return samples <= 1 && (flags & TextureFlags::Cube) == 0 && format != TextureFormat::R16F
               && format != TextureFormat::RG16F;
    }

    bool hasShader (const std::string& name) const override { return name == "vs_sphere" || name == "fs_sphere"; }

    ProgramHandle createProgram (const std::string& vs, const std::string& fs) override
    {
        if (! hasShader (vs) || ! hasShader (fs))
            return {};
        return ProgramHandle { programs.add (CpuProgram { true }) };
    }

    UniformHandle createUniform (const std::string& name, UniformType type, int) override
    {
        return UniformHandle { uniforms.add (CpuUniform { name, type }) };
    }

    MeshHandle createMesh (const MeshData& mesh) override
    {
        if (mesh.vertices.empty() || mesh.indices.empty())
            return {};
        for (auto i : mesh.indices)
            if (i >= mesh.vertices.size())
                return {};
        return MeshHandle { meshes.add (mesh) };
    }

    TextureHandle createTexture2D (int width, int height, TextureFormat format, std::uint32_t flags,
                                   int samples) override
    {
        if (width < 1 || height < 1 || ! isTextureValid (format, flags, samples))
            return {};
        CpuTexture t;
        t.width = width;
        t.height = height;
        t.format = format;
        t.flags = flags;
        const auto pixels = size_t (width) * size_t (height);
        if (isDepthFormat (format))
            t.depth.assign (pixels, 1.0f);
        else if ((flags & TextureFlags::RenderTarget) != 0)
            t.colour.assign (pixels * 4, 0.0f);
        else
            t.bytes.assign (pixels * 4, 0);
        return TextureHandle { textures.add (std::move (t)) };
    }

    TextureHandle createTextureCube (int, TextureFormat, std::uint32_t) override { return {}; }

    FrameBufferHandle createFrameBuffer (const std::vector<Attachment>& attachments) override
    {
        CpuFrameBuffer fb;
        for (const auto& a : attachments)
            if (const auto* t = textures.get (a.texture.idx))
            {
                (isDepthFormat (t->format) ? fb.depth : fb.colour) = a.texture;
                fb.width = t->width;
                fb.height = t->height;
            }
        if (! fb.colour.isValid() && ! fb.depth.isValid())
            return {};
        return FrameBufferHandle { frameBuffers.add (fb) };
    }

    void destroy (ProgramHandle h) override { programs.remove (h.idx); }
    void destroy (UniformHandle h) override { uniforms.remove (h.idx); }
    void destroy (MeshHandle h) override
    {
        meshes.remove (h.idx);
        cache.valid = false;
    }
    void destroy (TextureHandle h) override { textures.remove (h.idx); }
    void destroy (FrameBufferHandle h) override
    {
        frameBuffers.remove (h.idx);
        forgetFrameBuffer (h);
    }

protected:
    void executeView (int, const ViewRecord& view) override
    {
        for (const auto& b : view.blits)
            executeBlit (b.destination, b.source);

        const auto* fb = frameBuffers.get (view.frameBuffer.idx);
        if (fb == nullptr)
            return;
        auto* colour = textures.get (fb->colour.idx);
        auto* depth = textures.get (fb->depth.idx);

        if ((view.clearFlags & ClearFlags::Color) != 0 && colour != nullptr)
        {
            const auto c = view.clearRgba;
            const float rgba[4] = { float ((c >> 24) & 0xff) / 255.0f, float ((c >> 16) & 0xff) / 255.0f,
                                    float ((c >> 8) & 0xff) / 255.0f, float (c & 0xff) / 255.0f };
            for (size_t i = 0; i < colour->colour.size(); i += 4)
                std::memcpy (&colour->colour[i], rgba, sizeof (rgba));
        }
        if ((view.clearFlags & ClearFlags::Depth) != 0 && depth != nullptr)
            std::fill (depth->depth.begin(), depth->depth.end(), view.clearDepth);

        for (const auto& draw : view.draws)
            executeDraw (view, *fb, colour, depth, draw);
    }

    void executeRead (TextureHandle texture, void* data) override
    {
        const auto* t = textures.get (texture.idx);
        if (t != nullptr && data != nullptr && ! t->bytes.empty())
            std::memcpy (data, t->bytes.data(), t->bytes.size());
    }

private:
    void executeBlit (TextureHandle destination, TextureHandle source)
    {
        auto* dst = textures.get (destination.idx);
        const auto* src = textures.get (source.idx);
        if (dst == nullptr || src == nullptr || src->colour.empty() || dst->bytes.empty())
            return;
        const int w = std::min (src->width, dst->width), h = std::min (src->height, dst->height);
        for (int y = 0; y < h; ++y)
        {
            const float* in = &src->colour[size_t (y) * size_t (src->width) * 4];
            std::uint8_t* out = &dst->bytes[size_t (y) * size_t (dst->width) * 4];
            for (int x = 0; x < w; ++x, in += 4, out += 4)
            {
                auto toByte = [] (float v) { return std::uint8_t (std::clamp (v, 0.0f, 1.0f) * 255.0f + 0.5f); };
                out[0] = toByte (in[2]);
                out[1] = toByte (in[1]);
                out[2] = toByte (in[0]);
                out[3] = toByte (in[3]);
            }
        }
    }

    shading::SphereUniforms uniformsOf (const DrawRecord& draw) const
    {
        shading::SphereUniforms u;
        for (const auto& [handle, values] : draw.uniforms)
        {
            const auto* info = uniforms.get (handle);
            if (info == nullptr || values.size() < 4)
                continue;
            shading::Vec4 v { values[0], values[1], values[2], values[3] };
            const auto& n = info->name;
            if (n == "u_color") u.color = v;
            else if (n == "u_lightColor") u.lightColor = v;
            else if (n == "u_lightDir") u.lightDir = v;
            else if (n == "u_glassParams") u.glassParams = v;
            else if (n == "u_coreLight") u.coreLight = v;
            else if (n == "u_coreParams") u.coreParams = v;
            else if (n == "u_shape0") u.shape0 = v;
            else if (n == "u_shape1") u.shape1 = v;
            else if (n == "u_shape2") u.shape2 = v;
            else if (n == "u_shape3") u.shape3 = v;
        }
        u.shape3[0] = 0.0f;   // no cube maps here: always the analytic field
        return u;
    }

    // The vertex stage; a depth pass and the colour pass after it share one result.
    const std::vector<ShadedVertex>& shadeVertices (const ViewRecord& view, const CpuFrameBuffer& fb,
                                                    const DrawRecord& draw, const shading::SphereUniforms& u,
                                                    const MeshData& mesh)
    {
        auto key = u;
        key.shape2[3] = 0.0f;
        if (cache.valid && cache.mesh == draw.mesh && cache.model == draw.model && cache.view == view.viewMatrix
            && cache.projection == view.projection && cache.width == fb.width && cache.height == fb.height
            && std::memcmp (&cache.uniforms, &key, sizeof (key)) == 0)
            return cache.vertices;

        auto full = u;
        if (u.coreLight[3] <= 0.5f)
            full.shape2[3] = 1.0f;

        float modelView[16], mvp[16];
        multiply (view.viewMatrix.data(), draw.model.data(), modelView);
        multiply (view.projection.data(), modelView, mvp);

        cache.vertices.resize (mesh.vertices.size());
        const size_t n = mesh.vertices.size();
        onTwoThreads ([&] (int part) {
            for (size_t i = size_t (part) * n / 2; i < size_t (part + 1) * n / 2; ++i)
            {
                const auto& src = mesh.vertices[i];
                const Vec3 p { src.position[0], src.position[1], src.position[2] };
                const auto vr = shading::shadeVertex (p, full);
                auto& out = cache.vertices[i];
                float w = 1.0f;
                const Vec3 clip = transformPoint (mvp, vr.position, w);
                out.valid = w > 1.0e-4f;
                if (! out.valid)
                    continue;
                out.invW = 1.0f / w;
                out.sx = (clip.x * out.invW * 0.5f + 0.5f) * float (fb.width);
                out.sy = (0.5f - clip.y * out.invW * 0.5f) * float (fb.height);
                out.sz = clip.z * out.invW;
                float unused = 1.0f;
                out.viewPos = transformPoint (modelView, vr.position, unused);
                out.normal = transformDirection (modelView, vr.normal);
                out.objectPos = p;
            }
        });

        cache.valid = true;
        cache.mesh = draw.mesh;
        cache.model = draw.model;
        cache.view = view.viewMatrix;
        cache.projection = view.projection;
        cache.width = fb.width;
        cache.height = fb.height;
        cache.uniforms = key;
        return cache.vertices;
    }

    void executeDraw (const ViewRecord& view, const CpuFrameBuffer& fb, CpuTexture* colour, CpuTexture* depth,
                      const DrawRecord& draw)
    {
        const auto* program = programs.get (draw.program.idx);
        const auto* mesh = meshes.get (draw.mesh.idx);
        if (program == nullptr || mesh == nullptr || ! program->sphere)
            return;
        const auto u = uniformsOf (draw);
        const auto& verts = shadeVertices (view, fb, draw, u, *mesh);

        const auto state = draw.state;
        const bool writesColour = (state & State::WriteRGBA) != 0 && colour != nullptr;
        const bool writesDepth = (state & State::WriteZ) != 0 && depth != nullptr;
        const bool testLess = (state & State::DepthTestLess) != 0;
        const bool testLessEqual = (state & State::DepthTestLessEqual) != 0;
        const bool blend = (state & State::BlendAlpha) != 0;
        const bool channel[4] = { (state & State::WriteR) != 0, (state & State::WriteG) != 0,
                                  (state & State::WriteB) != 0, (state & State::WriteA) != 0 };
        if (! writesColour && ! writesDepth)
            return;

        float viewRotation[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                viewRotation[r * 3 + c] = view.viewMatrix[size_t (c * 4 + r)];

        const int width = fb.width, height = fb.height;
        onTwoThreads ([&] (int part) {
            const int rowBegin = part * height / 2, rowEnd = (part + 1) * height / 2;
            for (size_t t = 0; t + 2 < mesh->indices.size(); t += 3)
            {
                const auto& a = verts[mesh->indices[t]];
                const auto& b = verts[mesh->indices[t + 1]];
                const auto& c = verts[mesh->indices[t + 2]];
                if (! a.valid || ! b.valid || ! c.valid)
                    continue;
                const float area = (b.sx - a.sx) * (c.sy - a.sy) - (b.sy - a.sy) * (c.sx - a.sx);
                if (std::abs (area) < 1.0e-12f)
                    continue;
                const int x0 = std::max (0, int (std::floor (std::min ({ a.sx, b.sx, c.sx }))));
                const int x1 = std::min (width - 1, int (std::ceil (std::max ({ a.sx, b.sx, c.sx }))));
                const int y0 = std::max (rowBegin, int (std::floor (std::min ({ a.sy, b.sy, c.sy }))));
                const int y1 = std::min (rowEnd - 1, int (std::ceil (std::max ({ a.sy, b.sy, c.sy }))));
                if (x0 > x1 || y0 > y1)
                    continue;
                const float invArea = 1.0f / area;

                for (int y = y0; y <= y1; ++y)
                {
                    const float py = float (y) + 0.5f;
                    for (int x = x0; x <= x1; ++x)
                    {
                        const float px = float (x) + 0.5f;
                        // Barycentric weights; the sign of the area makes both windings work.
                        const float w0 = ((b.sx - px) * (c.sy - py) - (b.sy - py) * (c.sx - px)) * invArea;
                        const float w1 = ((c.sx - px) * (a.sy - py) - (c.sy - py) * (a.sx - px)) * invArea;
                        const float w2 = 1.0f - w0 - w1;
                        if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f)
                            continue;
                        const float z = w0 * a.sz + w1 * b.sz + w2 * c.sz;
                        if (z < 0.0f || z > 1.0f)
                            continue;
                        const size_t pixel = size_t (y) * size_t (width) + size_t (x);
                        if (depth != nullptr && (testLess || testLessEqual))
                        {
                            const float stored = depth->depth[pixel];
                            if (testLess ? ! (z < stored) : ! (z <= stored))
                                continue;
                        }
                        if (writesDepth)
                            depth->depth[pixel] = z;
                        if (! writesColour)
                            continue;

                        // Perspective-correct attributes.
                        const float pa = w0 * a.invW, pb = w1 * b.invW, pc = w2 * c.invW;
                        const float norm = 1.0f / (pa + pb + pc);
                        auto lerp = [&] (Vec3 va, Vec3 vb, Vec3 vc) { return (va * pa + vb * pb + vc * pc) * norm; };
                        const Vec3 viewPos = lerp (a.viewPos, b.viewPos, c.viewPos);
                        const auto src = shading::shadeFragment (u, lerp (a.normal, b.normal, c.normal), -viewPos,
                                                                 lerp (a.objectPos, b.objectPos, c.objectPos),
                                                                 viewRotation);
                        float* dst = &colour->colour[pixel * 4];
                        const float alpha = std::clamp (src[3], 0.0f, 1.0f);
                        for (int ch = 0; ch < 3; ++ch)
                            if (channel[ch])
                                dst[ch] = blend ? src[size_t (ch)] * alpha + dst[ch] * (1.0f - alpha) : src[size_t (ch)];
                        if (channel[3])
                            dst[3] = blend ? alpha + dst[3] * (1.0f - alpha) : alpha;
                    }
                }
            }
        });
    }

    struct VertexCache
    {
        bool valid = false;
        MeshHandle mesh;
        std::array<float, 16> model {}, view {}, projection {};
        int width = 0, height = 0;
        shading::SphereUniforms uniforms;
        std::vector<ShadedVertex> vertices;
    };

    Caps caps;
    bool initialised = false;
    HandleTable<CpuProgram> programs;
    HandleTable<CpuUniform> uniforms;
    HandleTable<MeshData> meshes;
    HandleTable<CpuTexture> textures;
    HandleTable<CpuFrameBuffer> frameBuffers;
    VertexCache cache;
};
} // namespace

std::unique_ptr<Device> createCpuDevice() { return std::make_unique<CpuDevice>(); }
} // namespace gui::center_stage_3d::gfx
