/*
 * Turns a chosen set of favourite kicks into a kit folder. Each kick is rendered as a WAV into a
 * samples subfolder; an SFZ file then maps kick i to key kFirstNote + i at its own root note, and
 * a JSON file lists names, keys, tags and sculpt values. writeKit builds everything in a uniquely
 * named partial folder and renames it to the kit's name only once every file is written; on
 * failure or cancellation it deletes the partial folder. Names are cleaned so they work as file
 * names on other systems. Job::start runs writeKit as a background task and posts progress and the
 * result to the message thread, where a detached job's callbacks are skipped.
 */
#include "library/kit_export.h"

#include "dsp/parameter_table.h"
#include "processor/dsp_snapshot.h"
#include "processor/settings.h"
#include "processor/state_persistence.h"
#include "processor/task_pool.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace KitExport
{
namespace
{
    // A folder left by an export that never ended (a crash) is taken away by a later one.
    constexpr juce::int64 kStalePartialMs = 60 * 60 * 1000;
    // File names are limited in bytes: the name, "(n)" and ".sfz" stay well inside 255.
    constexpr int kMaxNameBytes = 180;

    // These are the Unicode directional embedding, override, isolate and mark characters, which
    // can make text display in an order other than the one stored.
    bool isBidiControl (juce::juce_wchar c) noexcept
    {
        return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f;
    }

    // Names Windows keeps for devices, whatever the extension: a kit travels.
    bool isReservedDeviceName (const juce::String& base)
    {
        static const juce::StringArray names { "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                                               "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
        // Only the part before the first dot is compared, case-insensitively, so both "con.sfz"
        // and "Com1.backup" count as reserved.
        return names.contains (base.upToFirstOccurrenceOf (".", false, false).trim(), true);
    }

    juce::String trimDotsAndSpaces (juce::String s, bool leading)
    {
        // leading selects the end to strip, and dots and whitespace are removed repeatedly. "
        // ..Kit. " trimmed at both ends becomes "Kit".
        while (s.isNotEmpty() && (leading ? (s[0] == '.' || juce::CharacterFunctions::isWhitespace (s[0]))
                                          : (s.getLastCharacter() == '.' || juce::CharacterFunctions::isWhitespace (s.getLastCharacter()))))
            s = leading ? s.substring (1) : s.dropLastCharacters (1);
        return s;
    }

    juce::String limitLength (juce::String s, int maxCharacters)
    {
        s = s.substring (0, maxCharacters);
        // The character cap alone cannot bound the UTF-8 size, because one character can take up
        // to four bytes, so characters are dropped from the end until kMaxNameBytes holds.
        while (s.getNumBytesAsUTF8() > (size_t) kMaxNameBytes)
            s = s.dropLastCharacters (1);
        return s;
    }

    juce::String oneLine (const juce::String& text)
    {
        juce::String out;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            // Control and bidirectional characters become spaces rather than vanishing, so words
            // they separated stay apart; the result is then trimmed.
            out << ((c < 0x20 || c == 0x7f || isBidiControl (c)) ? juce::juce_wchar (' ') : c);
        }
        return out.trim();
    }

    juce::String noteName (int note)
    {
        // With sharps and middle C in octave 3, note 127 reads G8.
        return juce::MidiMessage::getMidiNoteName (note, true, true, 3); // 36 is C1
    }

    juce::StringArray tagsOf (const Favorite& f)
    {
        juce::StringArray all, tags;
        all.add (f.genre);
        all.addArray (f.subGenres);
        all.addArray (f.decay);
        all.addArray (f.dynamics);
        all.addArray (f.texture);
        // Tags are reduced to one line each and de-duplicated case-insensitively in first-seen
        // order, starting with the genre.
        for (const auto& t : all)
            if (const auto tag = oneLine (t); tag.isNotEmpty() && ! tags.contains (tag, true))
                tags.add (tag);
        return tags;
    }

    juce::var sculptValues (const SampleEngine::DspState& state)
    {
        auto* object = new juce::DynamicObject();
        for (const auto& row : ParameterTable::rows())
        {
            // Only sculpt rows that have a reader are exported. The root note is skipped because
            // the kit files carry it separately as rootNote.
            if (! row.sculpt || juce::String (row.id) == "sampleRootNoteMidi" || row.binding.read == nullptr)
                continue;
            const float plain = row.binding.read (state);
            switch (row.kind)
            {
                // Each value is written in the type its kind implies: toggles become booleans at a
                // 0.5 threshold, integers are rounded, and choices become their label.
                case ParameterTable::Kind::toggle: object->setProperty (row.id, plain >= 0.5f); break;
                case ParameterTable::Kind::integer: object->setProperty (row.id, juce::roundToInt (plain)); break;
                case ParameterTable::Kind::choice:
                {
                    // The rounded index is clamped into the choice list, and with no choices the
                    // bare number is written. With three choices, both 2.6 and 7 select index 2.
                    const int index = juce::jlimit (0, juce::jmax (0, (int) row.choices.size() - 1), juce::roundToInt (plain));
                    object->setProperty (row.id, row.choices.empty() ? juce::var (index) : juce::var (row.choices[(size_t) index]));
                    break;
                }
                case ParameterTable::Kind::linear:
                case ParameterTable::Kind::logarithmic:
                default: object->setProperty (row.id, (double) plain); break;
            }
        }
        return juce::var (object);
    }

    juce::String sampleFileBase (const juce::String& name)
    {
        juce::String base;
        for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            // Only ASCII letters, digits, '-' and '_' survive, and each run of other characters
            // becomes one underscore, so "Deep Kick #2" gives "Deep_Kick_2".
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (keep)
                base << c;
            else if (! base.endsWithChar ('_'))
                base << '_';
        }
        // Leading underscores and dashes are removed and the name is cut to kMaxNameLength.
        // Trailing underscores go after the cut, so a cut that ends on one leaves none.
        while (base.startsWithChar ('_') || base.startsWithChar ('-'))
            base = base.substring (1);
        base = base.substring (0, kMaxNameLength);
        while (base.endsWithChar ('_'))
            base = base.dropLastCharacters (1);
        if (base.isEmpty())
            base = "Kick";
        // A reserved device base such as "NUL" becomes "Kick_NUL".
        if (isReservedDeviceName (base))
            base = "Kick_" + base;
        return base;
    }

    bool writeText (const juce::File& file, const juce::String& text)
    {
        // The text is written as UTF-8 with no byte-order mark and line endings as given. The size
        // is then compared with the UTF-8 length, so a short write counts as failure.
        return file.replaceWithText (text, false, false, nullptr) && file.getSize() == (juce::int64) text.getNumBytesAsUTF8();
    }

    bool isPartialFolderName (const juce::String& name)
    {
        if (! name.startsWith (kPartialPrefix))
            return false;
        const auto rest = name.substring (kPartialPrefix.length());
        // Only the prefix followed by exactly 32 lowercase hex digits counts, the form writeKit
        // builds from a UUID with its dashes removed. Anything else under the prefix is left
        // alone.
        return rest.length() == 32 && rest.containsOnly ("0123456789abcdef");
    }

    void removeStalePartials (const juce::File& parent)
    {
        const auto now = juce::Time::getCurrentTime();
        for (const auto& entry : juce::RangedDirectoryIterator (parent, false, kPartialPrefix + "*", juce::File::findDirectories))
        {
            const auto folder = entry.getFile();
            // Symbolic links are skipped, so the deletion never follows one out of the parent.
            if (! isPartialFolderName (folder.getFileName()) || folder.isSymbolicLink())
                continue;
            // A partial folder last modified 90 minutes ago is deleted, while one from 30 minutes
            // ago may belong to a running export and is kept.
            if ((now - folder.getLastModificationTime()).inMilliseconds() > kStalePartialMs)
                folder.deleteRecursively (false);
        }
    }

    // Moves the finished folder to the first free name. The name is claimed by creating it
    // (which fails when anything is there), then the claimed empty folder is replaced by the
    // rename: nothing that exists is ever touched, even if another export races for the name.
    juce::File moveToFreeName (const juce::File& partial, const juce::File& parent, const juce::String& name, juce::String& error)
    {
        // Tries the name, then name(1), name(2) and so on, up to name(9999).
        for (int n = 0; n < 10000; ++n)
        {
            const auto candidate = parent.getChildFile (n == 0 ? name : name + "(" + juce::String (n) + ")");
            // isSymbolicLink also catches a dangling link, which exists reports as absent.
            if (candidate.exists() || candidate.isSymbolicLink())
                continue;
            const auto path = candidate.getFullPathName();
            if (::mkdir (path.toRawUTF8(), 0777) != 0)
            {
                // EEXIST means something took the name between the check and mkdir, so the next
                // candidate is tried.
                if (errno == EEXIST)
                    continue;
                error = "Cannot create " + path + " (" + juce::String (std::strerror (errno)) + ")";
                return {};
            }
            // Renaming a directory onto an empty directory replaces it. If the claimed folder was
            // filled in the meantime, rename fails with EEXIST or ENOTEMPTY; the claim is then
            // removed, since rmdir cannot delete a filled folder, and the search moves on.
            if (std::rename (partial.getFullPathName().toRawUTF8(), path.toRawUTF8()) == 0)
                return candidate;
            const int renameError = errno;
            ::rmdir (path.toRawUTF8());
            if (renameError == EEXIST || renameError == ENOTEMPTY)
                continue;
            error = "Cannot move the kit into " + path + " (" + juce::String (std::strerror (renameError)) + ")";
            return {};
        }
        error = "No free name for " + name + " in " + parent.getFullPathName();
        return {};
    }

    // Builds a failed Result and logs the error, so each failure path that uses it is logged once.
    Result failed (const juce::String& error)
    {
        Result r;
        r.outcome = Result::Outcome::failed;
        r.error = error;
        AppLogger::log (LogLevel::ERROR, "KitExport::writeKit: " + error);
        return r;
    }
} // namespace

//==============================================================================
int rootNoteFromSnapshot (const juce::var& snapshot, int fallback)
{
    const auto value = snapshot.getProperty ("sampleRootNoteMidi", juce::var());
    // Only a finite numeric value is accepted; a string, missing value, NaN or infinity gives the
    // fallback. The value 0.5 maps to roundToInt(63.5) = 64, and 1.3 is clamped to 1 first, giving
    // 127.
    if (! (value.isDouble() || value.isInt() || value.isInt64()) || ! std::isfinite ((double) value))
        return fallback;
    // Stored normalised, as every sculpt value: 0 .. 1 over the parameter's 0 .. 127.
    return juce::jlimit (0, 127, juce::roundToInt (juce::jlimit (0.0, 1.0, (double) value) * 127.0));
}

Kick kickFromFavorite (const Favorite& favorite, const juce::String& displayName, juce::AudioProcessorValueTreeState& parameters)
{
    Kick kick;
    kick.name = oneLine (displayName);
    kick.tags = tagsOf (favorite);
    kick.source = favorite.file;
    // kick.settings is filled before rootNote and sculpt are taken from it. The settings' root
    // note, clamped to 0..127, is the fallback when the snapshot holds none.
    DspSnapshot::populateDspStateOrDefaults (favorite.dspSnapshot, parameters, kick.settings);
    kick.rootNote = rootNoteFromSnapshot (favorite.dspSnapshot, juce::jlimit (0, 127, kick.settings.sampleRootNoteMidi));
    kick.sculpt = sculptValues (kick.settings);
    return kick;
}

juce::String sanitiseKitName (const juce::String& typed)
{
    // Characters forbidden in Windows file names, plus ';', become underscores, while control and
    // bidirectional characters are dropped outright.
    static const juce::String forbidden ("\\/:*?\"<>|;");
    juce::String out;
    for (auto p = typed.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || c == 0x7f || isBidiControl (c))
            continue;
        out << (forbidden.containsChar (c) ? juce::juce_wchar ('_') : c);
    }
    // Dots and spaces are trimmed at both ends, then again at the end after the length cut, since
    // a cut can end on either. " My:Kit. " becomes "My_Kit".
    out = trimDotsAndSpaces (trimDotsAndSpaces (out, true), false);
    out = trimDotsAndSpaces (limitLength (out, kMaxNameLength), false);
    // A reserved device name gains a leading underscore, so "aux" becomes "_aux".
    if (isReservedDeviceName (out))
        out = "_" + out;
    return out;
}

juce::StringArray sampleFileNames (const juce::Array<Kick>& kicks)
{
    juce::StringArray names, taken;
    for (const auto& kick : kicks)
    {
        const auto base = sampleFileBase (kick.name);
        auto name = base;
        // Duplicate bases, compared case-insensitively, get _2, _3 and so on, with the base
        // shortened so the suffix still fits kMaxNameLength. Three kicks named "Boom" give
        // Boom.wav, Boom_2.wav and Boom_3.wav.
        for (int n = 2; taken.contains (name, true); ++n)
        {
            const auto suffix = "_" + juce::String (n);
            name = base.substring (0, kMaxNameLength - suffix.length()) + suffix;
        }
        taken.add (name);
        names.add (name + ".wav");
    }
    return names;
}

juce::String buildSfz (const juce::String& kitName, const juce::Array<Kick>& kicks, const juce::StringArray& fileNames)
{
    // There are never more regions than kicks, file names or kMaxKicks, whichever is least.
    const int count = juce::jmin (kicks.size(), fileNames.size(), kMaxKicks);
    juce::String s;
    s << "// " << oneLine (kitName) << "\n";
    if (count > 0)
        s << "// " << count << (count == 1 ? " kick" : " kicks") << " on keys " << kFirstNote << " to " << (kFirstNote + count - 1) << " ("
          << noteName (kFirstNote) << " to " << noteName (kFirstNote + count - 1) << "), each at its own pitch;\n"
          << "// pitch_keycenter is the kick's root note. Sample paths are relative to this file.\n";
    // These global opcodes make every region play once through and keep its pitch whatever key
    // triggers it.
    s << "\n<global>\nloop_mode=one_shot\npitch_keytrack=0\n";
    for (int i = 0; i < count; ++i)
    {
        const auto& kick = kicks.getReference (i);
        const int key = kFirstNote + i;
        // Each region covers a single key: kick i sits on kFirstNote + i, and its clamped root
        // note is the key centre.
        s << "\n<region>\n"
          << "// " << oneLine (kick.name) << ", root note " << noteName (kick.rootNote) << "\n"
          << "sample=" << kSamplesFolder << "/" << fileNames[i] << "\n"
          << "lokey=" << key << " hikey=" << key << " pitch_keycenter=" << juce::jlimit (0, 127, kick.rootNote) << "\n";
    }
    return s;
}

juce::String buildKitJson (const juce::String& kitName, const juce::Array<Kick>& kicks, const juce::StringArray& fileNames)
{
    // The same count rule as buildSfz, so both files describe the same kicks.
    const int count = juce::jmin (kicks.size(), fileNames.size(), kMaxKicks);
    juce::Array<juce::var> list;
    for (int i = 0; i < count; ++i)
    {
        const auto& kick = kicks.getReference (i);
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", kick.name);
        entry->setProperty ("file", kSamplesFolder + "/" + fileNames[i]);
        entry->setProperty ("key", kFirstNote + i);
        entry->setProperty ("rootNote", juce::jlimit (0, 127, kick.rootNote));
        entry->setProperty ("rootNoteName", noteName (juce::jlimit (0, 127, kick.rootNote)));
        juce::Array<juce::var> tags;
        for (const auto& tag : kick.tags)
            tags.add (tag);
        entry->setProperty ("tags", tags);
        // A missing or non-object sculpt value is written as an empty object, so every entry has
        // the same shape.
        entry->setProperty ("sculpt", kick.sculpt.isObject() ? kick.sculpt : juce::var (new juce::DynamicObject()));
        list.add (juce::var (entry));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("name", oneLine (kitName));
    // Names the SFZ file from the sanitised kit name, as writeKit does.
    root->setProperty ("sfz", sanitiseKitName (kitName) + ".sfz");
    root->setProperty ("bitsPerSample", kBitsPerSample);
    root->setProperty ("firstKey", kFirstNote);
    root->setProperty ("kicks", list);
    // JUCE's JSON breaks lines with CR LF; the kit's text files use LF alone.
    return juce::JSON::toString (juce::var (root), false, 6).replace ("\r\n", "\n") + "\n";
}

Result writeKit (const juce::File& parent, const juce::String& kitName, const juce::Array<Kick>& kicks, const Progress& progress,
                 const Render& render)
{
    // Validation runs before anything touches the disk, so a refused request leaves no folder
    // behind.
    const auto name = sanitiseKitName (kitName);
    if (name.isEmpty())
        return failed ("The kit needs a name");
    if (kicks.isEmpty())
        return failed ("Select the favorites for the kit first");
    if (kicks.size() > kMaxKicks)
        return failed ("A kit holds at most " + juce::String (kMaxKicks) + " kicks (keys " + noteName (kFirstNote) + " to "
                       + noteName (127) + "); " + juce::String (kicks.size()) + " are selected");
    // A file at the parent path is refused, and a missing folder is created along with any missing
    // parents.
    if (parent.existsAsFile() || (! parent.isDirectory() && ! parent.createDirectory().wasOk()))
        return failed ("Cannot create the download folder " + parent.getFullPathName());

    // Old partial folders are cleared before this export adds its own.
    removeStalePartials (parent);
    // A fresh UUID gives each export its own partial folder name.
    const auto partial = parent.getChildFile (kPartialPrefix + juce::Uuid().toDashedString().removeCharacters ("-"));
    const auto samples = partial.getChildFile (kSamplesFolder);
    if (! partial.createDirectory().wasOk() || ! samples.createDirectory().wasOk())
    {
        partial.deleteRecursively (false);
        return failed ("Cannot write into " + parent.getFullPathName());
    }
    // From here, every exit except success goes through abandon, which deletes the partial folder.
    auto abandon = [&partial] (Result result) {
        partial.deleteRecursively (false);
        return result;
    };
    auto stopped = [&progress] (int done, int total) {
        // The export stops on a thread exit request or when the progress callback returns false;
        // without a callback, only the thread request can stop it.
        return juce::Thread::currentThreadShouldExit() || (progress && ! progress (done, total));
    };
    Result cancelled;
    cancelled.outcome = Result::Outcome::cancelled;

    const auto fileNames = sampleFileNames (kicks);
    const int total = kicks.size();
    // Checked before the first render, so a job cancelled while it waited writes nothing.
    if (stopped (0, total))
        return abandon (cancelled);
    for (int i = 0; i < total; ++i)
    {
        const auto& kick = kicks.getReference (i);
        const auto destination = samples.getChildFile (fileNames[i]);
        // A supplied render replaces the built-in one. Either way, success needs both a true
        // return and the file on disk.
        const bool ok = render ? render (kick, destination)
                               : IO::renderProcessedWavSync (kick.source, kick.settings, destination, kBitsPerSample);
        if (! ok || ! destination.existsAsFile())
        {
            // The message tells a missing source sample apart from a render failure.
            if (! kick.source.existsAsFile())
                return abandon (failed ("The sample of \"" + kick.name + "\" is missing (" + kick.source.getFullPathName() + ")"));
            return abandon (failed ("\"" + kick.name + "\" could not be rendered into " + parent.getFullPathName()));
        }
        if (stopped (i + 1, total))
            return abandon (cancelled);
    }

    // Both text files are written only after every sample has been rendered.
    if (! writeText (partial.getChildFile (name + ".sfz"), buildSfz (name, kicks, fileNames))
        || ! writeText (partial.getChildFile (kJsonFileName), buildKitJson (name, kicks, fileNames)))
        return abandon (failed ("Cannot write the kit's files into " + parent.getFullPathName()));
    // This is the last cancellation check: past it, the kit appears under its final name.
    if (stopped (total, total))
        return abandon (cancelled);

    juce::String error;
    const auto folder = moveToFreeName (partial, parent, name, error);
    // A default File signals failure, and error then holds moveToFreeName's reason.
    if (folder == juce::File())
        return abandon (failed (error));

    Result done;
    done.outcome = Result::Outcome::written;
    done.folder = folder;
    AppLogger::log (LogLevel::INFO, "KitExport::writeKit: wrote " + juce::String (total) + " kicks to " + folder.getFullPathName());
    return done;
}

//==============================================================================
std::shared_ptr<Job> Job::start (const juce::File& parent, const juce::String& kitName, juce::Array<Kick> kicks,
                                 ProgressCallback onProgress, DoneCallback onDone, Render render)
{
    // The job is shared with both posted lambdas, so it outlives the task even if the caller drops
    // its pointer.
    auto job = std::make_shared<Job>();
    AsyncTask::run ([job, parent, kitName, kicks = std::move (kicks), onProgress = std::move (onProgress), onDone = std::move (onDone),
                     render = std::move (render)] {
        const auto result = writeKit (
            parent, kitName, kicks,
            [job, onProgress] (int done, int total) {
                // Progress is posted to the message thread. The return value answers writeKit at
                // once on the worker thread, from the job's cancel flag.
                juce::MessageManager::callAsync ([job, onProgress, done, total] {
                    // After detach these callbacks are skipped, but detach alone does not stop the
                    // writing.
                    if (job->attached->load() && onProgress)
                        onProgress (done, total);
                });
                return ! job->isCancelled();
            },
            render);
        // The result is posted once writeKit returns, whatever its outcome.
        juce::MessageManager::callAsync ([job, onDone, result] {
            if (job->attached->load() && onDone)
                onDone (result);
        });
    });
    return job;
}

void Job::detach()
{
    // Only silences later callbacks; it neither cancels the export nor waits for it.
    attached->store (false);
}
} // namespace KitExport
