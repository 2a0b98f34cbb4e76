// The LV2 with every stage on against a chain of general-purpose peer plug-ins doing part of
// the same work (x42 fil4 equaliser -> LSP stereo compressor -> x42 dpl limiter), both
// hosted through lilv at the same rate and block size. Each side runs a stretch of blocks in
// turn, round after round (the order alternating), so that a busy machine slows both alike;
// times are the calling thread's CPU time, which is where an LV2's run() does its work.
//
//   thumpforge_lv2_chain_bench [LV2_DIR] [--rounds N] [--blocks N]
//
// LV2_DIR holds THUMPFORGE-Beta.lv2 (default: this build's). Without the peers installed
// (Debian: x42-plugins, lsp-plugins-lv2) it says so and exits 0.
#include "bench/every_stage_parameters.h"
#include "tests/plugin/lv2_urid_table.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifndef THUMPFORGE_LV2_DIR
 #define THUMPFORGE_LV2_DIR ""
#endif

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr int kNotePeriodBlocks = 40; // a new kick every 0.46 s: the voice never falls silent
const char* const kOurUri = "https://thumpforge.app/plugins/thumpforge-beta";
const char* const kPeerUris[] = { "http://gareus.org/oss/lv2/fil4#stereo", "http://lsp-plug.in/plugins/lv2/compressor_stereo",
                                  "http://gareus.org/oss/lv2/dpl#stereo" };

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// What every plug-in here is given: URIDs, the block length bounds and the rate.
struct Host
{
    LilvWorld* world = lilv_world_new();
    Lv2UridTable urids;
    LV2_URID_Map map { &urids, Lv2UridTable::map };
    LV2_URID_Unmap unmap { &urids, Lv2UridTable::unmap };
    int32_t blockLength = kBlock;
    float rateOption = (float) kRate;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature { LV2_URID__map, &map }, unmapFeature { LV2_URID__unmap, &unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[5] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    Host()
    {
        const auto urid = [this] (const char* name) { return Lv2UridTable::map (&urids, name); };
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, urid ("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float),
              urid (LV2_ATOM__Float), &rateOption },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        optionsFeature.data = options.data();
    }
    ~Host() { lilv_world_free (world); }
    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

    LV2_URID urid (const char* name) { return Lv2UridTable::map (&urids, name); }

    const LilvPlugin* find (const char* uri)
    {
        LilvNode* node = lilv_new_uri (world, uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        return plugin;
    }
};

// One instance with every port connected: audio to the given buffers, control inputs at
// their defaults (some set by symbol), outputs and event ports to scratch space.
class Plugin
{
public:
    Plugin (Host& h, const LilvPlugin* p, const std::map<std::string, float>& settings) : host (h), plugin (p)
    {
        instance = lilv_plugin_instantiate (plugin, kRate, host.features);
        if (instance == nullptr)
            return;
        const uint32_t count = lilv_plugin_get_num_ports (plugin);
        controls.assign (count, 0.0f);
        atoms.resize (count);
        LilvNode* audio = lilv_new_uri (host.world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri (host.world, LV2_CORE__ControlPort);
        LilvNode* atom = lilv_new_uri (host.world, LV2_ATOM__AtomPort);
        LilvNode* cv = lilv_new_uri (host.world, LV2_CORE__CVPort);
        LilvNode* input = lilv_new_uri (host.world, LV2_CORE__InputPort);
        LilvNode* designation = lilv_new_uri (host.world, LV2_CORE__designation);
        LilvNode* freeWheeling = lilv_new_uri (host.world, LV2_CORE__freeWheeling);
        for (uint32_t i = 0; i < count; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool in = lilv_port_is_a (plugin, port, input);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            if (lilv_port_is_a (plugin, port, audio))
                (in ? audioIns : audioOuts).push_back (i);
            else if (lilv_port_is_a (plugin, port, atom))
            {
                atoms[i].assign (1 << 16, 0);
                (in ? eventIn : eventOut) = (int) i;
                lilv_instance_connect_port (instance, i, atoms[i].data());
            }
            else if (lilv_port_is_a (plugin, port, cv))
            {
                cvBuffers.emplace_back (new float[kBlock]());
                lilv_instance_connect_port (instance, i, cvBuffers.back().get());
            }
            else
            {
                if (in && lilv_port_is_a (plugin, port, control))
                {
                    LilvNode *fallback = nullptr, *lowest = nullptr;
                    lilv_port_get_range (plugin, port, &fallback, &lowest, nullptr);
                    controls[i] = fallback != nullptr ? lilv_node_as_float (fallback)
                                                      : (lowest != nullptr ? lilv_node_as_float (lowest) : 0.0f);
                    lilv_node_free (fallback);
                    lilv_node_free (lowest);
                    if (const auto s = settings.find (symbol); s != settings.end())
                        controls[i] = s->second;
                    LilvNodes* designations = lilv_port_get_value (plugin, port, designation);
                    if (designations != nullptr && lilv_nodes_contains (designations, freeWheeling))
                        freeWheelingPort = (int) i;
                    lilv_nodes_free (designations);
                }
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
        }
        for (auto* node : { audio, control, atom, cv, input, designation, freeWheeling })
            lilv_node_free (node);
        lilv_instance_activate (instance);
        active = true;
    }

    ~Plugin()
    {
        if (instance == nullptr)
            return;
        if (active)
            lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
    Plugin (const Plugin&) = delete;
    Plugin& operator= (const Plugin&) = delete;

    bool ok() const { return instance != nullptr; }
    size_t numAudioIns() const { return audioIns.size(); }
    size_t numAudioOuts() const { return audioOuts.size(); }
    bool hasEventInput() const { return eventIn >= 0; }

    void connectAudio (const std::vector<float*>& ins, const std::vector<float*>& outs)
    {
        for (size_t k = 0; k < audioIns.size(); ++k)
            lilv_instance_connect_port (instance, audioIns[k], ins[std::min (k, ins.size() - 1)]);
        for (size_t k = 0; k < audioOuts.size(); ++k)
            lilv_instance_connect_port (instance, audioOuts[k], outs[std::min (k, outs.size() - 1)]);
    }

    void setFreeWheeling (bool on)
    {
        if (freeWheelingPort >= 0)
            controls[(size_t) freeWheelingPort] = on ? 1.0f : 0.0f;
    }

    // One block; the events (note on, parameter changes) arrive at its first sample.
    void run (bool noteOn, const std::vector<std::pair<std::string, float>>& changes = {})
    {
        if (eventIn >= 0)
        {
            auto& buffer = atoms[(size_t) eventIn];
            LV2_Atom_Forge forge;
            lv2_atom_forge_init (&forge, &host.map);
            lv2_atom_forge_set_buffer (&forge, buffer.data(), buffer.size());
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);
            for (const auto& [id, value] : changes)
            {
                LV2_Atom_Forge_Frame object;
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &object, 0, host.urid (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, host.urid (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, host.urid ((std::string (kOurUri) + ":" + id).c_str()));
                lv2_atom_forge_key (&forge, host.urid (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, value);
                lv2_atom_forge_pop (&forge, &object);
            }
            if (noteOn)
            {
                const uint8_t message[3] = { 0x90, 36, 110 };
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_atom (&forge, 3, host.urid (LV2_MIDI__MidiEvent));
                lv2_atom_forge_write (&forge, message, 3);
            }
            lv2_atom_forge_pop (&forge, &sequence);
        }
        if (eventOut >= 0)
        {
            // An output sequence port gets its capacity, as the atom port protocol asks.
            auto* out = reinterpret_cast<LV2_Atom*> (atoms[(size_t) eventOut].data());
            out->type = host.urid (LV2_ATOM__Chunk);
            out->size = (uint32_t) (atoms[(size_t) eventOut].size() - sizeof (LV2_Atom));
        }
        lilv_instance_run (instance, kBlock);
    }

private:
    Host& host;
    const LilvPlugin* plugin;
    LilvInstance* instance = nullptr;
    bool active = false;
    std::vector<uint32_t> audioIns, audioOuts;
    std::vector<float> controls;
    std::vector<std::vector<uint8_t>> atoms;
    std::vector<std::unique_ptr<float[]>> cvBuffers;
    int eventIn = -1, eventOut = -1, freeWheelingPort = -1;
};

// The material the peers process: the benchmarks' kick (a 200 -> 50 Hz sweep under an
// exponential decay), restarted at each of our notes so both sides play the same pattern.
void kickBlock (int block, float* left, float* right)
{
    const int offset = (block % kNotePeriodBlocks) * kBlock;
    static std::vector<float> kick;
    if (kick.empty())
    {
        double phase = 0.0;
        for (int i = 0; i < kNotePeriodBlocks * kBlock; ++i)
        {
            const double t = i / kRate;
            phase += 2.0 * M_PI * (50.0 + 150.0 * std::exp (-t * 30.0)) / kRate;
            kick.push_back ((float) (0.9 * std::sin (phase) * std::exp (-t * 5.0)));
        }
    }
    std::copy (kick.begin() + offset, kick.begin() + offset + kBlock, left);
    std::copy (kick.begin() + offset, kick.begin() + offset + kBlock, right);
}

int usage()
{
    std::fprintf (stderr, "usage: thumpforge_lv2_chain_bench [LV2_DIR] [--rounds N] [--blocks N]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    std::string lv2Dir = THUMPFORGE_LV2_DIR;
    int rounds = 8, blocksPerRound = 200;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi (argv[++i]);
        else if (arg == "--blocks" && i + 1 < argc)
            blocksPerRound = std::atoi (argv[++i]);
        else if (! arg.empty() && arg[0] != '-')
            lv2Dir = arg;
        else
            return usage();
    }
    if (rounds < 1 || blocksPerRound < 1 || lv2Dir.empty())
        return usage();

    Host host;
    // The peers from the system's plug-in folders, ours only from the bundle given: an
    // installed copy elsewhere must not stand in for the build under measurement.
    {
        // The system folders, or LV2_PATH when set, leaving out the user's own folder.
        const char* env = std::getenv ("LV2_PATH");
        const std::string path = env != nullptr && *env != 0 ? env : "/usr/lib/lv2:/usr/local/lib/lv2:/usr/lib/x86_64-linux-gnu/lv2";
        LilvNode* value = lilv_new_string (host.world, path.c_str());
        lilv_world_set_option (host.world, LILV_OPTION_LV2_PATH, value);
        lilv_node_free (value);
    }
    lilv_world_load_all (host.world);
    char* bundlePath = ::realpath ((lv2Dir + "/THUMPFORGE-Beta.lv2").c_str(), nullptr);
    if (bundlePath == nullptr)
    {
        std::fprintf (stderr, "no THUMPFORGE-Beta.lv2 in %s (build the Thumpforge_LV2 target)\n", lv2Dir.c_str());
        return 2;
    }
    LilvNode* bundle = lilv_new_file_uri (host.world, nullptr, (std::string (bundlePath) + "/").c_str());
    std::free (bundlePath);
    lilv_world_load_bundle (host.world, bundle);
    lilv_node_free (bundle);

    std::vector<const LilvPlugin*> peerPlugins;
    for (const char* uri : kPeerUris)
    {
        const LilvPlugin* p = host.find (uri);
        if (p == nullptr)
        {
            std::printf ("LV2 chain vs peers: skipped, peer plug-in %s is not installed "
                         "(Debian: apt-get install x42-plugins lsp-plugins-lv2)\n", uri);
            return 0;
        }
        peerPlugins.push_back (p);
    }
    const LilvPlugin* ours = host.find (kOurUri);
    if (ours == nullptr)
    {
        std::fprintf (stderr, "the bundle in %s does not hold %s\n", lv2Dir.c_str(), kOurUri);
        return 2;
    }

    // The peers set up to do what they can of our chain: fil4 with its high- and low-pass and
    // two bells on, the compressor at -20 dB and 2:1, the limiter at its defaults.
    const std::map<std::string, float> fil4Settings { { "HighPass", 1.0f }, { "HPfreq", 40.0f }, { "LowPass", 1.0f },
                                                      { "LPfreq", 7000.0f }, { "gain1", 2.0f }, { "freq1", 240.0f },
                                                      { "gain2", -1.5f }, { "freq2", 1200.0f } };
    const std::map<std::string, float> compressorSettings { { "al", 0.1f }, { "cr", 2.0f } };
    Plugin fil4 (host, peerPlugins[0], fil4Settings), compressor (host, peerPlugins[1], compressorSettings),
        limiter (host, peerPlugins[2], {});
    Plugin instrument (host, ours, {});
    if (! fil4.ok() || ! compressor.ok() || ! limiter.ok() || ! instrument.ok())
    {
        std::fprintf (stderr, "a plug-in did not instantiate\n");
        return 2;
    }
    if (instrument.numAudioOuts() != 2 || ! instrument.hasEventInput())
    {
        std::fprintf (stderr, "expected our plug-in with two audio outputs and an event input\n");
        return 2;
    }

    std::vector<std::vector<float>> buffers (8, std::vector<float> ((size_t) kBlock, 0.0f));
    auto at = [&buffers] (size_t k) { return buffers[k].data(); };
    instrument.connectAudio ({ at (0) }, { at (0), at (1) });
    fil4.connectAudio ({ at (2), at (3) }, { at (4), at (5) });
    compressor.connectAudio ({ at (4), at (5) }, { at (6), at (7) });
    limiter.connectAudio ({ at (6), at (7) }, { at (2), at (3) }); // its output is not read again

    // Our settings go in while the host free-wheels, which works each change in before the
    // next block; the measured blocks then run as a live host runs them.
    instrument.setFreeWheeling (true);
    instrument.run (false, everyStageOnParameters());
    for (int b = 0; b < kNotePeriodBlocks; ++b)
        instrument.run (b == 0);
    instrument.setFreeWheeling (false);

    int ourBlock = 0, peerBlock = 0;
    auto runOurs = [&] {
        instrument.run (ourBlock % kNotePeriodBlocks == 0);
        ++ourBlock;
    };
    auto runPeers = [&] {
        kickBlock (peerBlock++, at (4), at (5));
        std::copy (at (4), at (4) + kBlock, at (2));
        std::copy (at (5), at (5) + kBlock, at (3));
        fil4.run (false);
        compressor.run (false);
        limiter.run (false);
    };
    for (int b = 0; b < kNotePeriodBlocks; ++b)
    {
        runOurs();
        runPeers();
    }

    // The peer side's input copy is part of its measure; it is a few hundred nanoseconds.
    std::vector<double> ourTimes, peerTimes, ratios;
    for (int round = 0; round < rounds; ++round)
    {
        double seconds[2] = {};
        for (int side = 0; side < 2; ++side)
        {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            const double start = threadCpuSeconds();
            for (int b = 0; b < blocksPerRound; ++b)
                oursNow ? runOurs() : runPeers();
            seconds[oursNow ? 0 : 1] = (threadCpuSeconds() - start) / blocksPerRound;
        }
        ourTimes.push_back (seconds[0]);
        peerTimes.push_back (seconds[1]);
        ratios.push_back (seconds[0] / seconds[1]);
    }
    const auto [lo, hi] = std::minmax_element (ratios.begin(), ratios.end());
    std::printf ("LV2, %d interleaved rounds of %d blocks of %d at %.0f Hz, median (thread CPU time):\n", rounds,
                 blocksPerRound, kBlock, kRate);
    std::printf ("  THUMPFORGE-Beta LV2, every stage on, a kick every %d blocks: %7.1f us/block\n", kNotePeriodBlocks,
                 median (ourTimes) * 1.0e6);
    std::printf ("  peers: x42 fil4 + LSP compressor stereo + x42 dpl, same kick: %7.1f us/block\n", median (peerTimes) * 1.0e6);
    std::printf ("  ratio (ours / peers): %.3fx (spread %.3f-%.3f)\n", median (ratios), *lo, *hi);
    return 0;
}
