#pragma once

// A small off-screen render layer: the operations the stage needs, shaped so that the
// renderer is written once and runs on OpenGL (through EGL, no window) or on the CPU.
// Handles are plain indices; calls record work into numbered views, and `frame` executes
// the views in numeric order.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace juce
{
class File;
}

namespace gui::center_stage_3d::gfx
{
constexpr std::uint16_t kInvalidHandle = 0xffff;

template <typename Tag>
struct Handle
{
    std::uint16_t idx = kInvalidHandle;
    bool isValid() const noexcept { return idx != kInvalidHandle; }
    friend bool operator== (Handle a, Handle b) noexcept { return a.idx == b.idx; }
    friend bool operator!= (Handle a, Handle b) noexcept { return a.idx != b.idx; }
};

using ProgramHandle = Handle<struct ProgramTag>;
using UniformHandle = Handle<struct UniformTag>;
using MeshHandle = Handle<struct MeshTag>;
using TextureHandle = Handle<struct TextureTag>;
using FrameBufferHandle = Handle<struct FrameBufferTag>;

enum class TextureFormat
{
    BGRA8,
    RGBA8,
    R16F,
    RG16F,
    RGBA16F,
    D24S8,
    D32,
    D16
};

bool isDepthFormat (TextureFormat format);

// Texture creation flags.
namespace TextureFlags
{
constexpr std::uint32_t None = 0;
constexpr std::uint32_t RenderTarget = 1u << 0;
constexpr std::uint32_t WriteOnly = 1u << 1;   // render target never sampled
constexpr std::uint32_t BlitDestination = 1u << 2;
constexpr std::uint32_t ReadBack = 1u << 3;
constexpr std::uint32_t ClampSampling = 1u << 4;
constexpr std::uint32_t Cube = 1u << 5;
} // namespace TextureFlags

// Draw state bits.
namespace State
{
constexpr std::uint64_t WriteR = 1u << 0;
constexpr std::uint64_t WriteG = 1u << 1;
constexpr std::uint64_t WriteB = 1u << 2;
constexpr std::uint64_t WriteA = 1u << 3;
constexpr std::uint64_t WriteRGB = WriteR | WriteG | WriteB;
constexpr std::uint64_t WriteRGBA = WriteRGB | WriteA;
constexpr std::uint64_t WriteZ = 1u << 4;
constexpr std::uint64_t DepthTestLess = 1u << 5;
constexpr std::uint64_t DepthTestLessEqual = 1u << 6;
// Source-alpha blending of colour; alpha composites as "over", so the target holds
// premultiplied colour both on the opaque stage and on a transparent snapshot.
constexpr std::uint64_t BlendAlpha = 1u << 7;
} // namespace State

namespace ClearFlags
{
constexpr std::uint16_t None = 0;
constexpr std::uint16_t Color = 1u << 0;
constexpr std::uint16_t Depth = 1u << 1;
} // namespace ClearFlags

enum class UniformType
{
    Vec4,
    Sampler
};

struct Caps
{
    std::string rendererName;
    bool textureBlit = false;
    bool textureReadBack = false;
    bool homogeneousDepth = false;   // clip z runs −1..1 rather than 0..1
    bool originBottomLeft = false;   // first row of a read-back is the bottom of the image
    bool reducedTier = false;        // software back end: cheaper meshes, no supersampling
    // A GPU interface served by a software rasteriser (Mesa's llvmpipe and the like): the
    // CPU back end draws the stage faster there, so it is preferred when it is available.
    bool softwareRasteriser = false;
    std::string deviceName;          // what the driver calls itself (the GL renderer string)
};

struct Vertex
{
    float position[3];
    float normal[3];
    float tangent[3];
};

struct MeshData
{
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
};

// Every back end refuses a mesh that is empty or whose indices point past its vertices: drawing
// one would read outside its vertex buffer.
bool isMeshValid (const MeshData& mesh);

struct Attachment
{
    TextureHandle texture;
    int layer = 0;   // cube face for cube maps
};

// The device interface every back end implements. Not thread-safe: callers serialise
// through the shared context below.
class Device
{
public:
    virtual ~Device() = default;

    virtual bool init() = 0;
    virtual void shutdown() = 0;
    virtual const Caps* getCaps() const = 0;
    // Makes the device usable from the calling thread (and lets go of it afterwards).
    virtual void makeCurrent() {}
    virtual void doneCurrent() {}

    virtual bool isTextureValid (TextureFormat format, std::uint32_t flags, int samples) const = 0;
    virtual bool hasShader (const std::string& name) const = 0;

    virtual ProgramHandle createProgram (const std::string& vertexShader, const std::string& fragmentShader) = 0;
    virtual UniformHandle createUniform (const std::string& name, UniformType type, int count = 1) = 0;
    virtual MeshHandle createMesh (const MeshData& mesh) = 0;
    virtual TextureHandle createTexture2D (int width, int height, TextureFormat format, std::uint32_t flags,
                                           int samples = 1) = 0;
    virtual TextureHandle createTextureCube (int size, TextureFormat format, std::uint32_t flags) = 0;
    virtual FrameBufferHandle createFrameBuffer (const std::vector<Attachment>& attachments) = 0;

    virtual void destroy (ProgramHandle) = 0;
    virtual void destroy (UniformHandle) = 0;
    virtual void destroy (MeshHandle) = 0;
    virtual void destroy (TextureHandle) = 0;
    virtual void destroy (FrameBufferHandle) = 0;

    virtual void setViewFrameBuffer (int view, FrameBufferHandle frameBuffer) = 0;
    virtual void setViewRect (int view, int x, int y, int width, int height) = 0;
    virtual void setViewClear (int view, std::uint16_t flags, std::uint32_t rgba, float depth) = 0;
    virtual void setViewTransform (int view, const float* viewMatrix, const float* projection) = 0;

    // Per-draw state, consumed by the next submit.
    virtual void setUniform (UniformHandle uniform, const float* values, int count = 1) = 0;
    virtual void setTexture (int stage, UniformHandle sampler, TextureHandle texture) = 0;
    virtual void setTransform (const float* model) = 0;
    virtual void setState (std::uint64_t state) = 0;
    virtual void submit (int view, ProgramHandle program, MeshHandle mesh) = 0;

    // Copies a render target's colour (resolving multisampling) into a blit destination;
    // runs at the start of the view, before its draws.
    virtual void blit (int view, TextureHandle destination, TextureHandle source) = 0;
    // Queues a copy of a read-back texture into `data` (width × height × 4 bytes, BGRA,
    // rows in the device's origin order); returns the frame number at which it is there.
    virtual std::uint32_t readTexture (TextureHandle texture, void* data) = 0;
    // Executes all recorded views in numeric order; returns the new frame number.
    virtual std::uint32_t frame() = 0;
    // CPU time spent so far by threads the device keeps for itself (seconds).
    virtual double helperCpuSeconds() const { return 0.0; }
};

using DeviceFactory = std::function<std::unique_ptr<Device>()>;

struct BackendCandidate
{
    std::string name;
    DeviceFactory create;
};

// Back ends tried in order: "OpenGL", then "CPU"; an OpenGL on a software rasteriser is
// passed over for the CPU back end, and not even loaded when the machine has no GPU render
// node. THUMPFORGE_STAGE_BACKEND=opengl|cpu keeps only the named one.
std::vector<BackendCandidate> defaultBackendCandidates();
// False when OpenGL here can only be a software rasteriser: no render node in `driFolder`
// (normally /dev/dri), or Mesa told by the environment to draw in software.
bool mayHaveGpuRenderer (const juce::File& driFolder, const std::function<const char*(const char*)>& environment);
std::unique_ptr<Device> createOpenGLDevice();
// The full tier even on a software rasteriser (for comparisons).
std::unique_ptr<Device> createOpenGLDeviceFullTier();
std::unique_ptr<Device> createCpuDevice();

// One device per process, shared by every stage; a reference count keeps it alive.
class SharedContext
{
public:
    static std::mutex& mutex();
    // Call with mutex() held. The first user creates the device from the candidates and
    // learns which one it is through `createdFrom` (−1 when the device already existed).
    // A candidate that reports a software rasteriser is set aside while a later one can be
    // created, and used only when none can.
    static Device* acquire (const std::vector<BackendCandidate>& candidates, int* createdFrom = nullptr);
    static void release();
    static Device* device();
    static int users();
};

// Holds the shared mutex and makes the device current on this thread for the scope.
class ScopedContext
{
public:
    ScopedContext();
    ~ScopedContext();
    ScopedContext (const ScopedContext&) = delete;
    ScopedContext& operator= (const ScopedContext&) = delete;

private:
    std::unique_lock<std::mutex> lock;
};
} // namespace gui::center_stage_3d::gfx
