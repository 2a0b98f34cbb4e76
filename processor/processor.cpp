#include "processor/processor.h"

#include "dsp/dsp_config.h"
#include "dsp/kick_synth.h"
#include "dsp/parameter_table.h"
#include "library/favorites.h"
#include "library/generation_history.h"
#include "library/query_vocabulary.h"
#include "processor/app_logger.h"
#include "processor/app_paths.h"
#include "processor/app_settings.h"
#include "processor/dsp_snapshot.h"
#include "processor/editor.h"
#include "processor/io_helpers.h"
#include "processor/session_files.h"
#include "processor/state_persistence.h"

#include <cmath>
#include <set>

namespace
{
// The sync thread sleeps until a parameter changes; this wake-up is only a safety net.
constexpr int kSyncIdleWakeMs = 1000;

juce::NormalisableRange<float> logRange (float start, float end)
{
    return { start, end,
             [] (float s, float e, float n) { return s * std::pow (e / s, n); },
             [] (float s, float e, float v) { return std::log (v / s) / std::log (e / s); } };
}

// How a float parameter reads in a host: its plain value scaled into the unit people think
// in, and typed text scaled back. No unit label: the unit is part of the text.
struct Display
{
    const char* unit = "";
    int decimals = 2;
    std::function<double (double)> toShown = [] (double v) { return v; };
    std::function<double (double)> fromShown = [] (double v) { return v; };
    bool frequency = false; // Hz, shown as kHz from 1000 up
};

Display scaled (const char* unit, double factor, int decimals)
{
    Display d;
    d.unit = unit;
    d.decimals = decimals;
    if (factor != 1.0)
    {
        d.toShown = [factor] (double v) { return v * factor; };
        d.fromShown = [factor] (double v) { return v / factor; };
    }
    return d;
}

Display displayFor (const ParameterTable::Readout& readout)
{
    using Style = ParameterTable::Readout::Style;
    Display d;
    switch (readout.style)
    {
        case Style::number:
            return scaled (readout.unit, readout.factor, readout.decimals);
        case Style::eqAxisFrequency:
            // f = 20 * 1000^x on the 20 Hz .. 20 kHz axis
            d.toShown = [] (double x) { return 20.0 * std::pow (1000.0, x); };
            d.fromShown = [] (double hz) { return std::log (juce::jmax (20.0, hz) / 20.0) / std::log (1000.0); };
            break;
        case Style::kiloHertz:
            d.toShown = [] (double khz) { return khz * 1000.0; };
            d.fromShown = [] (double hz) { return hz / 1000.0; };
            break;
        case Style::hertz:
            break;
    }
    d.frequency = true;
    return d;
}

juce::String number (double value, int decimals)
{
    const double step = std::pow (10.0, decimals);
    double rounded = std::round (value * step) / step;
    if (rounded == 0.0)
        rounded = 0.0; // "0.0 dB", never "-0.0 dB"
    return decimals > 0 ? juce::String (rounded, decimals) : juce::String ((juce::int64) rounded);
}

class UnitParameter : public juce::AudioParameterFloat
{
public:
    UnitParameter (const juce::ParameterID& pid, const juce::String& name, juce::NormalisableRange<float> range,
                   float defaultValue, Display shownAs)
        : juce::AudioParameterFloat (pid, name, range, defaultValue), display (std::move (shownAs))
    {
    }

private:
    juce::String getText (float normalised, int maximumLength) const override
    {
        const double shown = display.toShown ((double) convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
        juce::String text;
        if (display.frequency)
            text = shown >= 999.5 ? number (shown / 1000.0, shown >= 9999.5 ? 1 : 2) + " kHz"
                                  : number (shown, shown < 99.95 ? 1 : 0) + " Hz";
        else
            text = number (shown, display.decimals) + (*display.unit != 0 ? juce::String (" ") + display.unit : juce::String());
        return maximumLength > 0 ? text.substring (0, maximumLength) : text;
    }

    // Text a host or a user typed: a number, optionally with the unit. Anything else, or a
    // value that is not finite, leaves the parameter where it is.
    float getValueForText (const juce::String& text) const override
    {
        const auto trimmed = text.trim();
        const char* start = trimmed.toRawUTF8();
        char* end = nullptr;
        double shown = std::strtod (start, &end);
        if (end == start || ! std::isfinite (shown))
            return convertTo0to1 (get()); // stays where it is
        const auto suffix = juce::String::fromUTF8 (end).trim();
        if (display.frequency && (suffix.startsWithChar ('k') || suffix.startsWithChar ('K')))
            shown *= 1000.0;
        const double value = display.fromShown (shown);
        if (! std::isfinite (value))
            return convertTo0to1 (get()); // stays where it is
        const auto& r = getNormalisableRange();
        return convertTo0to1 (juce::jlimit (r.start, r.end, (float) value));
    }

    Display display;
};

// A save requested from another thread waits this long for the message thread.
constexpr int kOffThreadSaveTimeoutMs = 5000;

// Ids of the instances alive in this process: hosts duplicate a track by copying its state,
// and two instances with one id would share (and prune) one sample cache.
std::mutex liveIdsMutex;
std::multiset<juce::String> liveIds;

void registerLiveId (const juce::String& id)
{
    const std::lock_guard<std::mutex> lock (liveIdsMutex);
    liveIds.insert (id);
}

void unregisterLiveId (const juce::String& id)
{
    const std::lock_guard<std::mutex> lock (liveIdsMutex);
    const auto it = liveIds.find (id);
    if (it != liveIds.end())
        liveIds.erase (it);
}

bool isLiveId (const juce::String& id)
{
    const std::lock_guard<std::mutex> lock (liveIdsMutex);
    return liveIds.count (id) > 0;
}
} // namespace

ThumpforgeProcessor::ThumpforgeProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread ("ThumpforgeDspSync"),
      parameters (*this, &undoManager, "Parameters", createParameterLayout())
{
    // Folders, the log and the default kick wait for activate(): a host that only asks the
    // plug-in to describe itself leaves nothing behind.
    initInstanceId();

    if (! parameters.state.hasProperty ("selectedGenreIndex"))
        parameters.state.setProperty ("selectedGenreIndex", 0, nullptr);

    for (const auto& row : ParameterTable::rows())
        parameters.addParameterListener (row.id, this);

    // Key follow is a setting of the user, kept in the settings file (on by default).
    if (juce::MessageManager::existsAndIsCurrentThread())
        DspConfig::MidiPitch::kEnabled.store (AppSettings::instance().getString ("keyFollow", "1") != "0");

    syncAllDspFromParameters();
    parameters.state.addListener (this);
    startThread();
    // The app is never only described: it logs (and sweeps) from its start, whether or not
    // an audio device ever runs it.
    if (wrapperType == wrapperType_Standalone)
        activate();
}

ThumpforgeProcessor::~ThumpforgeProcessor()
{
    signalThreadShouldExit();
    notify();
    parametersChanged.post();
    stopThread (1000);
    for (const auto& row : ParameterTable::rows())
        parameters.removeParameterListener (row.id, this);
    parameters.state.removeListener (this);
    cancelPendingUpdate();
    releaseUnusedDownloadFolders (true);
    const auto id = getInstanceId();
    unregisterLiveId (id);
    if (activated.load())
    {
        AppLogger::shutdown (id);
        // Nothing refers to the folder of an id made in this run that no host ever saved.
        if (instanceIdGenerated && ! stateSaved.load() && StatePersistence::isInstanceId (id))
            Config::instancesDir().getChildFile (id).deleteRecursively (false);
    }
}

void ThumpforgeProcessor::activate()
{
    const std::lock_guard<std::mutex> lock (activationMutex);
    if (activated.load())
        return;
    // Lines from before the instance's own log opens reach the other open logs and stdout.
    for (const auto& line : pendingStartupLines)
        AppLogger::log (LogLevel::INFO, line);
    pendingStartupLines.clear();
    AppLogger::init (getInstanceId(), LogLevel::INFO);
    SessionFiles::markInstanceFolder (Config::instancesDir().getChildFile (getInstanceId()));
    SessionFiles::sweepStaleOnce();

    Config::createPrivateDirectory (Config::favoritesDir());
    if (! Config::favoritesFile().existsAsFile())
        Config::favoritesFile().create();

    AppLogger::log (LogLevel::INFO, "Processor created");
    activated.store (true);
}

void ThumpforgeProcessor::loadDefaultKickIfEmpty()
{
    const std::lock_guard<std::mutex> lock (activationMutex);
    if (sampleEngine.getSourceVersion() != 0)
        return;
    // The reference service's synthesiser with its base design: a first note sounds before
    // any generation exists.
    const auto kick = kick_synth::renderKick (kick_synth::KickParams {});
    if (sampleEngine.getSourceVersion() != 0)
        return; // a real sample arrived meanwhile
    sampleEngine.loadSample (kick, kick_synth::kSampleRate, false);
    defaultKickVersion.store (sampleEngine.getSourceVersion());
    AppLogger::log (LogLevel::INFO, "Default kick loaded until the first generation");
}

bool ThumpforgeProcessor::isDefaultKickLoaded() const
{
    const auto version = defaultKickVersion.load();
    return version != 0 && sampleEngine.getSourceVersion() == version;
}

void ThumpforgeProcessor::initInstanceId()
{
    const auto existing = parameters.state.getProperty ("instanceId").toString();
    if (StatePersistence::isInstanceId (existing) && ! isLiveId (existing))
    {
        pendingStartupLines.add ("Found existing instance ID in state: " + existing);
        adoptInstanceId (existing);
        return;
    }
    pendingStartupLines.add ("No instance ID found in state, generating new one");
    const auto id = juce::Uuid().toDashedString();
    pendingStartupLines.add ("Generated instance ID: " + id);
    parameters.state.setProperty ("instanceId", id, nullptr);
    adoptInstanceId (id);
    instanceIdGenerated = true;
}

void ThumpforgeProcessor::adoptInstanceId (const juce::String& id)
{
    const std::lock_guard<std::mutex> lock (instanceIdMutex);
    if (currentInstanceId.isNotEmpty())
        unregisterLiveId (currentInstanceId);
    currentInstanceId = id;
    registerLiveId (id);
}

juce::String ThumpforgeProcessor::getInstanceId() const
{
    const std::lock_guard<std::mutex> lock (instanceIdMutex);
    return currentInstanceId;
}

juce::AudioProcessorValueTreeState::ParameterLayout ThumpforgeProcessor::createParameterLayout()
{
    using Kind = ParameterTable::Kind;
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> list;
    for (const auto& row : ParameterTable::rows())
    {
        const juce::ParameterID id { row.id, 1 };
        switch (row.kind)
        {
            case Kind::linear:
                // No step: the min/max/default constructor would snap every value to 0.01.
                list.push_back (std::make_unique<UnitParameter> (id, row.name, juce::NormalisableRange<float> (row.min, row.max),
                                                                 row.defaultValue, displayFor (row.readout)));
                break;
            case Kind::logarithmic:
                list.push_back (std::make_unique<UnitParameter> (id, row.name, logRange (row.min, row.max), row.defaultValue,
                                                                 displayFor (row.readout)));
                break;
            case Kind::toggle:
                list.push_back (std::make_unique<juce::AudioParameterBool> (id, row.name, row.defaultValue >= 0.5f));
                break;
            case Kind::choice:
            {
                juce::StringArray items;
                for (const char* item : row.choices)
                    items.add (item);
                list.push_back (std::make_unique<juce::AudioParameterChoice> (id, row.name, items, (int) row.defaultValue));
                break;
            }
            case Kind::integer:
                list.push_back (std::make_unique<juce::AudioParameterInt> (id, row.name, (int) row.min, (int) row.max,
                                                                           (int) row.defaultValue));
                break;
        }
    }
    return { list.begin(), list.end() };
}

SampleEngine::DspState ThumpforgeProcessor::dspStateFromParameters() const
{
    SampleEngine::DspState state;
    for (const auto& row : ParameterTable::rows())
    {
        const auto* raw = parameters.getRawParameterValue (row.id);
        ParameterTable::write (row, state, raw != nullptr ? raw->load() : row.defaultValue);
    }
    return state;
}

void ThumpforgeProcessor::syncAllDspFromParameters()
{
    const auto state = dspStateFromParameters();
    for (const auto& row : ParameterTable::rows())
        row.binding.toEngine (sampleEngine, state);
}

void ThumpforgeProcessor::applyParameterToSampleEngine (const juce::String& parameterId, float value)
{
    const auto* row = ParameterTable::find (parameterId.toRawUTF8());
    if (row == nullptr)
        return;
    // The state holds the other parameters too: an envelope point goes out with its neighbours.
    auto state = dspStateFromParameters();
    ParameterTable::write (*row, state, value);
    row->binding.toEngine (sampleEngine, state);
}

void ThumpforgeProcessor::parameterChanged (const juce::String&, float)
{
    parametersDirty.store (true);
    // Lock-free, so host automation may post it from the audio thread.
    parametersChanged.post();
}

void ThumpforgeProcessor::run()
{
    while (! threadShouldExit())
    {
        parametersChanged.wait (kSyncIdleWakeMs);
        if (threadShouldExit())
            return;
        pushChangedParameters();
    }
}

void ThumpforgeProcessor::pushChangedParameters()
{
    const std::lock_guard<std::mutex> lock (pushMutex);
    if (parametersDirty.exchange (false) && ! dspSyncSuspended.load())
        syncAllDspFromParameters();
}

void ThumpforgeProcessor::resumeDspSync()
{
    dspSyncSuspended.store (false);
    parametersDirty.store (false);
    syncAllDspFromParameters();
}

void ThumpforgeProcessor::setSelectedGenreIndex (int index)
{
    const int count = (int) GenreOptions::genres().size();
    const int clamped = count > 0 ? juce::jlimit (0, count - 1, index) : 0;
    undoManager.beginNewTransaction();
    parameters.state.setProperty ("selectedGenreIndex", clamped, &undoManager);
}

void ThumpforgeProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    activate();
    loadDefaultKickIfEmpty();
    currentSampleRate = sampleRate;
    AppLogger::log (LogLevel::INFO, "prepareToPlay: sampleRate=" + juce::String (sampleRate)
                                        + " blockSize=" + juce::String (maximumExpectedSamplesPerBlock));
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();
    sampleEngine.prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
    // The default kick (or a restored sample) plays from the very first block.
    sampleEngine.rebuildPendingNow();
    setLatencySamples (sampleEngine.getFxLatencySamples());
}

void ThumpforgeProcessor::releaseResources()
{
    AppLogger::log (LogLevel::DEBUG, "releaseResources called");
}

bool ThumpforgeProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return layouts.inputBuses.isEmpty() && (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono());
}

void ThumpforgeProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    renderedBlocks.fetch_add (1, std::memory_order_relaxed);

    if (! buffer.hasBeenCleared())
        for (int ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
            buffer.clear (ch, 0, buffer.getNumSamples());

    // Offline, this block waits for the changes the host made before it: a bounce renders
    // the automation where it stands, the same on every run.
    const bool offline = isNonRealtime();
    sampleEngine.setOfflineRendering (offline);
    if (offline)
        pushChangedParameters();

    handleMidi (midi);
    sampleEngine.renderInto (buffer, getTotalNumOutputChannels());
}

void ThumpforgeProcessor::handleMidi (const juce::MidiBuffer& midi)
{
    const bool keyFollow = DspConfig::MidiPitch::kEnabled.load();
    for (const auto event : midi)
    {
        if (event.numBytes < 3)
            continue;
        const int status = event.data[0] & 0xf0;
        const int note = event.data[1];
        const int velocity = event.data[2];
        const bool noteOn = status == 0x90 && velocity > 0;
        const bool noteOff = status == 0x80 || (status == 0x90 && velocity == 0);
        if (! noteOn && ! noteOff)
            continue;
        const bool accepted = ! keyFollow
                              || (note >= DspConfig::MidiPitch::kLowestNote && note <= DspConfig::MidiPitch::kHighestNote);
        if (! accepted)
            continue;

        if (noteOn)
        {
            midiNoteActive.store (true);
            currentMidiNote.store (note);
            sampleEngine.playSample ((float) velocity / 127.0f, SampleEngine::midiNoteToPitchRatio (note));
        }
        else
        {
            midiNoteActive.store (false);
            currentMidiNote.store (-1);
            sampleEngine.stopSample();
        }
    }
}

juce::AudioProcessorEditor* ThumpforgeProcessor::createEditor()
{
    // No activate() here: the LV2 description step opens an editor only to ask whether it
    // resizes. Playing (prepareToPlay) or a restore activates the instance.
    return new ThumpforgeEditor (*this);
}

void ThumpforgeProcessor::captureActiveAuditionDsp()
{
    namespace Ids = GenerationHistory::Ids;
    const auto source = parameters.state.getProperty (Ids::lastAuditionSource).toString();
    const auto path = parameters.state.getProperty (Ids::lastAuditionSamplePath).toString();
    if (path.isEmpty())
        return;
    if (source == GenerationHistory::kSourceGeneration)
    {
        auto sample = GenerationHistory::findGenerationSampleByPath (parameters.state, path);
        if (sample.isValid())
        {
            DspSnapshot::captureInto (sample, parameters);
            // The root note is the sample's own: a correction the user made stays with it.
            if (auto* root = parameters.getParameter ("sampleRootNoteMidi"))
                sample.setProperty (GenerationHistory::Ids::sampleRootNoteMidi,
                                    juce::jlimit (0, 127, juce::roundToInt (root->convertFrom0to1 (root->getValue()))), nullptr);
        }
    }
    else if (source == GenerationHistory::kSourceFavorite)
    {
        // A favourite only auditioned, not edited, keeps its record (and favorites.json its bytes).
        for (const auto& favorite : FavoritesManager::loadFavorites())
            if (favorite.file.getFullPathName() == path && DspSnapshot::parametersMatchVar (favorite.dspSnapshot, parameters))
                return;
        FavoritesManager::updateDspSnapshotForFavoritePath (path, DspSnapshot::captureToVar (parameters));
    }
}

void ThumpforgeProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The host now holds this id: its folder stays when the instance closes.
    stateSaved.store (true);
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        saveStateOnMessageThread (destData);
        return;
    }

    // The state tree belongs to the message thread; hosts that save from elsewhere get a
    // save made there. Should the message thread be blocked (waiting for this very call),
    // the last complete save stands in, and failing that a copy made here.
    struct Request
    {
        juce::WaitableEvent done;
        juce::MemoryBlock blob;
    };
    auto request = std::make_shared<Request>();
    juce::WeakReference<ThumpforgeProcessor> weak (this);
    const bool posted = juce::MessageManager::callAsync ([weak, request] {
        if (auto* self = weak.get())
            self->saveStateOnMessageThread (request->blob);
        request->done.signal();
    });
    if (posted && request->done.wait (kOffThreadSaveTimeoutMs) && request->blob.getSize() > 0)
    {
        destData = request->blob;
        return;
    }

    AppLogger::log (LogLevel::WARN, "getStateInformation: message thread unavailable, saving the last known state");
    {
        const std::lock_guard<std::mutex> lock (lastSavedStateMutex);
        if (lastSavedState.getSize() > 0)
        {
            destData = lastSavedState;
            return;
        }
    }
    auto copy = parameters.copyState();
    copy.removeProperty (GenerationHistory::Ids::initialPreloadDone, nullptr);
    // The host gets the download folders' paths: they must outlive this instance.
    SessionFiles::keepForProjects (StatePersistence::referencedPaths (copy));
    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void ThumpforgeProcessor::saveStateOnMessageThread (juce::MemoryBlock& destData)
{
    namespace Ids = GenerationHistory::Ids;
    AppLogger::log (LogLevel::DEBUG, "Saving state");
    captureActiveAuditionDsp();

    auto copy = parameters.copyState();
    copy.removeProperty (Ids::initialPreloadDone, nullptr);

    const auto history = copy.getChildWithName (Ids::history);
    if (history.isValid() && history.getNumChildren() > 0)
    {
        activate();
        const auto cacheFolder = StatePersistence::cacheFolderFor (getInstanceId());
        // A linked folder is someone else's: saving empties the cache of every other file.
        const bool linked = cacheFolder.isSymbolicLink() || cacheFolder.getParentDirectory().isSymbolicLink();
        const bool cacheReady = ! linked && Config::createPrivateDirectory (cacheFolder);
        AppLogger::log (LogLevel::DEBUG, "Creating cache dir: " + cacheFolder.getFullPathName() + " result: "
                                             + (cacheReady ? juce::String ("OK") : juce::String ("failed")));
        if (cacheReady)
        {
            const auto cached = StatePersistence::cacheActiveGeneration (copy, cacheFolder, pathsOfHostStates);
            StatePersistence::followCachedCopies (parameters.state, cached);
            rememberPathsOfHostState (copy);
            StatePersistence::releaseDownloadFolders (parameters.state, cached, pathsOfHostStates);
        }
        else
        {
            // Without a cache the samples stay where they are: the host still gets the
            // history, parameters and identity rather than an empty state.
            AppLogger::log (LogLevel::WARN, "getStateInformation: cannot create " + cacheFolder.getFullPathName()
                                                + ", saving without cached samples");
            auto reduced = copy.getChildWithName (Ids::history);
            auto active = reduced.getChild (GenerationHistory::clampedActiveIndex (reduced)).createCopy();
            reduced.removeAllChildren (nullptr);
            reduced.appendChild (active, nullptr);
            reduced.setProperty (Ids::activeGenerationIndex, 0, nullptr);
            rememberPathsOfHostState (copy);
        }
    }

    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);

    const std::lock_guard<std::mutex> lock (lastSavedStateMutex);
    lastSavedState = destData;
}

void ThumpforgeProcessor::rememberPathsOfHostState (const juce::ValueTree& hostState)
{
    const auto paths = StatePersistence::referencedPaths (hostState);
    pathsOfHostStates.addArray (paths);
    pathsOfHostStates.removeDuplicates (false);
    // Another instance or process may open the same project: no clean-up anywhere removes a
    // download folder it names.
    SessionFiles::keepForProjects (paths);
}

void ThumpforgeProcessor::releaseUnusedDownloadFolders (bool closing)
{
    for (const auto& folder : StatePersistence::foldersOf (parameters.state))
        if (SessionFiles::isRemovableHere (folder))
            downloadFoldersUsed.addIfNotAlreadyThere (folder);
    if (downloadFoldersUsed.isEmpty())
        return;

    auto inUse = pathsOfHostStates;
    if (! closing)
        inUse.addArray (StatePersistence::referencedPaths (parameters.state));
    for (int i = downloadFoldersUsed.size(); --i >= 0;)
    {
        const auto folder = downloadFoldersUsed.getReference (i);
        bool used = false;
        for (const auto& path : inUse)
            used = used || juce::File (path).isAChildOf (folder);
        if (used)
            continue;
        if (SessionFiles::isRemovableHere (folder))
        {
            AppLogger::log (LogLevel::DEBUG, "Removing download folder " + folder.getFullPathName());
            folder.deleteRecursively (false);
        }
        downloadFoldersUsed.remove (i);
    }
}

void ThumpforgeProcessor::noteDownloadFolders (const juce::ValueTree& node)
{
    namespace Ids = GenerationHistory::Ids;
    auto note = [this] (const juce::var& path) {
        if (juce::File::isAbsolutePath (path.toString()))
        {
            const juce::File file (path.toString());
            for (const auto& folder : { file, file.getParentDirectory() })
                if (SessionFiles::isRemovableHere (folder))
                    downloadFoldersUsed.addIfNotAlreadyThere (folder);
        }
    };
    if (node.hasType (Ids::history))
    {
        for (const auto& generation : node)
            noteDownloadFolders (generation);
        return;
    }
    note (node.getProperty (Ids::targetDir));
    for (const auto& sample : node)
        note (sample.getProperty (Ids::filePath));
}

void ThumpforgeProcessor::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    namespace Ids = GenerationHistory::Ids;
    if (child.hasType (Ids::generation) || child.hasType (Ids::history))
        noteDownloadFolders (child);
}

void ThumpforgeProcessor::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    namespace Ids = GenerationHistory::Ids;
    if (child.hasType (Ids::generation) || child.hasType (Ids::history))
    {
        noteDownloadFolders (child);
        triggerAsyncUpdate();
    }
}

void ThumpforgeProcessor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == GenerationHistory::Ids::lastAuditionSamplePath)
        triggerAsyncUpdate();
}

void ThumpforgeProcessor::valueTreeRedirected (juce::ValueTree&)
{
    triggerAsyncUpdate();
}

void ThumpforgeProcessor::handleAsyncUpdate()
{
    releaseUnusedDownloadFolders (false);
}

void ThumpforgeProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    namespace Ids = GenerationHistory::Ids;
    AppLogger::log (LogLevel::DEBUG, "Restoring state (" + juce::String (sizeInBytes) + " bytes)");
    juce::String error;
    const auto xml = StatePersistence::xmlFromStateBlob (data, sizeInBytes, error);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
    {
        AppLogger::log (LogLevel::WARN, "setStateInformation: state refused, nothing restored ("
                                            + (xml == nullptr ? error : juce::String ("not a state of this instrument")) + ")");
        return;
    }

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;
    tree.removeProperty (Ids::initialPreloadDone, nullptr);

    // The generations about to be replaced may leave download folders behind.
    noteDownloadFolders (parameters.state.getChildWithName (Ids::history));

    const auto current = getInstanceId();
    auto restoredId = tree.getProperty ("instanceId").toString();
    // A state without an id (a preset, a host's template) is a fresh instance's: it keeps the
    // id it has, and with it the clean-up of a folder no host ever saved.
    if (restoredId.isEmpty())
        restoredId = current;
    if (! StatePersistence::isInstanceId (restoredId))
    {
        AppLogger::log (LogLevel::WARN, "setStateInformation: restored instance id is not a UUID, keeping " + current);
        restoredId = current;
    }
    else if (restoredId != current && isLiveId (restoredId))
    {
        // A duplicated track: the original instance still owns that id and its cache.
        AppLogger::log (LogLevel::INFO, "setStateInformation: instance id " + restoredId + " is in use here, keeping " + current);
        restoredId = current;
    }
    tree.setProperty ("instanceId", restoredId, nullptr);

    if (restoredId != current)
    {
        const bool wasActive = activated.load();
        if (wasActive)
        {
            AppLogger::shutdown (current);
            if (instanceIdGenerated && StatePersistence::isInstanceId (current))
                Config::instancesDir().getChildFile (current).deleteRecursively (false);
        }
        instanceIdGenerated = false;
        adoptInstanceId (restoredId);
        if (wasActive)
        {
            AppLogger::init (restoredId, LogLevel::INFO);
            SessionFiles::markInstanceFolder (Config::instancesDir().getChildFile (restoredId));
        }
    }
    activate();
    StatePersistence::relocateLegacyPaths (tree, Config::legacyAppDataDir(), Config::appDataDir());
    StatePersistence::dropForeignPaths (tree);
    StatePersistence::adoptForeignCachedSamples (tree, StatePersistence::cacheFolderFor (restoredId));

    auto history = tree.getChildWithName (Ids::history);
    if (history.isValid() && history.getNumChildren() > 0)
    {
        const auto active = history.getChild (GenerationHistory::clampedActiveIndex (history));
        bool anyExists = false;
        for (const auto& sample : active)
        {
            const auto path = sample.getProperty (Ids::filePath).toString();
            anyExists = anyExists || (juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile());
        }
        if (! anyExists)
        {
            AppLogger::log (LogLevel::INFO, "setStateInformation: cached samples missing, discarding GenerationHistory");
            const auto orphan = active.getProperty (Ids::favoriteSculptOrphanedSourcePath).toString();
            // The path comes from the blob: only a sample copy that no favourite uses goes.
            if (juce::File::isAbsolutePath (orphan))
                FavoritesManager::deleteUnusedSampleFile (juce::File (orphan));
            tree.removeChild (history, nullptr);
        }
    }

    parameters.replaceState (tree);
    rememberPathsOfHostState (tree);
    syncAllDspFromParameters();

    const auto source = parameters.state.getProperty (Ids::lastAuditionSource).toString();
    const auto path = parameters.state.getProperty (Ids::lastAuditionSamplePath).toString();
    dspSyncSuspended.store (true);
    if (source == GenerationHistory::kSourceGeneration && path.isNotEmpty())
    {
        const auto sample = GenerationHistory::findGenerationSampleByPath (parameters.state, path);
        if (sample.isValid())
            DspSnapshot::applyFrom (sample, parameters);
    }
    else if (source == GenerationHistory::kSourceFavorite && path.isNotEmpty())
    {
        for (const auto& favorite : FavoritesManager::loadFavorites())
        {
            if (favorite.file.getFullPathName() == path)
            {
                DspSnapshot::applyFromVar (favorite.dspSnapshot, parameters);
                break;
            }
        }
    }

    if (! IO::restoreFavoriteSampleFromState (parameters.state, sampleEngine)
        && ! IO::restoreActiveSampleFromState (parameters.state, sampleEngine))
        AppLogger::log (LogLevel::DEBUG, "setStateInformation: no restorable active sample found");

    dspSyncSuspended.store (false);
    parametersDirty.store (false);
    syncAllDspFromParameters();
    sampleEngine.markDirty();
    undoManager.clearUndoHistory();
    loadDefaultKickIfEmpty();
    // The restored sample is ready for the next block, not after the worker's debounce.
    sampleEngine.rebuildPendingNow();
}

void ThumpforgeProcessor::exportCurrentProcessedSample (const juce::File& target, std::function<void (bool)> completion) const
{
    // The default kick stands in for a sample; it is nothing to export.
    IO::exportProcessedSample (isDefaultKickLoaded() ? juce::AudioBuffer<float>() : sampleEngine.buildProcessedBuffer(),
                               sampleEngine.getStoredSampleRate(), target, std::move (completion));
}

bool ThumpforgeProcessor::exportCurrentProcessedSampleSync (const juce::File& target) const
{
    if (isDefaultKickLoaded())
        return false;
    const auto buffer = sampleEngine.buildProcessedBuffer();
    if (buffer.getNumSamples() < 1)
        return false;
    return IO::bufferToFile (buffer, sampleEngine.getStoredSampleRate(), target);
}
