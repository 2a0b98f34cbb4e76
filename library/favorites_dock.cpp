/*
 * Hosts the favourites grid in a vertically scrolling viewport with a fade band at the bottom, a
 * kit bar, a kit name prompt and an action toast laid over it. The card's callbacks are forwarded
 * to the dock's own, and undoable removals become an UNDO toast whose action or end calls
 * undoPendingRemoval or commitPendingRemoval with the offer's token. While that toast is up, other
 * feedback waits in the deferred fields until showDeferredFeedback runs. Kit export goes
 * beginKitExport (checks the selection, opens the prompt), then exportKit (builds the kicks and
 * starts the job), then finishKitExport (reports the outcome). resized centres the card and
 * restores the remembered scroll position.
 */
#include "library/favorites_dock.h"

#include "gui/style/colours.h"
#include "gui/style/scaling.h"
#include "library/sample_files.h"
#include "processor/app_logger.h"
#include "processor/app_settings.h"
#include "processor/desktop_open.h"
#include "processor/processor.h"

#include <cmath>

namespace gui
{
// resized sets suppressScrollCallback, so scroll moves caused by its own layout do not overwrite
// rememberedScrollY.
void FavoritesDock::ScrollViewport::visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea)
{
    if (! suppressScrollCallback && onScrolled)
        onScrolled (newVisibleArea.getY());
}

namespace
{
// Holds the card at its centred position: a viewport keeps its content at x <= 0.
struct CardHolder : juce::Component
{
    // The holder takes no clicks itself but passes them to its children, so the card under the
    // pointer still gets them.
    CardHolder() { setInterceptsMouseClicks (false, true); }
};

// Fades the grid out towards the dock's bottom edge; the kit strip floats above it.
struct FadeBand : juce::Component
{
    // Takes no clicks at all, so the tiles under the fade stay clickable.
    FadeBand() { setInterceptsMouseClicks (false, false); }

    void paint (juce::Graphics& g) override
    {
        const float h = (float) getHeight();
        juce::ColourGradient gradient (UI::kEditorBackground.withAlpha (0.0f), 0.0f, 0.0f, UI::kEditorBackground, 0.0f, h, false);
        // The band runs from transparent at the top to opaque, and is fully opaque from 72% down:
        // with a 56 px band, the last 16 px or so are solid.
        gradient.addColour (0.72, UI::kEditorBackground);
        g.setGradientFill (gradient);
        g.fillAll();
    }
};
} // namespace

FavoritesDock::FavoritesDock (ThumpforgeProcessor& p, Client& client)
    : processor (p), card (p, client), fade (std::make_unique<FadeBand>())
{
    auto holder = std::make_unique<CardHolder>();
    holder->addAndMakeVisible (card);
    // Passing true hands ownership of the holder to the viewport, which deletes it.
    viewport.setViewedComponent (holder.release(), true);
    viewport.setScrollBarsShown (true, false);
    // A 10 px bar at scale 1, never thinner than 1 px.
    viewport.setScrollBarThickness (juce::jmax (1, juce::roundToInt (10.0f * scale)));
    auto& bar = viewport.getVerticalScrollBar();
    bar.setColour (juce::ScrollBar::thumbColourId, UI::kTextMuted.withAlpha (0.56f));
    bar.setColour (juce::ScrollBar::trackColourId, UI::kStrokeSoft.withAlpha (0.4f));
    bar.setColour (juce::ScrollBar::backgroundColourId, UI::kStrokeSoft.withAlpha (0.4f));
    // The remembered offset is what resized restores after every relayout.
    viewport.onScrolled = [this] (int y) { rememberedScrollY = y; };
    addAndMakeVisible (viewport);
    addAndMakeVisible (*fade);

    // Kit bar and prompt start hidden; layoutKitBar and kitPrompt.open show them.
    addChildComponent (kitBar);
    kitBar.onExportKit = [this] { beginKitExport(); };
    kitBar.onCancel = [this] { cancelKitExport(); };
    addChildComponent (kitPrompt);
    kitPrompt.onExport = [this] (const juce::String& name) { exportKit (name); };
    kitPrompt.onCancel = [this] { card.grabKeyboardFocus(); };

    toast.setScale (scale);
    addChildComponent (toast);
    // Kept as a member rather than called directly; the kit export toast's folder action goes
    // through it.
    openExternally = [] (const juce::String& target, std::function<void (bool)> done) { DesktopOpen::open (target, std::move (done)); };

    // New content changes the card's preferred height, so the viewport content must be laid out
    // again.
    card.onContentChanged = [this] { resized(); };
    card.onSelectionChanged = [this] {
        if (onSelectionChanged)
            onSelectionChanged();
    };
    card.onGenerateSimilar = [this] (const Favorite& f) {
        if (onGenerateSimilar)
            onGenerateSimilar (f);
    };
    card.onSculptFavorite = [this] (const Favorite& f) {
        if (onSculptFavorite)
            onSculptFavorite (f);
    };
    card.onActionFeedback = [this] (const juce::String& title, const juce::String& message) { showFeedback (title, message); };
    card.onUndoableRemoval = [this] (int count, std::uint64_t token) { offerUndo (count, token); };
    card.onSelectedIdsChanged = [this] { selectionChanged(); };
}

FavoritesDock::~FavoritesDock()
{
    // Closing the browser ends an open undo window the way its time-out would: the removal
    // goes ahead (and runs to its end without the browser).
    card.onActionFeedback = nullptr;
    card.onSelectedIdsChanged = nullptr;
    // With the deferred title empty, a showDeferredFeedback reached from the toast's onEnded
    // during dismiss returns at once.
    deferredTitle = {};
    deferredHandlers = {};
    toast.dismiss();
    // A kit being written goes on to its end (or its clean-up); nobody is told any more.
    if (kitJob != nullptr)
        kitJob->detach();
}

void FavoritesDock::showFeedback (const juce::String& title, const juce::String& message, ActionToast::Handlers handlers)
{
    // An actionable toast such as UNDO is not replaced: the new message is held instead, and a
    // later one overwrites it, so only the most recent survives.
    if (toast.isShowingToast() && toast.hasAction())
    {
        deferredTitle = title;
        deferredMessage = message;
        deferredHandlers = std::move (handlers);
        return;
    }
    toast.show (title, message, std::move (handlers));
}

void FavoritesDock::offerUndo (int count, std::uint64_t token)
{
    // For example, a count of 3 gives "3 favorites removed".
    const auto message = count == 1 ? juce::String ("1 favorite removed") : juce::String (count) + " favorites removed";
    // The toast can call its handlers after the dock is gone; each handler checks the safe pointer
    // first.
    juce::Component::SafePointer<FavoritesDock> safe (this);
    ActionToast::Handlers handlers;
    handlers.actionText = "UNDO";
    // The card ignores a token from an older offer, so undoing a replaced toast leaves a newer
    // removal alone.
    handlers.onAction = [safe, token] {
        if (safe == nullptr)
            return;
        safe->card.undoPendingRemoval (token);
        safe->showDeferredFeedback();
    };
    // The window ending without undo commits the removal; either way the held feedback is then
    // shown.
    handlers.onEnded = [safe, token] {
        if (safe == nullptr)
            return;
        safe->card.commitPendingRemoval (token);
        safe->showDeferredFeedback();
    };
    toast.show ("REMOVED", message, std::move (handlers));
}

void FavoritesDock::showDeferredFeedback()
{
    // Only once no UNDO toast is up any more (a newer offer may have replaced the old one).
    if (deferredTitle.isEmpty() || (toast.isShowingToast() && toast.hasAction()))
        return;
    const auto title = std::exchange (deferredTitle, {});
    const auto message = std::exchange (deferredMessage, {});
    auto handlers = std::exchange (deferredHandlers, {});
    // The deferred fields are already cleared here, so if the dock is neither visible nor showing,
    // the message is dropped.
    if (isShowing() || isVisible())
        toast.show (title, message, std::move (handlers));
}

void FavoritesDock::selectionChanged()
{
    kitBar.setSelectedCount (card.getMultiSelectionIds().size());
    layoutKitBar();
}

void FavoritesDock::layoutKitBar()
{
    // The bar stays up while a kit job runs, even once the selection is empty.
    const bool show = kitJob != nullptr || kitBar.getSelectedCount() > 0;
    if (show)
    {
        const int margin = juce::roundToInt (12.0f * scale);
        const int h = kitBar.getPreferredHeight();
        // Clamped to the visible width less both margins: at scale 1 with 300 px visible and a
        // preferred 400, w = 276, x = 12, and the bar sits 12 px above the bottom edge.
        const int w = juce::jmin (kitBar.getPreferredWidth(), juce::jmax (1, viewport.getMaximumVisibleWidth() - 2 * margin));
        kitBar.setBounds ((viewport.getMaximumVisibleWidth() - w) / 2, getHeight() - margin - h, w, h);
    }
    kitBar.setVisible (show);
}

void FavoritesDock::beginKitExport()
{
    // Only one kit job at a time.
    if (kitJob != nullptr)
        return;
    const auto ids = card.getSelectedIdsInLibraryOrder();
    if (ids.isEmpty())
        return showFeedback ("NOTHING SELECTED", "Select favorites for the kit: click, Shift+click, Ctrl+click or Ctrl+A");
    if (ids.size() > KitExport::kMaxKicks)
        return showFeedback ("TOO MANY FOR ONE KIT", "A kit holds at most " + juce::String (KitExport::kMaxKicks) + " kicks (keys C1 to G8); "
                                                         + juce::String (ids.size()) + " are selected");
    AppLogger::log (LogLevel::INFO, "FavoritesDock: kit name asked for " + juce::String (ids.size()) + " favorites");
    kitPrompt.setBounds (getLocalBounds());
    // The proposed name gets the user's file name prefix; the count and target folder are shown in
    // the prompt.
    kitPrompt.open (IO::applyFileNamePrefix ("Kick Kit"), ids.size(), AppSettings::instance().getDownloadDirectory().getFullPathName());
}

void FavoritesDock::exportKit (const juce::String& name)
{
    if (kitJob != nullptr)
        return;
    // The selection is read again when the name is confirmed, so the kit holds what is selected at
    // that moment.
    const auto ids = card.getSelectedIdsInLibraryOrder();
    if (ids.isEmpty())
        return;
    juce::Array<KitExport::Kick> kicks;
    const auto& all = card.getAllFavorites();
    // Walking allFavorites keeps kicks in library order whatever order they were selected in;
    // names use the visible index when the favourite is shown, else its library index.
    for (int i = 0; i < all.size(); ++i)
        if (ids.contains (all.getReference (i).id))
        {
            const auto& f = all.getReference (i);
            const int visible = card.findFavoriteIndexById (f.id);
            kicks.add (KitExport::kickFromFavorite (f, FavoritesCard::resolveFavoriteDisplayName (f, visible >= 0 ? visible : i),
                                                    processor.parameters));
        }

    // Taken before kicks is moved into the job, for the final message.
    const int count = kicks.size();
    juce::Component::SafePointer<FavoritesDock> safe (this);
    kitBar.setProgress (0, count);
    kitJob = KitExport::Job::start (
        AppSettings::instance().getDownloadDirectory(), name, std::move (kicks),
        [safe] (int done, int total) {
            // Progress that arrives after finishKitExport has cleared kitJob, or after the dock is
            // gone, is ignored.
            if (safe != nullptr && safe->kitJob != nullptr)
                safe->kitBar.setProgress (done, total);
        },
        [safe, count] (const KitExport::Result& result) {
            if (safe != nullptr)
                safe->finishKitExport (result, count);
        },
        kitRenderForTests);
    layoutKitBar();
}

void FavoritesDock::cancelKitExport()
{
    if (kitJob != nullptr)
        kitJob->cancel();
}

void FavoritesDock::finishKitExport (const KitExport::Result& result, int kickCount)
{
    // Clearing the job first lets layoutKitBar hide the bar when nothing is selected any more.
    kitJob = nullptr;
    kitBar.setProgress (0, 0);
    kitBar.setSelectedCount (card.getMultiSelectionIds().size());
    layoutKitBar();
    switch (result.outcome)
    {
        case KitExport::Result::Outcome::written:
        {
            const auto folder = result.folder;
            showFeedback ("KIT EXPORTED",
                          folder.getFileName() + ": " + (kickCount == 1 ? juce::String ("1 kick") : juce::String (kickCount) + " kicks") + " and an SFZ",
                          toast.showFolderAction (folder, openExternally, "FavoritesDock"));
            break;
        }
        case KitExport::Result::Outcome::cancelled: showFeedback ("KIT EXPORT CANCELLED", "Nothing was written"); break;
        case KitExport::Result::Outcome::failed:
        // A failure, and any outcome not listed, reports the job's error text.
        default: showFeedback ("KIT NOT EXPORTED", result.error + ". Nothing was written"); break;
    }
}

void FavoritesDock::setScale (float newScale)
{
    // Nothing is relaid out when updateStoredScale reports the scale unchanged.
    if (! UI::Scaling::updateStoredScale (scale, newScale))
        return;
    viewport.setScrollBarThickness (juce::jmax (1, juce::roundToInt (10.0f * scale)));
    card.setScale (scale);
    toast.setScale (scale);
    resized();
    repaint();
}

void FavoritesDock::reload()
{
    card.reload();
    resized();
}

void FavoritesDock::clearSelection()
{
    card.clearSelection();
}

void FavoritesDock::setTrackedSampleKey (const juce::String& key)
{
    card.setTrackedSampleKey (key);
}

void FavoritesDock::visibilityChanged()
{
    if (isVisible())
    {
        card.reload();
        resized();
    }
    else
    {
        toast.dismiss();
        kitPrompt.close();
    }
}

void FavoritesDock::resized()
{
    // The layout's own bounds and position changes must not reach rememberedScrollY.
    const juce::ScopedValueSetter<bool> quiet (viewport.suppressScrollCallback, true);
    const auto bounds = getLocalBounds();
    viewport.setBounds (bounds);

    const int vpW = viewport.getWidth(), vpH = viewport.getHeight();
    const int bar = viewport.getScrollBarThickness();
    // Extra scroll height under the grid, so its last row can scroll clear of the fade band.
    const int band = juce::roundToInt (56.0f * scale);
    const int limit = juce::jmax (1, juce::roundToInt (820.0f * scale));
    int cardW = juce::jmin (limit, juce::jmax (1, vpW));
    if (vpH < card.getPreferredHeightForWidth (cardW) + band)
        cardW = juce::jmax (1, juce::jmin (vpW - bar, cardW));

    const int contentH = card.getPreferredHeightForWidth (cardW) + band;
    // With 900x500 visible, scale 1 and a 10 px bar: cardW = 820, content 700+56 = 756 > 500,
    // available = 890, x = 35, holder 890x756.
    const int available = vpW - (contentH > vpH ? bar : 0);
    cardW = juce::jmax (1, juce::jmin (available, cardW));
    const int x = juce::jmax (0, (available - cardW) / 2);
    const int height = juce::jmax (contentH, vpH);
    if (auto* holder = viewport.getViewedComponent())
        holder->setSize (juce::jmax (1, available), height);
    card.setBounds (x, 0, cardW, height);

    viewport.setViewPosition (0, rememberedScrollY);
    // The fade is band high, or the whole dock if that is shorter.
    fade->setBounds (bounds.withTop (bounds.getBottom() - juce::jmin (band, bounds.getHeight())));
    layoutKitBar();
    if (kitPrompt.isVisible())
        kitPrompt.setBounds (bounds);
    toast.setBounds (bounds);
}

bool FavoritesDock::keyPressed (const juce::KeyPress& key)
{
    if (kitPrompt.isVisible())
    {
        // The name prompt has the keys while it is open; nothing reaches the grid behind it.
        if (key == juce::KeyPress::escapeKey && kitPrompt.onDismissRequested)
            kitPrompt.onDismissRequested();
        // Only Escape is consumed; other keys are not passed to the card.
        return key == juce::KeyPress::escapeKey;
    }
    if (key == juce::KeyPress::escapeKey && toast.isShowingToast())
    {
        toast.dismiss();
        return true;
    }
    // Ctrl+Z takes back a removal while its UNDO is still offered.
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    // Matching the button text limits this to UNDO toasts, not ones offering to open a folder.
    if ((mods.isCommandDown() || mods.isCtrlDown()) && ! mods.isShiftDown() && (code == 'z' || code == 'Z')
        && toast.isShowingToast() && toast.hasAction() && toast.getActionButton().getButtonText() == "UNDO")
    {
        toast.performAction();
        return true;
    }
    // Ctrl+E: EXPORT KIT of the selected favourites.
    if ((mods.isCommandDown() || mods.isCtrlDown()) && ! mods.isShiftDown() && (code == 'e' || code == 'E'))
    {
        beginKitExport();
        return true;
    }
    // The scene hands the grid's keys on through here when the focus is elsewhere.
    return card.keyPressed (key);
}
} // namespace gui
