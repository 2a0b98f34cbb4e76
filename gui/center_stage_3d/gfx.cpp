/*
 * Chooses the render back ends to try and keeps one process-wide device that every stage shares.
 * defaultBackendCandidates builds an ordered list of device factories, narrowed by an environment
 * variable or by the lack of a GPU render node. SharedContext::acquire walks that list only for
 * its first user; later users just raise the count, and release shuts the device down when the
 * count reaches zero. ScopedContext pairs holding the shared mutex with making the device current
 * for one scope.
 */
#include "gui/center_stage_3d/gfx.h"

#include "gui/center_stage_3d/stage_log.h"

#include <cstdlib>
#include <optional>
#include <juce_core/juce_core.h>

namespace gui::center_stage_3d::gfx
{
bool isDepthFormat (TextureFormat format)
{
    return format == TextureFormat::D24S8 || format == TextureFormat::D32 || format == TextureFormat::D16;
}

// Every index is checked against the vertex count, so the cost grows with the index count.
bool isMeshValid (const MeshData& mesh)
{
    if (mesh.vertices.empty() || mesh.indices.empty())
        return false;
    for (auto i : mesh.indices)
        if (i >= mesh.vertices.size())
            return false;
    return true;
}

bool mayHaveGpuRenderer (const juce::File& driFolder, const std::function<const char*(const char*)>& environment)
{
    // Mesa told to draw in software draws in software whatever the hardware.
    const juce::String alwaysSoftware (environment ("LIBGL_ALWAYS_SOFTWARE") != nullptr ? environment ("LIBGL_ALWAYS_SOFTWARE") : "");
    // Any value other than empty, "0" or "false" in any case counts as set.
    if (alwaysSoftware.isNotEmpty() && alwaysSoftware != "0" && ! alwaysSoftware.equalsIgnoreCase ("false"))
        return false;
    const juce::String gallium (environment ("GALLIUM_DRIVER") != nullptr ? environment ("GALLIUM_DRIVER") : "");
    if (gallium.equalsIgnoreCase ("llvmpipe") || gallium.equalsIgnoreCase ("softpipe"))
        return false;
    // Without a render node (/dev/dri/renderD*) no GPU driver can serve this process.
    return ! driFolder.findChildFiles (juce::File::findFiles, false, "renderD*").isEmpty();
}

std::vector<BackendCandidate> defaultBackendCandidates()
{
    std::vector<BackendCandidate> all { { "OpenGL", createOpenGLDevice }, { "CPU", createCpuDevice } };
    // Names match ignoring case and surrounding spaces; a value that matches none falls through to
    // the normal selection rather than leaving no back end.
    if (const char* forced = std::getenv ("THUMPFORGE_STAGE_BACKEND"))
    {
        const auto wanted = juce::String (forced).trim();
        std::vector<BackendCandidate> kept;
        for (auto& c : all)
            if (wanted.equalsIgnoreCase (juce::String (c.name)))
                kept.push_back (c);
        if (! kept.empty())
            return kept;
    }
    // On a machine whose OpenGL could only be a software rasteriser, the CPU back end would
    // win anyway; loading the driver just to pass it over would keep it in memory for good.
    if (! mayHaveGpuRenderer (juce::File ("/dev/dri"), [] (const char* name) { return std::getenv (name); }))
    {
        logStageOnce ("no-gpu", "CenterStage3D: no GPU render node; the OpenGL back end is not loaded", LogLevel::INFO);
        // all[1] is the CPU candidate.
        return { all[1] };
    }
    return all;
}

namespace
{
// Built on first use as a function-local static; all fields are meant to be read and changed with
// mutex held.
struct ContextState
{
    std::mutex mutex;
    std::unique_ptr<Device> device;
    int users = 0;
};

ContextState& state()
{
    static ContextState s;
    return s;
}
} // namespace

std::mutex& SharedContext::mutex() { return state().mutex; }
Device* SharedContext::device() { return state().device.get(); }
int SharedContext::users() { return state().users; }

// With a device already present this only counts one more user, leaving createdFrom at -1.
Device* SharedContext::acquire (const std::vector<BackendCandidate>& candidates, int* createdFrom)
{
    auto& s = state();
    if (createdFrom != nullptr)
        *createdFrom = -1;
    if (s.device != nullptr)
    {
        ++s.users;
        return s.device.get();
    }

    auto logChoice = [] (const Device& chosen, const BackendCandidate& candidate, const Caps* passedOver)
    {
        const auto* caps = chosen.getCaps();
        juce::String line = "CenterStage3D: stage back end " + juce::String (candidate.name);
        if (caps != nullptr && ! caps->deviceName.empty())
            line << " (renderer \"" << juce::String (caps->deviceName) << "\")";
        if (passedOver != nullptr)
            line << "; passed over " << juce::String (passedOver->rendererName) << " on the software rasteriser \""
                 << juce::String (passedOver->deviceName) << "\"";
        // Once per choice: the device is re-created whenever the last stage closes.
        logStageOnce ("backend-choice:" + line, line, LogLevel::INFO);
    };

    // Starts the count at 1 and clears the "all failed" log key, so a later total failure is
    // logged again.
    auto adopt = [&] (std::unique_ptr<Device> device, size_t index, const Caps* passedOver)
    {
        s.device = std::move (device);
        s.device->makeCurrent();
        s.users = 1;
        if (createdFrom != nullptr)
            *createdFrom = int (index);
        clearStageLogKind ("init-failed-all");
        logChoice (*s.device, candidates[index], passedOver);
        return s.device.get();
    };

    // A software-rasterised candidate is shut down again and remembered; its caps are
    // kept for the log line.
    std::optional<size_t> setAside;
    Caps setAsideCaps;
    for (size_t index = 0; index < candidates.size(); ++index)
    {
        const auto& candidate = candidates[index];
        auto device = candidate.create ? candidate.create() : nullptr;
        if (device != nullptr && device->init())
        {
            const auto* caps = device->getCaps();
            const bool software = caps != nullptr && caps->softwareRasteriser;
            // Only the first software candidate is set aside, and only while another candidate
            // follows; the last one is adopted even on a software rasteriser. E.g. OpenGL on
            // llvmpipe then CPU: OpenGL is shut down, CPU is adopted and the log names OpenGL's
            // caps.
            if (software && ! setAside && index + 1 < candidates.size())
            {
                setAside = index;
                setAsideCaps = *caps;
                device->shutdown();
                continue;
            }
            return adopt (std::move (device), index, setAside ? &setAsideCaps : nullptr);
        }
        if (device != nullptr)
            device->shutdown();
        logStageOnce ("init-failed:" + candidate.name,
                      "CenterStage3D: bgfx init failed for renderer candidate " + juce::String (candidate.name));
    }
    if (setAside)
    {
        // The set-aside device was shut down, so a fresh one is made from the same factory.
        auto device = candidates[*setAside].create();
        if (device != nullptr && device->init())
            return adopt (std::move (device), *setAside, nullptr);
        if (device != nullptr)
            device->shutdown();
    }
    logStageOnce ("init-failed-all", "CenterStage3D: bgfx init failed for all renderer candidates");
    return nullptr;
}

// A release with no users is ignored. The last user makes the device current first so shutdown
// runs on its context.
void SharedContext::release()
{
    auto& s = state();
    if (s.users <= 0)
        return;
    if (--s.users == 0 && s.device != nullptr)
    {
        s.device->makeCurrent();
        s.device->shutdown();
        s.device.reset();
    }
}

// The lock is taken before makeCurrent and, as a member, is dropped only after the destructor's
// doneCurrent.
ScopedContext::ScopedContext() : lock (SharedContext::mutex())
{
    if (auto* d = SharedContext::device())
        d->makeCurrent();
}

ScopedContext::~ScopedContext()
{
    if (auto* d = SharedContext::device())
        d->doneCurrent();
}
} // namespace gui::center_stage_3d::gfx
