/*
 * Stands in for a graphics backend in the stage tests. A Config decides which capabilities init()
 * reports and which texture, sample and shader queries succeed. Each create call hands out a
 * handle that is an index into a growing vector of uniform names, mesh vertex counts or textures.
 * The overridden executeView files each view under frames[currentFrame()] and stamps every blit
 * destination with a marker, which executeRead later writes into the caller's buffer.
 * recordingCandidates wraps construction in a backend candidate, so the test receives a raw
 * pointer to the device once it is built.
 */
#pragma once

// A device that records what the renderer asks for, frame by frame, and answers reads
// with a marker: every byte of a read-back is the number of the frame whose blit filled
// that texture.

#include "gui/center_stage_3d/gfx_device_base.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

namespace stage_test
{
using namespace gui::center_stage_3d::gfx;

// One executed view: the id passed to executeView and its record, kept in order within a frame's
// entry of frames.
struct ExecutedView
{
    int id = 0;
    ViewRecord view;
};

class RecordingDevice final : public RecordingDeviceBase
{
public:
    struct Config
    {
        bool blit = true;
        bool readBack = true;
        // Largest sample count isTextureValid accepts: with the default 4, a request for 8 samples
        // is refused.
        int maxSamples = 4;
        bool cubeMaps = true;
        // When false, hasShader denies any name containing "bake".
        bool bakeShader = true;
        // init() still fills in every cap before returning false.
        bool initFails = false;
        // Reports itself as a GPU interface on a software rasteriser, under this name.
        bool softwareRasteriser = false;
        std::string deviceName = "Recording device";
        // When set, every read-back pixel is this BGRA value instead of the frame marker.
        std::optional<std::array<std::uint8_t, 4>> readPixel;
    };

    explicit RecordingDevice (Config c) : config (c) {}

    // Caps are rebuilt from config on every call, and the result depends only on initFails.
    bool init() override
    {
        caps.rendererName = "Recording";
        caps.textureBlit = config.blit;
        caps.textureReadBack = config.readBack;
        caps.homogeneousDepth = true;
        caps.originBottomLeft = false;
        caps.softwareRasteriser = config.softwareRasteriser;
        caps.deviceName = config.deviceName;
        return ! config.initFails;
    }
    void shutdown() override {}
    const Caps* getCaps() const override { return &caps; }

    // The format is ignored. For example, 4 samples with the Cube flag and cubeMaps false gives
    // false, because the cube test fails even though the sample count passes.
    bool isTextureValid (TextureFormat, std::uint32_t flags, int samples) const override
    {
        return samples <= config.maxSamples && ((flags & TextureFlags::Cube) == 0 || config.cubeMaps);
    }
    bool hasShader (const std::string& name) const override
    {
        return name.find ("bake") == std::string::npos || config.bakeShader;
    }

    // Handle 1 marks a vertex shader whose source contains "bake" and 0 any other, so all non-bake
    // programs share one handle.
    ProgramHandle createProgram (const std::string& vs, const std::string&) override
    {
        return ProgramHandle { std::uint16_t (vs.find ("bake") != std::string::npos ? 1 : 0) };
    }
    // The handle is the index into uniformNames, which uniform() uses to turn a draw's recorded
    // handles back into names; a repeated name gets a second handle.
    UniformHandle createUniform (const std::string& name, UniformType, int) override
    {
        uniformNames.push_back (name);
        return UniformHandle { std::uint16_t (uniformNames.size() - 1) };
    }
    MeshHandle createMesh (const MeshData& mesh) override
    {
        meshVertexCounts.push_back (mesh.vertices.size());
        return MeshHandle { std::uint16_t (meshVertexCounts.size() - 1) };
    }
    // The marker starts at 0, so a texture never blitted reads back as zero bytes unless readPixel
    // is set.
    TextureHandle createTexture2D (int w, int h, TextureFormat, std::uint32_t flags, int) override
    {
        textures.push_back ({ w, h, (flags & TextureFlags::Cube) != 0, 0 });
        return TextureHandle { std::uint16_t (textures.size() - 1) };
    }
    // Only this path counts toward cubeMapsCreated; a read-back of the cube fills size*size*4
    // bytes.
    TextureHandle createTextureCube (int size, TextureFormat, std::uint32_t) override
    {
        ++cubeMapsCreated;
        textures.push_back ({ size, size, true, 0 });
        return TextureHandle { std::uint16_t (textures.size() - 1) };
    }
    // Attachments are ignored; handles count up from 0.
    FrameBufferHandle createFrameBuffer (const std::vector<Attachment>&) override
    {
        return FrameBufferHandle { nextFrameBuffer++ };
    }
    // Destroys do nothing, so indices never get reused and recorded data stays in place.
    void destroy (ProgramHandle) override {}
    void destroy (UniformHandle) override {}
    void destroy (MeshHandle) override {}
    void destroy (TextureHandle) override {}
    void destroy (FrameBufferHandle) override {}

    // Value of a named uniform in a recorded draw.
    std::array<float, 4> uniform (const DrawRecord& draw, const std::string& name) const
    {
        // Returns the first uniform in the draw whose handle maps to this name and that carries at
        // least four values; handles beyond uniformNames are skipped.
        for (const auto& [handle, values] : draw.uniforms)
            if (handle < uniformNames.size() && uniformNames[handle] == name && values.size() >= 4)
                return { values[0], values[1], values[2], values[3] };
        // Returned when no such uniform was recorded in this draw.
        return { -1, -1, -1, -1 };
    }

    // Indexed by currentFrame(); a frame in which no view ran is left as an empty vector when a
    // later frame resizes past it.
    std::vector<std::vector<ExecutedView>> frames;   // per frame() call
    // The next two snapshots stall this long.
    std::atomic<int> snapshotDelayMs { 0 }, secondSnapshotDelayMs { 0 };
    std::vector<std::string> uniformNames;
    std::vector<size_t> meshVertexCounts;
    // Counts createTextureCube calls only, not 2D textures created with the Cube flag.
    int cubeMapsCreated = 0;

protected:
    void executeView (int id, const ViewRecord& view) override
    {
        // Only views with id 14 can stall. Each such view takes snapshotDelayMs and moves
        // secondSnapshotDelayMs into its place. With 30 and 50 set, the first sleeps 30 ms, the
        // second 50 ms, and later ones not at all.
        if (id == 14)
            if (const int delay = snapshotDelayMs.exchange (secondSnapshotDelayMs.exchange (0)); delay > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (delay));
        // Grows frames so that index currentFrame() exists.
        if (frames.size() <= currentFrame())
            frames.resize (currentFrame() + 1);
        frames[currentFrame()].push_back ({ id, view });
        // Frame 0 stamps 1, keeping 0 for never blitted; the uint8_t cast wraps, so frame 255
        // stamps 0. Destinations past the texture list are ignored.
        for (const auto& b : view.blits)
            if (b.destination.idx < textures.size())
                textures[b.destination.idx].marker = std::uint8_t (currentFrame() + 1);
    }
    void executeRead (TextureHandle texture, void* data) override
    {
        // Unknown textures and a null buffer leave data untouched.
        if (texture.idx < textures.size() && data != nullptr)
        {
            const auto& t = textures[texture.idx];
            // Four bytes per pixel, so a 2×3 texture fills 24 bytes; the caller's buffer must hold
            // that many.
            const size_t bytes = size_t (t.w) * size_t (t.h) * 4;
            if (config.readPixel)
                for (size_t i = 0; i < bytes; ++i)
                    static_cast<std::uint8_t*> (data)[i] = (*config.readPixel)[i % 4];
            else
                std::memset (data, t.marker, bytes);
        }
    }

private:
    struct Texture
    {
        int w = 0, h = 0;
        bool cube = false;
        std::uint8_t marker = 0;
    };
    Config config;
    Caps caps;
    std::vector<Texture> textures;
    std::uint16_t nextFrameBuffer = 0;
};

// A candidate list that builds one RecordingDevice and tells the test where it is.
inline std::vector<BackendCandidate> recordingCandidates (RecordingDevice*& out, RecordingDevice::Config config = {})
{
    // The factory captures out by reference, so out must outlive the candidate list; it is set
    // only when the factory runs, and each run builds a new device and repoints out.
    return { { "Recording", [&out, config] {
                  auto device = std::make_unique<RecordingDevice> (config);
                  // out aliases the device now owned by the returned pointer and is valid only
                  // while that owner keeps it.
                  out = device.get();
                  return std::unique_ptr<Device> (std::move (device));
              } } };
}
} // namespace stage_test
