// A minimal LV2 host that renders as a DAW bounces: the host's free-wheeling flag set and
// blocks run back to back, with no pacing. It plays note 36 at chosen blocks, sets
// parameters at chosen blocks (patch:Set, as hosts automate JUCE plug-ins) and writes the
// stereo output as raw 32-bit floats, interleaved.
//
// offline_bounce_host LV2_DIR URI OUT.raw [--blocks N] [--block-size N] [--rate HZ]
//                     [--note BLOCK]... [--set BLOCK:PARAMETER=VALUE]... [--realtime]
#include "lv2_urid_table.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
// One scheduled parameter change: at the start of the given block, the parameter is sent the value
// in a patch:Set event.
struct Automation
{
    int block = 0;
    std::string parameter;
    float value = 0.0f;
};

// Prints the message to stderr and returns exit status 2, which main passes straight back on every
// argument or setup failure.
int usage (const char* message)
{
    std::fprintf (stderr, "offline_bounce_host: %s\n", message);
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    // The three positional arguments are required; the options after them are all optional.
    if (argc < 4)
        return usage ("usage: LV2_DIR URI OUT.raw [--blocks N] [--block-size N] [--rate HZ] [--note BLOCK]... "
                      "[--set BLOCK:PARAMETER=VALUE]... [--realtime]");
    const std::string lv2Dir = argv[1], uri = argv[2], outPath = argv[3];
    // Defaults are 100 blocks of 512 frames at 48 kHz, with free-wheeling on unless --realtime is
    // given.
    int blocks = 100, blockSize = 512;
    double rate = 48000.0;
    bool freeWheeling = true;
    std::vector<int> notes;
    std::vector<Automation> automation;
    for (int i = 4; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option that needs a value but comes last fails this test and falls through to the
        // unknown-argument error.
        const bool hasValue = i + 1 < argc;
        if (arg == "--realtime")
            freeWheeling = false;
        else if (arg == "--blocks" && hasValue)
            blocks = std::atoi (argv[++i]);
        else if (arg == "--block-size" && hasValue)
            blockSize = std::atoi (argv[++i]);
        else if (arg == "--rate" && hasValue)
            rate = std::atof (argv[++i]);
        else if (arg == "--note" && hasValue)
            notes.push_back (std::atoi (argv[++i]));
        else if (arg == "--set" && hasValue)
        {
            const std::string spec = argv[++i];
            // Splits at the first ':' and the first '='; e.g. 10:gain=0.5 gives block 10,
            // parameter gain and value 0.5. A '=' before the ':' is rejected.
            const auto colon = spec.find (':'), equals = spec.find ('=');
            if (colon == std::string::npos || equals == std::string::npos || equals < colon)
                return usage ("--set takes BLOCK:PARAMETER=VALUE");
            automation.push_back ({ std::atoi (spec.substr (0, colon).c_str()), spec.substr (colon + 1, equals - colon - 1),
                                    (float) std::atof (spec.substr (equals + 1).c_str()) });
        }
        else
            return usage (("unknown argument " + arg).c_str());
    }
    // The bounds are checked before any buffer is sized from them.
    if (blocks < 1 || blockSize < 1 || blockSize > 8192 || rate <= 0.0)
        return usage ("blocks, block size or rate out of range");

    LilvWorld* world = lilv_world_new();
    // Only the bundle under test, whatever LV2_PATH says.
    char* absolute = ::realpath ((lv2Dir + "/THUMPFORGE-Beta.lv2").c_str(), nullptr);
    if (absolute == nullptr)
        return usage (("no bundle THUMPFORGE-Beta.lv2 in " + lv2Dir).c_str());
    // The bundle is passed to lilv as a directory URI ending in '/'.
    const std::string bundlePath = std::string (absolute) + "/";
    std::free (absolute);
    LilvNode* bundle = lilv_new_file_uri (world, nullptr, bundlePath.c_str());
    // Specifications and plug-in classes are loaded before the bundle, so the bundle's data is
    // read against them.
    lilv_world_load_specifications (world);
    lilv_world_load_plugin_classes (world);
    lilv_world_load_bundle (world, bundle);
    LilvNode* pluginUri = lilv_new_uri (world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);
    if (plugin == nullptr)
        return usage (("no plug-in " + uri + " in " + bundlePath).c_str());

    // Must outlive the instance: map and unmap hold its address, and the plug-in may call them at
    // any point while instantiated.
    Lv2UridTable urids;
    LV2_URID_Map map { &urids, Lv2UridTable::map };
    LV2_URID_Unmap unmap { &urids, Lv2UridTable::unmap };
    // Host-side URIDs come from the same table the plug-in maps through, so the ids in the options
    // and in forged events match the plug-in's.
    const auto urid = [&] (const char* name) { return Lv2UridTable::map (&urids, name); };
    // The options point at these locals, so they must outlive the instance. Minimum, maximum and
    // nominal block length are all blockSize, which promises the plug-in fixed-size runs.
    const int32_t blockLength = blockSize;
    const float sampleRateOption = (float) rate;
    // The list ends with an all-zero entry, the terminator the options extension expects.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urid ("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float),
          urid (LV2_ATOM__Float), &sampleRateOption },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    LV2_Feature mapFeature { LV2_URID__map, &map }, unmapFeature { LV2_URID__unmap, &unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    // This feature carries no data; it tells the plug-in that no run exceeds the maximum block
    // length.
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // The feature list given to the plug-in ends with a null pointer.
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate (plugin, rate, features);
    if (instance == nullptr)
        return usage ("the plug-in did not instantiate");

    // Ports by kind: audio outputs in order, the event input, and control inputs by designation.
    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* freeWheelingDesignation = lilv_new_uri (world, LV2_CORE__freeWheeling);
    LilvNode* designation = lilv_new_uri (world, LV2_CORE__designation);
    const uint32_t portCount = lilv_plugin_get_num_ports (plugin);
    std::vector<std::vector<float>> audioOut;
    // Indexed by port number and never resized after connection, so each pointer handed to the
    // plug-in stays valid.
    std::vector<float> controls (portCount, 0.0f);
    // Both are 65536 bytes: the forge rewrites eventBuffer each block, and eventOutBuffer receives
    // whatever the plug-in writes back.
    std::vector<uint8_t> eventBuffer (1 << 16);
    std::vector<uint8_t> eventOutBuffer (1 << 16);
    // UINT32_MAX means no port was found; with several atom ports, the last one in each direction
    // wins.
    uint32_t eventInPort = UINT32_MAX, eventOutPort = UINT32_MAX;
    // Reserving keeps the outer vector from reallocating while ports are connected one by one.
    audioOut.reserve (portCount);
    for (uint32_t p = 0; p < portCount; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool input = lilv_port_is_a (plugin, port, inputClass);
        if (lilv_port_is_a (plugin, port, audioClass))
        {
            // Each audio port gets its own blockSize buffer in port order, so audioOut[0] and
            // audioOut[1] are the first and second audio ports.
            audioOut.emplace_back ((size_t) blockSize, 0.0f);
            lilv_instance_connect_port (instance, p, audioOut.back().data());
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            (input ? eventInPort : eventOutPort) = p;
            lilv_instance_connect_port (instance, p, input ? eventBuffer.data() : eventOutBuffer.data());
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
            // Starts each control at its declared default, or 0 when the port declares none.
            controls[p] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);
            LilvNodes* designations = lilv_port_get_value (plugin, port, designation);
            // A control port designated lv2:freeWheeling gets 1 for a bounce or 0 with --realtime,
            // overriding its default.
            if (designations != nullptr && lilv_nodes_contains (designations, freeWheelingDesignation))
                controls[p] = freeWheeling ? 1.0f : 0.0f;
            lilv_nodes_free (designations);
            lilv_instance_connect_port (instance, p, &controls[p]);
        }
    }
    if (audioOut.size() != 2 || eventInPort == UINT32_MAX)
        return usage ("expected two audio outputs and an event input");

    // Opened in binary mode so the float bytes are written unchanged.
    std::ofstream out (outPath, std::ios::binary);
    if (! out)
        return usage (("cannot write " + outPath).c_str());

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &map);
    // URIDs used in every block are mapped once here, before the render loop.
    const LV2_URID midiEvent = urid (LV2_MIDI__MidiEvent), patchSet = urid (LV2_PATCH__Set),
                   patchProperty = urid (LV2_PATCH__property), patchValue = urid (LV2_PATCH__value);

    lilv_instance_activate (instance);
    // Interleaving buffer: frame i's left sample goes to 2i and its right sample to 2i+1.
    std::vector<float> interleaved ((size_t) blockSize * 2);
    for (int block = 0; block < blocks; ++block)
    {
        // Rebinds the forge to the start of the input buffer each block, so each run sees only
        // that block's events.
        lv2_atom_forge_set_buffer (&forge, eventBuffer.data(), eventBuffer.size());
        LV2_Atom_Forge_Frame sequence;
        // A unit of 0 means event times are in frames; every event here is stamped at frame 0.
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& change : automation)
        {
            if (change.block != block)
                continue;
            // The property URID is the plug-in URI, a colon and the parameter name, e.g. URI:gain;
            // urid adds it to the table on first use.
            const auto property = urid ((uri + ":" + change.parameter).c_str());
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            // Builds a patch:Set object holding patch:property and patch:value, closed again by
            // the pop below.
            lv2_atom_forge_object (&forge, &object, 0, patchSet);
            lv2_atom_forge_key (&forge, patchProperty);
            lv2_atom_forge_urid (&forge, property);
            lv2_atom_forge_key (&forge, patchValue);
            lv2_atom_forge_float (&forge, change.value);
            lv2_atom_forge_pop (&forge, &object);
        }
        // Each --note entry that matches this block adds a note-on, so giving the same block twice
        // sends two identical events.
        for (const int noteBlock : notes)
        {
            if (noteBlock != block)
                continue;
            // Status 0x90 is a note-on on MIDI channel 1, here for note 36 at velocity 100.
            const uint8_t noteOn[3] = { 0x90, 36, 100 };
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_atom (&forge, 3, midiEvent);
            lv2_atom_forge_write (&forge, noteOn, 3);
        }
        // Closing the frame writes the sequence's final size into its header.
        lv2_atom_forge_pop (&forge, &sequence);
        // The output sequence's capacity, as the atom port protocol asks of a host.
        auto* outSequence = reinterpret_cast<LV2_Atom*> (eventOutBuffer.data());
        // Reset every block, because the plug-in replaces this header with its own output sequence
        // during run.
        outSequence->type = urid (LV2_ATOM__Chunk);
        outSequence->size = (uint32_t) (eventOutBuffer.size() - sizeof (LV2_Atom));

        lilv_instance_run (instance, (uint32_t) blockSize);

        for (int i = 0; i < blockSize; ++i)
        {
            interleaved[(size_t) i * 2] = audioOut[0][(size_t) i];
            interleaved[(size_t) i * 2 + 1] = audioOut[1][(size_t) i];
        }
        // Writes blockSize*2 native-endian floats per block with no header, e.g. 100 blocks of 512
        // frames give 409600 bytes.
        out.write (reinterpret_cast<const char*> (interleaved.data()), (std::streamsize) (interleaved.size() * sizeof (float)));
    }
    // The instance is deactivated before it is freed, matching the activate call before the loop.
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    // Closing flushes buffered data, so a late write failure shows up in the check below.
    out.close();
    if (! out)
        return usage (("cannot write " + outPath).c_str());

    // The nodes are freed before the world they were created in.
    lilv_node_free (designation);
    lilv_node_free (freeWheelingDesignation);
    lilv_node_free (inputClass);
    lilv_node_free (atomClass);
    lilv_node_free (controlClass);
    lilv_node_free (audioClass);
    lilv_node_free (pluginUri);
    lilv_node_free (bundle);
    lilv_world_free (world);
    return 0;
}
