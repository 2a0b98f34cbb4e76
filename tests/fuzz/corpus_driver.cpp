// Runs every file of the given corpus folders (or files) once through a fuzz harness: the
// regression run of the fuzzers' findings and seeds, built with the ordinary compiler.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);
// A harness that holds a JUCE session defines this to end it before static destructors run.
extern "C" void thumpforgeFuzzTearDown() __attribute__ ((weak));

int main (int argc, char** argv)
{
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path path (argv[i]);
        if (std::filesystem::is_directory (path))
        {
            for (const auto& entry : std::filesystem::recursive_directory_iterator (path))
                if (entry.is_regular_file())
                    inputs.push_back (entry.path());
        }
        else
            inputs.push_back (path);
    }
    if (inputs.empty())
    {
        std::fprintf (stderr, "no corpus input found\n");
        return 1;
    }
    std::sort (inputs.begin(), inputs.end());
    for (const auto& path : inputs)
    {
        std::ifstream in (path, std::ios::binary);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size());
    }
    if (thumpforgeFuzzTearDown != nullptr)
        thumpforgeFuzzTearDown();
    std::printf ("%zu corpus inputs ran\n", inputs.size());
    return 0;
}
