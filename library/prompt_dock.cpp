/*
 * Runs the dock's generation workflow on the processor's state tree. It starts generations (a
 * service download or a local import), builds generation and sample nodes, commits them to the
 * history, and loads the selected kick into the sample engine with its stored DSP snapshot. It
 * moves between samples and generations, handles favourites and sculpt sessions, exports the
 * processed kick, and mirrors the prompt attributes between the controls and state properties. The
 * flags isGenerating, downloadInFlight and transitionOwnsEnd, together with the generationRequest
 * counter, decide whether the download, the import or the stage's transition ends a generation.
 * sampleLoadToken and the processor's auditionLoadToken make stale decodes drop their results, and
 * every asynchronous callback reaches the dock only through a WeakReference.
 */
#include "library/prompt_dock.h"

#include "library/generation_history.h"
#include "library/generation_metadata.h"
#include "library/query_vocabulary.h"
#include "library/sample_files.h"
#include "processor/app_logger.h"
#include "processor/app_paths.h"
#include "processor/app_settings.h"
#include "processor/dsp_snapshot.h"
#include "processor/io_helpers.h"
#include "processor/session_files.h"

namespace gui
{
namespace Ids = GenerationHistory::Ids;
using Reason = PromptDock::VisibleWaveformUpdateReason;

namespace
{
// State-tree property names for the prompt; writeStateToAPVTS clears attack and material on every
// write, and the genre index is a separate property that the processor sets.
const juce::Identifier kQueryBody { "queryBody" };
const juce::Identifier kQueryDecay { "queryDecay" };
const juce::Identifier kQueryDynamics { "queryDynamics" };
const juce::Identifier kQueryTexture { "queryTexture" };
const juce::Identifier kQueryAttack { "queryAttack" };
const juce::Identifier kQueryMaterial { "queryMaterial" };
const juce::Identifier kSelectedGenreIndex { "selectedGenreIndex" };

// Root note stored for a kick when neither metadata nor a favourite's snapshot gives one.
constexpr int kDefaultRootNote = 36;

// Trimmed, case-insensitive: "", "  " and "none" all count as no style.
bool isNoneStyle (const juce::String& name)
{
    return name.trim().isEmpty() || name.trim().equalsIgnoreCase ("None");
}

// Index into the genre table of a style name; "None" and "" name the entry without a name.
int styleIndexForName (const juce::String& name)
{
    const auto& genres = GenreOptions::genres();
    for (size_t i = 0; i < genres.size(); ++i)
    {
        const auto entry = genres[i].name.trim();
        // For a "none" name, the first entry that is blank or literally named None wins; other
        // names match case-insensitively. A name found nowhere falls back to entry 0 below.
        if (isNoneStyle (name) ? (entry.isEmpty() || entry.equalsIgnoreCase (name.trim())) : entry.equalsIgnoreCase (name.trim()))
            return (int) i;
    }
    return 0;
}

// Only the searched label is trimmed, not the table labels; the result is the first
// case-insensitive match, or -1 when there is none.
int firstMatchingIndex (const juce::String& label, const std::vector<juce::String>& labels)
{
    for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i].equalsIgnoreCase (label.trim()))
            return (int) i;
    return -1;
}

// Values not in the table are dropped, and repeats collapse because the result is a set, so
// {"Punchy", "punchy", "x"} gives one index.
std::set<int> indicesIgnoringCase (const juce::StringArray& values, const std::vector<juce::String>& labels)
{
    std::set<int> result;
    for (const auto& value : values)
    {
        const int index = firstMatchingIndex (value, labels);
        if (index >= 0)
            result.insert (index);
    }
    return result;
}

// Keeps the prompt values without drawing them: the flow's own stand-in for the controls.
class ValueControls : public PromptDock::Controls
{
public:
    // Genre selection lives in the processor's state (selectedGenreIndex), while attributes and
    // sub-genres are held only in this object.
    explicit ValueControls (ThumpforgeProcessor& p) : processor (p) {}

    PromptDock::AttributesState getAttributesState() const override { return attributes; }
    void setAttributesState (const PromptDock::AttributesState& s) override { attributes = s; }

    juce::String getSelectedStyle() const override
    {
        const auto& genres = GenreOptions::genres();
        if (genres.empty())
            return {};
        // The stored index is clamped, so a value left over from a longer genre table selects the
        // last entry instead of reading out of range.
        const int index = juce::jlimit (0, (int) genres.size() - 1, (int) processor.parameters.state.getProperty (kSelectedGenreIndex, 0));
        const auto name = genres[(size_t) index].name;
        // A blank entry is reported as "None", which styleIndexForName maps back to the same
        // entry.
        return name.trim().isEmpty() ? juce::String ("None") : name;
    }

    juce::StringArray getSelectedSubGenres() const override { return subGenres; }

    void setSelectedStyleAndSubGenres (const juce::String& style, const juce::StringArray& names) override
    {
        const auto& genres = GenreOptions::genres();
        if (genres.empty())
        {
            subGenres.clear();
            return;
        }
        // The processor is told the new genre first, then only the names that belong to that genre
        // are kept, in table order and with the table's spelling: {"TECHNO "} against a table
        // entry "Techno" stores "Techno".
        const int index = styleIndexForName (style);
        processor.setSelectedGenreIndex (index);
        subGenres.clear();
        for (const auto& sub : genres[(size_t) index].subGenres)
            for (const auto& name : names)
                if (sub.equalsIgnoreCase (name.trim()))
                {
                    subGenres.add (sub);
                    break;
                }
    }

    // These hooks only matter to controls that draw something; this one keeps values and does
    // nothing for them.
    void setGenerating (bool) override {}
    void setGenerationNavigationAvailability (bool, bool) override {}
    void setVisibleWaveformState (const VisibleWaveformState&) override {}

private:
    ThumpforgeProcessor& processor;
    PromptDock::AttributesState attributes;
    juce::StringArray subGenres;
};
} // namespace

void PromptDock::AttributesState::sanitise()
{
    // A NaN or infinite body becomes 0.5; a finite one is clamped to 0..1.
    body = std::isfinite (body) ? juce::jlimit (0.0, 1.0, body) : 0.5;
    auto keepInside = [] (std::set<int>& set, size_t count) {
        for (auto it = set.begin(); it != set.end();)
            it = (*it < 0 || *it >= (int) count) ? set.erase (it) : std::next (it);
    };
    // Indices outside the current option lists are removed, for example a stored texture 9 when
    // only six textures exist.
    keepInside (dynamics, QueryOptions::dynamics().size());
    keepInside (texture, QueryOptions::texture().size());
    // Decay is a single choice 0..2 or -1 for none; anything else becomes none.
    if (decay < 0 || decay > 2)
        decay = -1;
}

bool PromptDock::AttributesState::operator== (const AttributesState& o) const
{
    // body is compared exactly, so states that differ only by rounding count as different.
    return body == o.body && dynamics == o.dynamics && texture == o.texture && decay == o.decay;
}

// Without custom controls the dock uses ValueControls, so the whole flow still works with nothing
// drawn; state is a handle to the processor's parameter state tree, not a copy.
PromptDock::PromptDock (ThumpforgeProcessor& p, Client& c, std::unique_ptr<Controls> customControls)
    : processor (p),
      client (c),
      controls (customControls != nullptr ? std::move (customControls) : std::make_unique<ValueControls> (p)),
      state (p.parameters.state)
{
    // The dock itself takes no clicks, only its children do, so it can lie over other components.
    setInterceptsMouseClicks (false, true);
    addChildComponent (downloadButton);
    // Visible controls are a component of their own, laid over the whole dock.
    if (auto* visible = dynamic_cast<juce::Component*> (controls.get()))
        addAndMakeVisible (*visible);
    // User edits reach the state tree only through userEditedAttributes, which ignores edits
    // echoed by the dock's own updates.
    controls->onUserEdit = [this] { userEditedAttributes(); };

    // The listener is added before restoreQueryState, which suppresses echoes while it writes.
    state.addListener (this);
    restoreQueryState();

    const auto generation = getActiveGeneration();
    // A restored history with samples reselects its stored index (normalised to the child count)
    // and puts its query back into the prompt.
    if (generation.getNumChildren() > 0)
    {
        selectedSampleIndex = normalizeVisibleWaveformSelectionIndex ((int) generation.getProperty (Ids::selectedIndex, 0),
                                                                      generation.getNumChildren());
        applyPromptStateForActiveGeneration();
        // The kick loaded here is the one edits belong to from now on, even when nothing was
        // recorded as playing (a favourite's audition emptied before the editor closed).
        if (state.getProperty (Ids::lastAuditionSource).toString() != GenerationHistory::kSourceFavorite)
            loadSampleAtIndex (selectedSampleIndex, false, true, Reason::SelectionChanged);
    }
    updateNavigationAvailability();
    // The first publish always counts as a slot change, because hasPublished is still false, so
    // thumbnails are requested once at start.
    publishVisibleWaveformState (Reason::SelectionChanged);
}

PromptDock::~PromptDock()
{
    state.removeListener (this);
}

void PromptDock::resized()
{
    if (auto* visible = dynamic_cast<juce::Component*> (controls.get()))
        visible->setBounds (getLocalBounds());
}

void PromptDock::generatePressed()
{
    handleGenerate (true, {});
    // Focus moves to the sample strip even when generation was refused, so keyboard navigation
    // continues from there.
    controls->focusSampleStrip();
}

void PromptDock::handleGenerate (bool notifyStart, const juce::var& dspSnapshot)
{
    // Generation and import share this flag, so a second request while either runs is ignored.
    if (isGenerating)
        return;
    if (! generateAvailable)
    {
        AppLogger::log (LogLevel::INFO, "PromptDock::handleGenerate: no account, nothing generated");
        // Without an account nothing changes state: no request number, no flags, only a notice.
        return controls->showNotice (kGenerateNeedsAccount);
    }

    // The snapshot waits until the download lands and is then stored on every new sample.
    pendingDspSnapshot = dspSnapshot;
    // Bumping the request number makes any pending transition timeout from an earlier generation
    // ignore itself.
    ++generationRequest;
    isGenerating = true;
    downloadInFlight = true;
    transitionOwnsEnd = false;
    setGeneratingUiState (true);

    const auto& genres = GenreOptions::genres();
    // With no genre table, every flag set above is reset before returning, so the dock does not
    // stay generating.
    if (genres.empty())
    {
        AppLogger::log (LogLevel::ERROR, "PromptDock::handleGenerate: no genres configured");
        isGenerating = downloadInFlight = transitionOwnsEnd = false;
        setGeneratingUiState (false);
        return;
    }

    // The stored genre index is clamped to the table, as in ValueControls.
    const int genreIndex = juce::jlimit (0, (int) genres.size() - 1, (int) state.getProperty (kSelectedGenreIndex, 0));
    const auto query = IO::buildQueryFromState (state, genres[(size_t) genreIndex].name, getSelectedSubGenres());
    AppLogger::log (LogLevel::INFO, "PromptDock::handleGenerate: query = " + juce::JSON::toString (query, true));

    if (notifyStart)
    {
        // Only a started generation with a listener hands its end to the stage; the preload passes
        // notifyStart false, so its download ends it directly.
        transitionOwnsEnd = onGenerationStarted != nullptr;
        if (onGenerationStarted)
            onGenerationStarted();
    }

    const auto folder = SessionFiles::create();
    if (folder == juce::File())
    {
        AppLogger::log (LogLevel::ERROR, "PromptDock::handleGenerate: cannot create a folder in " + Config::tempDir().getFullPathName());
        // downloadInFlight is cleared before failing, so failGeneration also finishes generating.
        downloadInFlight = false;
        failGeneration ("Can't write to the temporary folder " + Config::tempDir().getFullPathName() + ".");
        return;
    }
    juce::WeakReference<PromptDock> weak (this);
    client.downloadWithQueryAsync (query, folder, [weak, query, folder] (bool ok) {
        // The callback holds only a weak reference; the download may complete after the dock is
        // gone.
        auto* self = weak.get();
        // A folder no generation records is nobody's: the view closed, or nothing came.
        if (self == nullptr || ! ok)
            folder.deleteRecursively (false);
        if (self == nullptr)
            return;
        // Cleared before onGenerateComplete, so a failure inside it can finish generating and a
        // stage report arriving later is no longer blocked.
        self->downloadInFlight = false;
        if (ok)
        {
            self->onGenerateComplete (folder, query);
            // Without a stage transition the generation ends now; otherwise the stage's idle
            // report ends it, with the timeout as a fallback.
            if (! self->transitionOwnsEnd)
                self->finishGenerating();
            else
                self->armTransitionTimeout();
            return;
        }
        AppLogger::log (LogLevel::ERROR, "PromptDock::handleGenerate: download failed");
        // A failed generation drops the favourite snapshot, so a later plain generate does not
        // inherit it.
        self->pendingDspSnapshot = juce::var();
        self->failGeneration (self->failureReasonForLastRequest());
    });
}

juce::String PromptDock::failureReasonForLastRequest() const
{
    const int status = client.getLastHttpStatus();
    // 401 or 403, or no status with an invalid token, means sign in again; no status otherwise
    // means unreachable; 500 and up is a service fault.
    if (status == 401 || status == 403 || (status == 0 && ! client.isAccessTokenValid()))
        return "Your session has expired. Sign in again.";
    if (status == 0)
        return "Can't reach the service. Check your connection and try again.";
    if (status >= 500)
        return "The service had a problem. Try again in a moment.";
    // 200 here means the request went through but the download was still reported as failed, so
    // the reply is what went wrong; other codes are quoted, for example "status 404".
    if (status == 200)
        return "The service's answer could not be unpacked. Try again.";
    return "The service refused the request (status " + juce::String (status) + ").";
}

void PromptDock::armTransitionTimeout()
{
    // The timeout remembers its request: a newer generation, one already ended, or one whose
    // download is still running makes it do nothing.
    const int request = generationRequest;
    transitionTimeout.callAfter (kTransitionTimeoutMs, [this, request] {
        if (generationRequest != request || ! isGenerating || downloadInFlight)
            return;
        AppLogger::log (LogLevel::WARN, "PromptDock: the stage did not report its transition; ending the generation");
        finishGenerating();
    });
}

void PromptDock::finishGenerating()
{
    isGenerating = false;
    transitionOwnsEnd = false;
    // Clears any import progress display along with the generating state.
    controls->setImportProgress (0, 0);
    setGeneratingUiState (false);
}

void PromptDock::failGeneration (const juce::String& reason)
{
    AppLogger::log (LogLevel::WARN, "PromptDock: generation failed: " + reason);
    if (onGenerationFailed)
        onGenerationFailed (reason);
    // A failure never leaves the dock generating: the stage gets no settle to wait for.
    if (! downloadInFlight)
        finishGenerating();
}

void PromptDock::setGeneratingUiState (bool generating)
{
    controls->setGenerating (generating);
}

void PromptDock::onGenerateComplete (const juce::File& folder, const juce::var& query)
{
    // The snapshot is taken and cleared before any early return, so it can never attach to a later
    // generation.
    const auto snapshot = pendingDspSnapshot;
    pendingDspSnapshot = juce::var();

    // Only WAV files directly in the folder are used; subfolders are not searched.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    if (files.isEmpty())
    {
        AppLogger::log (LogLevel::ERROR, "PromptDock::onGenerateComplete: no wav files in download");
        failGeneration ("The service sent no kicks. Try again.");
        return;
    }
    // Sorting by file name, then full path, gives a fixed sample order, so index 0 and the stored
    // selected index point at the same kicks each time.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        const int byName = a.getFileName().compare (b.getFileName());
        return byName != 0 ? byName < 0 : a.getFullPathName().compare (b.getFullPathName()) < 0;
    });

    // The node records its folder, selects sample 0, and stores the query that produced it for
    // later navigation and favourites.
    juce::ValueTree generation (Ids::generation);
    generation.setProperty (Ids::targetDir, folder.getFullPathName(), nullptr);
    generation.setProperty (Ids::selectedIndex, 0, nullptr);
    IO::storeGenerationQuery (generation, query);

    // metadata.json is optional; each file is matched by stem or full name, and an unmatched file
    // gets the default root note.
    const auto lookup = GenerationMetadata::Lookup::parseMetadataFile (folder.getChildFile ("metadata.json"));
    int idMatches = 0, nameMatches = 0, rootNotes = 0;
    for (int i = 0; i < files.size(); ++i)
    {
        const auto& file = files.getReference (i);
        juce::ValueTree sample (Ids::sample);
        sample.setProperty (Ids::filePath, file.getFullPathName(), nullptr);
        sample.setProperty (Ids::index, i, nullptr);
        sample.setProperty (Ids::downloaded, false, nullptr);
        const auto match = lookup.matchSample (file.getFileNameWithoutExtension(), file.getFileName());
        GenerationMetadata::applySampleMetadataToNode (sample, match, kDefaultRootNote);
        GenerationMetadata::assignSphereTwistToNode (sample);
        // The same snapshot is stored on every sample of the generation.
        DspSnapshot::storeVarInto (sample, snapshot);
        generation.appendChild (sample, nullptr);
        // Counts for the log only: matches by name, matches by id, and root notes found.
        if (match.found)
            ++(match.matchedByName ? nameMatches : idMatches);
        if (match.rootNoteMidi >= 0)
            ++rootNotes;
    }

    AppLogger::log (LogLevel::INFO, "PromptDock::onGenerateComplete: "
                                        + (lookup.valid ? "metadata schema=" + juce::String (lookup.isV1 ? "v1" : "legacy")
                                                              + " idMatches=" + juce::String (idMatches) + " nameMatches="
                                                              + juce::String (nameMatches) + " rootNotes=" + juce::String (rootNotes)
                                                        : juce::String ("no metadata"))
                                        + (rootNotes > 0 ? juce::String ("; root notes from metadata.json")
                                                         : "; root note defaults to MIDI " + juce::String (kDefaultRootNote)));

    // A commit whose first sample cannot be loaded is reported as a failure.
    if (! commitNewGeneration (generation, query, files.size(), "PromptDock::onGenerateComplete"))
    {
        AppLogger::log (LogLevel::ERROR, "PromptDock::onGenerateComplete: failed to load first sample");
        failGeneration ("The new kicks could not be opened.");
    }
}

bool PromptDock::commitNewGeneration (juce::ValueTree generation, const juce::var& query, int sampleCount, const juce::String& tag)
{
    // If the active generation is a favourite sculpt session, it is removed (with its orphaned
    // files) before the new generation is appended.
    auto history = GenerationHistory::prepareForAppend (state);
    const int active = GenerationHistory::clampedActiveIndex (history);
    if (GenerationHistory::isSculptSession (history.getChild (active)))
        discardFavoriteSculptSession (history, active);

    GenerationHistory::appendGeneration (history, generation);
    AppLogger::log (LogLevel::DEBUG, tag + ": the first-open preload will not run again");
    // Marks the first-open preload as done, so startFirstOpenPreloadSearch skips from then on.
    state.setProperty (Ids::initialPreloadDone, true, nullptr);

    // An import commits with an empty query, which applyPromptStateFromQuery ignores, so the
    // prompt keeps its settings.
    applyPromptStateFromQuery (query);
    updateNavigationAvailability();
    AppLogger::log (LogLevel::INFO, tag + ": loaded " + juce::String (sampleCount) + " samples (generation "
                                        + juce::String (GenerationHistory::clampedActiveIndex (history) + 1) + "/"
                                        + juce::String (history.getNumChildren()) + ")");

    selectedSampleIndex = 0;
    // Returns whether the first sample's file exists and its decode started, not whether it has
    // loaded.
    return loadSampleAtIndex (0, false, true, Reason::NewGeneration);
}

void PromptDock::setGenerateAvailable (bool available)
{
    generateAvailable = available;
    // The reason text is passed only while generation is unavailable.
    controls->setGenerateAvailable (available, available ? juce::String() : juce::String (kGenerateNeedsAccount));
}

void PromptDock::notice (const juce::String& text)
{
    AppLogger::log (LogLevel::INFO, "PromptDock: " + text);
    controls->showNotice (text);
    // notice both shows the text and forwards it to onImportNotice; controls->showNotice alone
    // does not forward.
    if (onImportNotice)
        onImportNotice (text);
}

void PromptDock::importFiles (const juce::Array<juce::File>& files)
{
    // An empty drop changes nothing, not even a notice.
    if (files.isEmpty())
        return;
    // The message depends on whether the running job is an import or a generation.
    if (isGenerating)
        return notice (importing ? "Still importing the last kicks" : "Wait until the kicks being generated are in");

    // The folder is created before any flag changes, so a failure leaves the dock idle.
    const auto folder = SessionFiles::create();
    if (folder == juce::File())
    {
        AppLogger::log (LogLevel::ERROR, "PromptDock::importFiles: cannot create a folder in " + Config::tempDir().getFullPathName());
        return notice ("Can't write to the temporary folder " + Config::tempDir().getFullPathName() + ".");
    }

    // An import uses the same flags as a generation. It always notifies the stage, so the stage
    // ends it whenever onGenerationStarted is set.
    ++generationRequest;
    isGenerating = true;
    importing = true;
    downloadInFlight = true;
    pendingDspSnapshot = juce::var();
    transitionOwnsEnd = onGenerationStarted != nullptr;
    setGeneratingUiState (true);
    // At most KickImport::kMaxFiles are imported; the progress total and log report that capped
    // number.
    const int total = juce::jmin (files.size(), KickImport::kMaxFiles);
    controls->setImportProgress (0, total);
    if (onGenerationStarted)
        onGenerationStarted();
    AppLogger::log (LogLevel::INFO, "PromptDock::importFiles: importing " + juce::String (total) + " of " + juce::String (files.size())
                                        + " file(s) into " + folder.getFullPathName());

    juce::WeakReference<PromptDock> weak (this);
    const int request = generationRequest;
    // Progress may come from the worker thread, so it is posted to the message thread. There it is
    // dropped once the import has finished or a newer request has started.
    auto progress = [weak, request] (int done, int count) {
        juce::MessageManager::callAsync ([weak, request, done, count] {
            if (auto* self = weak.get(); self != nullptr && self->importing && self->generationRequest == request)
                self->controls->setImportProgress (done, count);
        });
    };
    // The import runs in the client's job group; its result is handed back on completion, and a
    // folder whose dock is gone is deleted.
    AsyncTask::runWithCallback ([files, folder, progress] { return KickImport::importInto (files, folder, progress); },
                                [weak, folder] (KickImport::Result result) {
                                    auto* self = weak.get();
                                    // A folder no generation records is nobody's.
                                    if (self == nullptr)
                                        return (void) folder.deleteRecursively (false);
                                    self->importFinished (folder, result);
                                },
                                client.getJobGroup());
}

void PromptDock::importFinished (const juce::File& folder, const KickImport::Result& result)
{
    // Both flags are cleared first, so the failGeneration calls below can finish generating.
    importing = false;
    downloadInFlight = false;
    const auto problems = result.describeProblems();
    if (result.kicks.empty())
    {
        // With no kicks, the empty folder is removed and any per-file problems are shown before
        // the failure.
        folder.deleteRecursively (false);
        AppLogger::log (LogLevel::WARN, "PromptDock::importFiles: nothing imported");
        if (problems.isNotEmpty())
            notice ("Nothing imported. " + problems);
        return failGeneration ("Nothing imported.");
    }

    juce::ValueTree generation (Ids::generation);
    generation.setProperty (Ids::targetDir, folder.getFullPathName(), nullptr);
    generation.setProperty (Ids::selectedIndex, 0, nullptr);
    // The imported origin decides later naming (the user's kick names) and keeps favourites made
    // from these kicks local only.
    generation.setProperty (Ids::origin, GenerationHistory::kOriginImported, nullptr);
    for (size_t i = 0; i < result.kicks.size(); ++i)
    {
        const auto& kick = result.kicks[i];
        juce::ValueTree sample (Ids::sample);
        sample.setProperty (Ids::filePath, kick.file.getFullPathName(), nullptr);
        sample.setProperty (Ids::index, (int) i, nullptr);
        sample.setProperty (Ids::downloaded, false, nullptr);
        sample.setProperty (Ids::sampleName, kick.name, nullptr);
        // Root notes are clamped to 0..127 whatever the import reported.
        sample.setProperty (Ids::sampleRootNoteMidi, juce::jlimit (0, 127, kick.rootNote), nullptr);
        GenerationMetadata::assignSphereTwistToNode (sample);
        generation.appendChild (sample, nullptr);
    }
    if (! commitNewGeneration (generation, {}, (int) result.kicks.size(), "PromptDock::importFiles"))
    {
        AppLogger::log (LogLevel::ERROR, "PromptDock::importFiles: failed to load the first imported kick");
        return failGeneration ("The imported kicks could not be opened.");
    }
    // Problems go through notice, which also forwards them; a clean import only shows the count,
    // for example "Imported 1 kick".
    if (problems.isNotEmpty())
        notice (problems);
    else
        controls->showNotice ("Imported " + juce::String ((int) result.kicks.size()) + (result.kicks.size() == 1 ? " kick" : " kicks"));
    // The import ends the same way as a download: directly, or by the stage with the timeout as a
    // fallback.
    if (! transitionOwnsEnd)
        finishGenerating();
    else
        armTransitionTimeout();
}

void PromptDock::notifyGenerationTransitionIdle()
{
    // The stage's report ends a generation only when the stage owns its end and no download or
    // import is still running; thumbnails are refreshed in any case.
    if (transitionOwnsEnd && ! downloadInFlight)
        finishGenerating();
    if (onThumbnailRefreshRequested)
        onThumbnailRefreshRequested();
}

void PromptDock::startFirstOpenPreloadSearch()
{
    const juce::String tag ("PromptDock::startFirstOpenPreloadSearch: ");
    AppLogger::log (LogLevel::INFO, tag + "entered");
    // The preload runs only on a first open: idle, signed in, with no active generation, never
    // preloaded before, and no restored favourite holding the audition.
    if (isGenerating)
        return AppLogger::log (LogLevel::INFO, tag + "skipping, already generating");
    if (! generateAvailable)
        return AppLogger::log (LogLevel::INFO, tag + "skipping, no account");
    if (getActiveGeneration().isValid())
        return AppLogger::log (LogLevel::INFO, tag + "skipping, active generation already present");
    if ((bool) state.getProperty (Ids::initialPreloadDone, false))
        return AppLogger::log (LogLevel::INFO, tag + "skipping, initial preload already done");
    if (state.getProperty (Ids::lastAuditionSource).toString() == GenerationHistory::kSourceFavorite)
        return AppLogger::log (LogLevel::INFO, tag + "skipping, restored favorite owns the audition buffer");

    auto& random = juce::Random::getSystemRandom();
    const auto genre = SearchPreloading::pickRandomGenre (random);
    if (genre.isEmpty())
        return AppLogger::log (LogLevel::WARN, tag + "skipping, pickRandomGenre returned empty");

    const auto sampled = SearchPreloading::sampleQuery (genre, random);
    AppLogger::log (LogLevel::INFO, tag + "picked genre '" + genre + "', running preload generate");
    // The sampled query is written into the prompt first, because handleGenerate builds its
    // request from the state and the controls, not from a query argument.
    applyPromptStateFromQuery (IO::buildPreloadQuery (sampled));
    // notifyStart false: the preload does not start a stage transition, so the download itself
    // ends it.
    handleGenerate (false, {});
}

void PromptDock::generateSimilarFromFavorite (const Favorite& favorite)
{
    if (isGenerating)
        return AppLogger::log (LogLevel::WARN, "PromptDock::generateSimilarFromFavorite: generation already in flight");
    // The favourite's query fills the prompt, and its sculpt snapshot is stored on every kick the
    // generation brings.
    const auto query = IO::buildQueryFromFavorite (favorite);
    AppLogger::log (LogLevel::INFO, "PromptDock::generateSimilarFromFavorite: query = " + juce::JSON::toString (query, true));
    applyPromptStateFromQuery (query);
    handleGenerate (true, favorite.dspSnapshot);
}

void PromptDock::reportFavorite (FavoriteFeedback feedback)
{
    if (onFavoriteFeedback)
        onFavoriteFeedback (feedback);
}

juce::StringArray PromptDock::collectFavoriteIdsForSample (const juce::Array<Favorite>& favorites, const juce::String& sampleStem,
                                                          const juce::String& sampleFavoriteId)
{
    juce::StringArray ids;
    for (const auto& favorite : favorites)
    {
        // Favourites without an id are skipped, because they could not be deleted by id.
        if (favorite.id.isEmpty())
            continue;
        // A favourite counts if it carries the sample's stored favourite id or its file has the
        // same stem, so "kick_03" matches a favourite file "kick_03.wav"; each id is listed once.
        if ((sampleFavoriteId.isNotEmpty() && favorite.id == sampleFavoriteId)
            || (favorite.file != juce::File() && favorite.file.getFileNameWithoutExtension() == sampleStem))
            ids.addIfNotAlreadyThere (favorite.id);
    }
    return ids;
}

bool PromptDock::isSelectedSampleFavorited() const
{
    const auto context = resolveSelectedSampleContext();
    if (! context.isValid())
        return false;
    return ! collectFavoriteIdsForSample (FavoritesManager::loadFavorites(), context.file.getFileNameWithoutExtension(),
                                          context.sample.getProperty (Ids::sampleFavoriteId).toString())
                 .isEmpty();
}

void PromptDock::toggleSelectedSampleFavorite()
{
    // A second click while the first is still with the service would duplicate or race it.
    if (favoriteTogglePending)
        return;
    const auto context = resolveSelectedSampleContext();
    if (! context.isValid())
    {
        AppLogger::log (LogLevel::WARN, "PromptDock::toggleSelectedSampleFavorite: no valid selected sample");
        return reportFavorite (FavoriteFeedback::Failed);
    }

    const auto sampleName = context.file.getFileNameWithoutExtension();
    const auto ids = collectFavoriteIdsForSample (FavoritesManager::loadFavorites(), sampleName,
                                                  context.sample.getProperty (Ids::sampleFavoriteId).toString());
    // Set before either asynchronous path; each completion clears it, including the failure paths.
    favoriteTogglePending = true;
    // Toggling removes every favourite linked to the sample, not just one.
    if (! ids.isEmpty())
    {
        AppLogger::log (LogLevel::INFO, "PromptDock::toggleSelectedSampleFavorite: removing " + juce::String (ids.size())
                                            + " favorite(s) for " + sampleName);
        deleteFavoritesInTurn (ids, context.sample, true);
        return;
    }

    auto sample = context.sample;
    auto generation = context.generation;
    // An imported kick keeps its own display name and is mirrored locally only; a service kick is
    // named by the service and mirrored there.
    const bool imported = GenerationHistory::isImported (generation);
    juce::WeakReference<PromptDock> weak (this);
    // Captures the current parameters as the favourite's sculpt settings, plus a stage picture
    // when a provider is set.
    FavoritesManager::createFavorite (
        context.file, context.query, DspSnapshot::captureToVar (processor.parameters), client,
        stageSnapshotProvider ? stageSnapshotProvider() : juce::Image(), sample.getProperty (Ids::sampleMetadataId).toString(),
        imported ? GenerationHistory::sampleDisplayName (sample) : juce::String(),
        (float) GenerationMetadata::sphereTwistFromNode (sample), [weak, sample, generation, sampleName] (bool ok, juce::String id) mutable {
            auto* self = weak.get();
            if (self == nullptr)
                return;
            self->favoriteTogglePending = false;
            if (! ok)
            {
                AppLogger::log (LogLevel::ERROR, "PromptDock::toggleSelectedSampleFavorite: failed to add favorite for " + sampleName);
                return self->reportFavorite (FavoriteFeedback::Failed);
            }
            // sample and generation are ValueTree handles, so these writes change the nodes in the
            // history even though the lambda holds copies.
            sample.setProperty (Ids::sampleFavoriteId, id, nullptr);
            // In a sculpt session the new favourite becomes the session's favourite.
            if (GenerationHistory::isSculptSession (generation))
                generation.setProperty (Ids::favoriteSculptSessionId, id, nullptr);
            AppLogger::log (LogLevel::INFO, "PromptDock::toggleSelectedSampleFavorite: added favorite " + id + " for " + sampleName);
            self->reportFavorite (FavoriteFeedback::Added);
            if (self->onFavoritesChanged)
                self->onFavoritesChanged();
        },
        imported ? FavoritesManager::Mirror::LocalOnly : FavoritesManager::Mirror::Service);
}

void PromptDock::deleteFavoritesInTurn (juce::StringArray ids, juce::ValueTree sample, bool allOk)
{
    // The list is deleted one id per round trip; the chain ends here, and the sample forgets its
    // favourite id only if every deletion succeeded.
    if (ids.isEmpty())
    {
        favoriteTogglePending = false;
        if (! allOk)
            return reportFavorite (FavoriteFeedback::Failed);
        sample.removeProperty (Ids::sampleFavoriteId, nullptr);
        reportFavorite (FavoriteFeedback::Removed);
        if (onFavoritesChanged)
            onFavoritesChanged();
        return;
    }
    const auto id = ids[0];
    ids.remove (0);
    juce::WeakReference<PromptDock> weak (this);
    // If the dock is destroyed in the middle, the remaining ids are not deleted and no feedback is
    // given.
    FavoritesManager::deleteFavorite (id, client, false, [weak, id, ids, sample, allOk] (bool ok) {
        AppLogger::log (ok ? LogLevel::INFO : LogLevel::ERROR,
                        juce::String ("PromptDock::toggleSelectedSampleFavorite: ") + (ok ? "removed favorite " : "failed to remove favorite ") + id);
        if (auto* self = weak.get())
            self->deleteFavoritesInTurn (ids, sample, allOk && ok);
    });
}

bool PromptDock::isFavoriteSculptSessionActive() const
{
    return GenerationHistory::isSculptSession (getActiveGeneration());
}

bool PromptDock::beginFavoriteSculptSession (const Favorite& favorite)
{
    // A sculpt session replaces the active generation, so it is refused while a generation or
    // import runs.
    if (isGenerating)
    {
        AppLogger::log (LogLevel::WARN, "PromptDock::beginFavoriteSculptSession: generation already in flight");
        return false;
    }
    if (! favorite.file.existsAsFile())
    {
        AppLogger::log (LogLevel::WARN, "PromptDock::beginFavoriteSculptSession: favorite file missing " + favorite.file.getFullPathName());
        return false;
    }

    const auto query = IO::buildQueryFromFavorite (favorite);
    // The prompt is set from the favourite's query before the history changes, so it matches the
    // session it opens.
    applyPromptStateFromQuery (query);

    auto history = GenerationHistory::prepareForAppend (state);
    const int active = GenerationHistory::clampedActiveIndex (history);
    // An existing sculpt session is discarded, so at most one session sits in the history after
    // this append.
    if (GenerationHistory::isSculptSession (history.getChild (active)))
        discardFavoriteSculptSession (history, active);

    juce::ValueTree generation (Ids::generation);
    // targetDir here is a label, not a folder on disk; the kick's own file path is on the sample
    // node.
    generation.setProperty (Ids::targetDir, "favorite-sculpt:" + favorite.id, nullptr);
    generation.setProperty (Ids::selectedIndex, 0, nullptr);
    generation.setProperty (Ids::favoriteSculptSessionId, favorite.id, nullptr);
    // A local-only favourite is treated as imported, so its display name and local-only mirroring
    // carry over.
    if (favorite.localOnly)
        generation.setProperty (Ids::origin, GenerationHistory::kOriginImported, nullptr);
    IO::storeGenerationQuery (generation, query);

    juce::ValueTree sample (Ids::sample);
    sample.setProperty (Ids::filePath, favorite.file.getFullPathName(), nullptr);
    sample.setProperty (Ids::index, 0, nullptr);
    sample.setProperty (Ids::downloaded, false, nullptr);
    sample.setProperty (Ids::sampleFavoriteId, favorite.id, nullptr);
    if (favorite.localOnly && favorite.name.trim().isNotEmpty())
        sample.setProperty (Ids::sampleName, favorite.name.trim(), nullptr);
    // The snapshot holds the root note normalised to the parameter's range. A non-numeric or
    // non-finite value keeps 36, and a value near 0.2835 on a 0..127 range converts back to 36.
    int rootNote = kDefaultRootNote;
    const auto storedRoot = favorite.dspSnapshot["sampleRootNoteMidi"];
    if (auto* parameter = processor.parameters.getParameter ("sampleRootNoteMidi");
        parameter != nullptr && (storedRoot.isDouble() || storedRoot.isInt() || storedRoot.isInt64()) && std::isfinite ((double) storedRoot))
        rootNote = juce::jlimit (0, 127, juce::roundToInt (parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, (float) (double) storedRoot))));
    sample.setProperty (Ids::sampleRootNoteMidi, rootNote, nullptr);
    if (favorite.kickId.isNotEmpty())
        sample.setProperty (Ids::sampleMetadataId, favorite.kickId, nullptr);
    GenerationMetadata::storeSphereTwistOnNode (sample, favorite.sphereTwist);
    // The favourite's stored sculpt settings go on the node, so loadSampleAtIndex applies them
    // instead of defaults.
    DspSnapshot::storeVarInto (sample, favorite.dspSnapshot);
    generation.appendChild (sample, nullptr);

    GenerationHistory::appendGeneration (history, generation);
    updateNavigationAvailability();
    AppLogger::log (LogLevel::INFO, "PromptDock::beginFavoriteSculptSession: editing favorite " + favorite.id);
    selectedSampleIndex = 0;
    // Reported as a selection change, not a new generation.
    return loadSampleAtIndex (0, false, true, Reason::SelectionChanged);
}

void PromptDock::saveFavoriteSculptSessionEdits()
{
    const auto generation = getActiveGeneration();
    if (! GenerationHistory::isSculptSession (generation))
    {
        AppLogger::log (LogLevel::WARN, "PromptDock::saveFavoriteSculptSessionEdits: no sculpt session active");
        return reportFavorite (FavoriteFeedback::Failed);
    }
    const auto id = generation.getProperty (Ids::favoriteSculptSessionId).toString();
    // The current parameters are captured once and written to the first favourite with the
    // session's id whose update succeeds.
    const auto snapshot = DspSnapshot::captureToVar (processor.parameters);
    for (const auto& favorite : FavoritesManager::loadFavorites())
    {
        if (favorite.id == id && FavoritesManager::updateDspSnapshotForFavoritePath (favorite.file.getFullPathName(), snapshot))
        {
            AppLogger::log (LogLevel::INFO, "PromptDock::saveFavoriteSculptSessionEdits: updated favorite " + id);
            reportFavorite (FavoriteFeedback::EditsSaved);
            if (onFavoritesChanged)
                onFavoritesChanged();
            return;
        }
    }
    // Reached when no favourite has the id (for example, it was deleted meanwhile) or every update
    // failed.
    AppLogger::log (LogLevel::ERROR, "PromptDock::saveFavoriteSculptSessionEdits: failed to update favorite " + id);
    reportFavorite (FavoriteFeedback::Failed);
}

void PromptDock::saveFavoriteSculptSessionAsNewFavorite()
{
    const auto context = resolveSelectedSampleContext();
    if (! GenerationHistory::isSculptSession (context.generation) || ! context.isValid())
    {
        AppLogger::log (LogLevel::WARN, "PromptDock::saveFavoriteSculptSessionAsNewFavorite: no sculpt session active");
        return reportFavorite (FavoriteFeedback::Failed);
    }
    const auto sessionId = context.generation.getProperty (Ids::favoriteSculptSessionId).toString();
    juce::String name;
    // The new favourite takes the name of the session's favourite, trimmed; with no match the name
    // stays empty.
    for (const auto& favorite : FavoritesManager::loadFavorites())
        if (favorite.id == sessionId)
            name = favorite.name.trim();

    juce::WeakReference<PromptDock> weak (this);
    FavoritesManager::createFavorite (context.file, context.query, DspSnapshot::captureToVar (processor.parameters), client,
                                      stageSnapshotProvider ? stageSnapshotProvider() : juce::Image(),
                                      context.sample.getProperty (Ids::sampleMetadataId).toString(), name,
                                      (float) GenerationMetadata::sphereTwistFromNode (context.sample), [weak] (bool ok, juce::String id) {
                                          auto* self = weak.get();
                                          if (self == nullptr)
                                              return;
                                          if (! ok)
                                          {
                                              AppLogger::log (LogLevel::ERROR, "PromptDock::saveFavoriteSculptSessionAsNewFavorite: failed to create favorite");
                                              return self->reportFavorite (FavoriteFeedback::Failed);
                                          }
                                          AppLogger::log (LogLevel::INFO, "PromptDock::saveFavoriteSculptSessionAsNewFavorite: created favorite " + id);
                                          self->reportFavorite (FavoriteFeedback::NewFavoriteAdded);
                                          if (self->onFavoritesChanged)
                                              self->onFavoritesChanged();
                                      },
                                      GenerationHistory::isImported (context.generation) ? FavoritesManager::Mirror::LocalOnly
                                                                                          : FavoritesManager::Mirror::Service);
}

void PromptDock::discardFavoriteSculptSession (juce::ValueTree history, int index)
{
    auto generation = history.getChild (index);
    // An index outside the history yields an invalid node and nothing is removed.
    if (! generation.isValid())
        return;
    const auto orphan = generation.getProperty (Ids::favoriteSculptOrphanedSourcePath).toString();
    if (orphan.isNotEmpty())
    {
        // The favourite is gone: its kept audio goes with the session. Only sample copies that
        // no favourite uses, whatever the tree says.
        juce::StringArray paths { orphan };
        // The orphaned source plus every sample path, each once, are offered for deletion;
        // deleteUnusedSampleFile decides per file.
        for (const auto& sample : generation)
            paths.addIfNotAlreadyThere (sample.getProperty (Ids::filePath).toString());
        for (const auto& path : paths)
        {
            // Relative paths are not resolved against any folder; they are passed on as an empty
            // File.
            const juce::File file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
            if (FavoritesManager::deleteUnusedSampleFile (file))
                AppLogger::log (LogLevel::INFO, "PromptDock::discardFavoriteSculptSession: deleted orphaned sample " + path);
        }
    }
    history.removeChild (generation, nullptr);
}

juce::ValueTree PromptDock::getActiveGeneration() const
{
    return GenerationHistory::getActiveGeneration (state);
}

VisibleWaveformState PromptDock::getVisibleWaveformState() const
{
    return buildVisibleWaveformState (getActiveGeneration());
}

PromptDock::SelectedSampleContext PromptDock::resolveSelectedSampleContext() const
{
    SelectedSampleContext context;
    context.generation = getActiveGeneration();
    const int count = context.generation.getNumChildren();
    // An empty generation or an out-of-range selection returns the context with only its
    // generation set.
    if (count == 0 || selectedSampleIndex < 0 || selectedSampleIndex >= count)
        return context;
    context.selectedIndex = selectedSampleIndex;
    context.sample = context.generation.getChild (selectedSampleIndex);
    const auto path = context.sample.getProperty (Ids::filePath).toString();
    // Only absolute paths become a file; a relative path leaves context.file empty.
    if (juce::File::isAbsolutePath (path))
        context.file = juce::File (path);
    context.query = IO::readGenerationQuery (context.generation);
    context.targetDir = context.generation.getProperty (Ids::targetDir).toString();
    return context;
}

juce::String PromptDock::getSelectedSampleKey() const
{
    const auto context = resolveSelectedSampleContext();
    return context.isValid() ? context.file.getFileNameWithoutExtension() : juce::String();
}

namespace
{
bool hasSampleOnDisk (const juce::ValueTree& sample)
{
    const auto path = sample.getProperty (Ids::filePath).toString();
    return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

// A generation the arrows can reach: not found without its files when last tried.
bool mayBeAvailable (const juce::ValueTree& history, int index)
{
    // A generation not yet checked counts as reachable; only one already found without files is
    // skipped.
    return ! (bool) history.getChild (index).getProperty (Ids::unavailable, false);
}
} // namespace

bool PromptDock::canNavigateBack() const
{
    const auto history = state.getChildWithName (Ids::history);
    // Scans back from just before the active generation, so one reachable generation anywhere
    // behind enables the back arrow.
    for (int i = GenerationHistory::clampedActiveIndex (history) - 1; i >= 0; --i)
        if (mayBeAvailable (history, i))
            return true;
    return false;
}

bool PromptDock::canNavigateForward() const
{
    const auto history = state.getChildWithName (Ids::history);
    // An empty history has no clamped active index to start from.
    if (history.getNumChildren() == 0)
        return false;
    for (int i = GenerationHistory::clampedActiveIndex (history) + 1; i < history.getNumChildren(); ++i)
        if (mayBeAvailable (history, i))
            return true;
    return false;
}

void PromptDock::updateNavigationAvailability()
{
    controls->setGenerationNavigationAvailability (canNavigateBack(), canNavigateForward());
}

void PromptDock::publishVisibleWaveformState (Reason reason)
{
    const auto visible = getVisibleWaveformState();
    // Thumbnails are refreshed only when the slots changed, while the state and its callback are
    // delivered on every publish.
    const bool slotsChanged = ! hasPublished || ! visibleWaveformSlotsMatch (visible, lastPublished);
    lastPublished = visible;
    hasPublished = true;
    controls->setVisibleWaveformState (visible);
    if (onVisibleWaveformStateChanged)
        onVisibleWaveformStateChanged (visible, reason);
    if (slotsChanged && onThumbnailRefreshRequested)
        onThumbnailRefreshRequested();
}

bool PromptDock::loadSampleAtIndex (int index, bool autoPlay, bool recordAudition, Reason reason)
{
    auto generation = getActiveGeneration();
    // Out of range or no file on disk: nothing changes and false is returned, which callers treat
    // as an unavailable kick.
    if (index < 0 || index >= generation.getNumChildren())
        return false;
    auto sample = generation.getChild (index);
    const auto path = sample.getProperty (Ids::filePath).toString();
    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
        return false;
    const juce::File file (path);

    AppLogger::log (LogLevel::INFO, "PromptDock: Loading sample: " + path);
    // Selection is written before the decode, so the view moves at once and a stale decode cannot
    // move it back.
    selectedSampleIndex = index;
    generation.setProperty (Ids::selectedIndex, index, nullptr);
    // Called before this kick's parameters replace the current ones.
    processor.captureActiveAuditionDsp();
    publishVisibleWaveformState (reason);

    // DSP sync is suspended while parameters are swapped; it resumes only when the decode of the
    // latest audition load returns, or never resumes from this load if a later one has started.
    processor.dspSyncSuspended.store (true);
    // A kick with no stored snapshot starts from default sculpt settings rather than the previous
    // kick's.
    if (! DspSnapshot::applyFrom (sample, processor.parameters))
        DspSnapshot::applyDefaults (processor.parameters);
    // A root note on the node overrides whatever the snapshot held.
    if (sample.hasProperty (Ids::sampleRootNoteMidi))
        if (auto* root = processor.parameters.getParameter ("sampleRootNoteMidi"))
            root->setValueNotifyingHost (root->convertTo0to1 ((float) juce::jlimit (0, 127, (int) sample.getProperty (Ids::sampleRootNoteMidi))));
    // The parameters are this kick's from now on, even should its sound never arrive: the next
    // capture stores them with it, not with the kick auditioned before.
    if (recordAudition)
        GenerationHistory::setLastAuditionState (state, GenerationHistory::kSourceGeneration, path);

    processor.sampleEngine.stopSample();
    // Each load bumps both tokens. If two quick clicks issue tokens 5 and 6, the decode for 5 sees
    // 6 and leaves the loaded state alone.
    sampleLoadPending = true;
    const auto token = ++sampleLoadToken;
    const auto auditionToken = ++processor.auditionLoadToken;

    juce::WeakReference<PromptDock> weak (this);
    // A host may close the track (editor, dock and processor) while the decode runs.
    juce::WeakReference<ThumpforgeProcessor> weakProcessor (&processor);
    IO::decodeSampleFileAsync (file, [weak, weakProcessor, token, auditionToken, index, generation, path, autoPlay, recordAudition] (
                                         bool ok, juce::AudioBuffer<float> buffer, double sampleRate) {
        auto* proc = weakProcessor.get();
        if (proc == nullptr)
            return;
        // DSP sync resumes only for the latest audition load, even if the dock is gone by then.
        if (proc->auditionLoadToken.load() == auditionToken)
            proc->resumeDspSync();

        auto* self = weak.get();
        if (self == nullptr || self->sampleLoadToken != token)
            return;
        self->sampleLoadPending = false;
        // A failed decode, or a later audition load from elsewhere, leaves the engine and
        // loadedSampleIndex as they were.
        if (! ok || proc->auditionLoadToken.load() != auditionToken)
            return;

        proc->sampleEngine.loadSample (buffer, sampleRate, autoPlay);
        self->loadedSampleIndex = index;
        self->loadedGeneration = generation;
        // Recorded again once loaded, as the favourite source may have taken the audition during
        // the decode.
        if (recordAudition)
            GenerationHistory::setLastAuditionState (self->state, GenerationHistory::kSourceGeneration, path);
        // Auto-play is skipped while a MIDI note is held, so the player's note is not retriggered.
        if (autoPlay && ! self->isMidiNoteHeld())
            proc->sampleEngine.playSample (1.0f, 1.0f);
        if (self->onSampleSelected)
            self->onSampleSelected (index);
    });
    return true;
}

void PromptDock::selectWaveformSample (int index, bool autoPlay)
{
    auto generation = getActiveGeneration();
    // When this exact sample is already loaded and no decode is pending, it is only reselected and
    // replayed, without decoding again.
    if (! sampleLoadPending && loadedSampleIndex == index && loadedGeneration == generation && index >= 0
        && index < generation.getNumChildren())
    {
        selectedSampleIndex = index;
        generation.setProperty (Ids::selectedIndex, index, nullptr);
        GenerationHistory::setLastAuditionState (state, GenerationHistory::kSourceGeneration,
                                                 generation.getChild (index).getProperty (Ids::filePath).toString());
        publishVisibleWaveformState (Reason::SelectionChanged);
        if (autoPlay && ! isMidiNoteHeld())
            processor.sampleEngine.playSample (1.0f, 1.0f);
        if (onSampleSelected)
            onSampleSelected (index);
        return;
    }
    // Only an in-range index whose load fails is reported, which means its file has gone.
    if (! loadSampleAtIndex (index, autoPlay, true, Reason::SelectionChanged) && index >= 0 && index < generation.getNumChildren())
        reportUnavailable ("This kick's file is no longer on disk.");
}

void PromptDock::sampleClicked (int index)
{
    if (isGenerating)
        return;
    // Each user-driven selection bumps the processor's counter before selecting.
    ++processor.auditionSelectionCounter;
    selectWaveformSample (index, true);
}

void PromptDock::navigateSample (int step)
{
    const auto visible = getVisibleWaveformState();
    std::vector<int> order;
    // Order follows the five display positions, using only slots that hold a sample.
    for (int position = 0; position < 5; ++position)
    {
        const int slot = slotAtDisplayPosition (visible, position);
        if (slot >= 0 && visible.slots[(size_t) slot].present)
            order.push_back (visible.slots[(size_t) slot].sampleIndex);
    }
    if (order.empty())
        return;
    const int count = (int) order.size();
    const auto found = std::find (order.begin(), order.end(), selectedSampleIndex);
    const int position = found == order.end() ? 0 : (int) (found - order.begin());
    // Steps wrap around. With order {4, 2, 7} and 2 selected, step -1 gives ((-1 % 3) + 3 + 1) % 3
    // = 0, which is kick 4; step 1 gives 7. A selection not shown starts from position 0.
    const int next = order[(size_t) (((step % count) + count + position) % count)];
    loadSampleAtIndex (next, ! isMidiNoteHeld(), true, Reason::SelectionChanged);
}

void PromptDock::cycleVisibleSample (int step)
{
    if (isGenerating)
        return;
    ++processor.auditionSelectionCounter;
    navigateSample (step);
}

int PromptDock::findAvailableGeneration (int from, int wanted)
{
    // The wanted generation, else the next one beyond it, else the nearest one before it (never
    // from itself). Generations found without any file are marked so that the arrows pass them.
    auto history = state.getChildWithName (Ids::history);
    // Scanning goes in the direction of the step.
    const int direction = wanted > from ? 1 : -1;
    // Checking also records the result on the generation, so the arrows skip or re-include it.
    auto isAvailable = [&history] (int index) {
        auto generation = history.getChild (index);
        for (const auto& sample : generation)
            if (hasSampleOnDisk (sample))
            {
                generation.removeProperty (Ids::unavailable, nullptr);
                return true;
            }
        generation.setProperty (Ids::unavailable, true, nullptr);
        return false;
    };
    // First the wanted generation, then the ones beyond it up to the end.
    for (int i = wanted; i >= 0 && i < history.getNumChildren(); i += direction)
        if (isAvailable (i))
            return i;
    // Then back towards the start point, not including it. From 4 with wanted 1, the order is 1,
    // 0, then 2, 3; for a single step this loop has nothing to check.
    for (int i = wanted - direction; i != from; i -= direction)
        if (isAvailable (i))
            return i;
    return -1;
}

void PromptDock::reportUnavailable (const juce::String& text)
{
    AppLogger::log (LogLevel::WARN, "PromptDock: " + text);
    if (onSamplesUnavailable)
        onSamplesUnavailable (text);
}

void PromptDock::navigateGeneration (int step)
{
    auto history = state.getChildWithName (Ids::history);
    const int count = history.getNumChildren();
    if (count == 0)
        return;
    const int from = GenerationHistory::clampedActiveIndex (history);
    // Clamped to the history, so stepping past either end does nothing.
    const int wanted = juce::jlimit (0, count - 1, from + step);
    if (wanted == from)
        return;

    // View, prompt controls and engine move together, or none of them does.
    const int target = findAvailableGeneration (from, wanted);
    if (target < 0)
    {
        updateNavigationAvailability();
        return reportUnavailable ("The kicks of that generation are no longer on disk.");
    }
    const auto generation = history.getChild (target);
    // The generation's remembered selection, or its first sample still on disk if that one is
    // gone.
    int index = normalizeVisibleWaveformSelectionIndex ((int) generation.getProperty (Ids::selectedIndex, 0), generation.getNumChildren());
    if (! hasSampleOnDisk (generation.getChild (index)))
        for (int i = 0; i < generation.getNumChildren(); ++i)
            if (hasSampleOnDisk (generation.getChild (i)))
            {
                index = i;
                break;
            }

    // Whether the session is being left must be checked before the active index moves.
    const bool leavingSculptSession = GenerationHistory::isSculptSession (history.getChild (from));
    // The active index is set first because loadSampleAtIndex loads from the active generation.
    history.setProperty (Ids::activeGenerationIndex, target, nullptr);
    if (! loadSampleAtIndex (index, false, true, target < from ? Reason::NavigatedBack : Reason::NavigatedForward))
    {
        // Gone in the meantime: stay where we were.
        history.setProperty (Ids::activeGenerationIndex, from, nullptr);
        updateNavigationAvailability();
        return reportUnavailable ("The kicks of that generation are no longer on disk.");
    }
    // The prompt follows the generation only after its kick loaded, so view and prompt change
    // together.
    applyPromptStateForActiveGeneration();
    updateNavigationAvailability();
    if (target != wanted)
        reportUnavailable ("Skipped generations whose kicks are no longer on disk.");

    if (leavingSculptSession)
    {
        discardFavoriteSculptSession (history, from);
        // Removing the session at from shifts later generations down by one: from 1 to target 3
        // leaves 2 active.
        history.setProperty (Ids::activeGenerationIndex, from < target ? target - 1 : target, nullptr);
        updateNavigationAvailability();
    }
}

void PromptDock::restoreActiveGenerationSample (bool autoPlay)
{
    const auto generation = getActiveGeneration();
    if (generation.getNumChildren() == 0)
        return;
    // The stored index is normalised to the child count before reselecting, as the tree may hold a
    // stale value.
    selectedSampleIndex = normalizeVisibleWaveformSelectionIndex ((int) generation.getProperty (Ids::selectedIndex, 0),
                                                                  generation.getNumChildren());
    selectWaveformSample (selectedSampleIndex, autoPlay);
}

juce::String PromptDock::getSelectedSampleBaseFileName() const
{
    const auto context = resolveSelectedSampleContext();
    // "kick" is the base name when no sample is selected.
    return context.isValid() ? baseFileNameFor (context) : juce::String ("kick");
}

juce::String PromptDock::baseFileNameFor (const SelectedSampleContext& context) const
{
    // An imported kick is named by its user; the service's are named after their prompt.
    if (GenerationHistory::isImported (context.generation))
        return IO::sanitizeFileNameOrUnknown (GenerationHistory::sampleDisplayName (context.sample));
    // Service kicks are named from the query that produced them.
    return IO::buildDownloadFileNameFromQuery (context.query);
}

void PromptDock::downloadSelectedProcessedSample()
{
    const juce::String tag ("PromptDock::downloadSelectedProcessedSample: ");
    auto tell = [this] (const juce::String& text) {
        if (onSampleExportFailed)
            onSampleExportFailed (text);
    };
    const auto context = resolveSelectedSampleContext();
    if (! context.isValid())
        return AppLogger::log (LogLevel::WARN, tag + "no valid selected sample");
    // The export renders whatever is loaded, so a pending decode is refused rather than exporting
    // the previous kick.
    if (sampleLoadPending)
    {
        AppLogger::log (LogLevel::WARN, tag + "sample load pending");
        return tell ("Still loading the kick");
    }
    // The selection must be the loaded kick of the same generation, or the file would hold another
    // kick's sound.
    if (loadedSampleIndex != context.selectedIndex || loadedGeneration != context.generation)
    {
        AppLogger::log (LogLevel::WARN, tag + "selected sample is not currently loaded");
        return tell ("This kick could not be loaded");
    }

    const auto folder = AppSettings::instance().getDownloadDirectory();
    // A missing download folder is created; failure to create it stops the export.
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
    {
        AppLogger::log (LogLevel::ERROR, tag + "failed to access download directory " + folder.getFullPathName());
        return tell ("Download failed: no download folder");
    }

    const auto name = IO::applyFileNamePrefix (baseFileNameFor (context));
    const auto destination = folder.getChildFile (name + ".wav");
    // The stored downloaded flag goes to the button together with a fixed name and destination for
    // this export.
    const bool alreadyDownloaded = (bool) context.sample.getProperty (Ids::downloaded, false);
    downloadButton.setDownloaded (alreadyDownloaded);
    downloadButton.setDownloadContextProvider ([name, destination, alreadyDownloaded] {
        return DownloadButton::DownloadContext { name, destination, alreadyDownloaded };
    });

    auto sample = context.sample;
    juce::WeakReference<PromptDock> weak (this);
    // The sample is marked downloaded even if the dock is gone; only the user callback needs the
    // dock.
    downloadButton.setDownloadCompleteCallback ([weak, sample] (const DownloadButton::DownloadContext& done) mutable {
        sample.setProperty (Ids::downloaded, true, nullptr);
        AppLogger::log (LogLevel::INFO, "PromptDock::downloadSelectedProcessedSample: exported to " + done.destination.getFullPathName());
        if (auto* self = weak.get(); self != nullptr && self->onSampleExported)
            self->onSampleExported (done.alreadyDownloaded, done.destination);
    });
    downloadButton.setDownloadFailedCallback ([weak] (const DownloadButton::DownloadContext& failed) {
        AppLogger::log (LogLevel::ERROR, "PromptDock::downloadSelectedProcessedSample: nothing written to " + failed.destination.getFullPathName());
        if (auto* self = weak.get(); self != nullptr && self->onSampleExportFailed)
            self->onSampleExportFailed ("Download failed");
    });
    auto* proc = &processor;
    // The processor renders asynchronously, and the button's completion receives the same ok
    // value, with failures logged.
    downloadButton.setExportAction ([proc] (const juce::File& target, std::function<void (bool)> completion) {
        proc->exportCurrentProcessedSample (target, [target, completion] (bool ok) {
            if (! ok)
                AppLogger::log (LogLevel::ERROR, "PromptDock::downloadSelectedProcessedSample: export failed for " + target.getFullPathName());
            completion (ok);
        });
    });
    downloadButton.triggerDownload();
}

juce::File PromptDock::prepareStageDragFile()
{
    const auto file = IO::makeDragTempFile (IO::applyFileNamePrefix (getSelectedSampleBaseFileName()));
    // The drag file's folder is private. If it cannot be made or the synchronous export fails, the
    // whole folder is removed and an empty File is returned.
    if (! Config::createPrivateDirectory (file.getParentDirectory()) || ! processor.exportCurrentProcessedSampleSync (file))
    {
        AppLogger::log (LogLevel::WARN, "PromptDock: drag-out failed: nothing written to " + file.getFullPathName());
        file.getParentDirectory().deleteRecursively (false);
        return {};
    }
    AppLogger::log (LogLevel::INFO, "PromptDock: dragging out " + file.getFullPathName());
    return file;
}

PromptDock::AttributesState PromptDock::getAttributesState() const
{
    return controls->getAttributesState();
}

void PromptDock::setAttributesState (const AttributesState& newState)
{
    auto sanitised = newState;
    // Values are sanitised before reaching the controls, so out-of-range indices never show.
    sanitised.sanitise();
    controls->setAttributesState (sanitised);
}

juce::StringArray PromptDock::getSelectedSubGenres() const
{
    return controls->getSelectedSubGenres();
}

void PromptDock::writeQueryProperty (const juce::String& key, const juce::String& text)
{
    // The echo guard stops valueTreePropertyChanged from reloading the prompt from the dock's own
    // write, and the write goes through the undo manager.
    const juce::ScopedValueSetter<bool> echo (suppressStateEcho, true);
    state.setProperty (juce::Identifier (key), text, &processor.undoManager);
}

void PromptDock::writeStateToAPVTS (const AttributesState& s)
{
    const juce::ScopedValueSetter<bool> echo (suppressStateEcho, true);
    auto* undo = &processor.undoManager;
    // A new transaction groups all six properties, so one undo restores the whole prompt.
    undo->beginNewTransaction();
    state.setProperty (kQueryBody, s.body, undo);
    // Decay is stored as its label, or empty for none; an index beyond the list is also stored
    // empty.
    state.setProperty (kQueryDecay, s.decay >= 0 && s.decay < (int) QueryOptions::decay().size() ? QueryOptions::decay()[(size_t) s.decay] : juce::String(), undo);
    state.setProperty (kQueryDynamics, QueryOptions::indicesToText (s.dynamics, QueryOptions::dynamics()), undo);
    state.setProperty (kQueryTexture, QueryOptions::indicesToText (s.texture, QueryOptions::texture()), undo);
    state.setProperty (kQueryAttack, juce::String(), undo);
    state.setProperty (kQueryMaterial, juce::String(), undo);
}

void PromptDock::userEditedAttributes()
{
    // Edits that arrive while the dock is writing to the controls itself are ignored, so no loop
    // of writes forms.
    if (suppressStateEcho)
        return;
    const auto current = getAttributesState();
    writeStateToAPVTS (current);
    if (onAttributesChanged)
        onAttributesChanged (current);
}

void PromptDock::restoreQueryState()
{
    const juce::ScopedValueSetter<bool> echo (suppressStateEcho, true);
    AttributesState s;
    // Missing properties keep the AttributesState defaults; only those present are read.
    if (state.hasProperty (kQueryBody))
    {
        const double body = state.getProperty (kQueryBody);
        s.body = std::isfinite (body) ? juce::jlimit (0.0, 1.0, body) : 0.5;
    }
    if (state.hasProperty (kQueryDecay))
    {
        const auto text = state.getProperty (kQueryDecay).toString();
        // Unknown decay text becomes -1 through firstMatchingIndex, the same as an empty one.
        s.decay = text.isEmpty() ? -1 : firstMatchingIndex (text, QueryOptions::decay());
    }
    if (state.hasProperty (kQueryDynamics))
        s.dynamics = QueryOptions::textToIndices (state.getProperty (kQueryDynamics).toString(), QueryOptions::dynamics());
    if (state.hasProperty (kQueryTexture))
        s.texture = QueryOptions::textToIndices (state.getProperty (kQueryTexture).toString(), QueryOptions::texture());
    // setAttributesState sanitises before the controls see the values.
    setAttributesState (s);
}

void PromptDock::applyPromptStateFromQuery (const juce::var& query)
{
    // Only JSON objects are used; an empty var (an import's query) or an array changes nothing.
    if (! query.isObject() || query.isArray())
        return;
    auto s = getAttributesState();
    const auto body = query.getProperty ("body", {});
    if (! body.isVoid())
        s.body = body.toString().trim().getDoubleValue();
    if (query.hasProperty ("decay"))
    {
        const auto decay = IO::getStringArrayFromQueryProperty (query, "decay");
        // Only the first decay value is used, since decay is a single choice.
        s.decay = decay.isEmpty() ? -1 : firstMatchingIndex (decay[0], QueryOptions::decay());
    }
    if (query.hasProperty ("dynamics"))
        s.dynamics = indicesIgnoringCase (IO::getStringArrayFromQueryProperty (query, "dynamics"), QueryOptions::dynamics());
    if (query.hasProperty ("texture"))
        s.texture = indicesIgnoringCase (IO::getStringArrayFromQueryProperty (query, "texture"), QueryOptions::texture());

    const bool hasGenre = query.hasProperty ("genre");
    const bool hasSubGenre = query.hasProperty ("subgenre") || query.hasProperty ("subGenre");
    const auto genreValues = IO::getStringArrayFromQueryProperty (query, "genre");
    // A missing genre keeps the current style; a genre key with no value gives "", which selects
    // the entry without a name.
    const auto genre = hasGenre ? (genreValues.isEmpty() ? juce::String() : genreValues[0]) : controls->getSelectedStyle();
    auto subGenres = IO::getStringArrayFromQueryProperty (query, "subgenre");
    // The "subgenre" key wins over "subGenre"; with neither, the current sub-genres are kept.
    if (! query.hasProperty ("subgenre"))
        subGenres = query.hasProperty ("subGenre") ? IO::getStringArrayFromQueryProperty (query, "subGenre") : controls->getSelectedSubGenres();

    s.sanitise();
    const juce::ScopedValueSetter<bool> echo (suppressStateEcho, true);
    // The style changes only when the query mentions genre or sub-genre.
    if (hasGenre || hasSubGenre)
        controls->setSelectedStyleAndSubGenres (genre, subGenres);
    controls->setAttributesState (s);
    // The result is written back to the state, so the stored prompt matches what the controls
    // show.
    writeStateToAPVTS (s);
}

void PromptDock::applyPromptStateForActiveGeneration()
{
    applyPromptStateFromQuery (IO::readGenerationQuery (getActiveGeneration()));
}

void PromptDock::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The dock's own writes and changes in child trees are ignored.
    if (suppressStateEcho || tree != state)
        return;
    // A change the dock did not make, such as an undo of its own writes, reloads the prompt from
    // the state.
    if (property == kQueryBody || property == kQueryDecay || property == kQueryDynamics || property == kQueryTexture)
        restoreQueryState();
    else if (property == Ids::lastAuditionSource
             && state.getProperty (Ids::lastAuditionSource).toString() != GenerationHistory::kSourceGeneration)
    {
        // Once the audition comes from another source, the engine no longer holds a generation
        // kick, so the next selection decodes again.
        loadedSampleIndex = -1;
        loadedGeneration = {};
    }
}

void PromptDock::valueTreeRedirected (juce::ValueTree&)
{
    // A restored project replaced the whole state; the handle already points at it.
    loadedSampleIndex = -1;
    // Nothing is known to be loaded from the new state, so the next selection decodes rather than
    // reusing the engine.
    loadedGeneration = {};
    restoreQueryState();
    updateNavigationAvailability();
    publishVisibleWaveformState (Reason::SelectionChanged);
}
} // namespace gui
