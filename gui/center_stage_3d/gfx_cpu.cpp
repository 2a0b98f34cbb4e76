// The last-resort back end: the sphere program run in C++ with a small rasteriser. It
// has no multisampling, no cube-map targets and no crater bake program, so the renderer
// runs it at its reduced tier with the analytic crater field.

#include "gui/center_stage_3d/gfx_device_base.h"
#include "gui/center_stage_3d/sphere_shading.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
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
    std::vector<std::uint8_t> colour;   // premultiplied BGRA8, render targets (as a GPU's)
    std::vector<float> depth;           // depth targets
    std::vector<std::uint8_t> bytes;    // BGRA8, blit destinations
};

struct CpuFrameBuffer
{
    TextureHandle colour, depth;
    int width = 0, height = 0;
};

constexpr float kByteToUnit = 1.0f / 255.0f;

struct ShadedVertex
{
    float sx = 0, sy = 0, sz = 0, invW = 0;   // screen position, depth 0..1, 1/w
    Vec3 normal, viewPos, objectPos;
    bool valid = false;
};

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

// A second thread kept for the device's lifetime: the rasteriser splits every pass in
// two, and starting a thread per pass would cost more than some passes take.
class HelperThread
{
public:
    HelperThread() : thread ([this] { loop(); }) {}
    ~HelperThread()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    // Runs fn(0) here and fn(1) on the helper; returns when both are done.
    template <typename Fn>
    void runInTwo (Fn&& fn)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            job = [&fn] { fn (1); };
            pending = true;
        }
        wake.notify_all();
        fn (0);
        std::unique_lock<std::mutex> lock (mutex);
        done.wait (lock, [this] { return ! pending; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return quit || (pending && job); });
            if (quit)
                return;
            auto work = std::move (job);
            job = nullptr;
            lock.unlock();
            work();
            lock.lock();
            pending = false;
            done.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    std::function<void()> job;
    bool pending = false, quit = false;
    std::thread thread;
};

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
            t.colour.assign (pixels * 4, 0);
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
        for (auto& entry : objectCache)
            entry.valid = false;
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

        const bool clearColour = (view.clearFlags & ClearFlags::Color) != 0 && colour != nullptr;
        const bool clearDepth = (view.clearFlags & ClearFlags::Depth) != 0 && depth != nullptr;
        if (clearColour || clearDepth)
        {
            const auto c = view.clearRgba;
            const std::uint8_t bgra[4] = { std::uint8_t (c >> 8), std::uint8_t (c >> 16), std::uint8_t (c >> 24),
                                           std::uint8_t (c) };
            std::uint32_t fill = 0;
            std::memcpy (&fill, bgra, 4);
            const size_t pixels = size_t (fb->width) * size_t (fb->height);
            helper.runInTwo ([&] (int part) {
                const size_t begin = size_t (part) * pixels / 2, end = size_t (part + 1) * pixels / 2;
                if (clearColour)
                    std::fill (reinterpret_cast<std::uint32_t*> (colour->colour.data()) + begin,
                               reinterpret_cast<std::uint32_t*> (colour->colour.data()) + end, fill);
                if (clearDepth)
                    std::fill (depth->depth.begin() + std::ptrdiff_t (begin), depth->depth.begin() + std::ptrdiff_t (end),
                               view.clearDepth);
            });
        }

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
            std::memcpy (&dst->bytes[size_t (y) * size_t (dst->width) * 4], &src->colour[size_t (y) * size_t (src->width) * 4],
                         size_t (w) * 4);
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

    // The deformation in object space is the expensive part of the vertex stage. It
    // depends only on the mesh and the shape uniforms, so a depth pass and its colour
    // pass, and spheres of equal shape and time, share one result.
    const std::vector<shading::VertexResult>& objectSpaceVertices (MeshHandle meshHandle, const MeshData& mesh,
                                                                   const shading::SphereUniforms& u)
    {
        ObjectKey key { meshHandle.idx, u.shape0, u.shape1, u.shape2, u.coreLight[3] > 0.5f ? 1.0f : 0.0f };
        key.shape2[3] = 0.0f;
        for (auto& entry : objectCache)
            if (entry.valid && entry.key == key)
            {
                entry.lastUse = ++useCounter;
                return entry.vertices;
            }
        auto* slot = &objectCache[0];
        for (auto& entry : objectCache)
            if (! entry.valid || entry.lastUse < slot->lastUse)
                slot = &entry;

        auto full = u;
        if (u.coreLight[3] <= 0.5f)
            full.shape2[3] = 1.0f;   // compute normals once, for both passes
        slot->vertices.resize (mesh.vertices.size());
        const size_t n = mesh.vertices.size();
        helper.runInTwo ([&] (int part) {
            for (size_t i = size_t (part) * n / 2; i < size_t (part + 1) * n / 2; ++i)
            {
                const auto& src = mesh.vertices[i];
                slot->vertices[i] = shading::shadeVertex ({ src.position[0], src.position[1], src.position[2] }, full);
            }
        });
        slot->key = key;
        slot->valid = true;
        slot->lastUse = ++useCounter;
        return slot->vertices;
    }

    void shadeVertices (const ViewRecord& view, const CpuFrameBuffer& fb, const DrawRecord& draw,
                        const shading::SphereUniforms& u, const MeshData& mesh)
    {
        const auto& object = objectSpaceVertices (draw.mesh, mesh, u);
        float modelView[16], mvp[16];
        multiplyMatrices (view.viewMatrix.data(), draw.model.data(), modelView);
        multiplyMatrices (view.projection.data(), modelView, mvp);

        screenVertices.resize (mesh.vertices.size());
        for (size_t i = 0; i < mesh.vertices.size(); ++i)
        {
            const auto& vr = object[i];
            auto& out = screenVertices[i];
            float w = 1.0f;
            const Vec3 clip = transformPoint (mvp, vr.position, w);
            out.valid = w > 1.0e-4f;
            if (! out.valid)
                continue;
            out.invW = 1.0f / w;
            out.sx = (clip.x * out.invW * 0.5f + 0.5f) * float (fb.width);
            out.sy = (0.5f - clip.y * out.invW * 0.5f) * float (fb.height);
            out.sz = clip.z * out.invW;
            // Far off-screen or broken geometry would overflow the pixel arithmetic.
            out.valid = std::abs (out.sx) < 1.0e6f && std::abs (out.sy) < 1.0e6f && std::isfinite (out.sz);
            if (! out.valid)
                continue;
            float unused = 1.0f;
            out.viewPos = transformPoint (modelView, vr.position, unused);
            out.normal = transformDirection (modelView, vr.normal);
            const auto& p = mesh.vertices[i].position;
            out.objectPos = { p[0], p[1], p[2] };
        }
    }

    void executeDraw (const ViewRecord& view, const CpuFrameBuffer& fb, CpuTexture* colour, CpuTexture* depth,
                      const DrawRecord& draw)
    {
        const auto* program = programs.get (draw.program.idx);
        const auto* mesh = meshes.get (draw.mesh.idx);
        if (program == nullptr || mesh == nullptr || ! program->sphere)
            return;
        const auto u = uniformsOf (draw);
        shadeVertices (view, fb, draw, u, *mesh);
        const auto& verts = screenVertices;

        const auto state = draw.state;
        const bool writesColour = (state & State::WriteRGBA) != 0 && colour != nullptr;
        const bool writesDepth = (state & State::WriteZ) != 0 && depth != nullptr;
        const bool testLess = (state & State::DepthTestLess) != 0;
        const bool testLessEqual = (state & State::DepthTestLessEqual) != 0;
        const bool blend = (state & State::BlendAlpha) != 0;
        const bool isCore = u.coreLight[3] > 0.5f;
        const bool channel[4] = { (state & State::WriteR) != 0, (state & State::WriteG) != 0,
                                  (state & State::WriteB) != 0, (state & State::WriteA) != 0 };
        if (! writesColour && ! writesDepth)
            return;

        float viewRotation[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                viewRotation[r * 3 + c] = view.viewMatrix[size_t (c * 4 + r)];

        const int width = fb.width, height = fb.height;
        helper.runInTwo ([&] (int part) {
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
                // Faces turned away from the eye lie behind the front surface of the closed
                // shell and would fail the depth test anyway.
                {
                    Vec3 faceNormal = cross (b.viewPos - a.viewPos, c.viewPos - a.viewPos);
                    if (dot (faceNormal, a.normal + b.normal + c.normal) < 0.0f)
                        faceNormal = -faceNormal;
                    if (dot (faceNormal, a.viewPos) > 0.0f)
                        continue;
                }
                const int x0 = std::max (0, int (std::floor (std::min ({ a.sx, b.sx, c.sx }))));
                const int x1 = std::min (width - 1, int (std::ceil (std::max ({ a.sx, b.sx, c.sx }))));
                const int y0 = std::max (rowBegin, int (std::floor (std::min ({ a.sy, b.sy, c.sy }))));
                const int y1 = std::min (rowEnd - 1, int (std::ceil (std::max ({ a.sy, b.sy, c.sy }))));
                if (x0 > x1 || y0 > y1)
                    continue;
                const float invArea = 1.0f / area;

                // Barycentric weights as linear functions of the pixel centre, stepped per
                // pixel; the sign of the area makes both windings work.
                const float w0dx = (b.sy - c.sy) * invArea;
                const float w1dx = (c.sy - a.sy) * invArea;
                const float px0 = float (x0) + 0.5f;
                for (int y = y0; y <= y1; ++y)
                {
                    const float py = float (y) + 0.5f;
                    const float w0Start = ((b.sx - px0) * (c.sy - py) - (b.sy - py) * (c.sx - px0)) * invArea;
                    const float w1Start = ((c.sx - px0) * (a.sy - py) - (c.sy - py) * (a.sx - px0)) * invArea;
                    // The span of this row inside all three edges, so only covered pixels are
                    // visited; small triangles simply walk their box.
                    float lo = 0.0f, hi = float (x1 - x0);
                    if (x1 - x0 > 12)
                    {
                        auto clip = [&] (float w, float dw)
                        {
                            if (dw > 0.0f)
                                lo = std::max (lo, std::ceil (-w / dw - 1.0e-3f));
                            else if (dw < 0.0f)
                                hi = std::min (hi, std::floor (w / -dw + 1.0e-3f));
                            else if (w < 0.0f)
                                hi = -1.0f;
                        };
                        clip (w0Start, w0dx);
                        clip (w1Start, w1dx);
                        clip (1.0f - w0Start - w1Start, -w0dx - w1dx);
                        if (lo > hi)
                            continue;
                    }
                    const int xs = x0 + int (lo), xe = x0 + int (hi);
                    float w0 = w0Start + w0dx * lo, w1 = w1Start + w1dx * lo;
                    const size_t rowStart = size_t (y) * size_t (width);
                    for (int x = xs; x <= xe; ++x, w0 += w0dx, w1 += w1dx)
                    {
                        const float w2 = 1.0f - w0 - w1;
                        if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f)
                            continue;
                        const float z = w0 * a.sz + w1 * b.sz + w2 * c.sz;
                        if (z < 0.0f || z > 1.0f)
                            continue;
                        const size_t pixel = rowStart + size_t (x);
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
                        // Only the core's waves read the object-space direction.
                        const Vec3 objectPos = isCore ? lerp (a.objectPos, b.objectPos, c.objectPos) : Vec3 {};
                        const auto src = shading::shadeFragment (u, lerp (a.normal, b.normal, c.normal), -viewPos,
                                                                 objectPos, viewRotation);
                        std::uint8_t* dst = &colour->colour[pixel * 4];
                        const float alpha = std::clamp (src[3], 0.0f, 1.0f);
                        auto toByte = [] (float v) { return std::uint8_t (std::clamp (v, 0.0f, 1.0f) * 255.0f + 0.5f); };
                        // src is RGBA, the target BGRA.
                        for (int ch = 0; ch < 3; ++ch)
                            if (channel[ch])
                            {
                                auto& d = dst[2 - ch];
                                const float value = src[size_t (ch)];
                                d = toByte (blend ? value * alpha + float (d) * kByteToUnit * (1.0f - alpha) : value);
                            }
                        if (channel[3])
                            dst[3] = toByte (blend ? alpha + float (dst[3]) * kByteToUnit * (1.0f - alpha) : alpha);
                    }
                }
            }
        });
    }

    struct ObjectKey
    {
        std::uint16_t mesh = kInvalidHandle;
        shading::Vec4 shape0 {}, shape1 {}, shape2 {};
        float core = 0.0f;
        bool operator== (const ObjectKey& o) const
        {
            return mesh == o.mesh && shape0 == o.shape0 && shape1 == o.shape1 && shape2 == o.shape2 && core == o.core;
        }
    };

    struct ObjectEntry
    {
        bool valid = false;
        ObjectKey key;
        std::uint64_t lastUse = 0;
        std::vector<shading::VertexResult> vertices;
    };

    Caps caps;
    bool initialised = false;
    HelperThread helper;
    HandleTable<CpuProgram> programs;
    HandleTable<CpuUniform> uniforms;
    HandleTable<MeshData> meshes;
    HandleTable<CpuTexture> textures;
    HandleTable<CpuFrameBuffer> frameBuffers;
    std::array<ObjectEntry, 6> objectCache {};
    std::uint64_t useCounter = 0;
    std::vector<ShadedVertex> screenVertices;
};
} // namespace

std::unique_ptr<Device> createCpuDevice() { return std::make_unique<CpuDevice>(); }
} // namespace gui::center_stage_3d::gfx
