// The last-resort back end: the sphere program run in C++ with a small rasteriser. It
// has no multisampling, no cube-map targets and no crater bake program, so the renderer
// runs it at its reduced tier with the analytic crater field.

#include "gui/center_stage_3d/gfx_device_base.h"
#include "gui/center_stage_3d/sphere_shading.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <limits>
#include <unordered_map>
#include <ctime>
#include <pthread.h>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif


namespace gui::center_stage_3d::gfx
{
namespace
{
struct CpuProgram
{
    // Set only by createProgram, and only when both shader names pass hasShader; executeDraw skips
    // any draw whose program lacks it.
    bool sphere = false;
};

// Keeps the uniform's name because uniformsOf routes each draw's values to a sphere-shader field
// by matching this string.
struct CpuUniform
{
    std::string name;
    UniformType type = UniformType::Vec4;
};

// Holds exactly one kind of storage, picked by createTexture2D: depth floats for depth formats,
// colour for render targets, bytes for everything else. Blits move colour into bytes, and
// executeRead copies only bytes, so a render target is read back through a blit.
struct CpuTexture
{
    int width = 0, height = 0;
    TextureFormat format = TextureFormat::BGRA8;
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> colour;   // premultiplied BGRA8, render targets (as a GPU's)
    std::vector<float> depth;           // depth targets, rows of depthStride
    int depthStride = 0;                // width + a lane group, so eight-lane rows never spill
    std::vector<std::uint8_t> bytes;    // BGRA8, blit destinations
};

// The size comes from the last valid attachment, and clears and draws use it for both targets.
struct CpuFrameBuffer
{
    TextureHandle colour, depth;
    int width = 0, height = 0;
};

// Converts a stored byte back to 0..1 for blending; for example 128 becomes about 0.502.
constexpr float kByteToUnit = 1.0f / 255.0f;
// Sets the extra floats at the end of every depth row (see depthStride) and the spare room that
// FragmentBuffer keeps past its last fragment.
constexpr size_t kLanes = shading::kFragmentLanes;
// The two threads take alternate bands of this many rows, so both get a share of every
// sphere wherever the layout puts it.
constexpr int kBandShift = 3;
// Far below the depth between a shell's front and back at the stage's distance (~1e-4).
constexpr float kDepthSlack = 2.0e-6f;

// One vertex of the last projected draw. Colour fragments interpolate normal and viewPos, and
// cores also use objectPos.
struct ShadedVertex
{
    float sx = 0, sy = 0, sz = 0, invW = 0;   // screen position, depth 0..1, 1/w
    Vec3 normal, viewPos, objectPos;
    // False when w is too small or the screen position is out of range. A triangle with any
    // invalid corner is never rasterised and never counts as front-facing.
    bool valid = false;
};

// Multiplies a column-major 4 x 4 matrix (translation in m[12..14]) by the point (p, 1). It
// returns x, y, z and puts the fourth row's result in w without dividing.
Vec3 transformPoint (const float* m, Vec3 p, float& w)
{
    w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    return { m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
             m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14] };
}

// The same column-major product with a fourth component of 0, so translation is ignored. Normals
// go through the model-view matrix itself, with no inverse transpose.
Vec3 transformDirection (const float* m, Vec3 d)
{
    return { m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
             m[2] * d.x + m[6] * d.y + m[10] * d.z };
}

// A second thread kept for the device's lifetime: the rasteriser splits every pass in
// two, and starting a thread per pass would cost more than some passes take. Both sides
// sleep on a condition while they wait: a spin would burn a core for every pass that the
// other side finishes late, and at rest the helper must cost nothing.
class HelperThread
{
public:
    // The std::thread member is declared last, so the mutex, condition variables and counters are
    // already built when loop starts on the new thread.
    HelperThread() : thread ([this] { loop(); }) {}
    // Setting quit under the lock and then notifying means the helper wakes even while it is
    // waiting for a job. The join holds the destructor until loop has returned.
    ~HelperThread()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    // Reads the POSIX per-thread CPU clock of the helper. It returns 0 if the clock id or the time
    // cannot be had.
    double cpuSeconds()
    {
        clockid_t clock {};
        timespec t {};
        if (pthread_getcpuclockid (thread.native_handle(), &clock) != 0 || clock_gettime (clock, &t) != 0)
            return 0.0;
        return double (t.tv_sec) + double (t.tv_nsec) * 1.0e-9;
    }

    // Runs fn(0) here and fn(1) on the helper; returns when both are done.
    template <typename Fn>
    void runInTwo (Fn&& fn)
    {
        // There is a single job slot. Only one runInTwo may be running at a time, and fn must be
        // safe to call from both threads at once on separate data.
        std::uint64_t ticket = 0;
        {
            std::lock_guard<std::mutex> lock (mutex);
            // The job captures fn by reference. This holds because runInTwo does not return until
            // the helper has reported this ticket done.
            job = [&fn] { fn (1); };
            ticket = ++posted;
        }
        wake.notify_one();
        fn (0);
        std::unique_lock<std::mutex> lock (mutex);
        // Waits for completed to reach this call's ticket. A completion left over from an earlier
        // job cannot end the wait early.
        done.wait (lock, [&] { return completed == ticket; });
    }

private:
    // The helper side. Each change of posted since the last job it saw wakes it for one run, and
    // it stores that posted value in completed when finished.
    void loop()
    {
        std::uint64_t seen = 0;
        for (;;)
        {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> lock (mutex);
                // The predicate guards against spurious wake-ups. Quitting wins over a pending
                // job.
                wake.wait (lock, [&] { return quit || posted != seen; });
                if (quit)
                    return;
                // Taking the current posted value and clearing the slot means a job is run at most
                // once.
                seen = posted;
                work = std::move (job);
                job = nullptr;
            }
            if (work)
                work();
            {
                std::lock_guard<std::mutex> lock (mutex);
                // Published under the lock, so runInTwo's wait predicate sees it consistently.
                completed = seen;
            }
            done.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    std::function<void()> job;
    // posted counts jobs handed out and completed is the last one finished. Both only grow.
    std::uint64_t posted = 0, completed = 0;
    bool quit = false;
    std::thread thread;
};

class CpuDevice final : public RecordingDeviceBase
{
public:
    // The caps match the rasteriser's conventions. Depth is z/w used directly in 0..1
    // (homogeneousDepth false), and screen y is flipped so row 0 is the top (originBottomLeft
    // false).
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

    double helperCpuSeconds() const override { return helper.cpuSeconds(); }

    // Accepts single-sampled, non-cube textures in any format except R16F and RG16F.
    bool isTextureValid (TextureFormat format, std::uint32_t flags, int samples) const override
    {
        return samples <= 1 && (flags & TextureFlags::Cube) == 0 && format != TextureFormat::R16F
               && format != TextureFormat::RG16F;
    }

    // Only the sphere shader pair exists here, run in C++ through the shading module.
    bool hasShader (const std::string& name) const override { return name == "vs_sphere" || name == "fs_sphere"; }

    // Both stages must be sphere stages. Any other name returns an invalid handle.
    ProgramHandle createProgram (const std::string& vs, const std::string& fs) override
    {
        if (! hasShader (vs) || ! hasShader (fs))
            return {};
        return ProgramHandle { programs.add (CpuProgram { true }) };
    }

    // The third argument is ignored. uniformsOf reads the first four floats of each value,
    // whatever the declared type.
    UniformHandle createUniform (const std::string& name, UniformType type, int) override
    {
        return UniformHandle { uniforms.add (CpuUniform { name, type }) };
    }

    MeshHandle createMesh (const MeshData& mesh) override
    {
        if (! isMeshValid (mesh))
            return {};
        return MeshHandle { meshes.add (mesh) };
    }

    // Returns an invalid handle for zero or negative sizes and for anything isTextureValid
    // rejects.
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
        // Depth starts at 1.0, the far end of the 0..1 range. Each row is padded by kLanes floats
        // so that four-wide reads past the row's last pixel stay inside the buffer.
        if (isDepthFormat (format))
        {
            t.depthStride = width + int (kLanes);
            t.depth.assign (size_t (t.depthStride) * size_t (height), 1.0f);
        }
        else if ((flags & TextureFlags::RenderTarget) != 0)
            t.colour.assign (pixels * 4, 0);
        else
            t.bytes.assign (pixels * 4, 0);
        return TextureHandle { textures.add (std::move (t)) };
    }

    // Cube maps are not supported, so this always returns an invalid handle.
    TextureHandle createTextureCube (int, TextureFormat, std::uint32_t) override { return {}; }

    // Attachments whose texture is unknown are skipped. A later attachment of the same kind
    // (colour or depth) replaces an earlier one. With neither kind found, the handle is invalid.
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
    // Every object-space cache entry is invalidated and the projection is dropped, not just those
    // for this mesh. That way nothing keyed by this index survives for a mesh later created under
    // it.
    void destroy (MeshHandle h) override
    {
        meshes.remove (h.idx);
        adjacency.erase (h.idx);
        for (auto& entry : objectCache)
            entry.valid = false;
        projected.reset();
    }
    void destroy (TextureHandle h) override { textures.remove (h.idx); }
    void destroy (FrameBufferHandle h) override
    {
        frameBuffers.remove (h.idx);
        forgetFrameBuffer (h);
    }

protected:
    // Blits run first, and they run even when the view has no usable frame buffer. Then come the
    // clears, and then the draws in recorded order.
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
            // clearRgba is packed as 0xRRGGBBAA and the target stores B, G, R, A in memory. For
            // example 0xFF000080 becomes the bytes {0x00, 0x00, 0xFF, 0x80}, and memcpy keeps that
            // byte order in fill.
            const std::uint8_t bgra[4] = { std::uint8_t (c >> 8), std::uint8_t (c >> 16), std::uint8_t (c >> 24),
                                           std::uint8_t (c) };
            std::uint32_t fill = 0;
            std::memcpy (&fill, bgra, 4);
            const size_t pixels = size_t (fb->width) * size_t (fb->height);
            // Each half of the clear covers its own range: with 7 pixels, part 0 clears [0, 3) and
            // part 1 clears [3, 7).
            helper.runInTwo ([&] (int part) {
                const size_t begin = size_t (part) * pixels / 2, end = size_t (part + 1) * pixels / 2;
                if (clearColour)
                    std::fill (reinterpret_cast<std::uint32_t*> (colour->colour.data()) + begin,
                               reinterpret_cast<std::uint32_t*> (colour->colour.data()) + end, fill);
                if (clearDepth)
                {
                    // The depth clear covers the whole vector, row padding included, and so it
                    // splits that vector's size rather than the pixel count.
                    const size_t n = depth->depth.size();
                    std::fill (depth->depth.begin() + std::ptrdiff_t (size_t (part) * n / 2),
                               depth->depth.begin() + std::ptrdiff_t (size_t (part + 1) * n / 2), view.clearDepth);
                }
            });
        }

        for (const auto& draw : view.draws)
            executeDraw (view, *fb, colour, depth, draw);
    }

    // Copies only the byte store that blits fill. If the texture is unknown, the destination is
    // null or the texture has no byte store, it does nothing. The caller's buffer must hold width
    // × height × 4 bytes.
    void executeRead (TextureHandle texture, void* data) override
    {
        const auto* t = textures.get (texture.idx);
        if (t != nullptr && data != nullptr && ! t->bytes.empty())
            std::memcpy (data, t->bytes.data(), t->bytes.size());
    }

private:
    // Copies a render target's colour into a readable texture row by row, clipped to the smaller
    // width and height. Each side uses its own row pitch, since the two sizes may differ.
    void executeBlit (TextureHandle destination, TextureHandle source)
    {
        auto* dst = textures.get (destination.idx);
        const auto* src = textures.get (source.idx);
        if (dst == nullptr || src == nullptr || src->colour.empty() || dst->bytes.empty())
            return;
        // With a 100 x 50 source and an 80 x 60 destination, 50 rows of 80 pixels (320 bytes each)
        // are copied.
        const int w = std::min (src->width, dst->width), h = std::min (src->height, dst->height);
        for (int y = 0; y < h; ++y)
            std::memcpy (&dst->bytes[size_t (y) * size_t (dst->width) * 4], &src->colour[size_t (y) * size_t (src->width) * 4],
                         size_t (w) * 4);
    }

    // Values with fewer than four floats and uniforms with unknown names are ignored. If a name
    // appears twice in one draw, the later value wins.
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
        // The key holds the mesh, the three shape vectors and whether this is a core draw. Each
        // core flag gets its own entry.
        ObjectKey key { meshHandle.idx, u.shape0, u.shape1, u.shape2, u.coreLight[3] > 0.5f ? 1.0f : 0.0f };
        // The key ignores shape2[3], so two draws that differ only there, such as a depth pass and
        // its colour pass, share one entry.
        key.shape2[3] = 0.0f;
        for (auto& entry : objectCache)
            if (entry.valid && entry.key == key)
            {
                entry.lastUse = ++useCounter;
                lastObjectFilled = entry.filled;
                return entry.vertices;
            }
        // Replaces an invalid entry if there is one, otherwise the entry with the smallest
        // lastUse, the least recently used.
        auto* slot = &objectCache[0];
        for (auto& entry : objectCache)
            if (! entry.valid || entry.lastUse < slot->lastUse)
                slot = &entry;

        // For shells the computation forces shape2[3] to 1, so the entry suits every draw that
        // maps to this key.
        auto full = u;
        if (u.coreLight[3] <= 0.5f)
            full.shape2[3] = 1.0f;   // compute normals once, for both passes
        slot->vertices.resize (mesh.vertices.size());
        const size_t n = mesh.vertices.size();
        // The vertices are split in half by index, and each thread has its own NoiseCells.
        helper.runInTwo ([&] (int part) {
            shading::NoiseCells cells;
            for (size_t i = size_t (part) * n / 2; i < size_t (part + 1) * n / 2; ++i)
            {
                const auto& src = mesh.vertices[i];
                slot->vertices[i] = shading::shadeVertex ({ src.position[0], src.position[1], src.position[2] }, full, cells);
            }
        });
        // The entry is filled and marked valid only after both halves are done.
        slot->key = key;
        slot->valid = true;
        slot->lastUse = ++useCounter;
        // filled gets a fresh stamp each time the slot is recomputed. The vector's address stays
        // the same when a slot is reused, so ProjectionKey needs this stamp to notice new
        // contents.
        slot->filled = useCounter;
        lastObjectFilled = slot->filled;
        return slot->vertices;
    }

    // Screen positions and view-space attributes of every vertex. A depth pass and its
    // colour pass share one projection.
    void shadeVertices (const ViewRecord& view, const CpuFrameBuffer& fb, const DrawRecord& draw,
                        const shading::SphereUniforms& u, const MeshData& mesh)
    {
        // Sets lastObjectFilled as a side effect, which the key below reads.
        const auto& object = objectSpaceVertices (draw.mesh, mesh, u);
        ProjectionKey key;
        key.object = &object;
        key.filled = lastObjectFilled;
        key.width = fb.width;
        key.height = fb.height;
        multiplyMatrices (view.viewMatrix.data(), draw.model.data(), key.modelView.data());
        multiplyMatrices (view.projection.data(), key.modelView.data(), key.mvp.data());
        // Projection is skipped when the same object vertices, with the same stamp, target size
        // and matrices, were projected last time. Silhouette data is then left as it was too.
        if (projected && key == *projected && screenVertices.size() == mesh.vertices.size())
            return;
        projected = key;

        screenVertices.resize (mesh.vertices.size());
        const size_t n = mesh.vertices.size();
        const float* mvp = key.mvp.data();
        const float* modelView = key.modelView.data();
        helper.runInTwo ([&] (int part) {
            for (size_t i = size_t (part) * n / 2; i < size_t (part + 1) * n / 2; ++i)
            {
                const auto& vr = object[i];
                auto& out = screenVertices[i];
                float w = 1.0f;
                const Vec3 clip = transformPoint (mvp, vr.position, w);
                // Rejects vertices at or behind the eye, where dividing by w would blow up or flip
                // the sign.
                out.valid = w > 1.0e-4f;
                if (! out.valid)
                    continue;
                out.invW = 1.0f / w;
                // Maps NDC -1..1 to 0..width. The y line maps +1 to row 0, so -1 becomes height.
                out.sx = (clip.x * out.invW * 0.5f + 0.5f) * float (fb.width);
                out.sy = (0.5f - clip.y * out.invW * 0.5f) * float (fb.height);
                // Used directly as 0..1 depth. The rasteriser drops any fragment whose z falls
                // outside that range.
                out.sz = clip.z * out.invW;
                // Far off-screen or broken geometry would overflow the pixel arithmetic.
                out.valid = std::abs (out.sx) < 1.0e6f && std::abs (out.sy) < 1.0e6f && std::isfinite (out.sz);
                if (! out.valid)
                    continue;
                // w is unused here: the model-view matrix is affine, so viewPos needs no divide.
                float unused = 1.0f;
                out.viewPos = transformPoint (modelView, vr.position, unused);
                out.normal = transformDirection (modelView, vr.normal);
                const auto& p = mesh.vertices[i].position;
                out.objectPos = { p[0], p[1], p[2] };
            }
        });
        // This runs only when the projection changed, since frontFacing and silhouette depend on
        // the screen vertices.
        findSilhouetteEdges (draw.mesh, mesh);
    }

    // Which triangles face the eye, and which of their edges lie on a silhouette (the
    // triangle across is turned away): only those edges are smoothed, by coverage. An edge
    // between two visible triangles keeps the pixel-centre rule, so no seam shows.
    void findSilhouetteEdges (MeshHandle handle, const MeshData& mesh)
    {
        // The adjacency is built once per mesh index and rebuilt only if the triangle count
        // changes.
        auto& neighbours = adjacency[handle.idx];
        const size_t triangles = mesh.indices.size() / 3;
        // Each index pair is keyed with the smaller index first, so both windings of a shared edge
        // meet. An open entry holds the slot t * 3 + e of the first side. For example, triangle
        // 5's edge 1 joins indices[17] and indices[15], and a match writes both neighbour slots.
        if (neighbours.size() != triangles * 3)
        {
            constexpr auto none = std::numeric_limits<std::uint32_t>::max();
            neighbours.assign (triangles * 3, none);
            std::unordered_map<std::uint64_t, std::uint32_t> open;
            open.reserve (triangles * 2);
            for (size_t t = 0; t < triangles; ++t)
                for (size_t e = 0; e < 3; ++e)
                {
                    // Edge e lies opposite corner e.
                    const auto i = mesh.indices[t * 3 + (e + 1) % 3], j = mesh.indices[t * 3 + (e + 2) % 3];
                    const std::uint64_t key = (std::uint64_t (std::min (i, j)) << 32) | std::max (i, j);
                    if (auto it = open.find (key); it != open.end())
                    {
                        // Dividing the stored slot by 3 gives the other triangle. Erasing the edge
                        // means a third triangle on the same edge opens a new entry and is paired
                        // only with a later one.
                        neighbours[t * 3 + e] = it->second / 3;
                        neighbours[it->second] = std::uint32_t (t);
                        open.erase (it);
                    }
                    else
                        open.emplace (key, std::uint32_t (t * 3 + e));
                }
        }

        // A triangle with any invalid corner is marked as facing away.
        frontFacing.assign (triangles, 0);
        for (size_t t = 0; t < triangles; ++t)
        {
            const auto& a = screenVertices[mesh.indices[t * 3]];
            const auto& b = screenVertices[mesh.indices[t * 3 + 1]];
            const auto& c = screenVertices[mesh.indices[t * 3 + 2]];
            frontFacing[t] = a.valid && b.valid && c.valid && facesEye (a, b, c) ? 1 : 0;
        }
        // Bit e is set when the triangle across edge e faces away or has an invalid corner. Edges
        // with no neighbour keep the max value, fail n < triangles and are never silhouettes.
        silhouette.assign (triangles, 0);
        for (size_t t = 0; t < triangles; ++t)
            if (frontFacing[t] != 0)
                for (size_t e = 0; e < 3; ++e)
                    if (const auto n = neighbours[t * 3 + e]; n < triangles && frontFacing[n] == 0)
                        silhouette[t] |= std::uint8_t (1u << e);
    }

    // Faces turned away from the eye lie behind the front surface of the closed shell and
    // would fail the depth test anyway.
    static bool facesEye (const ShadedVertex& a, const ShadedVertex& b, const ShadedVertex& c) noexcept
    {
        // The geometric normal's sign depends on the winding. Turning it to agree with the summed
        // vertex normals makes the test independent of index order.
        Vec3 faceNormal = cross (b.viewPos - a.viewPos, c.viewPos - a.viewPos);
        if (dot (faceNormal, a.normal + b.normal + c.normal) < 0.0f)
            faceNormal = -faceNormal;
        // The eye sits at the view-space origin, so a face points toward it when its normal and
        // the vector to a corner oppose. Edge-on faces (dot 0) count as facing.
        return dot (faceNormal, a.viewPos) <= 0.0f;
    }

    // Draws of non-sphere programs or unknown meshes do nothing, and so do draws that write
    // neither colour nor depth. Vertex shading still runs before that last check.
    void executeDraw (const ViewRecord& view, const CpuFrameBuffer& fb, CpuTexture* colour, CpuTexture* depth,
                      const DrawRecord& draw)
    {
        const auto* program = programs.get (draw.program.idx);
        const auto* mesh = meshes.get (draw.mesh.idx);
        if (program == nullptr || mesh == nullptr || ! program->sphere)
            return;
        const auto u = uniformsOf (draw);
        shadeVertices (view, fb, draw, u, *mesh);

        const auto state = draw.state;
        const bool writesColour = (state & State::WriteRGBA) != 0 && colour != nullptr;
        const bool writesDepth = (state & State::WriteZ) != 0 && depth != nullptr;
        // When both test flags are set, the less-than test wins. When neither is set, depth is not
        // tested.
        const bool testLess = (state & State::DepthTestLess) != 0;
        const bool testLessEqual = (state & State::DepthTestLessEqual) != 0;
        const bool blend = (state & State::BlendAlpha) != 0;
        const bool isCore = u.coreLight[3] > 0.5f;
        const bool channel[4] = { (state & State::WriteR) != 0, (state & State::WriteG) != 0,
                                  (state & State::WriteB) != 0, (state & State::WriteA) != 0 };
        if (! writesColour && ! writesDepth)
            return;

        // The upper 3 x 3 of the column-major view matrix, written out row by row, for the core
        // fragment shader.
        float viewRotation[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                viewRotation[r * 3 + c] = view.viewMatrix[size_t (c * 4 + r)];

        const int width = fb.width, height = fb.height;
        const int depthStride = depth != nullptr ? depth->depthStride : 0;
        const bool depthTest = depth != nullptr && (testLess || testLessEqual);
        // Each thread rasterises, shades and blends only the rows of its own bands. The two write
        // separate pixels and separate depth values, and neither needs to lock.
        helper.runInTwo ([&] (int part) {
            // Each thread has its own buffer, reused from draw to draw so its capacity carries
            // over.
            auto& fragments = fragmentBuffers[size_t (part)];
            fragments.count = 0;
            rasterise (part, *mesh, width, height, depthTest ? depth->depth.data() : nullptr,
                       writesDepth ? depth->depth.data() : nullptr, depthStride, testLess, writesColour, isCore, fragments);
            // A depth-only pass stops after rasterise has written depth.
            if (! writesColour || fragments.count == 0)
                return;

            // Shade every fragment of this thread's rows, then blend them in the order they
            // were drawn.
            const size_t count = fragments.count;
            auto& f = fragments.values;
            if (isCore)
            {
                for (size_t i = 0; i < count; ++i)
                {
                    // The view position is passed negated. Core fragments are shaded one at a
                    // time, while shells go through the batched shader below.
                    const auto c = shading::shadeFragment (u, { f[0][i], f[1][i], f[2][i] }, { -f[3][i], -f[4][i], -f[5][i] },
                                                           { f[6][i], f[7][i], f[8][i] }, viewRotation);
                    for (size_t ch = 0; ch < 4; ++ch)
                        fragments.rgba[ch][i] = c[ch];
                }
            }
            else
            {
                shading::shadeShellFragments (u, count,
                                              { { f[0].data(), f[1].data(), f[2].data() },
                                                { f[3].data(), f[4].data(), f[5].data() },
                                                { fragments.rgba[0].data(), fragments.rgba[1].data(),
                                                  fragments.rgba[2].data(), fragments.rgba[3].data() } });
            }
            // Clamps to 0..1 and rounds, so 0.5 becomes 128.
            auto toByte = [] (float v) { return std::uint8_t (std::clamp (v, 0.0f, 1.0f) * 255.0f + 0.5f); };
            for (size_t i = 0; i < count; ++i)
            {
                std::uint8_t* dst = &colour->colour[size_t (fragments.pixel[i]) * 4];
                // Silhouette coverage scales alpha only when blending. Without blending, colour
                // and alpha are written unscaled.
                const float alpha = std::clamp (fragments.rgba[3][i], 0.0f, 1.0f) * (blend ? fragments.coverage[i] : 1.0f);
                // The fragments are RGBA, the target BGRA.
                for (size_t ch = 0; ch < 3; ++ch)
                    if (channel[ch])
                    {
                        // Moves the RGBA channel to its BGRA slot: R goes to byte 2, G to 1, B to
                        // 0.
                        auto& d = dst[2 - ch];
                        const float value = fragments.rgba[ch][i];
                        // Mixes the source colour times alpha with the stored colour times (1 -
                        // alpha). With value 1, alpha 0.5 and a stored 0, the result is 0.5, which
                        // is byte 128.
                        d = toByte (blend ? value * alpha + float (d) * kByteToUnit * (1.0f - alpha) : value);
                    }
                // Alpha gets the same treatment: the source alpha plus the stored alpha times (1 -
                // alpha).
                if (channel[3])
                    dst[3] = toByte (blend ? alpha + float (dst[3]) * kByteToUnit * (1.0f - alpha) : alpha);
            }
        });
    }

    // The fragments one thread rasterised in one draw, as arrays: pixel index, then view
    // normal, view position and object position (cores only), and the shaded colour.
    struct FragmentBuffer
    {
        // An index into the target, y × width + x.
        std::vector<std::uint32_t> pixel;
        // values[0..2] hold the view normal, values[3..5] the view position and values[6..8] the
        // object position. The last three are filled only for cores.
        std::array<std::vector<float>, 9> values;
        // The shader's RGBA output for each fragment, in 0..1 before clamping.
        std::array<std::vector<float>, 4> rgba;
        std::vector<float> coverage;   // 1 inside, the share of the 2 x 2 samples on a silhouette
        // The number of valid fragments. The vectors are sized to capacity and are never shrunk.
        size_t count = 0;

        // Room for one more lane group past the fragments, which the shader reads and writes.
        void makeRoom()
        {
            // Ensures at least two lane groups are free past count. Since rasterise calls this
            // before adding at most four fragments, the shader still has room for a whole lane
            // group past the last one.
            if (count + 2 * kLanes <= pixel.size())
                return;
            // Grows to 4096 at first, then doubles. resize keeps the fragments already stored.
            const size_t size = std::max<size_t> (4096, pixel.size() * 2);
            pixel.resize (size);
            coverage.resize (size);
            for (auto& v : values)
                v.resize (size);
            for (auto& v : rgba)
                v.resize (size);
        }
    };

    // Walks every triangle over the rows of this thread's bands, eight pixels of a row at
    // a time: coverage, depth test and write, and (for colour) the perspective-correct
    // attributes of the covered pixels.
    void rasterise (int part, const MeshData& mesh, int width, int height, const float* depthTestBuffer, float* depthWriteBuffer,
                    int depthStride, bool testLess, bool emit, bool isCore, FragmentBuffer& out) const
    {
        // Four lanes: SSE2's width, so the baseline build compares whole registers, and
        // about the width of a row of the small triangles the stage is made of.
        using F4 = float __attribute__ ((vector_size (16)));
        using I4 = std::int32_t __attribute__ ((vector_size (16)));
        // Each x step reads and writes four depth floats from x, up to three past the span's end.
        // The padding on each depth row keeps this inside the buffer.
        constexpr int kRasterLanes = 4;
        const F4 laneOffset { 0, 1, 2, 3 };
        const I4 laneIndex { 0, 1, 2, 3 };
        const auto& verts = screenVertices;
        // Shells carry normal and view position, six values. Cores add the object position, nine
        // values.
        const size_t attributes = isCore ? 9 : 6;
        // Rows are grouped by eight (1 << kBandShift). A row belongs to part (y >> 3) & 1, so rows
        // 0–7 go to part 0, rows 8–15 to part 1, and so on.
        const int bandRows = 1 << kBandShift;

        // Indices are taken three at a time, and a trailing one or two indices are ignored.
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
        {
            const auto& a = verts[mesh.indices[t]];
            const auto& b = verts[mesh.indices[t + 1]];
            const auto& c = verts[mesh.indices[t + 2]];
            if (! a.valid || ! b.valid || ! c.valid)
                continue;
            const int y0 = std::max (0, int (std::floor (std::min ({ a.sy, b.sy, c.sy }))));
            const int y1 = std::min (height - 1, int (std::ceil (std::max ({ a.sy, b.sy, c.sy }))));
            if (y0 > y1)
                continue;
            // A triangle shorter than a band touches at most the bands of its top and bottom rows.
            // When neither belongs to this thread, it can be skipped whole.
            if (y1 - y0 < bandRows && ((y0 >> kBandShift) & 1) != part && ((y1 >> kBandShift) & 1) != part)
                continue;
            // Twice the signed screen area. It changes sign with the winding, and dividing by it
            // keeps the weights positive inside for both windings.
            const float area = (b.sx - a.sx) * (c.sy - a.sy) - (b.sy - a.sy) * (c.sx - a.sx);
            // Back-facing triangles, as found by findSilhouetteEdges, are culled here for depth
            // and colour passes alike.
            if (std::abs (area) < 1.0e-12f || frontFacing[t / 3] == 0)
                continue;
            // Only colour passes take the silhouette path. A depth pass writes every front
            // triangle with the pixel-centre rule.
            if (emit && silhouette[t / 3] != 0)
            {
                rasteriseSilhouetteTriangle (part, a, b, c, silhouette[t / 3], width, height, depthTestBuffer,
                                             depthWriteBuffer, depthStride, testLess, isCore, out);
                continue;
            }
            const int x0 = std::max (0, int (std::floor (std::min ({ a.sx, b.sx, c.sx }))));
            const int x1 = std::min (width - 1, int (std::ceil (std::max ({ a.sx, b.sx, c.sx }))));
            if (x0 > x1)
                continue;
            // Cannot divide by zero, since near-zero areas were rejected above.
            const float invArea = 1.0f / area;

            // Barycentric weights as linear functions of the pixel centre; the sign of the
            // area makes both windings work.
            const float w0dx = (b.sy - c.sy) * invArea;
            const float w1dx = (c.sy - a.sy) * invArea;
            const float px0 = float (x0) + 0.5f;
            // The weight of c is 1 - w0 - w1, so its step is the negated sum of the other two.
            const float edgeStep[3] = { w0dx, w1dx, -w0dx - w1dx };
            float edgeInverse[3];
            for (int e = 0; e < 3; ++e)
                edgeInverse[e] = edgeStep[e] != 0.0f ? 1.0f / edgeStep[e] : 0.0f;
            // Bands belonging to the other thread are skipped, using the same row-to-part rule as
            // above.
            for (int y = y0; y <= y1; ++y)
            {
                if (((y >> kBandShift) & 1) != part)
                {
                    // Jumps to the band's last row, and the loop's ++y then moves to the first row
                    // of the next band.
                    y |= bandRows - 1;   // on to the next band
                    continue;
                }
                const float py = float (y) + 0.5f;
                // Weights of a and b at the centre of pixel x0 on this row. Each later pixel adds
                // w0dx or w1dx.
                const float w0Start = ((b.sx - px0) * (c.sy - py) - (b.sy - py) * (c.sx - px0)) * invArea;
                const float w1Start = ((c.sx - px0) * (a.sy - py) - (c.sy - py) * (a.sx - px0)) * invArea;
                // The span of this row inside all three edges, so only covered pixels are
                // visited (with a little slack: the edge tests below decide).
                float lo = 0.0f, hi = float (x1 - x0);
                // Each edge's weight is linear in x, w = row + step × x. A rising weight bounds x
                // from below and a falling one from above. For example, w0 = -1.3 with step 0.5
                // needs x ≥ 2.6, so lo becomes 3. A flat negative weight empties the row.
                const float rowWeight[3] = { w0Start, w1Start, 1.0f - w0Start - w1Start };
                for (int e = 0; e < 3; ++e)
                {
                    if (edgeStep[e] > 0.0f)
                        lo = std::max (lo, std::ceil (-rowWeight[e] * edgeInverse[e] - 1.0e-3f));
                    else if (edgeStep[e] < 0.0f)
                        hi = std::min (hi, std::floor (-rowWeight[e] * edgeInverse[e] + 1.0e-3f));
                    else if (rowWeight[e] < 0.0f)
                        hi = -1.0f;
                }
                if (lo > hi)
                    continue;
                // xs and xe are the first and last pixels of the row's span.
                const int xs = x0 + int (lo), xe = x0 + int (hi);
                const size_t rowStart = size_t (y) * size_t (width);
                const size_t depthRow = size_t (y) * size_t (depthStride);
                for (int x = xs; x <= xe; x += kRasterLanes)
                {
                    // Offsets from x0 for four neighbouring pixels. Lanes beyond xe are masked off
                    // below.
                    const F4 offset = float (x - x0) + laneOffset;
                    const F4 w0 = w0Start + w0dx * offset;
                    const F4 w1 = w1Start + w1dx * offset;
                    const F4 w2 = 1.0f - w0 - w1;
                    const F4 z = w0 * a.sz + w1 * b.sz + w2 * c.sz;
                    // The mask is all ones in a covered lane. It requires all three weights to be
                    // non-negative, the pixel to be within the span and z to lie in 0..1.
                    I4 covered = (w0 >= 0.0f) & (w1 >= 0.0f) & (w2 >= 0.0f) & ((x + laneIndex) <= xe) & (z >= 0.0f)
                                 & (z <= 1.0f);
                    F4 stored {};
                    // With no depth test but a depth write, the values are read from the write
                    // buffer, so uncovered lanes keep their stored depth when all four are written
                    // back.
                    if (depthTestBuffer != nullptr || depthWriteBuffer != nullptr)
                    {
                        const float* source = depthTestBuffer != nullptr ? depthTestBuffer : depthWriteBuffer;
                        std::memcpy (&stored, source + depthRow + size_t (x), sizeof stored);
                    }
                    if (depthTestBuffer != nullptr)
                        covered &= testLess ? (z < stored) : (z <= stored);
                    const unsigned bits = laneBits (covered);
                    if (bits == 0)
                        continue;
                    if (depthWriteBuffer != nullptr)
                    {
                        // Selects bit by bit: z in covered lanes, the old value elsewhere.
                        const F4 merged = (F4) (((I4) z & covered) | ((I4) stored & ~covered));
                        std::memcpy (depthWriteBuffer + depthRow + size_t (x), &merged, sizeof merged);
                    }
                    if (! emit)
                        continue;

                    // Perspective-correct attributes.
                    const F4 pa = w0 * a.invW, pb = w1 * b.invW, pc = w2 * c.invW;
                    // Perspective-correct weights. Screen weights are scaled by 1/w and
                    // renormalised. With w0 = w1 = 0.5, a.invW = 1 and b.invW = 0.5, ka becomes
                    // 2/3 and kb 1/3.
                    const F4 norm = 1.0f / (pa + pb + pc);
                    const F4 ka = pa * norm, kb = pb * norm, kc = pc * norm;
                    F4 value[9];
                    value[0] = ka * a.normal.x + kb * b.normal.x + kc * c.normal.x;
                    value[1] = ka * a.normal.y + kb * b.normal.y + kc * c.normal.y;
                    value[2] = ka * a.normal.z + kb * b.normal.z + kc * c.normal.z;
                    value[3] = ka * a.viewPos.x + kb * b.viewPos.x + kc * c.viewPos.x;
                    value[4] = ka * a.viewPos.y + kb * b.viewPos.y + kc * c.viewPos.y;
                    value[5] = ka * a.viewPos.z + kb * b.viewPos.z + kc * c.viewPos.z;
                    if (isCore)
                    {
                        value[6] = ka * a.objectPos.x + kb * b.objectPos.x + kc * c.objectPos.x;
                        value[7] = ka * a.objectPos.y + kb * b.objectPos.y + kc * c.objectPos.y;
                        value[8] = ka * a.objectPos.z + kb * b.objectPos.z + kc * c.objectPos.z;
                    }
                    // Called before any fragment of this group is added, so the up to four appends
                    // below never pass the end.
                    out.makeRoom();
                    // Covered lanes are added in order of increasing x, so fragments stay in draw
                    // order within each row.
                    for (unsigned k = 0; k < unsigned (kRasterLanes); ++k)
                        if ((bits >> k) & 1u)
                        {
                            const size_t i = out.count++;
                            out.coverage[i] = 1.0f;
                            out.pixel[i] = std::uint32_t (rowStart + size_t (x) + k);
                            for (size_t j = 0; j < attributes; ++j)
                                out.values[j][i] = value[j][k];
                        }
                }
            }
        }
    }

    // A triangle with silhouette edges, a pixel at a time: its inner edges take the pixel
    // centre, as everywhere; its silhouette edges take four samples (2 x 2) and the share
    // inside becomes the fragment's coverage, which scales its alpha. Pixels just outside
    // the silhouette get the attributes of the nearest point of the triangle, and write no
    // depth.
    void rasteriseSilhouetteTriangle (int part, const ShadedVertex& a, const ShadedVertex& b, const ShadedVertex& c,
                                      unsigned silhouetteEdges, int width, int height, const float* depthTestBuffer,
                                      float* depthWriteBuffer, int depthStride, bool testLess, bool isCore,
                                      FragmentBuffer& out) const
    {
        // The caller has already rejected this triangle when its area was near zero or it faced
        // away.
        const float area = (b.sx - a.sx) * (c.sy - a.sy) - (b.sy - a.sy) * (c.sx - a.sx);
        const float invArea = 1.0f / area;
        // dx and dy give how each weight changes for one pixel step in x or y. The third weight's
        // changes are the negated sums of the other two.
        const float dx[3] = { (b.sy - c.sy) * invArea, (c.sy - a.sy) * invArea, 0.0f };
        const float dy[3] = { (c.sx - b.sx) * invArea, (a.sx - c.sx) * invArea, 0.0f };
        const float dx2 = -dx[0] - dx[1], dy2 = -dy[0] - dy[1];
        const float stepX[3] = { dx[0], dx[1], dx2 }, stepY[3] = { dy[0], dy[1], dy2 };
        // Four sample offsets at a quarter pixel from the centre. Coverage counts how many of them
        // lie inside every silhouette edge.
        constexpr float kSample[4][2] = { { -0.25f, -0.25f }, { 0.25f, -0.25f }, { -0.25f, 0.25f }, { 0.25f, 0.25f } };

        // The box is one pixel wider on every side than the triangle's bounds, so pixels partly
        // covered across a silhouette edge are reached.
        const int y0 = std::max (0, int (std::floor (std::min ({ a.sy, b.sy, c.sy }))) - 1);
        const int y1 = std::min (height - 1, int (std::ceil (std::max ({ a.sy, b.sy, c.sy }))) + 1);
        const int x0 = std::max (0, int (std::floor (std::min ({ a.sx, b.sx, c.sx }))) - 1);
        const int x1 = std::min (width - 1, int (std::ceil (std::max ({ a.sx, b.sx, c.sx }))) + 1);
        const size_t attributes = isCore ? 9 : 6;
        for (int y = y0; y <= y1; ++y)
        {
            // The same row-to-part rule as in rasterise, checked row by row.
            if (((y >> kBandShift) & 1) != part)
                continue;
            const float py = float (y) + 0.5f;
            const size_t rowStart = size_t (y) * size_t (width);
            const size_t depthRow = size_t (y) * size_t (depthStride);
            for (int x = x0; x <= x1; ++x)
            {
                const float px = float (x) + 0.5f;
                // Weights at the pixel centre, by the same formulas rasterise uses.
                const float w0 = ((b.sx - px) * (c.sy - py) - (b.sy - py) * (c.sx - px)) * invArea;
                const float w1 = ((c.sx - px) * (a.sy - py) - (c.sy - py) * (a.sx - px)) * invArea;
                const float w[3] = { w0, w1, 1.0f - w0 - w1 };
                bool inner = true;
                // Non-silhouette edges must contain the centre. Silhouette edges are ignored here
                // and tested by the samples.
                for (unsigned e = 0; e < 3; ++e)
                    inner = inner && (((silhouetteEdges >> e) & 1u) != 0 || w[e] >= 0.0f);
                if (! inner)
                    continue;
                int samples = 0;
                // A sample's weight is the centre weight shifted along both steps. For example, 3
                // of 4 samples inside gives coverage 0.75.
                for (const auto& o : kSample)
                {
                    bool inside = true;
                    for (unsigned e = 0; e < 3; ++e)
                        if (((silhouetteEdges >> e) & 1u) != 0)
                            inside = inside && w[e] + o[0] * stepX[e] + o[1] * stepY[e] >= 0.0f;
                    samples += inside ? 1 : 0;
                }
                if (samples == 0)
                    continue;

                // Only a pixel whose centre lies inside the triangle writes depth.
                const bool centreInside = w[0] >= 0.0f && w[1] >= 0.0f && w[2] >= 0.0f;
                // Negative weights are clamped to zero and the rest renormalised, so the
                // attributes stay within the triangle.
                float k[3] = { std::max (0.0f, w[0]), std::max (0.0f, w[1]), std::max (0.0f, w[2]) };
                const float sum = k[0] + k[1] + k[2];
                // A sum that is zero or NaN drops the pixel rather than dividing by it.
                if (! (sum > 0.0f))
                    continue;
                for (auto& v : k)
                    v /= sum;
                const float z = k[0] * a.sz + k[1] * b.sz + k[2] * c.sz;
                if (! (z >= 0.0f && z <= 1.0f))
                    continue;
                if (depthTestBuffer != nullptr)
                {
                    // The depth pass wrote this triangle's own depth along a different path of
                    // arithmetic: a few units in the last place must not punch holes.
                    const float stored = depthTestBuffer[depthRow + size_t (x)];
                    // Only the less-or-equal test gets the slack. With the less-than test an exact
                    // match still fails.
                    if (! (testLess ? z < stored : z <= stored + kDepthSlack))
                        continue;
                }
                // Pixels whose centre lies outside the triangle leave depth untouched.
                if (depthWriteBuffer != nullptr && centreInside)
                    depthWriteBuffer[depthRow + size_t (x)] = z;

                // The same perspective correction as rasterise, applied to the clamped weights.
                const float pa = k[0] * a.invW, pb = k[1] * b.invW, pc = k[2] * c.invW;
                const float norm = 1.0f / (pa + pb + pc);
                const float ka = pa * norm, kb = pb * norm, kc = pc * norm;
                const float value[9] = { ka * a.normal.x + kb * b.normal.x + kc * c.normal.x,
                                         ka * a.normal.y + kb * b.normal.y + kc * c.normal.y,
                                         ka * a.normal.z + kb * b.normal.z + kc * c.normal.z,
                                         ka * a.viewPos.x + kb * b.viewPos.x + kc * c.viewPos.x,
                                         ka * a.viewPos.y + kb * b.viewPos.y + kc * c.viewPos.y,
                                         ka * a.viewPos.z + kb * b.viewPos.z + kc * c.viewPos.z,
                                         ka * a.objectPos.x + kb * b.objectPos.x + kc * c.objectPos.x,
                                         ka * a.objectPos.y + kb * b.objectPos.y + kc * c.objectPos.y,
                                         ka * a.objectPos.z + kb * b.objectPos.z + kc * c.objectPos.z };
                out.makeRoom();
                const size_t i = out.count++;
                // For example, 2 samples inside gives 0.5.
                out.coverage[i] = float (samples) * 0.25f;
                out.pixel[i] = std::uint32_t (rowStart + size_t (x));
                for (size_t j = 0; j < attributes; ++j)
                    out.values[j][i] = value[j];
            }
        }
    }

    // One bit per covered lane.
    template <typename Mask>
    static unsigned laneBits (Mask covered) noexcept
    {
#if defined(__SSE2__)
        // Comparison masks are all ones in true lanes, so each lane's sign bit gives its bit. Lane
        // 0 is bit 0.
        return unsigned (_mm_movemask_ps (reinterpret_cast<__m128> (covered)));
#else
        // The same result without SSE2: a true lane is -1, and its low bit is set.
        unsigned bits = 0;
        for (unsigned k = 0; k < 4; ++k)
            bits |= unsigned (covered[k] & 1) << k;
        return bits;
#endif
    }

    // A full match of these fields is needed to reuse an entry, so a change in any shape value or
    // in the core flag recomputes.
    struct ObjectKey
    {
        std::uint16_t mesh = kInvalidHandle;
        shading::Vec4 shape0 {}, shape1 {}, shape2 {};
        // 1 for a core draw, 0 for a shell.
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
        // Set from useCounter on every hit and fill. The smallest value marks the entry to
        // replace.
        std::uint64_t lastUse = 0;
        std::uint64_t filled = 0;   // when `vertices` were last computed
        std::vector<shading::VertexResult> vertices;
    };

    Caps caps;
    bool initialised = false;
    // Mutable so that helperCpuSeconds, which is const, can read the helper's clock.
    mutable HelperThread helper;
    HandleTable<CpuProgram> programs;
    HandleTable<CpuUniform> uniforms;
    HandleTable<MeshData> meshes;
    HandleTable<CpuTexture> textures;
    HandleTable<CpuFrameBuffer> frameBuffers;
    // Six slots. When a seventh key arrives, the entry used least recently is recomputed.
    std::array<ObjectEntry, 6> objectCache {};
    // A single counter for both lastUse and filled, so every stamp is unique and only grows.
    std::uint64_t useCounter = 0;
    // Belongs to the last draw projected by shadeVertices. rasterise reads it for the current
    // draw, so shadeVertices must run first.
    std::vector<ShadedVertex> screenVertices;
    std::unordered_map<std::uint16_t, std::vector<std::uint32_t>> adjacency;   // per mesh: the triangle across each edge
    std::vector<std::uint8_t> frontFacing, silhouette;                        // per triangle, for the projected mesh
    // The filled stamp of the entry that objectSpaceVertices returned last; shadeVertices copies
    // it into its key.
    std::uint64_t lastObjectFilled = 0;

    struct ProjectionKey
    {
        // The address of the cache entry's vertex vector. It is only compared and never
        // dereferenced.
        const void* object = nullptr;
        // Changes when the same slot is recomputed, even though the address stays the same.
        std::uint64_t filled = 0;
        int width = 0, height = 0;
        std::array<float, 16> modelView {}, mvp {};
        bool operator== (const ProjectionKey& o) const
        {
            return object == o.object && filled == o.filled && width == o.width && height == o.height
                   && modelView == o.modelView && mvp == o.mvp;
        }
    };
    // Empty until the first projection, and reset when a mesh is destroyed, so the next draw
    // always projects.
    std::optional<ProjectionKey> projected;
    // One per part of runInTwo. Each is written only by the thread running that part.
    std::array<FragmentBuffer, 2> fragmentBuffers;
};
} // namespace

// Returns the device uninitialised. getCaps gives null until init has run.
std::unique_ptr<Device> createCpuDevice() { return std::make_unique<CpuDevice>(); }
} // namespace gui::center_stage_3d::gfx
