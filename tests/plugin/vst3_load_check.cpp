// Loads the built VST3 the way a host does and lists what its factory offers:
// vst3_load_check <path to the .so> <expected plug-in name>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <plugin.so> <name>\n", argv[0]);
        return 2;
    }
    // RTLD_NOW resolves every undefined symbol while loading, so a module with an unresolved
    // reference fails here, with dlerror's text, rather than at its first call; RTLD_LOCAL keeps
    // its symbols from serving later loads.
    void* library = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        std::fprintf (stderr, "dlopen failed: %s\n", dlerror());
        return 1;
    }

    using EntryFunction = bool (*) (void*);
    using ExitFunction = bool (*)();
    using FactoryFunction = Steinberg::IPluginFactory* (*)();
    auto entry = reinterpret_cast<EntryFunction> (dlsym (library, "ModuleEntry"));
    auto exit = reinterpret_cast<ExitFunction> (dlsym (library, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (library, "GetPluginFactory"));
    // All three entry points must be exported; the message prints each pointer so a null one shows
    // which symbol is missing.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr)
    {
        std::fprintf (stderr, "missing entry points: ModuleEntry %p, ModuleExit %p, GetPluginFactory %p\n",
                      (void*) entry, (void*) exit, (void*) getFactory);
        return 1;
    }
    // ModuleEntry gets the library handle and must return true before the factory may be
    // requested.
    if (! entry (library))
    {
        std::fprintf (stderr, "ModuleEntry failed\n");
        return 1;
    }

    // Stays 1 unless some class matches, so no factory, no classes or no match all make the check
    // fail.
    int result = 1;
    if (auto* factory = getFactory())
    {
        const int count = factory->countClasses();
        for (int i = 0; i < count; ++i)
        {
            Steinberg::PClassInfo info {};
            if (factory->getClassInfo (i, &info) != Steinberg::kResultOk)
                continue;
            std::printf ("class %d: %s (%s)\n", i, info.name, info.category);
            // Both strings must match exactly: the category must equal the audio effect class
            // category and the name the second argument.
            if (std::strcmp (info.category, kVstAudioEffectClass) == 0 && std::strcmp (info.name, argv[2]) == 0)
                result = 0;
        }
        // The factory is released before ModuleExit runs, and ModuleExit runs whether or not a
        // factory came back.
        factory->release();
    }
    else
    {
        std::fprintf (stderr, "GetPluginFactory returned no factory\n");
    }
    exit();
    if (result != 0)
        std::fprintf (stderr, "no audio module class named %s\n", argv[2]);
    return result;
}
