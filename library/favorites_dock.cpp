#include "library/favorites_dock.h"

#include "gui/style/colours.h"
#include "gui/style/scaling.h"

#include <cmath>

namespace gui
{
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
    CardHolder() { setInterceptsMouseClicks (false, true); }
};
} // namespace

FavoritesDock::FavoritesDock (ThumpforgeProcessor& processor, Client& client)
    : card (processor, client)
{
    auto holder = std::make_unique<CardHolder>();
    holder->addAndMakeVisible (card);
    viewport.setViewedComponent (holder.release(), true);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (juce::jmax (1, juce::roundToInt (10.0f * scale)));
    auto& bar = viewport.getVerticalScrollBar();
    bar.setColour (juce::ScrollBar::thumbColourId, UI::kTextMuted.withAlpha (0.56f));
    bar.setColour (juce::ScrollBar::trackColourId, UI::kStrokeSoft.withAlpha (0.4f));
    bar.setColour (juce::ScrollBar::backgroundColourId, UI::kStrokeSoft.withAlpha (0.4f));
    viewport.onScrolled = [this] (int y) { rememberedScrollY = y; };
    addAndMakeVisible (viewport);

    toast.setScale (scale);
    addChildComponent (toast);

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
}

FavoritesDock::~FavoritesDock()
{
    // Closing the browser ends an open undo window the way its time-out would: the removal
    // goes ahead (and runs to its end without the browser).
    card.onActionFeedback = nullptr;
    deferredTitle = {};
    toast.dismiss();
}

void FavoritesDock::showFeedback (const juce::String& title, const juce::String& message)
{
    if (toast.isShowingToast() && toast.hasAction())
    {
        deferredTitle = title;
        deferredMessage = message;
        return;
    }
    toast.show (title, message);
}

void FavoritesDock::offerUndo (int count, std::uint64_t token)
{
    const auto message = count == 1 ? juce::String ("1 favorite removed") : juce::String (count) + " favorites removed";
    juce::Component::SafePointer<FavoritesDock> safe (this);
    ActionToast::Handlers handlers;
    handlers.actionText = "UNDO";
    handlers.onAction = [safe, token] {
        if (safe == nullptr)
            return;
        safe->card.undoPendingRemoval (token);
        safe->showDeferredFeedback();
    };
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
    if (isShowing() || isVisible())
        toast.show (title, message);
}

void FavoritesDock::setScale (float newScale)
{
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
        toast.dismiss();
}

void FavoritesDock::resized()
{
    const juce::ScopedValueSetter<bool> quiet (viewport.suppressScrollCallback, true);
    const auto bounds = getLocalBounds();
    viewport.setBounds (bounds);

    const int vpW = viewport.getWidth(), vpH = viewport.getHeight();
    const int bar = viewport.getScrollBarThickness();
    const int band = juce::roundToInt (56.0f * scale);
    const int limit = juce::jmax (1, juce::roundToInt (820.0f * scale));
    int cardW = juce::jmin (limit, juce::jmax (1, vpW));
    if (vpH < card.getPreferredHeightForWidth (cardW) + band)
        cardW = juce::jmax (1, juce::jmin (vpW - bar, cardW));

    const int contentH = card.getPreferredHeightForWidth (cardW) + band;
    const int available = vpW - (contentH > vpH ? bar : 0);
    cardW = juce::jmax (1, juce::jmin (available, cardW));
    const int x = juce::jmax (0, (available - cardW) / 2);
    const int height = juce::jmax (contentH, vpH);
    if (auto* holder = viewport.getViewedComponent())
        holder->setSize (juce::jmax (1, available), height);
    card.setBounds (x, 0, cardW, height);

    viewport.setViewPosition (0, rememberedScrollY);
    toast.setBounds (bounds);
}

void FavoritesDock::paintOverChildren (juce::Graphics& g)
{
    const float h = (float) getHeight();
    const float band = juce::jmin (56.0f * scale, h);
    if (band <= 0.0f)
        return;
    const float top = h - band;
    juce::ColourGradient fade (UI::kEditorBackground.withAlpha (0.0f), 0.0f, top, UI::kEditorBackground, 0.0f, h, false);
    fade.addColour (0.72, UI::kEditorBackground);
    g.setGradientFill (fade);
    g.fillRect (0.0f, top, (float) getWidth(), band);
}

bool FavoritesDock::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey && toast.isShowingToast())
    {
        toast.dismiss();
        return true;
    }
    // Ctrl+Z takes back a removal while its UNDO is still offered.
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    if ((mods.isCommandDown() || mods.isCtrlDown()) && ! mods.isShiftDown() && (code == 'z' || code == 'Z')
        && toast.isShowingToast() && toast.hasAction() && toast.getActionButton().getButtonText() == "UNDO")
    {
        toast.performAction();
        return true;
    }
    // The scene hands the grid's keys on through here when the focus is elsewhere.
    return card.keyPressed (key);
}
} // namespace gui
