#pragma once

#include "dsp/sample_engine.h"
#include "library/favorites.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>

// A kit of favourites for other samplers: one folder in the download folder holding each kick
// processed through its own sculpt settings (24-bit WAVs in samples/), an SFZ file that puts
// them on consecutive keys from C1 (MIDI 36), and kit.json with names, tags, root notes and
// sculpt settings. The folder appears whole or not at all: everything is written into a hidden
// folder beside it and renamed into place at the end; a failure or a cancel removes it again.
namespace KitExport
{
inline constexpr int kFirstNote = 36;
inline constexpr int kMaxKicks = 128 - kFirstNote; // keys 36 .. 127
inline constexpr int kMaxNameLength = 64;          // characters of a kit or sample name
inline constexpr int kBitsPerSample = 24;
inline const juce::String kSamplesFolder ("samples");
inline const juce::String kJsonFileName ("kit.json");
// Hidden working folders beside the destination start with this.
inline const juce::String kPartialPrefix (".thumpforge-kit-");

// One kick of a kit, resolved on the message thread (the job never reaches a processor).
struct Kick
{
    juce::String name;       // as the browser shows it
    juce::StringArray tags;  // genre, sub-genres, decay, dynamics, texture
    int rootNote = kFirstNote;
    juce::var sculpt;        // plain values by parameter id, every sculpt parameter
    juce::File source;
    SampleEngine::DspState settings;
};

// The kick of a favourite: its sculpt settings (defaults where the record has none), its root
// note and its tags. Message thread (reads the parameters' ranges).
Kick kickFromFavorite (const Favorite& favorite, const juce::String& displayName, juce::AudioProcessorValueTreeState& parameters);

// The root note a favourite's record holds (a normalised value of the 0 .. 127 parameter), or
// fallback when it holds none.
int rootNoteFromSnapshot (const juce::var& snapshot, int fallback = kFirstNote);

// A typed kit name as a folder name: no separators or other characters file systems refuse,
// no control characters, nothing hidden (leading dots go), no trailing dots or spaces, at most
// kMaxNameLength characters. Empty when nothing usable is left.
juce::String sanitiseKitName (const juce::String& typed);

// The samples' file names: ASCII letters, digits, '-' and '_' only (an SFZ line must read the
// same in every player), at most kMaxNameLength characters, unique inside the kit even where
// case is not told apart ("Kick.wav", "Kick_2.wav"). One per kick, in order.
juce::StringArray sampleFileNames (const juce::Array<Kick>& kicks);

// The SFZ text: one region per kick on key kFirstNote + i, at its own pitch (no key tracking)
// with its root note as pitch_keycenter, sample paths relative to the SFZ with '/'.
juce::String buildSfz (const juce::String& kitName, const juce::Array<Kick>& kicks, const juce::StringArray& fileNames);
juce::String buildKitJson (const juce::String& kitName, const juce::Array<Kick>& kicks, const juce::StringArray& fileNames);

struct Result
{
    enum class Outcome
    {
        written,
        cancelled,
        failed
    };
    Outcome outcome = Outcome::failed;
    juce::File folder;   // the kit, when written
    juce::String error;  // for the user, when failed
    bool ok() const noexcept { return outcome == Outcome::written; }
};

// Writes one kick's processed WAV; the default renders through the export chain at 24 bits.
using Render = std::function<bool (const Kick&, const juce::File& destination)>;
// Called after each kick written (done of total); false stops the export.
using Progress = std::function<bool (int done, int total)>;

// Writes the kit into parent under the first free name of kitName, kitName(1), kitName(2), ...
// Never replaces or changes anything that exists. Blocking: run it off the message thread.
Result writeKit (const juce::File& parent, const juce::String& kitName, const juce::Array<Kick>& kicks,
                 const Progress& progress = {}, const Render& render = {});

// A running export: writeKit on the task pool, progress and the result on the message thread.
class Job
{
public:
    using ProgressCallback = std::function<void (int done, int total)>;
    using DoneCallback = std::function<void (const Result&)>;

    // Callbacks run on the message thread for as long as the job object exists.
    static std::shared_ptr<Job> start (const juce::File& parent, const juce::String& kitName, juce::Array<Kick> kicks,
                                       ProgressCallback onProgress, DoneCallback onDone, Render render = {});
    // Stops before the next kick; the result then says cancelled and nothing is left behind.
    void cancel() noexcept { cancelled.store (true); }
    bool isCancelled() const noexcept { return cancelled.load(); }
    // Callbacks stop (the export itself goes on to its end, or is cancelled first).
    void detach();

private:
    std::atomic<bool> cancelled { false };
    std::shared_ptr<std::atomic<bool>> attached = std::make_shared<std::atomic<bool>> (true);
};
} // namespace KitExport
