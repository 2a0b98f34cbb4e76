/*
 * Shows a centred box with a title, a message, an OK button and an optional action button, which
 * fades in, holds and fades out on its own 60 Hz timer. show() installs a new set of Handlers and
 * restarts the shown time. Each tick measures the real time since the last tick through now() and
 * passes it to advance(), which moves elapsedSeconds and calls dismiss() once the toast is past
 * getEndSeconds(). end() clears all state before it calls at most one of the finished toast's
 * handlers. getFadeAlpha() turns elapsedSeconds into the opacity that paint() and both buttons
 * use. computeLayout() is rebuilt from the current scale and text for painting, resizing and hit
 * testing.
 */
#include "gui/action_toast.h"

#include "gui/drawing_helpers.h"
#include "gui/style/scaling.h"
#include "processor/app_logger.h"

#include <cmath>

namespace gui
{
using Size = UI::Typography::Size;

// Both buttons finish through end(): OK passes false, so its owner hears onEnded; the action
// button passes true, so its owner hears onAction.
ActionToast::ActionToast()
    : okButton ("OK", UI::kAccent), actionButton ("UNDO", UI::kAccent)
{
    // Clicks are accepted here and by the children, but hitTest() narrows this component to the
    // drawn box.
    setInterceptsMouseClicks (true, true);
    okButton.onClick = [this] { end (false); };
    actionButton.onClick = [this] { end (true); };
    addAndMakeVisible (okButton);
    // The action button stays hidden until show() receives a non-empty actionText.
    addChildComponent (actionButton);
    setVisible (false);
}

// The owner decides what an unfinished toast means when it goes away (see Handlers): no
// callback runs from here.
ActionToast::~ActionToast() = default;

double ActionToast::now() const
{
    // Seconds either way: the test clock is used as it is, and the high-resolution millisecond
    // counter is scaled by 0.001.
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes() * 0.001;
}

void ActionToast::setClockForTests (std::function<double()> newClock)
{
    clock = std::move (newClock);
}

void ActionToast::setScale (float newScale)
{
    // When updateStoredScale reports no change, the layout and the painting are left as they are.
    if (! UI::Scaling::updateStoredScale (scale, newScale))
        return;
    resized();
    repaint();
}

float ActionToast::getScale() const noexcept
{
    // A stored scale of zero or less means "not set", so the scale is looked up from the component
    // hierarchy on every call.
    return scale > 0.0f ? scale : UI::Scaling::getScale (this);
}

void ActionToast::show (const juce::String& newTitle, const juce::String& newMessage)
{
    // With empty Handlers there is no action button and nothing is called back when this toast
    // ends.
    show (newTitle, newMessage, {});
}

void ActionToast::show (const juce::String& newTitle, const juce::String& newMessage, Handlers newHandlers)
{
    // The toast shown until now ends here; its owner hears of it once the new one is in place.
    auto previous = std::exchange (handlers, std::move (newHandlers));
    // Read before the title is overwritten, because a non-empty title is what marks a toast as
    // showing throughout this class.
    const bool hadPrevious = title.isNotEmpty();

    title = newTitle;
    message = newMessage;
    setTitle (title);
    setDescription (message);
    elapsedSeconds = 0.0;
    // Resetting the tick time makes the first timer tick measure from this moment; a stale value
    // would add a large dt and could end the new toast on its first frame.
    lastTickSeconds = now();
    actionButton.setButtonText (handlers.actionText);
    actionButton.setVisible (handlers.actionText.isNotEmpty());
    // At elapsedSeconds 0 the fade alpha is 0/0.12 = 0, so the buttons start invisible along with
    // the box.
    okButton.setAlpha (getFadeAlpha());
    actionButton.setAlpha (getFadeAlpha());
    setVisible (true);
    toFront (false);
    // Button widths depend on the button texts and on whether an action exists, so the layout is
    // redone for every toast.
    resized();
    startTimerHz (60);
    repaint();

    // A handler set that was never shown (empty title) is dropped without a call.
    if (hadPrevious && previous.onEnded)
        previous.onEnded();
}

ActionToast::Handlers ActionToast::showFolderAction (const juce::File& folder, const OpenFolder& open, const juce::String& logOwner)
{
    // The action and the asynchronous open callback can run after this toast is deleted, so each
    // checks the SafePointer first.
    juce::Component::SafePointer<ActionToast> safe (this);
    Handlers handlers;
    handlers.actionText = "SHOW FOLDER";
    // The opener is captured by address and read at click time, so a function assigned to the
    // owner's member later still takes effect; an empty function does nothing.
    handlers.onAction = [safe, folder, opener = &open, logOwner] {
        if (safe == nullptr || ! *opener)
            return;
        (*opener) (folder.getFullPathName(), [safe, folder, logOwner] (bool opened) {
            // By the time this runs, end() has already cleared the toast that held the button, so
            // show() below puts up a fresh toast with no handlers.
            if (opened || safe == nullptr)
                return;
            // No file manager here: the place itself, readable and in the log.
            AppLogger::log (LogLevel::WARN, logOwner + ": no file manager opened " + folder.getFullPathName());
            safe->show ("NO FILE MANAGER OPENED", folder.getFullPathName());
        });
    };
    return handlers;
}

void ActionToast::dismiss()
{
    end (false);
}

// Without a showing toast or an action this does nothing, so a shortcut never closes a toast that
// has only OK.
void ActionToast::performAction()
{
    if (isShowingToast() && hasAction())
        end (true);
}

// All state is cleared and the handlers are taken out before any callback runs. Each handler set
// is therefore called at most once, and a callback that calls show() is not wiped afterwards.
void ActionToast::end (bool byAction)
{
    stopTimer();
    const bool wasShowing = title.isNotEmpty();
    auto finished = std::exchange (handlers, {});
    title = {};
    message = {};
    elapsedSeconds = 0.0;
    pointerOver = false;
    actionButton.setVisible (false);
    setVisible (false);
    // Nothing was showing, so the handlers taken out above are discarded without a call.
    if (! wasShowing)
        return;
    if (byAction)
    {
        if (finished.onAction)
            finished.onAction();
    }
    else if (finished.onEnded)
        finished.onEnded();
}

void ActionToast::timerCallback()
{
    const double t = now();
    // Real elapsed time is used rather than an assumed 1/60 s, so slow or missed ticks still end
    // the toast on time.
    const double dt = t - lastTickSeconds;
    lastTickSeconds = t;
    advance (dt);
}

void ActionToast::advance (double dt)
{
    if (title.isEmpty())
        return;
    // Pointer over at 6.2 s with an action: the time is pulled back to 6.0 and the alpha returns
    // to 1. Pointer over at 0.05 s with dt 0.1: the time becomes min(0.12, 0.15) = 0.12, so the
    // fade-in completes and then holds.
    const float before = getFadeAlpha();
    // Held while the pointer rests on the box (a toast already fading comes back fully); one
    // that appears under a resting pointer still fades in, or it would stay unseen.
    if (pointerOver && elapsedSeconds >= kFadeInSeconds)
        elapsedSeconds = juce::jmin (elapsedSeconds, getFadeOutStartSeconds());
    else if (pointerOver)
        elapsedSeconds = juce::jmin (kFadeInSeconds, elapsedSeconds + juce::jmax (0.0, dt));
    else
        elapsedSeconds += juce::jmax (0.0, dt);
    if (elapsedSeconds >= getEndSeconds())
        return dismiss();
    const float alpha = getFadeAlpha();
    okButton.setAlpha (alpha);
    actionButton.setAlpha (alpha);
    // Only the box and its shadow change, and only while fading: the grid underneath is not
    // redrawn sixty times a second.
    if (alpha != before)
        repaintBox();
}

void ActionToast::repaintBox()
{
    const float s = getScale();
    // Covers the drop shadow drawn in paint() (blur radius plus downward offset). At scale 1 that
    // is 21 + 18 = 39 px around the box; these numbers must match paint(), or shadow trails are
    // left behind.
    const int shadow = juce::jmax (1, juce::roundToInt (21.0f * s)) + juce::roundToInt (17.6f * s);
    repaint (computeLayout().box.expanded (shadow));
}

double ActionToast::getFadeOutStartSeconds() const noexcept
{
    return hasAction() ? kActionFadeOutStartSeconds : kFadeOutStartSeconds;
}

double ActionToast::getEndSeconds() const noexcept
{
    // The fade-out always lasts 0.45 s. It ends at 2.97 s without an action and at 6.45 s with
    // one.
    return getFadeOutStartSeconds() + (kEndSeconds - kFadeOutStartSeconds);
}

void ActionToast::mouseEnter (const juce::MouseEvent&)
{
    pointerOver = true;
}

void ActionToast::mouseExit (const juce::MouseEvent&)
{
    pointerOver = false;
}

float ActionToast::getFadeAlpha() const noexcept
{
    // Without an action, t = 2.745 gives 1 - 0.225 / 0.45 = 0.5; t = 0.06 in the fade-in also
    // gives 0.5.
    const double t = elapsedSeconds;
    const double fadeOut = getFadeOutStartSeconds(), end = getEndSeconds();
    if (title.isEmpty() || t >= end)
        return 0.0f;
    if (t < kFadeInSeconds)
        return (float) juce::jlimit (0.0, 1.0, t / kFadeInSeconds);
    if (t <= fadeOut)
        return 1.0f;
    return (float) juce::jlimit (0.0, 1.0, 1.0 - (t - fadeOut) / (end - fadeOut));
}

ActionToast::Layout ActionToast::computeLayout() const
{
    const float s = getScale();
    const auto bounds = getLocalBounds();

    // Buttons as wide as their text needs (measured with the font), never below 92 s.
    const int minButton = juce::roundToInt (92.0f * s);
    const auto buttonFont = drawing::makeFont (Size::Body, s);
    auto needed = [&buttonFont] (const juce::String& text) {
        // Text width plus one font height on each side.
        return (int) std::ceil (drawing::measureTextWidth (buttonFont, text) + 2.0f * buttonFont.getHeight());
    };
    const int okWidth = juce::jmax (minButton, needed (okButton.getButtonText()));
    const int actionWidth = hasAction() ? juce::jmax (minButton, needed (actionButton.getButtonText())) : 0;
    const int gap = juce::roundToInt (10.0f * s);
    const int buttonsWidth = okWidth + (hasAction() ? gap + actionWidth : 0);
    const int margin = juce::roundToInt (26.0f * s);
    const float titleWidth = drawing::measureTextWidth (drawing::makeFont (Size::Heading, s), title);

    // At scale 1 with a short title and only OK, the width is 320. Height 156 equals the margins
    // (2 × 26) plus the rows and gaps (22 + 10 + 30 + 16 + 26 = 104).
    int width = juce::jmax (juce::roundToInt (320.0f * s), (int) std::ceil (titleWidth) + 2 * margin, buttonsWidth + 2 * margin);
    width = juce::jmin (width, bounds.getWidth());
    const int height = juce::jmin (juce::roundToInt (156.0f * s), bounds.getHeight());

    Layout l;
    l.box = juce::Rectangle<int> (width, height).withCentre (bounds.getCentre());
    auto inner = l.box.reduced (margin);
    // Each row is clamped to the height that is left, so a small component gets shortened or empty
    // rows instead of negative ones.
    auto take = [&inner] (float h) { return inner.removeFromTop (juce::jmin (juce::roundToInt (h), inner.getHeight())); };
    l.titleRow = take (22.0f * s);
    take (10.0f * s);
    l.messageRow = take (30.0f * s);
    take (16.0f * s);
    l.buttonRow = take (26.0f * s);

    // The button pair is centred in its row and clipped to it; the action button goes on the left,
    // then the gap, and OK takes the rest.
    auto row = juce::Rectangle<int> (juce::jmin (buttonsWidth, l.buttonRow.getWidth()), l.buttonRow.getHeight())
                   .withCentre (l.buttonRow.getCentre());
    if (hasAction())
    {
        l.actionButton = row.removeFromLeft (juce::jmin (actionWidth, row.getWidth()));
        row.removeFromLeft (juce::jmin (gap, row.getWidth()));
    }
    l.okButton = row;
    return l;
}

// Only the buttons are components; the box, the title and the message are painted.
void ActionToast::resized()
{
    const auto l = computeLayout();
    okButton.setBounds (l.okButton);
    actionButton.setBounds (l.actionButton);
}

bool ActionToast::hitTest (int x, int y)
{
    // Only the box: a press beside it reaches whatever lies underneath.
    return title.isNotEmpty() && computeLayout().box.contains (x, y);
}

void ActionToast::paint (juce::Graphics& g)
{
    const float f = getFadeAlpha();
    // Nothing is drawn when no toast is showing, or on the first frame of a fade-in.
    if (f <= 0.0f)
        return;
    const float s = getScale();
    const auto l = computeLayout();

    juce::Path shape;
    shape.addRoundedRectangle (l.box.toFloat(), 8.0f * s);
    juce::DropShadow (juce::Colours::black.withAlpha (0.56f * f), juce::jmax (1, juce::roundToInt (21.0f * s)),
                      { 0, juce::roundToInt (17.6f * s) })
        .drawForPath (g, shape);
    g.setColour (UI::kMenuSurface.withMultipliedAlpha (f));
    g.fillPath (shape);

    g.setColour (UI::kAccent.withMultipliedAlpha (f));
    g.setFont (drawing::makeFont (Size::Heading, s));
    g.drawText (title, l.titleRow, juce::Justification::centred, true);

    g.setColour (UI::kTextMuted.withMultipliedAlpha (f));
    g.setFont (drawing::makeFont (Size::Body, s));
    // Up to two lines, with a minimum horizontal scale of 1.0 so that the text is never squeezed.
    g.drawFittedText (message, l.messageRow, juce::Justification::centredTop, 2, 1.0f);
}
} // namespace gui
