/*
 * Keeps per-view records between frames and replays them when `frame` is called. View settings
 * (frame buffer, rectangle, clear, matrices) persist across frames; only the blit and draw lists
 * are emptied after each frame. Per-draw inputs (model matrix, state, texture bindings) build up
 * in `pending` until `submit` moves them into a view's draw list. Uniform values live in
 * `currentUniforms` and are copied into every draw. A back end implements `executeView` and
 * `executeRead` and keeps its objects in `HandleTable`s, whose 16-bit indices are reused after
 * `remove`.
 */
#pragma once

// What every back end shares: handle tables, and the recording of views, draws, blits
// and reads that `frame` then executes view by view in numeric order.

#include "gui/center_stage_3d/gfx.h"

#include <map>
#include <optional>
#include <utility>

namespace gui::center_stage_3d::gfx
{
// out = a × b for column-major 4 × 4 matrices.
inline void multiplyMatrices (const float* a, const float* b, float* out)
{
    // Element (row r, column c) lives at index c × 4 + r. `out` must be an array separate from `a`
    // and `b`, because each column of `out` is written while `a` and that column of `b` are still
    // being read. With `a` as identity, `out` equals `b`.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
        {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k)
                s += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = s;
        }
}

template <typename T>
class HandleTable
{
public:
    // Fills the first empty slot before growing, so handles freed by `remove` are reused. Once the
    // table holds kInvalidHandle slots, it returns kInvalidHandle and stores nothing.
    std::uint16_t add (T value)
    {
        for (size_t i = 0; i < items.size(); ++i)
            if (! items[i])
            {
                items[i] = std::move (value);
                return std::uint16_t (i);
            }
        if (items.size() >= kInvalidHandle)
            return kInvalidHandle;
        items.push_back (std::move (value));
        return std::uint16_t (items.size() - 1);
    }
    // Returns null both for an index past the end and for a removed slot.
    T* get (std::uint16_t idx) { return idx < items.size() && items[idx] ? &*items[idx] : nullptr; }
    const T* get (std::uint16_t idx) const { return idx < items.size() && items[idx] ? &*items[idx] : nullptr; }
    // Leaves an empty slot rather than erasing it, so the indices of the other items stay valid.
    void remove (std::uint16_t idx)
    {
        if (idx < items.size())
            items[idx].reset();
    }
    void clear() { items.clear(); }

    // Public so that back ends can walk every live item when they release their objects.
    std::vector<std::optional<T>> items;
};

struct TextureBinding
{
    int stage = 0;
    UniformHandle sampler;
    TextureHandle texture;
};

struct DrawRecord
{
    ProgramHandle program;
    MeshHandle mesh;
    std::array<float, 16> model {};
    std::uint64_t state = 0;
    // Snapshot of uniform index and values taken at submit time. Later `setUniform` calls do not
    // change draws already recorded.
    std::vector<std::pair<std::uint16_t, std::vector<float>>> uniforms;
    std::vector<TextureBinding> textures;
};

struct BlitRecord
{
    TextureHandle destination, source;
};

struct ViewRecord
{
    FrameBufferHandle frameBuffer;
    std::array<int, 4> rect {};
    std::uint16_t clearFlags = ClearFlags::None;
    std::uint32_t clearRgba = 0;
    float clearDepth = 1.0f;
    std::array<float, 16> viewMatrix { { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 } };
    std::array<float, 16> projection { { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 } };
    std::vector<BlitRecord> blits;
    std::vector<DrawRecord> draws;
};

class RecordingDeviceBase : public Device
{
public:
    // Indexing the map creates a view with default settings on first use, so any int id is
    // accepted.
    void setViewFrameBuffer (int view, FrameBufferHandle fb) override { views[view].frameBuffer = fb; }
    void setViewRect (int view, int x, int y, int w, int h) override { views[view].rect = { x, y, w, h }; }
    void setViewClear (int view, std::uint16_t flags, std::uint32_t rgba, float depth) override
    {
        auto& v = views[view];
        v.clearFlags = flags;
        v.clearRgba = rgba;
        v.clearDepth = depth;
    }
    void setViewTransform (int view, const float* viewMatrix, const float* projection) override
    {
        auto& v = views[view];
        std::copy (viewMatrix, viewMatrix + 16, v.viewMatrix.begin());
        std::copy (projection, projection + 16, v.projection.begin());
    }

    // Uniform values stay set until changed; transform, state and textures last one draw.
    void setUniform (UniformHandle uniform, const float* values, int count) override
    {
        // Stores `count` vec4s, which is 4 × count floats, and never fewer than one. For example,
        // count 3 copies 12 floats and count 0 still copies 4. `values` must hold that many.
        currentUniforms[uniform.idx].assign (values, values + 4 * std::max (1, count));
    }
    void setTexture (int stage, UniformHandle sampler, TextureHandle texture) override
    {
        // Bindings pile up until the next submit, so setting the same stage twice records two
        // entries.
        pending.textures.push_back ({ stage, sampler, texture });
    }
    void setTransform (const float* model) override { std::copy (model, model + 16, pending.model.begin()); }
    void setState (std::uint64_t state) override { pending.state = state; }

    // Adds the draw to the view's list and starts a fresh pending record.
    void submit (int view, ProgramHandle program, MeshHandle mesh) override
    {
        pending.program = program;
        pending.mesh = mesh;
        pending.uniforms.assign (currentUniforms.begin(), currentUniforms.end());
        views[view].draws.push_back (std::move (pending));
        pending = DrawRecord {};
        // DrawRecord {} zero-fills `model`, so the model matrix is reset to identity here. Without
        // this, a draw without `setTransform` would collapse to a point.
        pending.model = identity();
    }

    void blit (int view, TextureHandle destination, TextureHandle source) override
    {
        views[view].blits.push_back ({ destination, source });
    }

    std::uint32_t readTexture (TextureHandle texture, void* data) override
    {
        reads.emplace_back (texture, data);
        // The read runs inside the next `frame` call, which returns exactly this number. For
        // example, at frameNumber 5 the call returns 6, and the following `frame()` also returns
        // 6.
        return frameNumber + 1;
    }

    std::uint32_t frame() override
    {
        for (auto& [id, view] : views)
            if (! view.blits.empty() || ! view.draws.empty())
                executeView (id, view);
        // Reads run after every view, so blits recorded in this frame have already issued their
        // work.
        for (const auto& [texture, data] : reads)
            executeRead (texture, data);
        reads.clear();
        // Only the per-frame lists are emptied; views themselves are never erased.
        for (auto& entry : views)
        {
            entry.second.blits.clear();
            entry.second.draws.clear();
        }
        afterFrame();
        return ++frameNumber;
    }

    std::uint32_t currentFrame() const noexcept { return frameNumber; }

protected:
    RecordingDeviceBase() { pending.model = identity(); }

    virtual void executeView (int id, const ViewRecord& view) = 0;
    virtual void executeRead (TextureHandle texture, void* data) = 0;
    virtual void afterFrame() {}

    // Resets views that still name a destroyed frame buffer. Otherwise a slot reused by `add`
    // would silently redirect them to a new frame buffer.
    void forgetFrameBuffer (FrameBufferHandle fb)
    {
        for (auto& entry : views)
            if (entry.second.frameBuffer == fb)
                entry.second.frameBuffer = {};
    }

    static std::array<float, 16> identity() { return { { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 } }; }

    std::map<int, ViewRecord> views;
    // Keyed by uniform index; the map order fixes the order in which draws apply their uniforms.
    std::map<std::uint16_t, std::vector<float>> currentUniforms;
    DrawRecord pending;
    std::vector<std::pair<TextureHandle, void*>> reads;
    std::uint32_t frameNumber = 0;
};
} // namespace gui::center_stage_3d::gfx
