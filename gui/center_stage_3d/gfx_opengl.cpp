// OpenGL 3.3 core (or GLES 3.0) back end, created off-screen through EGL: no window and
// no display server. On machines without a GPU, Mesa's software rasteriser serves.

#include "gui/center_stage_3d/gfx_device_base.h"
#include "gui/center_stage_3d/sphere_shaders.h"
#include "gui/center_stage_3d/stage_log.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
// Makes glcorearb.h declare the GL functions as prototypes, so they are called directly rather
// than through loaded function pointers.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstring>
#include <map>

#ifndef GL_BGRA
 // Used only as the read format for desktop GL in `executeBlit`.
 #define GL_BGRA 0x80E1
#endif

namespace gui::center_stage_3d::gfx
{
namespace
{
// `locations` maps each active uniform's name, without any array suffix, to its location. The
// three matrix fields stay -1 when the program does not declare them.
struct GlProgram
{
    GLuint id = 0;
    std::map<std::string, GLint> locations;
    GLint modelViewProj = -1, modelView = -1, view = -1;
};

// Holds no GL object; the name is matched against each program's `locations` at draw time.
struct GlUniform
{
    std::string name;
    UniformType type = UniformType::Vec4;
    int count = 1;
};

struct GlMesh
{
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei indexCount = 0;
};

// Either `texture` (sampleable colour) or `renderbuffer` (depth or multisampled) is set. `fbo`
// exists for non-depth 2D textures, and `pbo` only with the ReadBack flag.
struct GlTexture
{
    GLuint texture = 0, renderbuffer = 0, fbo = 0, pbo = 0;
    int width = 0, height = 0, samples = 1;
    TextureFormat format = TextureFormat::BGRA8;
    std::uint32_t flags = 0;
    bool packed = false;   // the PBO holds a read issued by a blit
};

// The size comes from the last valid attachment and serves the default viewport and the y flip in
// `executeView`.
struct GlFrameBuffer
{
    GLuint fbo = 0;
    int width = 0, height = 0;
};

// BGRA8 and RGBA8 share storage; the channel order is chosen only when pixels are read back. The
// final return covers values outside the switch.
GLenum internalFormatOf (TextureFormat f)
{
    switch (f)
    {
        case TextureFormat::BGRA8:
        case TextureFormat::RGBA8: return GL_RGBA8;
        case TextureFormat::R16F: return GL_R16F;
        case TextureFormat::RG16F: return GL_RG16F;
        case TextureFormat::RGBA16F: return GL_RGBA16F;
        case TextureFormat::D24S8: return GL_DEPTH24_STENCIL8;
        case TextureFormat::D32: return GL_DEPTH_COMPONENT32F;
        case TextureFormat::D16: return GL_DEPTH_COMPONENT16;
    }
    return GL_RGBA8;
}

// Describes the null data passed to glTexImage2D, which must still be a format/type pair
// compatible with the internal format. The default covers 8-bit colour.
void uploadFormatOf (TextureFormat f, GLenum& format, GLenum& type)
{
    switch (f)
    {
        case TextureFormat::R16F: format = GL_RED; type = GL_HALF_FLOAT; return;
        case TextureFormat::RG16F: format = GL_RG; type = GL_HALF_FLOAT; return;
        case TextureFormat::RGBA16F: format = GL_RGBA; type = GL_HALF_FLOAT; return;
        case TextureFormat::D24S8: format = GL_DEPTH_STENCIL; type = GL_UNSIGNED_INT_24_8; return;
        case TextureFormat::D32: format = GL_DEPTH_COMPONENT; type = GL_FLOAT; return;
        case TextureFormat::D16: format = GL_DEPTH_COMPONENT; type = GL_UNSIGNED_SHORT; return;
        default: format = GL_RGBA; type = GL_UNSIGNED_BYTE; return;
    }
}

GLenum attachmentOf (TextureFormat f)
{
    if (f == TextureFormat::D24S8)
        return GL_DEPTH_STENCIL_ATTACHMENT;
    return isDepthFormat (f) ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0;
}

class OpenGLDevice final : public RecordingDeviceBase
{
public:
    // The flag decides whether a detected software rasteriser lowers `caps.reducedTier`.
    explicit OpenGLDevice (bool reduceOnSoftware) : reduceTierOnSoftware (reduceOnSoftware) {}
    // Releases GL objects while the display still exists; `shutdown` ignores a second call.
    ~OpenGLDevice() override { shutdown(); }

    bool init() override
    {
        // Prefers Mesa's surfaceless platform through the extension entry point and falls back to
        // the default display when the extension or platform is missing.
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC> (
            eglGetProcAddress ("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay != nullptr)
            display = getPlatformDisplay (EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY)
            display = eglGetDisplay (EGL_DEFAULT_DISPLAY);
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY || ! eglInitialize (display, &major, &minor))
        {
            // Cleared so that `getCaps` returns null and `shutdown` does nothing after a failed
            // init.
            display = EGL_NO_DISPLAY;
            return false;
        }
        // Tries a desktop 3.3 core context first and GLES 3.0 second; `createContext` records
        // which one succeeded in `gles`.
        if (! createContext (EGL_OPENGL_API, false) && ! createContext (EGL_OPENGL_ES_API, true))
        {
            eglTerminate (display);
            display = EGL_NO_DISPLAY;
            return false;
        }
        // GL queries below need a current context.
        makeCurrent();

        GLint maxSamples = 1;
        glGetIntegerv (GL_MAX_SAMPLES, &maxSamples);
        // Clamped to at least 1, so `isTextureValid` always accepts single-sample textures.
        maxSampleCount = std::max (1, int (maxSamples));
        caps.rendererName = "OpenGL";
        caps.textureBlit = true;
        caps.textureReadBack = true;
        caps.homogeneousDepth = true;
        // Matches GL's bottom-left frame buffer origin; `executeView` still flips the view
        // rectangle's y.
        caps.originBottomLeft = true;
        // A software rasteriser (Mesa's llvmpipe on machines without a GPU) gets the
        // cheaper tier: the full one runs at about one frame per second there.
        const auto* renderer = reinterpret_cast<const char*> (glGetString (GL_RENDERER));
        // A null renderer string becomes empty, which matches none of the names below and so
        // counts as hardware.
        const juce::String rendererText (renderer != nullptr ? renderer : "");
        softwareRasteriser = rendererText.containsIgnoreCase ("llvmpipe") || rendererText.containsIgnoreCase ("softpipe")
                             || rendererText.containsIgnoreCase ("swrast") || rendererText.containsIgnoreCase ("software");
        caps.reducedTier = softwareRasteriser && reduceTierOnSoftware;
        caps.softwareRasteriser = softwareRasteriser;
        caps.deviceName = rendererText.toStdString();
        return true;
    }

    // Deletes every GL object while the context is current, because deletions apply only to the
    // current context. It then tears down EGL.
    void shutdown() override
    {
        if (display == EGL_NO_DISPLAY)
            return;
        makeCurrent();
        for (auto& p : programs.items)
            if (p)
                glDeleteProgram (p->id);
        for (auto& m : meshes.items)
            if (m)
                releaseMesh (*m);
        for (auto& t : textures.items)
            if (t)
                releaseTexture (*t);
        for (auto& f : frameBuffers.items)
            if (f)
                glDeleteFramebuffers (1, &f->fbo);
        // The uniform table holds no GL objects, so it is only cleared.
        programs.clear();
        uniforms.clear();
        meshes.clear();
        textures.clear();
        frameBuffers.clear();
        // The context is unbound before it is destroyed so that no thread keeps it current.
        eglMakeCurrent (display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext (display, context);
        eglTerminate (display);
        eglReleaseThread();   // this thread's EGL state too, so that nothing of the driver stays bound
        context = EGL_NO_CONTEXT;
        display = EGL_NO_DISPLAY;
    }

    // Null until a successful `init` and again after `shutdown`, which lets callers detect a
    // failed device.
    const Caps* getCaps() const override { return display != EGL_NO_DISPLAY ? &caps : nullptr; }

    void makeCurrent() override
    {
        if (display != EGL_NO_DISPLAY)
            eglMakeCurrent (display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    }

    void doneCurrent() override
    {
        if (display != EGL_NO_DISPLAY)
            eglMakeCurrent (display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }

    // Rejects sample counts above GL_MAX_SAMPLES and depth cube maps. On GLES, half-float render
    // targets need one of the two colour-buffer extensions.
    bool isTextureValid (TextureFormat format, std::uint32_t flags, int samples) const override
    {
        if (samples > maxSampleCount)
            return false;
        if ((flags & TextureFlags::Cube) != 0 && isDepthFormat (format))
            return false;
        if (gles && (format == TextureFormat::R16F || format == TextureFormat::RG16F || format == TextureFormat::RGBA16F)
            && (flags & TextureFlags::RenderTarget) != 0)
            return hasExtension ("GL_EXT_color_buffer_half_float") || hasExtension ("GL_EXT_color_buffer_float");
        return true;
    }

    bool hasShader (const std::string& name) const override { return ! embeddedShaderSource (name).empty(); }

    // `vs` and `fs` are names of embedded shaders; `compile` looks up their source. GL ignores
    // deleting shader 0, so a single failed stage is cleaned up safely.
    ProgramHandle createProgram (const std::string& vs, const std::string& fs) override
    {
        const GLuint v = compile (GL_VERTEX_SHADER, vs), f = compile (GL_FRAGMENT_SHADER, fs);
        if (v == 0 || f == 0)
        {
            glDeleteShader (v);
            glDeleteShader (f);
            return {};
        }
        GlProgram program;
        program.id = glCreateProgram();
        glAttachShader (program.id, v);
        glAttachShader (program.id, f);
        glLinkProgram (program.id);
        // Deleting after the link only flags the shaders; the program keeps them until it is
        // deleted itself.
        glDeleteShader (v);
        glDeleteShader (f);
        GLint ok = 0;
        glGetProgramiv (program.id, GL_LINK_STATUS, &ok);
        if (! ok)
        {
            char info[1024] = {};
            glGetProgramInfoLog (program.id, sizeof (info), nullptr, info);
            logStage ("CenterStage3D: program link failed: " + juce::String (info));
            glDeleteProgram (program.id);
            return {};
        }
        GLint count = 0;
        glGetProgramiv (program.id, GL_ACTIVE_UNIFORMS, &count);
        // An array uniform is reported as "name[0]"; cutting at '[' stores it under the plain name
        // used by `createUniform`. Names longer than the 127-character buffer are truncated.
        for (GLint i = 0; i < count; ++i)
        {
            char name[128] = {};
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform (program.id, GLuint (i), sizeof (name), nullptr, &size, &type, name);
            std::string n (name);
            if (auto bracket = n.find ('['); bracket != std::string::npos)
                n.resize (bracket);
            program.locations[n] = glGetUniformLocation (program.id, name);
        }
        // Each lookup yields -1 when the shader lacks that matrix, and `executeDraw` then skips
        // the upload.
        program.modelViewProj = glGetUniformLocation (program.id, "u_modelViewProj");
        program.modelView = glGetUniformLocation (program.id, "u_modelView");
        program.view = glGetUniformLocation (program.id, "u_view");
        return ProgramHandle { programs.add (std::move (program)) };
    }

    // Needs no GL call; the name is resolved against each program's locations per draw.
    UniformHandle createUniform (const std::string& name, UniformType type, int count) override
    {
        return UniformHandle { uniforms.add (GlUniform { name, type, count }) };
    }

    MeshHandle createMesh (const MeshData& data) override
    {
        if (! isMeshValid (data))
            return {};
        GlMesh mesh;
        glGenVertexArrays (1, &mesh.vao);
        glBindVertexArray (mesh.vao);
        glGenBuffers (1, &mesh.vbo);
        glBindBuffer (GL_ARRAY_BUFFER, mesh.vbo);
        glBufferData (GL_ARRAY_BUFFER, GLsizeiptr (data.vertices.size() * sizeof (Vertex)), data.vertices.data(),
                      GL_STATIC_DRAW);
        // Attributes 0 to 2 each read three floats at byte offsets 0, 12 and 24 within a vertex of
        // stride sizeof(Vertex).
        for (GLuint a = 0; a < 3; ++a)
        {
            glEnableVertexAttribArray (a);
            glVertexAttribPointer (a, 3, GL_FLOAT, GL_FALSE, sizeof (Vertex),
                                   reinterpret_cast<const void*> (size_t (a) * 3 * sizeof (float)));
        }
        glGenBuffers (1, &mesh.ibo);
        // The element buffer binding is stored in the VAO, so it must be bound while the VAO is
        // bound.
        glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, mesh.ibo);
        glBufferData (GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr (data.indices.size() * sizeof (std::uint32_t)),
                      data.indices.data(), GL_STATIC_DRAW);
        mesh.indexCount = GLsizei (data.indices.size());
        // Unbinding the VAO keeps later buffer binds from changing this mesh.
        glBindVertexArray (0);
        return MeshHandle { meshes.add (mesh) };
    }

    TextureHandle createTexture2D (int width, int height, TextureFormat format, std::uint32_t flags,
                                   int samples) override
    {
        if (width < 1 || height < 1 || ! isTextureValid (format, flags, samples))
            return {};
        GlTexture t;
        t.width = width;
        t.height = height;
        t.format = format;
        t.flags = flags;
        t.samples = std::max (1, samples);
        // Drains earlier errors so that the single check at the end reports only failures from
        // this texture.
        while (glGetError() != GL_NO_ERROR) {}

        // Depth and multisampled storage go to renderbuffers, which cannot be sampled. Everything
        // else becomes a linearly filtered, edge-clamped texture.
        if (isDepthFormat (format) || t.samples > 1)
        {
            glGenRenderbuffers (1, &t.renderbuffer);
            glBindRenderbuffer (GL_RENDERBUFFER, t.renderbuffer);
            if (t.samples > 1)
                glRenderbufferStorageMultisample (GL_RENDERBUFFER, t.samples, internalFormatOf (format), width, height);
            else
                glRenderbufferStorage (GL_RENDERBUFFER, internalFormatOf (format), width, height);
        }
        else
        {
            GLenum uploadFormat = GL_RGBA, uploadType = GL_UNSIGNED_BYTE;
            uploadFormatOf (format, uploadFormat, uploadType);
            glGenTextures (1, &t.texture);
            glBindTexture (GL_TEXTURE_2D, t.texture);
            glTexImage2D (GL_TEXTURE_2D, 0, GLint (internalFormatOf (format)), width, height, 0, uploadFormat,
                          uploadType, nullptr);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        if (! isDepthFormat (format))
        {
            // Its own frame buffer makes the texture a blit source or destination.
            glGenFramebuffers (1, &t.fbo);
            glBindFramebuffer (GL_FRAMEBUFFER, t.fbo);
            if (t.renderbuffer != 0)
                glFramebufferRenderbuffer (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.renderbuffer);
            else
                glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
            const bool complete = glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
            glBindFramebuffer (GL_FRAMEBUFFER, 0);
            // An incomplete frame buffer means the format cannot be rendered to, so the texture is
            // discarded.
            if (! complete)
            {
                releaseTexture (t);
                return {};
            }
        }
        if ((flags & TextureFlags::ReadBack) != 0)
        {
            glGenBuffers (1, &t.pbo);
            glBindBuffer (GL_PIXEL_PACK_BUFFER, t.pbo);
            // Four bytes per pixel; for example, 256 × 128 gives a 131072-byte buffer.
            glBufferData (GL_PIXEL_PACK_BUFFER, GLsizeiptr (width) * height * 4, nullptr, GL_STREAM_READ);
            glBindBuffer (GL_PIXEL_PACK_BUFFER, 0);
        }
        if (glGetError() != GL_NO_ERROR)
        {
            releaseTexture (t);
            return {};
        }
        return TextureHandle { textures.add (t) };
    }

    // Faces +X, −X, +Y, −Y, +Z, −Z are allocated in that order. MAX_LEVEL 0 makes the single level
    // complete without mipmaps. No frame buffer is created, so cube maps can be attached through
    // `createFrameBuffer` but are skipped by `executeBlit`.
    TextureHandle createTextureCube (int size, TextureFormat format, std::uint32_t flags) override
    {
        if (size < 1 || ! isTextureValid (format, flags | TextureFlags::Cube, 1))
            return {};
        while (glGetError() != GL_NO_ERROR) {}
        GlTexture t;
        t.width = t.height = size;
        t.format = format;
        t.flags = flags | TextureFlags::Cube;
        GLenum uploadFormat = GL_RGBA, uploadType = GL_UNSIGNED_BYTE;
        uploadFormatOf (format, uploadFormat, uploadType);
        glGenTextures (1, &t.texture);
        glBindTexture (GL_TEXTURE_CUBE_MAP, t.texture);
        for (int face = 0; face < 6; ++face)
            glTexImage2D (GLenum (GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GLint (internalFormatOf (format)), size,
                          size, 0, uploadFormat, uploadType, nullptr);
        glTexParameteri (GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri (GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri (GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);
        for (GLenum wrap : { GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R })
            glTexParameteri (GL_TEXTURE_CUBE_MAP, wrap, GL_CLAMP_TO_EDGE);
        glBindTexture (GL_TEXTURE_CUBE_MAP, 0);
        if (glGetError() != GL_NO_ERROR)
        {
            releaseTexture (t);
            return {};
        }
        return TextureHandle { textures.add (t) };
    }

    // Unknown attachment handles are skipped. Every colour format binds to COLOR_ATTACHMENT0, so a
    // later colour attachment replaces an earlier one. Cube faces are chosen by `a.layer`, 0 to 5
    // in the face order above.
    FrameBufferHandle createFrameBuffer (const std::vector<Attachment>& attachments) override
    {
        GlFrameBuffer fb;
        glGenFramebuffers (1, &fb.fbo);
        glBindFramebuffer (GL_FRAMEBUFFER, fb.fbo);
        bool hasColour = false;
        for (const auto& a : attachments)
        {
            const auto* t = textures.get (a.texture.idx);
            if (t == nullptr)
                continue;
            fb.width = t->width;
            fb.height = t->height;
            const GLenum point = attachmentOf (t->format);
            hasColour = hasColour || point == GL_COLOR_ATTACHMENT0;
            if (t->renderbuffer != 0)
                glFramebufferRenderbuffer (GL_FRAMEBUFFER, point, GL_RENDERBUFFER, t->renderbuffer);
            else if ((t->flags & TextureFlags::Cube) != 0)
                glFramebufferTexture2D (GL_FRAMEBUFFER, point, GLenum (GL_TEXTURE_CUBE_MAP_POSITIVE_X + a.layer),
                                        t->texture, 0);
            else
                glFramebufferTexture2D (GL_FRAMEBUFFER, point, GL_TEXTURE_2D, t->texture, 0);
        }
        // In a depth-only target, such as a shadow map, the draw buffer is set to none so that it
        // does not name a missing colour attachment.
        if (! hasColour)
        {
            const GLenum none = GL_NONE;
            glDrawBuffers (1, &none);
        }
        const bool complete = glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer (GL_FRAMEBUFFER, 0);
        // On failure, only the frame buffer object is deleted; the attached textures stay valid.
        if (! complete)
        {
            glDeleteFramebuffers (1, &fb.fbo);
            return {};
        }
        return FrameBufferHandle { frameBuffers.add (fb) };
    }

    // Both `get` and `remove` tolerate stale or unknown handles, so destroying twice does nothing.
    void destroy (ProgramHandle h) override
    {
        if (auto* p = programs.get (h.idx))
            glDeleteProgram (p->id);
        programs.remove (h.idx);
    }
    void destroy (UniformHandle h) override { uniforms.remove (h.idx); }
    void destroy (MeshHandle h) override
    {
        if (auto* m = meshes.get (h.idx))
            releaseMesh (*m);
        meshes.remove (h.idx);
    }
    void destroy (TextureHandle h) override
    {
        if (auto* t = textures.get (h.idx))
            releaseTexture (*t);
        textures.remove (h.idx);
    }
    void destroy (FrameBufferHandle h) override
    {
        if (auto* f = frameBuffers.get (h.idx))
            glDeleteFramebuffers (1, &f->fbo);
        frameBuffers.remove (h.idx);
        // Views that still name this slot are reset before the slot can be reused.
        forgetFrameBuffer (h);
    }

protected:
    void executeView (int, const ViewRecord& view) override
    {
        // Blits run even when the view has no valid frame buffer, so a view can exist just to copy
        // textures.
        for (const auto& b : view.blits)
            executeBlit (b.destination, b.source);

        const auto* fb = frameBuffers.get (view.frameBuffer.idx);
        if (fb == nullptr)
            return;
        glBindFramebuffer (GL_FRAMEBUFFER, fb->fbo);
        // A width or height of 0 means the whole frame buffer. The rectangle's y counts from the
        // top, so it is flipped: with height 600, y 100 and h 200, the viewport starts at GL y
        // 300.
        const int w = view.rect[2] > 0 ? view.rect[2] : fb->width;
        const int h = view.rect[3] > 0 ? view.rect[3] : fb->height;
        glViewport (view.rect[0], fb->height - view.rect[1] - h, w, h);
        glDisable (GL_SCISSOR_TEST);
        // Culling is off, so both faces of every triangle are drawn.
        glDisable (GL_CULL_FACE);

        if (view.clearFlags != ClearFlags::None)
        {
            GLbitfield mask = 0;
            if ((view.clearFlags & ClearFlags::Color) != 0)
            {
                // glClear honours the write masks, and the previous draw may have turned colour
                // writes off.
                glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                // The clear colour is packed with red in the top byte; for example, 0xff000080
                // clears to red at about 0.5 alpha.
                const auto c = view.clearRgba;
                glClearColor (float ((c >> 24) & 0xff) / 255.0f, float ((c >> 16) & 0xff) / 255.0f,
                              float ((c >> 8) & 0xff) / 255.0f, float (c & 0xff) / 255.0f);
                mask |= GL_COLOR_BUFFER_BIT;
            }
            if ((view.clearFlags & ClearFlags::Depth) != 0)
            {
                // The depth mask is forced on for the same reason as the colour mask.
                glDepthMask (GL_TRUE);
                if (gles)
                    glClearDepthf (view.clearDepth);
                else
                    glClearDepth (double (view.clearDepth));   // glClearDepthf is OpenGL 4.1
                mask |= GL_DEPTH_BUFFER_BIT;
            }
            glClear (mask);
        }

        for (const auto& draw : view.draws)
            executeDraw (view, draw);
        // Unbinding leaves no view's objects bound for later calls.
        glBindVertexArray (0);
        glUseProgram (0);
        glBindFramebuffer (GL_FRAMEBUFFER, 0);
    }

    void executeRead (TextureHandle texture, void* data) override
    {
        auto* t = textures.get (texture.idx);
        // The buffer is copied only after a blit has filled it. `packed` is never cleared, so
        // later reads copy the most recent blit again.
        if (t == nullptr || t->pbo == 0 || ! t->packed || data == nullptr)
            return;
        glBindBuffer (GL_PIXEL_PACK_BUFFER, t->pbo);
        const auto bytes = size_t (t->width) * size_t (t->height) * 4;
        // Mapping waits for the read started by the blit to finish, then copies width × height × 4
        // bytes.
        if (const void* mapped = glMapBufferRange (GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr (bytes), GL_MAP_READ_BIT))
        {
            std::memcpy (data, mapped, bytes);
            glUnmapBuffer (GL_PIXEL_PACK_BUFFER);
            if (gles)   // ES reads RGBA; callers expect BGRA
                for (size_t i = 0; i < bytes; i += 4)
                    std::swap (static_cast<std::uint8_t*> (data)[i], static_cast<std::uint8_t*> (data)[i + 2]);
        }
        glBindBuffer (GL_PIXEL_PACK_BUFFER, 0);
    }

    // Submits queued commands without waiting, so the PBO reads started this frame make progress
    // before the next frame maps them.
    void afterFrame() override { glFlush(); }

private:
    bool createContext (EGLenum api, bool es)
    {
        if (! eglBindAPI (api))
            return false;
        const EGLint configAttributes[] = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                            es ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT, EGL_NONE };
        EGLConfig config = nullptr;
        EGLint count = 0;
        // If no config matches, `config` stays null and context creation is still attempted with
        // it.
        if (! eglChooseConfig (display, configAttributes, &config, 1, &count) || count < 1)
            config = nullptr;
        const EGLint coreAttributes[] = { EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                          EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                          EGL_NONE };
        const EGLint esAttributes[] = { EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE };
        context = eglCreateContext (display, config, EGL_NO_CONTEXT, es ? esAttributes : coreAttributes);
        if (context == EGL_NO_CONTEXT)
            return false;
        // Set only on success. It selects the shader header, the depth clear call and the read
        // format.
        gles = es;
        return true;
    }

    // Core profiles require the indexed extension query. The context must be current.
    bool hasExtension (const char* name) const
    {
        GLint count = 0;
        glGetIntegerv (GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i)
            if (std::strcmp (reinterpret_cast<const char*> (glGetStringi (GL_EXTENSIONS, GLuint (i))), name) == 0)
                return true;
        return false;
    }

    GLuint compile (GLenum stage, const std::string& name)
    {
        const auto body = embeddedShaderSource (name);
        if (body.empty())
            return 0;
        // The version header is prepended so one shader body serves both APIs. GLES also needs
        // default precisions, because fragment shaders have no default float precision.
        const std::string source = (gles ? "#version 300 es\nprecision highp float;\nprecision highp int;\n"
                                         : "#version 330 core\n")
                                   + body;
        const GLuint shader = glCreateShader (stage);
        const char* text = source.c_str();
        glShaderSource (shader, 1, &text, nullptr);
        glCompileShader (shader);
        GLint ok = 0;
        glGetShaderiv (shader, GL_COMPILE_STATUS, &ok);
        if (! ok)
        {
            char info[2048] = {};
            glGetShaderInfoLog (shader, sizeof (info), nullptr, info);
            logStage ("CenterStage3D: shader " + juce::String (name) + " failed to compile: " + juce::String (info));
            glDeleteShader (shader);
            return 0;
        }
        return shader;
    }

    void releaseMesh (GlMesh& m)
    {
        glDeleteBuffers (1, &m.vbo);
        glDeleteBuffers (1, &m.ibo);
        glDeleteVertexArrays (1, &m.vao);
    }

    // Zero names are skipped and the record is reset, so releasing the same texture twice is
    // harmless.
    void releaseTexture (GlTexture& t)
    {
        if (t.fbo != 0)
            glDeleteFramebuffers (1, &t.fbo);
        if (t.texture != 0)
            glDeleteTextures (1, &t.texture);
        if (t.renderbuffer != 0)
            glDeleteRenderbuffers (1, &t.renderbuffer);
        if (t.pbo != 0)
            glDeleteBuffers (1, &t.pbo);
        t = {};
    }

    void executeBlit (TextureHandle destination, TextureHandle source)
    {
        auto* dst = textures.get (destination.idx);
        const auto* src = textures.get (source.idx);
        // Both textures need their own frame buffer, so depth textures and cube maps are never
        // blitted.
        if (dst == nullptr || src == nullptr || dst->fbo == 0 || src->fbo == 0)
            return;
        glBindFramebuffer (GL_READ_FRAMEBUFFER, src->fbo);
        glBindFramebuffer (GL_DRAW_FRAMEBUFFER, dst->fbo);
        // Copies the overlapping region from the origin; for example, 800 × 600 onto 640 × 480
        // copies 640 × 480. A multisampled source is resolved by this blit.
        const int w = std::min (src->width, dst->width), h = std::min (src->height, dst->height);
        glBlitFramebuffer (0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (dst->pbo != 0)
        {
            // Start the asynchronous read now; the copy to memory happens a frame later.
            glBindFramebuffer (GL_READ_FRAMEBUFFER, dst->fbo);
            glBindBuffer (GL_PIXEL_PACK_BUFFER, dst->pbo);
            glPixelStorei (GL_PACK_ALIGNMENT, 4);
            // Desktop GL packs BGRA directly; on GLES, RGBA is read and `executeRead` swaps it.
            // Alignment 4 keeps rows tightly packed at 4 bytes per pixel.
            glReadPixels (0, 0, dst->width, dst->height, gles ? GL_RGBA : GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
            glBindBuffer (GL_PIXEL_PACK_BUFFER, 0);
            dst->packed = true;
        }
        glBindFramebuffer (GL_FRAMEBUFFER, 0);
    }

    // Draws are skipped silently when their program or mesh handle no longer exists.
    void executeDraw (const ViewRecord& view, const DrawRecord& draw)
    {
        const auto* program = programs.get (draw.program.idx);
        const auto* mesh = meshes.get (draw.mesh.idx);
        if (program == nullptr || mesh == nullptr)
            return;
        glUseProgram (program->id);

        float modelView[16], modelViewProj[16];
        // Column-major products: modelView = view × model and modelViewProj = projection ×
        // modelView.
        multiplyMatrices (view.viewMatrix.data(), draw.model.data(), modelView);
        multiplyMatrices (view.projection.data(), modelView, modelViewProj);
        if (program->modelViewProj >= 0)
            glUniformMatrix4fv (program->modelViewProj, 1, GL_FALSE, modelViewProj);
        if (program->modelView >= 0)
            glUniformMatrix4fv (program->modelView, 1, GL_FALSE, modelView);
        if (program->view >= 0)
            glUniformMatrix4fv (program->view, 1, GL_FALSE, view.viewMatrix.data());

        // Only vec4 uniforms are applied, as values.size() / 4 vectors. Uniforms that the program
        // does not declare are skipped.
        for (const auto& [handle, values] : draw.uniforms)
        {
            const auto* u = uniforms.get (handle);
            if (u == nullptr || u->type != UniformType::Vec4)
                continue;
            if (auto it = program->locations.find (u->name); it != program->locations.end())
                glUniform4fv (it->second, GLsizei (values.size() / 4), values.data());
        }
        for (const auto& binding : draw.textures)
        {
            const auto* u = uniforms.get (binding.sampler.idx);
            const auto* t = textures.get (binding.texture.idx);
            if (u == nullptr || t == nullptr)
                continue;
            // The sampler uniform receives the stage number, which is the texture unit bound here.
            glActiveTexture (GLenum (GL_TEXTURE0 + binding.stage));
            glBindTexture ((t->flags & TextureFlags::Cube) != 0 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, t->texture);
            if (auto it = program->locations.find (u->name); it != program->locations.end())
                glUniform1i (it->second, binding.stage);
        }

        const auto s = draw.state;
        glColorMask ((s & State::WriteR) != 0, (s & State::WriteG) != 0, (s & State::WriteB) != 0,
                     (s & State::WriteA) != 0);
        glDepthMask ((s & State::WriteZ) != 0 ? GL_TRUE : GL_FALSE);
        // If both depth tests are set, Less wins. Depth writing without a test still enables the
        // test with GL_ALWAYS, because GL writes no depth while the test is disabled.
        if ((s & (State::DepthTestLess | State::DepthTestLessEqual)) != 0)
        {
            glEnable (GL_DEPTH_TEST);
            glDepthFunc ((s & State::DepthTestLess) != 0 ? GL_LESS : GL_LEQUAL);
        }
        else if ((s & State::WriteZ) != 0)
        {
            glEnable (GL_DEPTH_TEST);
            glDepthFunc (GL_ALWAYS);
        }
        else
        {
            glDisable (GL_DEPTH_TEST);
        }
        if ((s & State::BlendAlpha) != 0)
        {
            glEnable (GL_BLEND);
            // Colour uses straight alpha. Alpha accumulates as src + dst × (1 − src alpha); for
            // example, 0.5 over 1 gives 1.
            glBlendFuncSeparate (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        }
        else
        {
            glDisable (GL_BLEND);
        }

        glBindVertexArray (mesh->vao);
        glDrawElements (GL_TRIANGLES, mesh->indexCount, GL_UNSIGNED_INT, nullptr);

        // Both targets are unbound on each stage, since either kind of texture may have been bound
        // there.
        for (const auto& binding : draw.textures)
        {
            glActiveTexture (GLenum (GL_TEXTURE0 + binding.stage));
            glBindTexture (GL_TEXTURE_CUBE_MAP, 0);
            glBindTexture (GL_TEXTURE_2D, 0);
        }
        // Unit 0 is restored as the active unit for the next draw.
        glActiveTexture (GL_TEXTURE0);
    }

    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    bool gles = false;
    bool softwareRasteriser = false;
    bool reduceTierOnSoftware = true;
    int maxSampleCount = 1;
    Caps caps;
    HandleTable<GlProgram> programs;
    HandleTable<GlUniform> uniforms;
    HandleTable<GlMesh> meshes;
    HandleTable<GlTexture> textures;
    HandleTable<GlFrameBuffer> frameBuffers;
};
} // namespace

// The default device lowers the tier on software rasterisers; the full-tier variant never does.
std::unique_ptr<Device> createOpenGLDevice() { return std::make_unique<OpenGLDevice> (true); }
std::unique_ptr<Device> createOpenGLDeviceFullTier() { return std::make_unique<OpenGLDevice> (false); }
} // namespace gui::center_stage_3d::gfx
