/*
 * Shows the favourites as a grid of tiles under a search bar, and drives auditioning, selection,
 * inline renaming, per-tile menus, downloads, external drags and removals. allFavorites is the
 * library as loaded, minus whatever removals hides. visibleFavorites is the part that passes the
 * filter. Tile, menu-button and rename indices all point into visibleFavorites, so every reload or
 * refilter ends in applyFilter, which rebuilds the indices from the stored ids. Auditioning
 * applies a favourite's sculpt settings to the processor's parameters, then decodes its sample
 * asynchronously; tokens drop any result that a later action has superseded. Removals go through
 * removals (hidden for an undo window, then deleted as one batch), and downloads go through
 * downloads and downloadButton. While batchRunning() is true, presses, menus, renames and key
 * commands are ignored.
 */
#include "library/favorites_card.h"

#include "BinaryData.h"
#include "api/client.h"
#include "gui/drawing_helpers.h"
#include "gui/style/colours.h"
#include "gui/style/scaling.h"
#include "library/external_file_drag.h"
#include "library/generation_history.h"
#include "library/kit_export.h"
#include "library/sample_files.h"
#include "processor/app_logger.h"
#include "processor/app_paths.h"
#include "processor/app_settings.h"
#include "processor/dsp_snapshot.h"
#include "processor/io_helpers.h"
#include "processor/processor.h"
#include "processor/state_persistence.h"
#include "processor/task_pool.h"

#include <cmath>

namespace gui
{
namespace
{
using Size = UI::Typography::Size;
namespace Ids = GenerationHistory::Ids;

// The colour the star icon is authored with. The hover icon is a copy with this colour replaced by
// the primary text colour.
const juce::Colour kFilledStarAuthoredFill (0xFFF1F75A);
// Four spaces between attributes on a tile's caption lines.
const juce::String kAttributeSeparator ("    ");
// Tiles per row. Every row count and tile position in this file divides by it.
constexpr int kColumns = 6;
// Duration of the sheen that sweeps over a thumbnail when its favourite is played.
constexpr double kSweepSeconds = 0.3;

// Genre, sub-genres, decay, dynamics and texture, each entry trimmed. Blank entries stay in the
// list, so callers skip them.
juce::StringArray trimmedValues (const Favorite& f)
{
    juce::StringArray values;
    values.add (f.genre);
    values.addArray (f.subGenres);
    values.addArray (f.decay);
    values.addArray (f.dynamics);
    values.addArray (f.texture);
    values.trim();
    return values;
}

double nowSeconds()
{
    // A monotonic millisecond counter turned into seconds, so a change of the wall clock cannot
    // stall or jump the sweep.
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}
} // namespace

// downloads gets exportFavorite as its per-id step. It is handed each id with a done callback, and
// false means that id could not be started.
FavoritesCard::FavoritesCard (ThumpforgeProcessor& p, Client& c)
    : processor (p),
      client (c),
      downloads ([this] (const juce::String& id, std::function<void (bool)> done) { return exportFavorite (id, std::move (done)); })
{
    // A new thumbnail repaints only its own tile, while new waveforms repaint the whole card.
    previews.onThumbnail = [this] (const juce::String& id) { repaintFavorite (id); };
    previews.onWaveforms = [this] { repaint(); };

    setWantsKeyboardFocus (true);
    starIcon = drawing::createDrawable (BinaryData::filled_favorites_icon_svg, BinaryData::filled_favorites_icon_svgSize);
    // The hover copy exists only when the icon parsed; otherwise paintTile draws the plain icon,
    // or nothing.
    if (starIcon != nullptr)
        starIconHover = drawing::recolouredCopy (*starIcon, kFilledStarAuthoredFill, UI::kTextPrimary);

    searchBar.onFilterChanged = [this] { applyFilter(); };
    addAndMakeVisible (searchBar);

    renameEditor.setMultiLine (false);
    renameEditor.setReturnKeyStartsNewLine (false);
    renameEditor.setEscapeAndReturnKeysConsumed (true);
    renameEditor.setJustification (juce::Justification::centredLeft);
    renameEditor.setIndents (4, 0);
    renameEditor.setColour (juce::TextEditor::backgroundColourId, UI::kCardSurface.withAlpha (0.95f));
    renameEditor.setColour (juce::TextEditor::outlineColourId, UI::kStrokeSoft.withAlpha (0.6f));
    renameEditor.setColour (juce::TextEditor::focusedOutlineColourId, UI::kAccent.withAlpha (0.92f));
    renameEditor.setColour (juce::TextEditor::textColourId, UI::kTextPrimary);
    renameEditor.setColour (juce::TextEditor::highlightedTextColourId, UI::kTextPrimary);
    renameEditor.setColour (juce::TextEditor::highlightColourId, UI::kAccent.withAlpha (0.35f));
    renameEditor.onReturnKey = [this] { applyRenameFromEditor(); };
    renameEditor.onEscapeKey = [this] { cancelRename(); };
    // Leaving the field commits the rename, as users expect from an inline name field.
    renameEditor.onFocusLost = [this] { applyRenameFromEditor(); };
    addChildComponent (renameEditor);

    // The download protocol: one exclusive destination per favourite, continuation on both ends.
    downloadButton.setExportAction ([this] (const juce::File& destination, std::function<void (bool)> completion) {
        // The card's current source file and snapshot are read when the button runs the action, so
        // exportFavorite must set them before it triggers the download.
        const auto source = exportSourceFile;
        if (! source.existsAsFile())
            return completion (false);
        // Resolved here: the job may outlive the processor (a track closed meanwhile).
        SampleEngine::DspState settings;
        DspSnapshot::populateDspStateOrDefaults (exportSourceSnapshot, processor.parameters, settings);
        // Rendering runs on the task pool. The second lambda gets its result, logs a failure and
        // passes ok on to the button.
        AsyncTask::runWithCallback (
            [source, settings, destination] { return IO::renderProcessedWavSync (source, settings, destination); },
            [completion] (bool ok) {
                if (! ok)
                    AppLogger::log (LogLevel::ERROR, "FavoritesCard::downloadFavoriteAtIndex: export failed");
                completion (ok);
            });
    });
}

FavoritesCard::~FavoritesCard()
{
    // Closes a menu still open, so no menu is left anchored to a destroyed component. The menu's
    // result callback already holds only a weak reference to the card.
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
}

void FavoritesCard::setScale (float newScale)
{
    // Lays out again only when the stored scale actually changed.
    if (! UI::Scaling::updateStoredScale (scale, newScale))
        return;
    resized();
}

float FavoritesCard::layoutScale() const
{
    // Uses the user scale, floored at 0.5, but never more than width/820, so a narrow card shrinks
    // everything. Scale 1.25 at width 820 gives 1.0; at width 300 the ratio 0.37 is raised to the
    // 0.5 floor.
    return juce::jmax (0.5f, juce::jmin (juce::jmax (scale, 0.5f), (float) juce::jmax (getWidth(), 1) / 820.0f));
}

int FavoritesCard::getPreferredHeightForWidth (int width) const
{
    // Repeats the layout of getTileBounds at full tile height. Example at width 820, scale 1:
    // inner 780, cw (780-75)/6 = 117.5, T = clamp(176, 226, 138.65) = 176. With 7 favourites there
    // are 2 rows, so 15 + 2*176 + 28 + 51 = 446. Here 28 is the 14 top and 14 bottom margin, and
    // 51 is the 33 search row plus its 18 gap.
    const float L = juce::jmax (0.5f, juce::jmin (juce::jmax (scale, 0.5f), (float) juce::jmax (width, 1) / 820.0f));
    const float inner = juce::jmax (0.0f, (float) width - 40.0f * L);
    const float cw = juce::jmax (1.0f, (inner - 75.0f * L) / kColumns);
    const float T = juce::jlimit (176.0f * L, 226.0f * L, 1.18f * cw);
    const int rows = juce::jmax (1, (visibleFavorites.size() + kColumns - 1) / kColumns);
    return juce::jmax (1, juce::roundToInt (15.0f * L * (float) (rows - 1) + (float) rows * T + 28.0f * L + 51.0f * L));
}

juce::Rectangle<float> FavoritesCard::getTileBounds (int index) const
{
    if (index < 0)
        return {};
    const float L = layoutScale();
    const float W = (float) getWidth(), H = (float) getHeight();
    const float inner = juce::jmax (0.0f, W - 40.0f * L);
    const float cw = juce::jmax (1.0f, (inner - 75.0f * L) / kColumns);
    const float T = juce::jlimit (176.0f * L, 226.0f * L, 1.18f * cw);
    const float Hp = juce::jmax (0.0f, H - 28.0f * L);
    const float searchH = juce::jmin (Hp, 33.0f * L);
    const float gap = juce::jmin (Hp - searchH, 18.0f * L);
    const int rows = juce::jmax (1, (visibleFavorites.size() + kColumns - 1) / kColumns);
    // Rows share the height left under the search row, less 15*L between rows, but never exceed T.
    // At the preferred height of 446 from the example above this is again (418-33-18-15)/2 = 176,
    // so tiles shrink only when the card is shorter than preferred.
    const float tileH = juce::jmax (1.0f, juce::jmin (T, (Hp - searchH - gap - 15.0f * L * (float) (rows - 1)) / (float) rows));
    const int column = index % kColumns, row = index / kColumns;
    // Six columns of cw with five 15*L gaps fill inner exactly, starting 20*L from the left edge.
    return { 20.0f * L + (cw + 15.0f * L) * (float) column, 14.0f * L + searchH + gap + (tileH + 15.0f * L) * (float) row, cw, tileH };
}

FavoritesCard::TileLayout FavoritesCard::computeTileLayout (juce::Rectangle<float> tile) const
{
    const float L = layoutScale();
    TileLayout t;
    // Layout of one tile, built from its inner area: text rows at the bottom, a control strip
    // above them and a square thumbnail on top.
    t.inner = tile.reduced (10.0f * L, 12.0f * L);
    const auto in = t.inner;
    const float a = 10.15f * L, ti = 17.55f * L;
    // b is the strip height and k the star size, both proportional to the tile height. A 176 high
    // tile gives b = 14.5 and k = 11.8.
    const float b = juce::jmax (1.0f, 8.0f / 97.0f * tile.getHeight());
    const float k = juce::jmax (1.0f, juce::jmin (b, 6.5f / 97.0f * tile.getHeight()));

    auto rest = in;
    // Rows are cut from the bottom up: second attribute line, 4*L gap, first attribute line, 3*L
    // gap, title. Each cut is capped to what remains, so a tiny tile collapses without negative
    // sizes.
    t.attr2 = rest.removeFromBottom (juce::jmin (a, rest.getHeight()));
    rest.removeFromBottom (juce::jmin (4.0f * L, rest.getHeight()));
    t.attr1 = rest.removeFromBottom (juce::jmin (a, rest.getHeight()));
    rest.removeFromBottom (juce::jmin (3.0f * L, rest.getHeight()));
    t.title = rest.removeFromBottom (juce::jmin (ti, rest.getHeight()));

    const float r = rest.getHeight();
    const float rowH = juce::jmax (0.0f, juce::jmin (r - 2.0f * L, b));
    // The strip holding star, waveform and chevron sits 2*L above the title.
    t.strip = { in.getX(), rest.getBottom() - 2.0f * L - rowH, in.getWidth(), rowH };
    t.star = { in.getX(), t.strip.getCentreY() - k * 0.5f, k, k };
    t.starHit = t.star.expanded (3.0f * L);
    // lead reserves a square of b for the star at the left, and cellW one for the chevron at the
    // right. The waveform gets at most 2.7 strip heights of the width left between them, with 4*L
    // margins.
    const float lead = juce::jmin (in.getWidth(), b);
    const float cellW = juce::jmin (in.getWidth() - lead, b);
    t.chevronCell = { in.getRight() - cellW, t.strip.getY(), cellW, rowH };
    const float chevW = juce::jmax (0.58f * b, 4.0f * L), chevH = juce::jmax (0.4f * b, 2.0f * L);
    t.chevron = juce::Rectangle<float> (chevW, chevH).withCentre (t.chevronCell.getCentre());
    const float available = juce::jmax (0.0f, in.getWidth() - lead - cellW - 8.0f * L);
    const float waveW = juce::jmin (available, 2.7f * rowH), waveH = 0.9f * rowH;
    t.waveform = { in.getX() + lead + 4.0f * L, t.strip.getCentreY() - waveH * 0.5f, waveW, waveH };

    const float h = in.getHeight();
    // The thumbnail side is the inner height minus the text rows, the strip and their gaps, minus
    // 4*L more, divided by 1.02 to allow for its 0.02*side top offset. It is then capped at the
    // inner width and at 60% of the inner height.
    float side = juce::jmax (1.0f, (h - (2.0f * a + 2.0f * L + b + ti + 3.0f * L + 4.0f * L) - 4.0f * L) / 1.02f);
    side = juce::jmin (side, juce::jmin (in.getWidth(), 0.6f * h));
    t.thumbnail = { in.getCentreX() - side * 0.5f, in.getY() + 0.02f * side, side, side };
    return t;
}

int FavoritesCard::findTileAt (juce::Point<float> p) const
{
    // Returns the first tile containing p, or -1; the gaps between tiles and the search row give
    // -1.
    for (int i = 0; i < visibleFavorites.size(); ++i)
        if (getTileBounds (i).contains (p))
            return i;
    return -1;
}

int FavoritesCard::findStarTileAt (juce::Point<float> p) const
{
    // Tests the enlarged starHit area, 3*L beyond the icon on every side, so a near miss still
    // counts.
    for (int i = 0; i < visibleFavorites.size(); ++i)
        if (computeTileLayout (getTileBounds (i)).starHit.contains (p))
            return i;
    return -1;
}

void FavoritesCard::reload()
{
    // Cancelled first, because the rename index will point at a different tile after the reload.
    cancelRename();
    allFavorites = FavoritesManager::loadFavorites();
    // Favourites hidden during an undo window, or being deleted by a running batch, never reach
    // the grid.
    allFavorites.removeIf ([this] (const Favorite& f) { return removals.isHidden (f.id); });
    // A running download batch is kept: its queue holds ids and looks each one up afresh, so a
    // reload can neither restart it nor export an id twice.
    updatePreviews();

    juce::StringArray tags;
    // Tags are collected without regard to case, keeping the first spelling seen and skipping
    // blanks.
    for (const auto& f : allFavorites)
        for (const auto& value : trimmedValues (f))
            if (value.isNotEmpty() && ! tags.contains (value, true))
                tags.add (value);
    searchBar.setAvailableTags (tags);

    // Runs before applyFilter, so a favourite restored from the last audition gets its tile index
    // when the filter reconciles the selection.
    restoreSelectionFromAuditionState();
    applyFilter();
}

juce::String FavoritesCard::resolveFavoriteDisplayName (const Favorite& favorite, int position)
{
    // Falls back to the file name, then to a 1-based "Favorite N", so position 0 gives "Favorite
    // 1".
    auto name = favorite.name.trim();
    if (name.isEmpty())
        name = favorite.file.getFileNameWithoutExtension();
    if (name.isEmpty())
        name = "Favorite " + juce::String (position + 1);
    return name;
}

juce::String FavoritesCard::tileTag (const Favorite& favorite)
{
    juce::String tag;
    // The record holds the root note normalised, as every sculpt value.
    if (const int note = KitExport::rootNoteFromSnapshot (favorite.dspSnapshot, -1); note >= 0)
        tag = juce::MidiMessage::getMidiNoteName (note, true, true, 3);
    // Takes the last four letters or digits of kickId, or of id when kickId is empty, in upper
    // case. kickId "k-9f3a2b" with note 36 gives "C1  #3A2B"; without a note it gives "#3A2B".
    const auto id = (favorite.kickId.isNotEmpty() ? favorite.kickId : favorite.id).retainCharacters (
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    if (id.isNotEmpty())
        tag += (tag.isEmpty() ? "#" : "  #") + id.getLastCharacters (4).toUpperCase();
    return tag;
}

juce::String FavoritesCard::searchTextFor (const Favorite& f, int libraryIndex) const
{
    // libraryIndex feeds only the "Favorite N" fallback name. The file name is searchable as well.
    return resolveFavoriteDisplayName (f, libraryIndex) + " " + f.genre + " " + f.subGenres.joinIntoString (" ") + " "
         + f.decay.joinIntoString (" ") + " " + f.dynamics.joinIntoString (" ") + " " + f.texture.joinIntoString (" ") + " "
         + f.file.getFileName();
}

bool FavoritesCard::matchesTag (const Favorite& f, const juce::String& tag) const
{
    // Case-insensitive equality with a trimmed value, not a substring test.
    for (const auto& value : trimmedValues (f))
        if (value.equalsIgnoreCase (tag.trim()))
            return true;
    return false;
}

void FavoritesCard::applyFilter()
{
    // Cancelled because a rename index would outlive the list it points into.
    cancelRename();
    const auto query = searchBar.getSearchText().trim();
    const auto& tags = searchBar.getSelectedTags();

    visibleFavorites.clearQuick();
    for (int j = 0; j < allFavorites.size(); ++j)
    {
        const auto& f = allFavorites.getReference (j);
        // The query is one substring, matched case-insensitively against the whole search text.
        // Every selected tag must also match; with no tags, every favourite passes the tag check.
        if (query.isNotEmpty() && ! searchTextFor (f, j).containsIgnoreCase (query))
            continue;
        bool all = true;
        for (const auto& tag : tags)
            all = all && matchesTag (f, tag);
        if (! all)
            continue;
        visibleFavorites.add (f);
    }

    // The hovered star is repainted before the index is cleared, since after the refilter the same
    // index may be another tile.
    if (hoveredStarIndex != -1)
        repaint();
    // Pressed and hovered indices refer to the old visible list, so they are all dropped, along
    // with any drag in progress.
    hoveredStarIndex = pressedTileIndex = pressedStarIndex = -1;
    dragStarted = false;
    // The selection is reconciled before the chevrons are rebuilt and the selection is announced,
    // since both read selectedTileIndex.
    reconcileSelectionAfterFavoritesReload();
    refreshTileMenuButtons();
    repaint();
    if (onContentChanged)
        onContentChanged();
    notifySelectedIds();
}

int FavoritesCard::findFavoriteIndexById (const juce::String& id) const
{
    // Searches the visible list only; -1 for an empty id or a favourite filtered out.
    if (id.isEmpty())
        return -1;
    for (int i = 0; i < visibleFavorites.size(); ++i)
        if (visibleFavorites.getReference (i).id == id)
            return i;
    return -1;
}

bool FavoritesCard::favoriteExistsInLibrary (const juce::String& id) const
{
    // Searches the whole library, including favourites the filter hides but not those hidden by
    // removals.
    if (id.isEmpty())
        return false;
    for (const auto& f : allFavorites)
        if (f.id == id)
            return true;
    return false;
}

juce::ValueTree FavoritesCard::auditionState() const
{
    // The ValueTree is a handle to the processor's state, so properties set through it change that
    // state.
    return processor.parameters.state;
}

void FavoritesCard::reconcileSelectionAfterFavoritesReload()
{
    // Walks backwards so removing an entry does not skip the one after it. Extras that are blank
    // or not visible are dropped.
    for (int i = extraSelectedIds.size(); --i >= 0;)
        if (extraSelectedIds[i].isEmpty() || findFavoriteIndexById (extraSelectedIds[i]) < 0)
            extraSelectedIds.remove (i);

    if (selectedFavoriteId.isEmpty())
    {
        selectedTileIndex = -1;
        return;
    }
    selectedTileIndex = findFavoriteIndexById (selectedFavoriteId);
    // A primary selection the filter hides keeps its id, with index -1, and returns when it
    // becomes visible again. Only one gone from the library ends the selection.
    if (selectedTileIndex >= 0 || favoriteExistsInLibrary (selectedFavoriteId))
        return;

    // Stops playback, clears every selection and bumps the token so a decode still in flight is
    // ignored.
    processor.sampleEngine.stopSample();
    selectedFavoriteId = {};
    extraSelectedIds.clear();
    ++auditionToken;
    repaint();
}

void FavoritesCard::restoreSelectionFromAuditionState()
{
    // Only fills an empty selection. It matches the full path of the last audition, and only when
    // that audition came from a favourite.
    if (selectedFavoriteId.isNotEmpty() || selectedTileIndex >= 0)
        return;
    const auto state = auditionState();
    const auto path = state.getProperty (Ids::lastAuditionSamplePath).toString();
    if (state.getProperty (Ids::lastAuditionSource).toString() != GenerationHistory::kSourceFavorite || path.isEmpty())
        return;
    for (const auto& f : allFavorites)
        if (f.file.getFullPathName() == path)
        {
            selectedFavoriteId = f.id;
            return;
        }
}

void FavoritesCard::clearSelection()
{
    // Returns early when nothing is selected, avoiding a repaint, a token bump and a notification.
    if (selectedTileIndex < 0 && selectedFavoriteId.isEmpty() && extraSelectedIds.isEmpty())
        return;
    selectedTileIndex = -1;
    selectedFavoriteId = {};
    extraSelectedIds.clear();
    // Bumped so a decode started for the old selection is dropped on arrival.
    ++auditionToken;
    repaint();
    notifySelectedIds();
}

void FavoritesCard::setTrackedSampleKey (const juce::String& key)
{
    // The key is matched against favourite file names without extension. A tile with that name is
    // outlined only while nothing is selected.
    if (trackedSampleKey != key)
    {
        trackedSampleKey = key;
        repaint();
    }
}

void FavoritesCard::selectAndAuditionFavoriteAtIndex (int index)
{
    if (! juce::isPositiveAndBelow (index, visibleFavorites.size()))
        return;
    const auto favorite = visibleFavorites[index];
    // Bumped first, so a decode started by any earlier selection fails its counter check.
    ++processor.auditionSelectionCounter;
    extraSelectedIds.clear();
    selectedTileIndex = index;
    selectedFavoriteId = favorite.id;
    if (favorite.id.isNotEmpty())
        startPlaybackSweep (favorite.id);
    notifySelectedIds();

    auto state = auditionState();
    const auto path = favorite.file.getFullPathName();
    const bool alreadyItsSettings = state.getProperty (Ids::lastAuditionSource).toString() == GenerationHistory::kSourceFavorite
                                    && state.getProperty (Ids::lastAuditionSamplePath).toString() == path;
    // The sound is already loaded only when the last audition names this path and no decode for it
    // is pending; then it is simply played again.
    if (alreadyItsSettings && pendingFavoritePath != path)
    {
        processor.sampleEngine.playSample (1.0f, 1.0f);
        repaint();
        return;
    }
    // Missing file: the tile stays selected and its sweep runs, but nothing is loaded or played
    // and the parameters are left as they are.
    if (! favorite.file.existsAsFile())
    {
        repaint();
        return;
    }

    // Clicked again before its sound is in, the parameters are already this favourite's (with
    // any edit made since): only the sound is asked for again, nothing is stored or reset.
    if (! alreadyItsSettings)
    {
        // Captured before this favourite's snapshot is applied, so the capture still sees the
        // parameters of whatever was auditioned before. A snapshot that cannot be applied falls
        // back to the defaults.
        processor.captureActiveAuditionDsp();
        if (! DspSnapshot::applyFromVar (favorite.dspSnapshot, processor.parameters))
            DspSnapshot::applyDefaults (processor.parameters);
        // The parameters belong to this favourite from now on, whether or not its sound arrives:
        // the next capture must store them with it, never with the kick auditioned before.
        GenerationHistory::setLastAuditionState (state, GenerationHistory::kSourceFavorite, path);
    }
    // Marks a decode in flight; it is cleared only when that sound is loaded.
    pendingFavoritePath = path;
    // Parameter sync stays suspended until this load ends. The callback resumes it only while
    // loadToken is still the newest load, so an older decode cannot resume it under a newer one.
    processor.dspSyncSuspended.store (true);
    processor.sampleEngine.stopSample();

    const auto token = ++auditionToken;
    const auto loadToken = ++processor.auditionLoadToken;
    const auto counter = processor.auditionSelectionCounter.load();
    juce::WeakReference<FavoritesCard> weak (this);
    auto* proc = &processor;
    juce::WeakReference<ThumpforgeProcessor> weakProcessor (proc);
    // The callback checks, in order: processor gone, sync resumed if this is the newest load, then
    // card gone, decode failed, a newer audition on this card, or a newer selection anywhere. Any
    // failed check leaves the engine untouched.
    IO::decodeSampleFileAsync (favorite.file, [weak, weakProcessor, token, loadToken, counter, path] (bool ok, juce::AudioBuffer<float> buffer,
                                                                                                    double sampleRate) {
        auto* p = weakProcessor.get();
        if (p == nullptr)
            return;
        if (p->auditionLoadToken.load() == loadToken)
            p->resumeDspSync();
        auto* self = weak.get();
        if (self == nullptr || ! ok || self->auditionToken != token || p->auditionSelectionCounter.load() != counter)
            return;
        // Reached only for the newest selection; the sound is loaded and played at once.
        p->sampleEngine.loadSample (buffer, sampleRate, true);
        GenerationHistory::setLastAuditionState (p->parameters.state, GenerationHistory::kSourceFavorite, path);
        self->pendingFavoritePath = {};
        p->sampleEngine.playSample (1.0f, 1.0f);
        self->repaint();
    });
    repaint();
}

void FavoritesCard::clearAuditionBuffer()
{
    // A favourite whose sound never arrived was never heard with these settings: nothing is
    // written for it.
    const auto state = auditionState();
    const bool neverArrived = state.getProperty (Ids::lastAuditionSource).toString() == GenerationHistory::kSourceFavorite
                              && state.getProperty (Ids::lastAuditionSamplePath).toString() == pendingFavoritePath;
    if (! neverArrived)
        processor.captureActiveAuditionDsp();
    // Both tokens move, so a decode in flight neither loads its sound nor resumes the sync.
    ++auditionToken;
    ++processor.auditionLoadToken;
    // A favourite still decoding can no longer resume the parameters' sync: resume it here.
    processor.resumeDspSync();
    juce::AudioBuffer<float> empty;
    // An empty buffer at the stored rate leaves the engine silent without changing its sample
    // rate.
    processor.sampleEngine.loadSample (empty, processor.sampleEngine.getStoredSampleRate(), true);
    // The last audition is cleared, so the next click on any favourite applies its settings
    // afresh.
    GenerationHistory::setLastAuditionState (auditionState(), {}, {});
    pendingFavoritePath = {};
    trackedSampleKey = {};
}

void FavoritesCard::extendSelectionToTile (int index)
{
    // Needs a primary selection as the anchor. Every visible tile between anchor and index,
    // inclusive, except the anchor, becomes an extra, replacing the earlier extras: anchor 2 and
    // index 5 give tiles 3, 4 and 5.
    if (! juce::isPositiveAndBelow (index, visibleFavorites.size()) || selectedTileIndex < 0)
        return;
    extraSelectedIds.clear();
    for (int i = juce::jmin (index, selectedTileIndex); i <= juce::jmax (index, selectedTileIndex); ++i)
        if (i != selectedTileIndex && visibleFavorites.getReference (i).id.isNotEmpty())
            extraSelectedIds.addIfNotAlreadyThere (visibleFavorites.getReference (i).id);
    repaint();
    notifySelectedIds();
}

void FavoritesCard::toggleTileInSelection (int index)
{
    if (! juce::isPositiveAndBelow (index, visibleFavorites.size()))
        return;
    if (index == selectedTileIndex)
    {
        // Deselecting the primary tile bumps the token, so a pending decode for it is dropped.
        selectedTileIndex = -1;
        selectedFavoriteId = {};
        ++auditionToken;
        int next = -1;
        // The first extra in visible order is promoted to primary and auditioned.
        // selectAndAuditionFavoriteAtIndex clears the extras, so the rest are saved and put back
        // afterwards.
        for (int i = 0; i < visibleFavorites.size() && next < 0; ++i)
            if (extraSelectedIds.contains (visibleFavorites.getReference (i).id))
                next = i;
        if (next >= 0)
        {
            auto rest = extraSelectedIds;
            rest.removeString (visibleFavorites.getReference (next).id);
            selectAndAuditionFavoriteAtIndex (next);
            extraSelectedIds = rest;
        }
        else
        {
            // With no extras left the selection is empty, and the audition buffer is emptied too.
            extraSelectedIds.clear();
            clearAuditionBuffer();
        }
    }
    else
    {
        const auto id = visibleFavorites.getReference (index).id;
        // A favourite without an id cannot join a multi-selection.
        if (id.isNotEmpty())
        {
            if (extraSelectedIds.contains (id))
                extraSelectedIds.removeString (id);
            else
                extraSelectedIds.add (id);
        }
    }
    repaint();
    notifySelectedIds();
}

bool FavoritesCard::isPartOfMultiSelection (int index) const
{
    // A lone primary selection is not a multi-selection. With extras present, the primary tile and
    // every extra tile belong to it.
    if (extraSelectedIds.isEmpty() || ! juce::isPositiveAndBelow (index, visibleFavorites.size()))
        return false;
    return index == selectedTileIndex || extraSelectedIds.contains (visibleFavorites.getReference (index).id);
}

juce::StringArray FavoritesCard::getMultiSelectionIds() const
{
    juce::StringArray ids;
    // The primary id comes first, but only while its tile is visible; a primary hidden by the
    // filter is left out.
    if (juce::isPositiveAndBelow (selectedTileIndex, visibleFavorites.size()) && selectedFavoriteId.isNotEmpty())
        ids.add (selectedFavoriteId);
    for (const auto& id : extraSelectedIds)
        ids.addIfNotAlreadyThere (id);
    return ids;
}

void FavoritesCard::selectAllVisible()
{
    if (visibleFavorites.isEmpty())
        return;
    // Keeps the current primary. Otherwise the first visible tile becomes primary, without being
    // auditioned.
    if (! juce::isPositiveAndBelow (selectedTileIndex, visibleFavorites.size()))
    {
        selectedTileIndex = 0;
        selectedFavoriteId = visibleFavorites.getReference (0).id;
    }
    extraSelectedIds.clear();
    for (int i = 0; i < visibleFavorites.size(); ++i)
        if (i != selectedTileIndex && visibleFavorites.getReference (i).id.isNotEmpty())
            extraSelectedIds.addIfNotAlreadyThere (visibleFavorites.getReference (i).id);
    repaint();
    notifySelectedIds();
}

juce::StringArray FavoritesCard::getSelectedIdsInLibraryOrder() const
{
    const auto selected = getMultiSelectionIds();
    juce::StringArray ordered;
    // Follows library order, not the order of selection.
    for (const auto& f : allFavorites)
        if (f.id.isNotEmpty() && selected.contains (f.id))
            ordered.addIfNotAlreadyThere (f.id);
    return ordered;
}

void FavoritesCard::notifySelectedIds()
{
    auto now = getMultiSelectionIds();
    // The lists are compared in order, so a change of order alone also fires the callback.
    if (now == notifiedSelection)
        return;
    notifiedSelection = std::move (now);
    if (onSelectedIdsChanged)
        onSelectedIdsChanged();
}

FavoritesCard::TileMenuTarget FavoritesCard::makeTileMenuTarget (int index) const
{
    // Records the id, and the whole selection when the tile is part of it, at the moment the menu
    // opens. The result is applied to these even if the list changes while the menu is open.
    TileMenuTarget target;
    if (! juce::isPositiveAndBelow (index, visibleFavorites.size()))
        return target;
    target.favoriteId = visibleFavorites.getReference (index).id;
    if (isPartOfMultiSelection (index))
        target.ids = getMultiSelectionIds();
    return target;
}

juce::PopupMenu FavoritesCard::buildTileMenu (int index) const
{
    const bool multi = isPartOfMultiSelection (index);
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getFavoriteMenuLookAndFeel());
    // Rename, sculpt and generate-similar need a single favourite, so they are disabled when the
    // tile is part of a multi-selection.
    menu.addItem (kMenuRename, "RENAME", ! multi, renameIndex == index);
    menu.addItem (kMenuDownload, "DOWNLOAD");
    menu.addItem (kMenuRemove, "REMOVE");
    menu.addSeparator();
    menu.addItem (kMenuSculpt, "SCULPT", ! multi);
    menu.addItem (kMenuGenerateSimilar, "GENERATE SIMILAR", ! multi);
    return menu;
}

void FavoritesCard::showTileMenuForIndex (int index)
{
    // No menu while a batch runs. A rename on another tile is cancelled before the menu opens.
    if (! juce::isPositiveAndBelow (index, visibleFavorites.size()) || batchRunning())
        return;
    if (renameIndex >= 0 && renameIndex != index)
        cancelRename();

    auto& look = getFavoriteMenuLookAndFeel();
    look.setMenuScale (layoutScale());
    look.setFixedItemWidth (-1);

    const auto target = makeTileMenuTarget (index);
    auto menu = buildTileMenu (index);
    auto options = juce::PopupMenu::Options();
    // The chevron points up while its menu is open. The menu is placed against the chevron's
    // screen area, inside the enclosing menu parent when there is one.
    if (auto* chevron = getTileMenuButton (index))
    {
        chevron->setPointsUp (true);
        options = options.withTargetComponent (chevron);
    }
    options = options.withTargetScreenArea (localAreaToGlobal (computeTileLayout (getTileBounds (index)).chevron).toNearestInt());
    if (auto* parent = findMenuParent (*this))
        options = options.withParentComponent (parent);
    // Set before the menu shows so that resized and the destructor can dismiss it.
    menuOpen = true;
    juce::WeakReference<FavoritesCard> weak (this);
    menu.showMenuAsync (options, [weak, target] (int result) {
        if (auto* self = weak.get())
            self->handleTileMenuResult (target, result);
    });
}

void FavoritesCard::handleTileMenuResult (const TileMenuTarget& target, int result)
{
    menuOpen = false;
    // Every chevron is reset, since its tile's index may have changed while the menu was open.
    for (auto& c : chevrons)
        c->setPointsUp (false);
    if (result == 0)
        return;

    // The list may have been reloaded or refiltered while the menu was open: act on the
    // favourite the menu was opened for, wherever it is now, or not at all when it is gone.
    const int index = findFavoriteIndexById (target.favoriteId);
    // A target with one id, or none, takes the single-tile branch, which needs the favourite still
    // visible.
    const bool multi = target.ids.size() > 1;
    switch (result)
    {
        case kMenuRename:
            if (! multi && index >= 0)
                beginRenameAtIndex (index);
            break;
        case kMenuDownload:
            if (multi)
                downloadFavoritesByIds (target.ids);
            else if (index >= 0)
                downloadFavoriteAtIndex (index);
            break;
        case kMenuRemove:
            if (multi)
                removeFavoritesUndoably (target.ids);
            else if (index >= 0)
                removeFavoriteAtIndex (index);
            break;
        case kMenuSculpt:
            if (! multi && index >= 0 && onSculptFavorite)
                onSculptFavorite (visibleFavorites[index]);
            break;
        case kMenuGenerateSimilar:
            if (! multi && index >= 0 && onGenerateSimilar)
                onGenerateSimilar (visibleFavorites[index]);
            break;
        default: break;
    }
}

Chevron* FavoritesCard::getTileMenuButton (int index) const
{
    // Null for an index without a chevron, for example during a refilter.
    return juce::isPositiveAndBelow (index, (int) chevrons.size()) ? chevrons[(size_t) index].get() : nullptr;
}

void FavoritesCard::refreshTileMenuButtons()
{
    const int count = visibleFavorites.size();
    // One chevron per visible tile. Surplus ones are destroyed and missing ones created, while
    // existing ones are reused.
    while ((int) chevrons.size() > count)
        chevrons.pop_back();
    while ((int) chevrons.size() < count)
    {
        auto chevron = std::make_unique<Chevron> ("Favourite menu");
        chevron->setWantsKeyboardFocus (false);
        chevron->setTooltip ("Rename, download, remove, sculpt or generate similar");
        addChildComponent (*chevron);
        chevrons.push_back (std::move (chevron));
    }
    for (int i = 0; i < count; ++i)
    {
        auto& chevron = *chevrons[(size_t) i];
        // Hidden on the tile being renamed, and disabled everywhere while a batch runs or a rename
        // is open.
        chevron.setVisible (i != renameIndex);
        chevron.setEnabled (! batchRunning() && renameIndex < 0);
        chevron.toFront (false);
        // Reassigned on every refresh, so each button opens the menu for the tile now at its
        // index.
        chevron.onClick = [this, i] { showTileMenuForIndex (i); };
    }
    layoutTileMenuButtons();
    updateRenameEditorBounds();
}

void FavoritesCard::layoutTileMenuButtons()
{
    const float L = layoutScale();
    for (int i = 0; i < (int) chevrons.size(); ++i)
    {
        const auto tile = getTileBounds (i);
        const auto r = computeTileLayout (tile).chevron;
        // The hit area grows by up to 9*L on each axis, but never past the tile's own edges.
        const float padX = juce::jmax (0.0f, juce::jmin (9.0f * L, juce::jmin (r.getX() - tile.getX(), tile.getRight() - r.getRight())));
        const float padY = juce::jmax (0.0f, juce::jmin (9.0f * L, juce::jmin (r.getY() - tile.getY(), tile.getBottom() - r.getBottom())));
        chevrons[(size_t) i]->setBounds (r.expanded (padX, padY).getSmallestIntegerContainer());
        chevrons[(size_t) i]->setHitPadding (padX, padY);
    }
}

void FavoritesCard::beginRenameAtIndex (int index)
{
    // Refused for an index outside the visible list or while a batch runs.
    if (! juce::isPositiveAndBelow (index, visibleFavorites.size()) || batchRunning())
        return;
    renameIndex = index;
    // Starts from the name as shown, fallbacks included.
    renameEditor.setText (resolveFavoriteDisplayName (visibleFavorites.getReference (index), index), false);
    renameEditor.setFont (drawing::makeFont (Size::Heading, layoutScale()));
    renameEditor.applyFontToAllText (drawing::makeFont (Size::Heading, layoutScale()));
    renameEditor.setVisible (true);
    refreshTileMenuButtons();
    // Takes focus only when on screen; selectAll then makes typing replace the whole name.
    if (isShowing())
        renameEditor.grabKeyboardFocus();
    renameEditor.selectAll();
    repaint (getTileBounds (index).getSmallestIntegerContainer());
}

void FavoritesCard::hideRenameEditor()
{
    // Hiding takes the focus away; the focus-lost commit must not run for it.
    const auto handler = std::move (renameEditor.onFocusLost);
    renameEditor.onFocusLost = nullptr;
    renameEditor.setVisible (false);
    renameEditor.setText ({}, false);
    renameEditor.onFocusLost = handler;
}

void FavoritesCard::applyRenameFromEditor()
{
    if (! juce::isPositiveAndBelow (renameIndex, visibleFavorites.size()))
    {
        renameIndex = -1;
        hideRenameEditor();
        return;
    }
    // renameIndex is cleared first, so a second call through return or focus loss takes the early
    // branch.
    const int index = std::exchange (renameIndex, -1);
    const auto& favorite = visibleFavorites.getReference (index);
    const auto oldName = favorite.name.trim();
    const auto newName = renameEditor.getText().trim();
    const auto id = favorite.id;
    hideRenameEditor();
    refreshTileMenuButtons();
    // Keeping the name unchanged writes nothing. This includes the shown fallback: with no stored
    // name and "kick_01.wav", leaving "kick_01" is no rename. An emptied field stores an empty
    // name, and the tile falls back to the file name.
    if (newName == oldName || newName == resolveFavoriteDisplayName (favorite, index))
        return;
    if (id.isEmpty())
        return AppLogger::log (LogLevel::ERROR, "FavoritesCard::applyRenameFromEditor: missing favorite id");
    if (! FavoritesManager::renameFavorite (id, newName))
        return AppLogger::log (LogLevel::ERROR, "FavoritesCard::applyRenameFromEditor: failed to rename favorite " + id);

    // Both lists are patched in place rather than reloaded, so selection, filter and audition stay
    // as they are.
    for (auto* list : { &visibleFavorites, &allFavorites })
        for (auto& f : *list)
            if (f.id == id)
                f.name = newName;
    repaint (getTileBounds (index).getSmallestIntegerContainer());
    reportActionFeedback ("RENAMED", "Favorite was renamed successfully");
}

void FavoritesCard::cancelRename()
{
    // Nothing to do when no rename is open; otherwise the editor is hidden without committing.
    if (renameIndex < 0)
        return;
    renameIndex = -1;
    hideRenameEditor();
    refreshTileMenuButtons();
    repaint();
}

void FavoritesCard::updateRenameEditorBounds()
{
    if (! juce::isPositiveAndBelow (renameIndex, visibleFavorites.size()))
        return;
    // The editor covers the title row of its tile, 1 pixel larger on each side.
    renameEditor.setBounds (computeTileLayout (getTileBounds (renameIndex)).title.expanded (1.0f).getSmallestIntegerContainer());
}

void FavoritesCard::updateSearchBarBounds()
{
    const float L = layoutScale();
    const float W = (float) getWidth(), H = (float) getHeight();
    // Uses the same geometry as getTileBounds for the search row: 20*L in, 14*L down, at most 33*L
    // high.
    const float Hp = juce::jmax (0.0f, H - 28.0f * L);
    searchBar.setScale (L);
    searchBar.setBounds (juce::Rectangle<float> (20.0f * L, 14.0f * L, juce::jmax (0.0f, W - 40.0f * L), juce::jmin (Hp, 33.0f * L))
                             .getSmallestIntegerContainer());
}

void FavoritesCard::resized()
{
    // An open menu is dismissed, since its anchor rectangle no longer matches the new layout.
    if (menuOpen)
    {
        juce::PopupMenu::dismissAllActiveMenus();
        menuOpen = false;
    }
    searchBar.dismissAddTagMenu();
    updateSearchBarBounds();
    layoutTileMenuButtons();
    updateRenameEditorBounds();
    repaint();
}

void FavoritesCard::updatePreviews()
{
    // Those hidden for an undo keep theirs: the undo brings them back as they were.
    previews.update (allFavorites, [this] (const juce::String& id) { return removals.isHidden (id); });
}

void FavoritesCard::repaintFavorite (const juce::String& id)
{
    // Only a visible tile is repainted; others are skipped.
    if (const int visible = findFavoriteIndexById (id); visible >= 0)
        repaint (getTileBounds (visible).getSmallestIntegerContainer());
}

void FavoritesCard::startPlaybackSweep (const juce::String& id)
{
    if (id.isEmpty())
        return;
    // The previous sweeping tile is repainted before the id changes, and the new one after.
    repaintSweepingTile();
    sweepFavoriteId = id;
    sweepProgress = 0.0f;
    sweepLastTick = nowSeconds();
    startTimerHz (60);
    repaintSweepingTile();
}

void FavoritesCard::advancePlaybackSweep()
{
    const double now = nowSeconds();
    // Advances by the real time elapsed, so late timer ticks do not slow the sheen: a tick 0.05 s
    // after the last adds 1/6. At 1 the timer stops.
    sweepProgress = (float) juce::jmin (1.0, (double) sweepProgress + (now - sweepLastTick) / kSweepSeconds);
    sweepLastTick = now;
    repaintSweepingTile();
    if (sweepProgress >= 1.0f)
        stopTimer();
}

void FavoritesCard::repaintSweepingTile()
{
    const int index = findFavoriteIndexById (sweepFavoriteId);
    if (index >= 0)
        repaint (getTileBounds (index).getSmallestIntegerContainer());
}

void FavoritesCard::timerCallback()
{
    advancePlaybackSweep();
}

void FavoritesCard::reportActionFeedback (const juce::String& title, const juce::String& message)
{
    if (onActionFeedback)
        onActionFeedback (title, message);
}

juce::String FavoritesCard::activeSculptFavoriteId() const
{
    // Empty unless the active generation is a sculpt session; the id it returns is that session's
    // favourite.
    const auto generation = GenerationHistory::getActiveGeneration (processor.parameters.state);
    if (! generation.isValid() || ! GenerationHistory::isSculptSession (generation))
        return {};
    return generation.getProperty (Ids::favoriteSculptSessionId).toString();
}

void FavoritesCard::removeFavoriteAtIndex (int index)
{
    if (! juce::isPositiveAndBelow (index, visibleFavorites.size()))
        return;
    const auto id = visibleFavorites.getReference (index).id;
    // An id-less favourite is only logged, since removal works by id.
    if (id.isEmpty())
        return AppLogger::log (LogLevel::ERROR, "FavoritesCard: cannot remove favorite with empty id");
    removeFavoritesUndoably ({ id });
}

const Favorite* FavoritesCard::findKnownFavorite (const juce::String& id) const
{
    // The library is searched first, then the records of favourites hidden for an undo, so a
    // hidden favourite is still found when its batch is prepared.
    for (const auto& f : allFavorites)
        if (f.id == id)
            return &f;
    return removals.findWaiting (id);
}

FavoriteRemovals::DeleteOne FavoritesCard::deletion() const
{
    // A copy of the client: the batch may outlive this browser (an editor closed meanwhile).
    return [c = client] (const juce::String& id, bool keepSampleFile, std::function<void (bool)> done) {
        FavoritesManager::deleteFavorite (id, c, keepSampleFile, [id, done = std::move (done)] (bool ok) {
            AppLogger::log (ok ? LogLevel::INFO : LogLevel::ERROR,
                            (ok ? "FavoritesCard: removed favorite " : "FavoritesCard: failed to remove favorite ") + id);
            done (ok);
        });
    };
}

void FavoritesCard::removeFavoritesUndoably (const juce::StringArray& ids)
{
    // Without an undo handler the favourites are deleted at once. With one, nothing happens while
    // a batch runs.
    if (! onUndoableRemoval)
        return removeFavoritesByIds (ids);
    if (batchRunning())
        return;
    const auto token = removals.hide (ids, allFavorites);
    // Token 0 means nothing new was hidden, so no offer is made.
    if (token == 0)
        return;

    // Hidden only: the reload drops them from the grid, and a selection on one of them ends
    // (its playback stops) the way a favourite removed elsewhere would.
    extraSelectedIds.clear();
    cancelRename();
    reload();
    // The count covers every hidden favourite, including those from earlier offers that this token
    // now covers.
    onUndoableRemoval (removals.getWaitingIds().size(), token);
}

void FavoritesCard::undoPendingRemoval (std::uint64_t token)
{
    // Nothing was touched on disk: the records come back where they were, with their files
    // and pictures, and the last audition is selected again when it was one of them.
    if (removals.undo (token))
        reload();
}

void FavoritesCard::commitPendingRemoval (std::uint64_t token)
{
    // Stale tokens, and offers already undone or committed, are ignored.
    if (! removals.isCurrentOffer (token))
        return;
    if (batchRunning())
    {
        // A batch started during the window finishes first; the ids stay hidden.
        deferredCommit = token;
        return;
    }
    // The waiting favourites are prepared, then the offer is committed as one batch that spares
    // the sample of the active sculpt session.
    deferredCommit = 0;
    prepareRemoval (removals.getWaitingIds());
    removals.commit (token, activeSculptFavoriteId(), deletion(), [this] (const FavoriteRemovals::Result& r) { finishRemoval (r); });
    refreshTileMenuButtons();
}

void FavoritesCard::removeFavoritesByIds (const juce::StringArray& ids)
{
    // Refused for an empty list or while a removal batch runs.
    if (ids.isEmpty() || removals.isRunning())
        return;
    prepareRemoval (ids);
    removals.start (ids, activeSculptFavoriteId(), deletion(), [this] (const FavoriteRemovals::Result& r) { finishRemoval (r); });
    refreshTileMenuButtons();
}

void FavoritesCard::prepareRemoval (const juce::StringArray& ids)
{
    bool orphaned = false;
    const auto sessionId = activeSculptFavoriteId();
    // The sculpt session's generation records the source path its favourite had. The path comes
    // from the known record or, failing that, from the generation's sample node.
    if (sessionId.isNotEmpty() && ids.contains (sessionId))
    {
        auto generation = GenerationHistory::getActiveGeneration (processor.parameters.state);
        juce::String path;
        if (const auto* f = findKnownFavorite (sessionId))
            path = f->file.getFullPathName();
        if (path.isEmpty())
            path = generation.getChildWithName (Ids::sample).getProperty (Ids::filePath).toString();
        generation.setProperty (Ids::favoriteSculptOrphanedSourcePath, path, nullptr);
        orphaned = true;
    }

    // The favourite being heard may no longer be selected (an undo window hid it): the state
    // tree's last audition tells.
    bool auditionedRemoved = selectedFavoriteId.isNotEmpty() && ids.contains (selectedFavoriteId);
    const auto state = auditionState();
    if (state.getProperty (Ids::lastAuditionSource).toString() == GenerationHistory::kSourceFavorite)
        for (const auto& id : ids)
            if (const auto* f = findKnownFavorite (id))
                auditionedRemoved = auditionedRemoved || f->file.getFullPathName() == state.getProperty (Ids::lastAuditionSamplePath).toString();
    if (auditionedRemoved)
    {
        clearSelection();
        clearAuditionBuffer();
    }
    else if (orphaned && selectedFavoriteId.isEmpty())
        clearAuditionBuffer();

    extraSelectedIds.clear();
    cancelRename();
}

void FavoritesCard::finishRemoval (const FavoriteRemovals::Result& result)
{
    // Reloads first, so hidden or deleted favourites disappear before any deferred commit starts
    // the next batch.
    reload();
    if (onSelectionChanged)
        onSelectionChanged();
    if (const auto token = std::exchange (deferredCommit, 0); token != 0)
        commitPendingRemoval (token);
    if (result.undoable)
    {
        // The toast already said they were removed; only a failure is news.
        const int failed = result.requested - result.succeeded;
        if (failed == 1)
            reportActionFeedback ("REMOVE FAILED", "1 favorite could not be removed");
        else if (failed > 1)
            reportActionFeedback ("REMOVE FAILED", juce::String (failed) + " favorites could not be removed");
        return;
    }
    if (result.succeeded == 1)
        reportActionFeedback ("REMOVED", "Favorite was removed successfully");
    else if (result.succeeded > 1)
        reportActionFeedback ("REMOVED", juce::String (result.succeeded) + " favorites were removed successfully");
}

void FavoritesCard::downloadFavoriteAtIndex (int index)
{
    if (! juce::isPositiveAndBelow (index, visibleFavorites.size()))
        return;
    const auto id = visibleFavorites.getReference (index).id;
    // An id-less favourite is only logged, since downloads work by id.
    if (id.isEmpty())
        return AppLogger::log (LogLevel::ERROR, "FavoritesCard: cannot download favorite with empty id");
    downloadFavoritesByIds ({ id });
}

void FavoritesCard::downloadFavoritesByIds (const juce::StringArray& ids)
{
    // Refused while a removal batch runs. Chevrons refresh only when the batch was accepted.
    if (removals.isRunning())
        return;
    if (downloads.start (ids, [this] (int written) { finishDownloads (written); }))
        refreshTileMenuButtons();
}

bool FavoritesCard::exportFavorite (const juce::String& id, std::function<void (bool)> done)
{
    const juce::String tag ("FavoritesCard::downloadNextPendingFavorite: ");
    // Looks up the library, so a favourite hidden or removed since the batch started returns false
    // and is skipped.
    int position = -1;
    for (int i = 0; i < allFavorites.size() && position < 0; ++i)
        if (allFavorites.getReference (i).id == id)
            position = i;
    if (position < 0)
        return false;
    const auto favorite = allFavorites[position];
    if (! favorite.file.existsAsFile())
    {
        AppLogger::log (LogLevel::ERROR, tag + "source file missing " + favorite.file.getFullPathName());
        return false;
    }
    const auto folder = AppSettings::instance().getDownloadDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
    {
        AppLogger::log (LogLevel::ERROR, tag + "failed to access download directory " + folder.getFullPathName());
        return false;
    }

    const int visibleIndex = findFavoriteIndexById (id);
    const auto display = resolveFavoriteDisplayName (favorite, visibleIndex >= 0 ? visibleIndex : position);
    // The destination is the shown name, sanitised and prefixed, as a .wav in the download folder.
    // already tells the button that this file exists before the export.
    const auto name = IO::applyFileNamePrefix (IO::sanitizeFileNameOrUnknown (display));
    const auto destination = folder.getChildFile (name + ".wav");
    const bool already = destination.existsAsFile();
    // Read by the export action set up in the constructor.
    exportSourceFile = favorite.file;
    exportSourceSnapshot = favorite.dspSnapshot;

    downloadButton.setDownloadContextProvider ([name, destination, already] {
        return DownloadButton::DownloadContext { name, destination, already };
    });
    // done is called exactly once, through whichever of the two callbacks the button fires.
    downloadButton.setDownloadCompleteCallback ([done] (const DownloadButton::DownloadContext& written) {
        AppLogger::log (LogLevel::INFO, "FavoritesCard::downloadFavoriteAtIndex: exported to " + written.destination.getFullPathName());
        done (true);
    });
    downloadButton.setDownloadFailedCallback ([done] (const DownloadButton::DownloadContext&) { done (false); });
    downloadButton.triggerDownload();
    return true;
}

void FavoritesCard::finishDownloads (int written)
{
    refreshTileMenuButtons();
    // A commit deferred while the downloads ran is started now.
    if (const auto token = std::exchange (deferredCommit, 0); token != 0)
        commitPendingRemoval (token);
    if (written == 1)
        reportActionFeedback ("DOWNLOADED", "Kick was downloaded successfully");
    else if (written > 1)
        reportActionFeedback ("DOWNLOADED", juce::String (written) + " kicks were downloaded successfully");
}

void FavoritesCard::mouseMove (const juce::MouseEvent& e)
{
    // The star hover is repainted only when it changes. Any tile or star shows a pointing hand.
    const int star = findStarTileAt (e.position);
    if (star != hoveredStarIndex)
    {
        hoveredStarIndex = star;
        repaint();
    }
    setMouseCursor (star >= 0 || findTileAt (e.position) >= 0 ? juce::MouseCursor::PointingHandCursor
                                                              : juce::MouseCursor::NormalCursor);
}

void FavoritesCard::mouseExit (const juce::MouseEvent&)
{
    if (hoveredStarIndex != -1)
    {
        hoveredStarIndex = -1;
        repaint();
    }
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void FavoritesCard::mouseDown (const juce::MouseEvent& e)
{
    // During a rename a press does nothing else; outside the editor it cancels the rename.
    if (renameIndex >= 0)
    {
        if (! renameEditor.getBounds().contains (e.getPosition()))
            cancelRename();
        return;
    }
    dragStarted = dragAttempted = false;
    if (batchRunning())
    {
        pressedTileIndex = pressedStarIndex = -1;
        return;
    }
    pressedStarIndex = findStarTileAt (e.position);
    // The star takes priority: a press on it is never a tile press.
    pressedTileIndex = pressedStarIndex >= 0 ? -1 : findTileAt (e.position);
}

void FavoritesCard::mouseDrag (const juce::MouseEvent& e)
{
    if (renameIndex >= 0 || batchRunning() || dragStarted || dragAttempted)
        return;
    // A drag starts only from a tile press that moved at least 5 pixels, and not while another
    // drag is active.
    if (! juce::isPositiveAndBelow (pressedTileIndex, visibleFavorites.size()) || e.getDistanceFromDragStart() < 5)
        return;
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this); container != nullptr && container->isDragAndDropActive())
        return;

    const auto favorite = visibleFavorites[pressedTileIndex];
    // One attempt per press: a failing render is not retried on every move.
    dragAttempted = true;
    if (! favorite.file.existsAsFile())
        return AppLogger::log (LogLevel::ERROR, "FavoritesCard::mouseDrag: favorite file missing: " + favorite.file.getFullPathName());

    auto name = favorite.name.trim();
    if (name.isEmpty())
        name = favorite.file.getFileNameWithoutExtension();
    // The favourite is rendered with its snapshot, synchronously, into a temporary file named
    // after it. On failure the temporary folder is deleted.
    const auto file = IO::makeDragTempFile (IO::applyFileNamePrefix (name));
    if (! Config::createPrivateDirectory (file.getParentDirectory())
        || ! IO::renderProcessedWavSync (favorite.file, favorite.dspSnapshot, processor.parameters, file))
    {
        file.getParentDirectory().deleteRecursively (false);
        return AppLogger::log (LogLevel::ERROR, "FavoritesCard::mouseDrag: render failed for " + file.getFullPathName());
    }
    AppLogger::log (LogLevel::INFO, "FavoritesCard::mouseDrag: dragging " + file.getFullPathName());
    dragStarted = true;
    ++dragCount;
    startExternalFileDrag ({ file.getFullPathName() }, this);
}

void FavoritesCard::mouseUp (const juce::MouseEvent& e)
{
    if (renameIndex >= 0 || batchRunning())
        return;
    // Both press indices are taken and reset; a press that became a drag ends without a click.
    const int pressedTile = std::exchange (pressedTileIndex, -1);
    const int pressedStar = std::exchange (pressedStarIndex, -1);
    if (std::exchange (dragStarted, false))
        return;

    if (pressedStar >= 0)
    {
        // A star removes its favourite only when released over the same star.
        if (findStarTileAt (e.position) == pressedStar)
            removeFavoriteAtIndex (pressedStar);
        return;
    }
    if (pressedTile >= 0)
    {
        if (findTileAt (e.position) != pressedTile)
            return;
        const auto mods = e.mods;
        // Shift extends from the primary tile; Command toggles only while something is selected;
        // otherwise the tile is selected and played.
        if (mods.isShiftDown() && selectedTileIndex >= 0)
            extendSelectionToTile (pressedTile);
        else if (mods.isCommandDown() && (selectedFavoriteId.isNotEmpty() || ! extraSelectedIds.isEmpty()))
            toggleTileInSelection (pressedTile);
        else
            selectAndAuditionFavoriteAtIndex (pressedTile);
        return;
    }
    // A release on empty space clears the selection. The audition buffer is emptied only when a
    // favourite had been selected.
    if (findTileAt (e.position) < 0)
    {
        const bool hadFavorite = selectedFavoriteId.isNotEmpty();
        clearSelection();
        if (hadFavorite)
            clearAuditionBuffer();
    }
}

juce::String FavoritesCard::getTooltip()
{
    if (batchRunning() || renameIndex >= 0)
        return {};
    const auto p = getMouseXYRelative().toFloat();
    if (findStarTileAt (p) >= 0)
        return "Remove from favorites";
    if (findTileAt (p) >= 0)
        return "Click to play, drag into your project; Shift+click or Ctrl+click selects more (Ctrl+A all); F2 renames, Delete removes";
    return {};
}

bool FavoritesCard::keyPressed (const juce::KeyPress& key)
{
    if (renameIndex >= 0 || batchRunning())
        return false;
    // F2 renames only a single selection. Delete or Backspace removes the whole selection through
    // the undo path.
    if (key == juce::KeyPress::F2Key && selectedTileIndex >= 0 && extraSelectedIds.isEmpty())
    {
        beginRenameAtIndex (selectedTileIndex);
        return true;
    }
    if ((key == juce::KeyPress::deleteKey || key == juce::KeyPress::backspaceKey) && selectedTileIndex >= 0)
    {
        removeFavoritesUndoably (getMultiSelectionIds());
        return true;
    }
    if (key == juce::KeyPress::spaceKey && selectedTileIndex >= 0)
    {
        selectAndAuditionFavoriteAtIndex (selectedTileIndex);
        return true;
    }
    // Command+A selects all visible favourites, but not with Shift held.
    if (key.getModifiers().isCommandDown() && ! key.getModifiers().isShiftDown() && (key.getKeyCode() == 'a' || key.getKeyCode() == 'A'))
    {
        selectAllVisible();
        return true;
    }
    return false;
}

void FavoritesCard::paintPlaceholderDisc (juce::Graphics& g, juce::Rectangle<float> area, int index) const
{
    // Stands in for a missing thumbnail. The pattern comes from index % 6, so neighbouring tiles
    // differ, and it follows the tile's visible index, changing when the filter changes.
    const auto disc = area.reduced (area.getWidth() * 0.04f);
    g.setColour (juce::Colours::black.withAlpha (0.24f));
    g.fillEllipse (disc.translated (0.0f, disc.getHeight() * 0.06f));
    juce::ColourGradient gradient (juce::Colour::fromRGB (250, 250, 248), disc.getCentreX(), disc.getY(),
                                   juce::Colour::fromRGB (215, 216, 213), disc.getCentreX(), disc.getBottom(), false);
    gradient.addColour (0.58, juce::Colour::fromRGB (241, 241, 238));
    g.setGradientFill (gradient);
    g.fillEllipse (disc);
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.fillEllipse (disc.reduced (disc.getWidth() * 0.08f));

    {
        juce::Graphics::ScopedSaveState save (g);
        const auto clip = disc.reduced (disc.getWidth() * 0.03f);
        juce::Path clipPath;
        clipPath.addEllipse (clip);
        g.reduceClipRegion (clipPath);
        g.setColour (juce::Colours::white.withAlpha (0.72f));
        const float w = clip.getWidth(), x0 = clip.getX(), y0 = clip.getY();
        const float stroke = juce::jmax (0.8f, w * 0.012f);
        switch (index % 6)
        {
            case 0: // horizontal lines
                for (int k = 1; k < 9; ++k)
                    g.drawLine (x0, y0 + w * k / 9.0f, x0 + w, y0 + w * k / 9.0f, stroke);
                break;
            case 1: // vertical lines
                for (int k = 1; k < 9; ++k)
                    g.drawLine (x0 + w * k / 9.0f, y0, x0 + w * k / 9.0f, y0 + w, stroke);
                break;
            case 2: // diagonals
                for (int k = -8; k < 9; ++k)
                    g.drawLine (x0 + w * k / 8.0f, y0, x0 + w * k / 8.0f + w, y0 + w, stroke);
                break;
            case 3: // rings
                for (int k = 1; k < 6; ++k)
                    g.drawEllipse (clip.reduced (w * 0.5f * k / 6.0f), stroke);
                break;
            case 4: // crossing diagonals
                for (int k = -6; k < 7; ++k)
                {
                    g.drawLine (x0 + w * k / 6.0f, y0, x0 + w * k / 6.0f + w, y0 + w, stroke);
                    g.drawLine (x0 + w * k / 6.0f + w, y0, x0 + w * k / 6.0f, y0 + w, stroke);
                }
                break;
            default: // waves
                for (int k = 1; k < 8; ++k)
                {
                    juce::Path wave;
                    const float y = y0 + w * k / 8.0f;
                    wave.startNewSubPath (x0, y);
                    for (int step = 1; step <= 24; ++step)
                        wave.lineTo (x0 + w * step / 24.0f, y + std::sin ((float) step * 0.8f) * w * 0.025f);
                    g.strokePath (wave, juce::PathStrokeType (stroke));
                }
                break;
        }
    }
    g.setColour (juce::Colours::white.withAlpha (0.75f));
    g.drawEllipse (disc, 1.1f);
}

void FavoritesCard::paintTile (juce::Graphics& g, int i)
{
    const float L = layoutScale();
    const auto tile = getTileBounds (i);
    const auto layout = computeTileLayout (tile);
    const auto& favorite = visibleFavorites.getReference (i);

    g.setColour (UI::kStrokeSoft);
    g.drawRoundedRectangle (tile.reduced (0.5f), 10.0f * L, 1.0f);
    // The tracked sample is outlined only while nothing is selected.
    const bool tracked = selectedTileIndex < 0 && selectedFavoriteId.isEmpty() && trackedSampleKey.isNotEmpty()
                      && trackedSampleKey == favorite.file.getFileNameWithoutExtension();
    if (i == selectedTileIndex || tracked)
    {
        g.setColour (UI::kAccent);
        g.drawRoundedRectangle (tile.reduced (0.5f), 10.0f * L, 1.0f);
    }
    else if (favorite.id.isNotEmpty() && extraSelectedIds.contains (favorite.id))
    {
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        g.drawRoundedRectangle (tile.reduced (0.5f), 10.0f * L, 1.0f);
    }

    const auto thumb = previews.getThumbnail (favorite.id);
    if (thumb.isValid())
    {
        // The stage's picture averaged down to the pixels the tile shows, drawn about 1:1.
        const auto box = layout.thumbnail.getSmallestIntegerContainer();
        const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const int side = juce::jmax (1, juce::roundToInt ((float) juce::jmin (box.getWidth(), box.getHeight()) * pixelScale));
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setOpacity (1.0f);
        g.drawImage (scaledThumbnails.get (thumb, side, side), layout.thumbnail, juce::RectanglePlacement::centred);
    }
    else
        paintPlaceholderDisc (g, layout.thumbnail, i);

    if (favorite.id == sweepFavoriteId && sweepProgress > 0.0f && sweepProgress < 1.0f)
    {
        juce::Graphics::ScopedSaveState save (g);
        juce::Path clip;
        clip.addEllipse (layout.thumbnail.reduced (layout.thumbnail.getWidth() * 0.04f));
        g.reduceClipRegion (clip);
        // The sheen is centred at -0.2 of the width at progress 0 and at 1.2 at the end, so it
        // enters and leaves fully. Its strength, sin(pi*progress), peaks halfway.
        const float strength = std::sin (juce::MathConstants<float>::pi * sweepProgress);
        const auto area = layout.thumbnail;
        const float cx = area.getX() + area.getWidth() * (sweepProgress * 1.4f - 0.2f);
        juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.0f), cx - area.getWidth() * 0.2f, area.getY(),
                                    juce::Colours::white.withAlpha (0.0f), cx + area.getWidth() * 0.2f, area.getY(), false);
        sheen.addColour (0.5, juce::Colours::white.withAlpha (0.55f * strength));
        g.setGradientFill (sheen);
        g.fillRect (area);
    }

    if (auto* icon = (i == hoveredStarIndex && starIconHover != nullptr) ? starIconHover.get() : starIcon.get())
        drawing::drawIconCentred (g, *icon, layout.star, 1.0f, true);

    if (layout.waveform.getWidth() >= 1.0f)
        if (const auto* outline = previews.getWaveform (favorite.id); outline != nullptr && ! outline->empty())
        {
            const auto& pairs = *outline;
            const int m = (int) pairs.size();
            const auto area = layout.waveform;
            const int columns = juce::jmax (1, juce::roundToInt (area.getWidth()));
            const float barW = juce::jmax (0.6f, 0.75f * L);
            g.setColour (UI::kTextMuted.withAlpha (0.85f));
            for (int k = 0; k < columns; ++k)
            {
                // Each pixel column draws the minimum and maximum of its share of the pairs: 200
                // pairs over 40 columns gives 5 per column. from stays below m and to above from,
                // so every column has at least one pair.
                const int from = juce::jmin (m - 1, k * m / columns);
                const int to = juce::jlimit (from + 1, m, (k + 1) * m / columns);
                float lo = pairs[(size_t) from].first, hi = pairs[(size_t) from].second;
                for (int q = from; q < to; ++q)
                {
                    lo = juce::jmin (lo, pairs[(size_t) q].first);
                    hi = juce::jmax (hi, pairs[(size_t) q].second);
                }
                const float top = area.getCentreY() - hi * area.getHeight() * 0.5f;
                const float bottom = area.getCentreY() - lo * area.getHeight() * 0.5f;
                g.fillRect (area.getX() + (float) k * area.getWidth() / (float) columns, top, barW, juce::jmax (0.5f, bottom - top));
            }
        }

    g.setColour (UI::kTextMuted.withAlpha (0.92f));
    if (i != renameIndex)
    {
        // Names made from the same prompt look alike once shortened: the tile keeps its root
        // note and a short part of the kick's id whole at the right, and shortens the name.
        auto titleArea = layout.title;
        const auto tag = tileTag (favorite);
        if (tag.isNotEmpty())
        {
            const auto tagFont = drawing::makeFont (Size::Caption, L);
            // The tag is kept whole at the right, at most half the title width, and the name gets
            // what remains.
            const float tagWidth = juce::jmin (titleArea.getWidth() * 0.5f, drawing::measureTextWidth (tagFont, tag) + 1.0f);
            g.setFont (tagFont);
            g.drawText (tag, titleArea.removeFromRight (tagWidth), juce::Justification::centredRight, true);
            titleArea.removeFromRight (4.0f * L);
        }
        g.setFont (drawing::makeFont (Size::Heading, L));
        g.drawText (resolveFavoriteDisplayName (favorite, i), titleArea, juce::Justification::centredLeft, true);
    }

    juce::StringArray items;
    auto addItem = [&items] (const juce::String& v) {
        if (v.trim().isNotEmpty())
            items.add (v.trim().toUpperCase());
    };
    // Captions show the genre, then dynamics, or texture when there are no dynamics, in upper
    // case; with none of these the file name is shown.
    addItem (favorite.genre);
    for (const auto& v : (favorite.dynamics.isEmpty() ? favorite.texture : favorite.dynamics))
        addItem (v);
    if (items.isEmpty())
        items.add (favorite.file.getFileName().toUpperCase());

    const auto font = drawing::makeFont (Size::Caption, L);
    juce::String line1, line2;
    bool second = false;
    for (const auto& item : items)
    {
        // Items fill the first line while they fit its width; the first that does not fit, and
        // everything after it, go on the second line, clipped there.
        auto& line = second ? line2 : line1;
        const auto joined = line.isEmpty() ? item : line + kAttributeSeparator + item;
        if (second || line.isEmpty() || font.getStringWidthFloat (joined) <= layout.attr1.getWidth())
            line = joined;
        else
        {
            second = true;
            line2 = item;
        }
    }
    g.setFont (font);
    g.drawText (line1, layout.attr1, juce::Justification::centredLeft, true);
    g.drawText (line2, layout.attr2, juce::Justification::centredLeft, true);
}

void FavoritesCard::paint (juce::Graphics& g)
{
    // Only tiles touching the clip region are painted.
    for (int i = 0; i < visibleFavorites.size(); ++i)
        if (g.clipRegionIntersects (getTileBounds (i).getSmallestIntegerContainer()))
            paintTile (g, i);

    if (visibleFavorites.isEmpty())
    {
        const float L = layoutScale();
        const auto area = getLocalBounds().toFloat().withTrimmedTop ((float) searchBar.getBottom() + 18.0f * L).reduced (20.0f * L, 14.0f * L);
        g.setColour (UI::kTextMuted);
        g.setFont (drawing::makeFont (Size::Heading, L));
        // Tells an empty library apart from a filter that matches nothing.
        g.drawText (allFavorites.isEmpty() ? "NO FAVORITES YET" : "NO MATCHING FAVORITES", area, juce::Justification::centred, true);
    }
}
} // namespace gui
