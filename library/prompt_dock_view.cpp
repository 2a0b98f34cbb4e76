/*
 * The drawn implementation of PromptDock::Controls. A genre card and the body and tag rows sit in
 * a vertically scrolling viewport, and an orb strip and the GENERATE row are pinned beneath it.
 * makePromptDock builds the view, gives it to the dock, then calls attach, which routes the
 * buttons, orb clicks and the dock's thumbnail and unavailable callbacks into dock methods. Those
 * lambdas dereference dock, so attach must run before any of them fire. Body and tag edits leave
 * through onUserEdit. Orb thumbnails come from the dock's orbThumbnailsProvider, are cached by a
 * slot key, and are retried on a delay while none come back valid.
 */
#include "library/prompt_dock_view.h"

#include "gui/style/colours.h"
#include "gui/style/scaling.h"
#include "library/generation_history.h"
#include "library/query_vocabulary.h"

namespace gui
{
namespace
{
// Indices into rows. Header through decay are children of the scrolling content; the orb and
// generate rows are children of the view itself, so they never scroll.
enum Row
{
    kHeaderRow = 0,
    kBodyRow,
    kDynamicsRow,
    kTextureRow,
    kDecayRow,
    kOrbRow,
    kGenerateRow
};

int rounded (double v)
{
    return juce::roundToInt (v);
}
} // namespace

// Counts the seconds of a running generation on the GENERATE button.
class PromptDockView::Ticker : public juce::Timer
{
public:
    // Holds a plain reference, so the view stops it in its destructor before it can call
    // tickElapsed on a dying view.
    explicit Ticker (PromptDockView& v) : view (v) {}
    void timerCallback() override { view.tickElapsed(); }

private:
    PromptDockView& view;
};

PromptDockView::PromptDockView (ThumpforgeProcessor& p)
    : processor (p),
      genreMenu ([&p] (int index) { p.setSelectedGenreIndex (index); }),
      dynamics ("DYNAMICS", QueryOptions::dynamics(), true, PromptTags::WidthMode::Wrap),
      texture ("TEXTURE", QueryOptions::texture(), true, PromptTags::WidthMode::Wrap),
      decay ("DECAY", QueryOptions::decay(), false, PromptTags::WidthMode::Wrap),
      ticker (std::make_unique<Ticker> (*this))
{
    setOpaque (false);
    // The view itself lets clicks fall through to whatever lies behind it; only its children take
    // them.
    setInterceptsMouseClicks (false, true);
    setBufferedToImage (true);

    // The viewport does not own content; both are members of this view.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (10);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, UI::kTextMuted.withAlpha (0.56f));
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::trackColourId, UI::kStrokeSoft.withAlpha (0.4f));
    content.setInterceptsMouseClicks (false, true);
    addAndMakeVisible (viewport);

    for (auto* row : { &rows[kHeaderRow], &rows[kBodyRow], &rows[kDynamicsRow], &rows[kTextureRow], &rows[kDecayRow] })
        content.addAndMakeVisible (*row);
    rows[kHeaderRow].addAndMakeVisible (genreMenu);
    rows[kBodyRow].addAndMakeVisible (body);
    rows[kDynamicsRow].addAndMakeVisible (dynamics);
    rows[kTextureRow].addAndMakeVisible (texture);
    rows[kDecayRow].addAndMakeVisible (decay);

    addAndMakeVisible (rows[kOrbRow]);
    addAndMakeVisible (rows[kGenerateRow]);
    rows[kOrbRow].addAndMakeVisible (orbs);
    rows[kGenerateRow].addAndMakeVisible (generate);

    body.onValueChange = [this] (double) { userEdited(); };
    for (auto* tags : { &dynamics, &texture, &decay })
        tags->onSelectionChanged = [this] { userEdited(); };

    // Keyboard order: the genre card, the attribute rows, the orbs, then GENERATE.
    int order = 1;
    // Focus numbers start at 1 and follow the listed order, independent of the order the
    // components were added.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &genreMenu, &body, &dynamics, &texture, &decay, &orbs, &generate })
        c->setExplicitFocusOrder (order++);

    // The default chooser, kept as a replaceable member. fileChooser is stored on the view so the
    // async dialog outlives this lambda until its callback runs.
    chooseFiles = [this] (std::function<void (const juce::Array<juce::File>&)> done) {
        fileChooser = std::make_unique<juce::FileChooser> ("Import kicks (up to five)", juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                           KickImport::kFilePatterns);
        fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::canSelectMultipleItems,
                                  [done = std::move (done)] (const juce::FileChooser& chooser) { done (chooser.getResults()); });
    };
}

void PromptDockView::chooseFilesToImport()
{
    if (! chooseFiles || dock == nullptr)
        return;
    // The dialog may close after the view is destroyed; the weak reference turns that callback
    // into a no-op.
    juce::WeakReference<PromptDockView> weak (this);
    chooseFiles ([weak] (const juce::Array<juce::File>& files) {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        if (self->onDialogClosed)
            self->onDialogClosed();
        // A cancelled dialog yields no files: onDialogClosed still runs, but nothing is imported.
        if (! files.isEmpty() && self->dock != nullptr)
            self->dock->importFiles (files);
    });
}

void PromptDockView::setImportProgress (int done, int total)
{
    // Shows the file being read, one-based and capped at total: done 0 of 5 gives "IMPORTING
    // 1/5...", and done 5 of 5 stays "5/5". A total of 0 clears the busy text.
    generate.setBusyText (total > 0 ? "IMPORTING " + juce::String (juce::jmin (done + 1, total)) + "/" + juce::String (total) + "..."
                                    : juce::String());
}

void PromptDockView::setGenerateAvailable (bool available, const juce::String& reason)
{
    generate.setGenerateAvailable (available, reason);
}

void PromptDockView::showNotice (const juce::String& text)
{
    // Notices use the same status line as failures, but with the second flag false instead of
    // true, as showFailure passes.
    generate.setStatusMessage (text.toUpperCase(), false);
}

PromptDockView::~PromptDockView()
{
    ticker->stopTimer();
    genreMenu.dismissStyleMenu();
}

void PromptDockView::attach (PromptDock& owner)
{
    dock = &owner;
    // Each action clears the previous status message before calling into the dock, so an outdated
    // failure never stays next to a new attempt.
    generate.onGenerate = [this] {
        generate.setStatusMessage ({}, false);
        dock->generatePressed();
    };
    // A step clears the last message; a step that cannot be made says why.
    generate.onPreviousGeneration = [this] {
        generate.setStatusMessage ({}, false);
        dock->navigateGeneration (-1);
    };
    generate.onNextGeneration = [this] {
        generate.setStatusMessage ({}, false);
        dock->navigateGeneration (1);
    };
    generate.onImport = [this] {
        generate.setStatusMessage ({}, false);
        chooseFilesToImport();
    };
    orbs.onSampleClicked = [this] (int sampleIndex) { dock->sampleClicked (sampleIndex); };
    dock->onThumbnailRefreshRequested = [this] { refreshSampleOrbThumbnails (false); };
    dock->onSamplesUnavailable = [this] (const juce::String& text) { showFailure (text); };
}

void PromptDockView::userEdited()
{
    if (onUserEdit)
        onUserEdit();
}

PromptDock::AttributesState PromptDockView::getAttributesState() const
{
    PromptDock::AttributesState s;
    s.body = body.getValue();
    s.dynamics = dynamics.getSelectedIndices();
    s.texture = texture.getSelectedIndices();
    // No selected decay tag maps to -1; with several selected, the smallest index wins, since
    // std::set is ordered.
    s.decay = decay.getSelectedIndices().empty() ? -1 : *decay.getSelectedIndices().begin();
    return s;
}

void PromptDockView::setAttributesState (const PromptDock::AttributesState& s)
{
    body.setValue (s.body);
    dynamics.setSelectedIndices (s.dynamics);
    texture.setSelectedIndices (s.texture);
    decay.setSelectedIndex (s.decay);
}

juce::String PromptDockView::getSelectedStyle() const
{
    return genreMenu.getSelectedStyle();
}

juce::StringArray PromptDockView::getSelectedSubGenres() const
{
    return genreMenu.getSelectedSubGenres();
}

void PromptDockView::setSelectedStyleAndSubGenres (const juce::String& style, const juce::StringArray& subGenres)
{
    genreMenu.setSelectedStyleAndSubGenres (style, subGenres);
}

void PromptDockView::setGenerating (bool shouldGenerate)
{
    // Only the change from idle to generating resets the start time. A repeated
    // setGenerating(true) keeps the running count.
    if (shouldGenerate && ! generating)
    {
        generateStartedMs = juce::Time::getMillisecondCounter();
        generate.setElapsedSeconds (0);
        ticker->startTimer (250);
    }
    else if (! shouldGenerate)
    {
        ticker->stopTimer();
        generate.setElapsedSeconds (-1);
    }
    generating = shouldGenerate;
    generate.setGenerating (shouldGenerate);
    orbs.setGenerating (shouldGenerate);
    // refreshSampleOrbThumbnails returns early while generating, so the thumbnails are refreshed
    // once the flag has dropped.
    if (! shouldGenerate)
        refreshSampleOrbThumbnails (false);
}

void PromptDockView::tickElapsed()
{
    // Whole seconds since the start, truncated: 2750 ms shows 2.
    generate.setElapsedSeconds ((int) ((juce::Time::getMillisecondCounter() - generateStartedMs) / 1000));
}

void PromptDockView::showFailure (const juce::String& reason)
{
    generate.setStatusMessage (reason.toUpperCase(), true);
}

void PromptDockView::setGenerationNavigationAvailability (bool previous, bool next)
{
    generate.setGenerationNavigationAvailability (previous, next);
}

void PromptDockView::setVisibleWaveformState (const VisibleWaveformState& state)
{
    orbs.setVisibleWaveformState (state);
}

void PromptDockView::focusSampleStrip()
{
    if (orbs.isShowing())
        orbs.grabKeyboardFocus();
}

void PromptDockView::refreshSampleOrbThumbnails (bool force)
{
    if (dock == nullptr || ! dock->orbThumbnailsProvider || generating)
        return;

    // The cache key is the target directory plus each slot's sample index, or -1 for an empty
    // slot. The same generation with the same visible samples skips the provider unless force is
    // set.
    const auto state = buildVisibleWaveformState (dock->getActiveGeneration());
    juce::String key = state.targetDir;
    for (const auto& slot : state.slots)
        key << "|" << (slot.present ? slot.sampleIndex : -1);
    if (! force && key == lastThumbnailKey)
        return;

    std::vector<int> present;
    for (int i = 0; i < 5; ++i)
        if (state.slots[(size_t) i].present)
            present.push_back (i);
    std::array<juce::Image, 5> images;
    // With no present slots, every orb gets an empty image and the key is recorded, so no retry is
    // scheduled.
    if (present.empty())
    {
        thumbnailRetries = 0;
        lastThumbnailKey = key;
        orbs.setSlotThumbnails (images);
        return;
    }

    ++thumbnailRequests;
    // The provider is asked for 128-pixel images of the present slot indices only. returned[i]
    // belongs to present[i], and a shorter result leaves the rest empty.
    const auto returned = dock->orbThumbnailsProvider (128, present);
    bool anyValid = false;
    for (size_t i = 0; i < present.size() && i < returned.size(); ++i)
    {
        images[(size_t) present[i]] = returned[i];
        anyValid = anyValid || returned[i].isValid();
    }
    // The result is accepted if any image is valid, even when some slots stay blank.
    if (anyValid)
    {
        thumbnailRetries = 0;
        lastThumbnailKey = key;
        orbs.setSlotThumbnails (images);
    }
    else if (thumbnailRetries < kMaxThumbnailRetries)
    {
        ++thumbnailRetries;
        scheduleSampleOrbThumbnailRefresh();
    }
}

void PromptDockView::scheduleSampleOrbThumbnailRefresh()
{
    thumbnailRetry.callAfter (kThumbnailRetryMs, [this] { refreshSampleOrbThumbnails (false); });
}

void PromptDockView::notifySphereGeometrySettled()
{
    // Settled geometry makes new thumbnails possible, so it grants a fresh round of retries.
    thumbnailRetries = 0;
    refreshSampleOrbThumbnails (false);
}

void PromptDockView::resized()
{
    // An open genre chooser stays open and is re-placed at the end.
    const float scale = UI::Scaling::getScale (this);
    const double s = scale;
    body.setScale (scale);
    for (auto* tags : { &dynamics, &texture, &decay })
        tags->setScale (scale);
    for (auto& row : rows)
        row.setScale (scale);

    const auto bounds = getLocalBounds();
    const int w = bounds.getWidth(), h = bounds.getHeight();
    // The GENERATE height g and orb height o are clamped to leave at least a pixel above each. At
    // scale 1 and h = 400, g = 58 and o = 36, leaving 306 for the viewport.
    const int g = juce::jlimit (0, juce::jmax (0, h - 1), rounded (58.0 * s));
    const int o = juce::jlimit (0, juce::jmax (0, h - g - 1), rounded (36.0 * s));

    // The orb row starts where the viewport ends.
    auto cursor = DockRow::makeRowCursor (h - g - o, 0);
    rows[kOrbRow].addComponentRow (cursor, orbs, juce::jmax (1, w), juce::jmax (1, o));
    viewport.setBounds (0, 0, w, juce::jmax (0, h - g - o));
    rows[kGenerateRow].setBounds (0, h - juce::jmax (1, g), w, juce::jmax (1, g));
    generate.setBounds (rows[kGenerateRow].getLocalBounds());

    const int viewportWidth = viewport.getWidth(), viewportHeight = viewport.getHeight();
    // The top inset never shrinks below its value at half scale.
    const int topInset = rounded (14.0 * juce::jmax (s, 0.5));
    const int gap = juce::jmax (1, rounded (20.03 * s));
    const int header = rounded (70.0 * s);
    int margin = rounded (10.0 * s);
    // Rows are no wider than the header row's scaled width, even in a wide view.
    int width = juce::jmin (juce::jmax (1, viewportWidth), rows[kHeaderRow].getScaledWidth());

    auto naturalHeight = [&] (int rowWidth) {
        return topInset + body.getPreferredHeight() + dynamics.getPreferredHeightForWidth (rowWidth)
               + texture.getPreferredHeightForWidth (rowWidth) + decay.getPreferredHeightForWidth (rowWidth) + 4 * gap + header + margin;
    };
    int natural = naturalHeight (width);
    // When the rows are too tall, the bottom margin shrinks first, down to 4*s. If that is not
    // enough, the width narrows by the scrollbar's thickness, since the scrollbar will show.
    // Example: viewport 300, natural 320, margin 10 gives margin max(4, -10) = 4 and natural 314,
    // still over 300, so the width loses 10.
    if (natural > viewportHeight)
    {
        margin = juce::jmax (rounded (4.0 * s), viewportHeight + margin - natural);
        natural = naturalHeight (width);
        if (natural > viewportHeight)
        {
            width = juce::jmax (1, width - viewport.getScrollBarThickness());
            natural = naturalHeight (width);
        }
    }
    // Content is at least as tall as the viewport, so scrolling appears only when the rows truly
    // overflow.
    content.setBounds (0, 0, juce::jmax (1, viewportWidth), juce::jmax (viewportHeight, natural));

    // The column is centred in the viewport.
    const int left = juce::jmax (0, (viewportWidth - width) / 2);
    rows[kHeaderRow].setBounds (left, 0, width, header + rounded (4.0 * s));
    genreMenu.setBounds (rows[kHeaderRow].getLocalBounds());

    // Attribute rows start below the header, whose height is capped at the viewport height, plus
    // the top inset, and are separated by gap.
    auto rowCursor = DockRow::makeRowCursor (juce::jmin (viewportHeight, header) + topInset, gap);
    const int rowHeights[] = { body.getPreferredHeight(), dynamics.getPreferredHeightForWidth (width),
                               texture.getPreferredHeightForWidth (width), decay.getPreferredHeightForWidth (width) };
    juce::Component* controls[] = { &body, &dynamics, &texture, &decay };
    for (int i = 0; i < 4; ++i)
    {
        auto& row = rows[(size_t) (kBodyRow + i)];
        const auto placed = row.placeRow (rowCursor, width, rowHeights[i], i == 0 ? 0 : -1, left);
        // Whatever horizontal placement placeRow returns, each row is forced to the centred
        // column.
        row.setBounds (placed.withX (left).withWidth (width));
        controls[i]->setBounds (row.getLocalBounds());
    }
    // Runs after the header has moved, so an open chooser follows it.
    genreMenu.refreshOpenStyleMenuLayout();
}

std::unique_ptr<PromptDock> makePromptDock (ThumpforgeProcessor& processor, Client& client)
{
    // The dock takes ownership of the view. The raw pointer lets attach run once the dock exists,
    // because attach needs the constructed dock.
    auto view = std::make_unique<PromptDockView> (processor);
    auto* viewPtr = view.get();
    auto dock = std::make_unique<PromptDock> (processor, client, std::move (view));
    viewPtr->attach (*dock);
    return dock;
}
} // namespace gui
