/*
 * Hosts the optional 3D renderer along with its control panel, a favorite and a download button,
 * the quick controls, a panels toggle, the save-favorite choice and a download toast. The floating
 * parts (both buttons and the quick controls) are placed under and above the selected sphere as
 * the renderer projects it: updateActionButtonTargets() computes targets, and
 * refreshFloatingParts() commits them. When the selection or the sculpt view changes, they fade
 * out, jump to the new targets and fade in. A single timer, whose rate updateTimerPolicy() picks
 * from sphere motion, fades and the small text toast, steps the fades, expires that toast and
 * repaints it. Pointer presence over the scene decides whether these parts show, and test hooks
 * can replace the clock, the showing check and the pointer.
 */
#include "gui/center_stage.h"

#include "gui/action_toast.h"
#include "gui/center_stage_3d/control_panel.h"
#include "gui/drawing_helpers.h"
#include "gui/keyboard_actions.h"
#include "gui/save_favorite_choice_overlay.h"
#include "gui/sculpt/quick_controls.h"
#include "library/favorites.h"
#include "processor/app_logger.h"
#include "processor/desktop_open.h"

#include "BinaryData.h"

#include <cmath>

namespace gui
{
namespace
{
// The fill colour the filled star is drawn with in its SVG.
const juce::Colour kFilledStarAuthoredFill { 0xFFF1F75A };

constexpr double kFadeOutSeconds = 0.15;
constexpr double kFadeInSeconds = 0.18;
// A small toast stays at least this long, whatever duration the caller asks for.
constexpr double kToastMinimumMs = 350.0;
// The small toast fades out over its last 220 ms (see getToastFade()).
constexpr double kToastFadeMs = 220.0;
constexpr int kFeedbackToastMs = 1100;

float clamp01 (double v) { return (float) juce::jlimit (0.0, 1.0, v); }

// The three icons, parsed once per process and shared.
struct StageIcons
{
    std::unique_ptr<juce::Drawable> favorite, filledFavorite, download;
};

const StageIcons& stageIcons()
{
    // A function-local static, so it is built once on first use and shared by every stage; the
    // button constructor also copes with a null drawable.
    static const StageIcons icons = [] {
        StageIcons i;
        i.favorite = drawing::createDrawable (BinaryData::favorites_icon_svg, (size_t) BinaryData::favorites_icon_svgSize);
        i.filledFavorite = drawing::createDrawable (BinaryData::filled_favorites_icon_svg, (size_t) BinaryData::filled_favorites_icon_svgSize);
        i.download = drawing::createDrawable (BinaryData::download_icon_svg, (size_t) BinaryData::download_icon_svgSize);
        return i;
    }();
    return icons;
}
} // namespace

// A star or download icon under the selected sphere. The drawn box is the visual size; the
// component reaches a few pixels further on its outer sides so it is easy to hit.
class CenterStage::StageActionButton : public juce::Button, private juce::Timer
{
public:
    // offsetSign moves the icon sideways by 0.175 of the width: +1 shifts the favorite's icon
    // toward its right edge and -1 shifts the download's icon toward its left edge, which is the
    // edge the two share.
    StageActionButton (const juce::Drawable* icon, float sign, const juce::Drawable* active) : juce::Button ({}), offsetSign (sign)
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        setWantsKeyboardFocus (false);
        if (icon != nullptr)
        {
            normalIcon = drawing::recolouredCopy (*icon, juce::Colours::white, UI::kTextPrimary);
            highlightIcon = drawing::recolouredCopy (*icon, juce::Colours::white, UI::kAccent);
        }
        if (active != nullptr)
        {
            activeIcon = active->createCopy();
            activeHoverIcon = drawing::recolouredCopy (*active, kFilledStarAuthoredFill, UI::kTextPrimary);
        }
    }

    void setActive (bool shouldBeActive)
    {
        if (active == shouldBeActive)
            return;
        active = shouldBeActive;
        // A star that changes under the pointer shows its new state, not the hover preview.
        hoverSuppressed = isMouseOver();
        repaint();
    }
    bool isActive() const noexcept { return active; }

    void setSessionActive (bool running)
    {
        if (sessionActive == running)
            return;
        sessionActive = running;
        repaint();
    }

    void setPending (bool shouldBePending)
    {
        if (pending == shouldBePending)
            return;
        pending = shouldBePending;
        // While pending, the icon is drawn at 40% opacity and clicks are ignored by the owner's
        // onClick.
        setMouseCursor (pending ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor);
        setTooltip (pending ? juce::String ("Updating the favorite…") : baseTooltip);
        repaint();
    }
    bool isPending() const noexcept { return pending; }

    void setBaseTooltip (const juce::String& text)
    {
        // Kept so that the pending tooltip can be swapped back for it once the toggle finishes.
        baseTooltip = text;
        if (! pending)
            setTooltip (text);
    }

    void flash (juce::Colour colour, int milliseconds)
    {
        flashColour = colour;
        // A new flash replaces the colour and restarts the timer, and the duration is at least 1
        // ms.
        startTimer (juce::jmax (1, milliseconds));
        repaint();
    }
    juce::Colour getFlashColour() const noexcept { return flashColour; }

    // The drawn box (parent coordinates) and how far the clickable area reaches past it.
    void setVisualBounds (juce::Rectangle<int> visual, juce::BorderSize<int> reach)
    {
        // A change in reach alone moves the drawn icon within unchanged bounds, so it still needs
        // a repaint. Visual (100, 200, 40, 40) with reach {6, 6, 6, 0} gives outer bounds (94,
        // 194, 46, 52).
        const bool reachChanged = reach != hitReach;
        hitReach = reach;
        const auto outer = reach.addedTo (visual);
        if (outer != getBounds())
            setBounds (outer);
        else if (reachChanged)
            repaint();
    }
    juce::Rectangle<int> getVisualBoundsInParent() const { return hitReach.subtractedFrom (getBounds()); }

    // The whole component, outer reach included, takes presses.
    bool hitTest (int, int) override { return true; }

    void mouseEnter (const juce::MouseEvent& e) override
    {
        juce::Button::mouseEnter (e);
        repaint();
    }
    void mouseExit (const juce::MouseEvent& e) override
    {
        juce::Button::mouseExit (e);
        hoverSuppressed = false;
        repaint();
    }
    void mouseDown (const juce::MouseEvent& e) override
    {
        juce::Button::mouseDown (e);
        repaint();
    }
    void mouseUp (const juce::MouseEvent& e) override
    {
        juce::Button::mouseUp (e);
        repaint();
    }

    void paintButton (juce::Graphics& g, bool over, bool down) override
    {
        // A pending toggle and a freshly changed state show no hover preview.
        const bool hover = (over || down) && ! hoverSuppressed && ! pending;
        const bool flashing = ! flashColour.isTransparent();
        const juce::Drawable* icon = nullptr;
        // The download button (no active icon) lights up on hover or flash. During a sculpt
        // session the star is filled when it is active or hovered. Otherwise, hovering an active
        // star previews it unfilled (the recoloured copy), and hovering an inactive one previews
        // it filled.
        if (activeIcon == nullptr)
            icon = (active || hover || flashing) ? highlightIcon.get() : normalIcon.get();
        else if (sessionActive)
            icon = (active || hover) ? activeIcon.get() : normalIcon.get();
        else if (active)
            icon = hover ? activeHoverIcon.get() : activeIcon.get();
        else
            icon = hover ? activeIcon.get() : normalIcon.get();

        const auto visual = hitReach.subtractedFrom (getLocalBounds()).toFloat().reduced (1.0f);
        const float w = visual.getWidth(), h = visual.getHeight();
        // The icon takes the middle 40% of the drawn box, shifted by offsetSign.
        const auto box = juce::Rectangle<float> (visual.getX() + 0.3f * w, visual.getY() + 0.3f * h, 0.4f * w, 0.4f * h)
                             .translated (0.175f * w * offsetSign, 0.0f);

        if (flashing)
        {
            // A soft halo in the outcome's colour while the flash runs.
            const float d = 0.78f * w;
            g.setColour (flashColour.withMultipliedAlpha (0.22f));
            // A halo of 0.78 of the width, centred on the icon.
            g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (box.getCentre()));
        }
        if (icon == nullptr)
            return;
        float opacity = down ? 1.0f : (hover ? 0.96f : 0.9f);
        if (pending)
            opacity *= 0.4f;
        icon->drawWithin (g, box, juce::RectanglePlacement (juce::RectanglePlacement::centred), opacity);
    }

private:
    void timerCallback() override
    {
        // One-shot: the timer only ends the current flash.
        stopTimer();
        flashColour = juce::Colours::transparentBlack;
        repaint();
    }

    std::unique_ptr<juce::Drawable> normalIcon, highlightIcon, activeIcon, activeHoverIcon;
    float offsetSign = 1.0f;
    bool active = false, sessionActive = false, hoverSuppressed = false, pending = false;
    juce::Colour flashColour { juce::Colours::transparentBlack };
    juce::BorderSize<int> hitReach;
    juce::String baseTooltip;
};

class CenterStage::StageOverlayToggleButton : public juce::Button
{
public:
    StageOverlayToggleButton() : juce::Button ("PANELS")
    {
        // The button flips its own toggle state on click, and the stage's onClick reads it.
        setClickingTogglesState (true);
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        setTooltip ("Toggle sculpt controls panel");
        setWantsKeyboardFocus (false);
    }

    void paintButton (juce::Graphics& g, bool over, bool down) override
    {
        const auto surface = getLocalBounds().toFloat().reduced (0.6f);
        const bool on = getToggleState();
        // Fill opacity rises from rest to hover to pressed, and is stronger when the panels are
        // shown.
        const float fill = on ? (down ? 0.78f : (over ? 0.72f : 0.66f)) : (down ? 0.5f : (over ? 0.42f : 0.34f));
        drawing::drawSurface (g, surface, surface.getHeight() * 0.5f, juce::Colours::black.withAlpha (fill),
                              on ? UI::kAccent.withAlpha (0.94f) : UI::kStrokeSoft.withAlpha (0.82f), on ? 1.3f : 1.0f);
        g.setColour (on ? UI::kAccent : (over ? UI::kTextPrimary : UI::kTextMuted));
        g.setFont (drawing::makeFont (UI::Typography::Size::Heading, *this));
        g.drawFittedText (on ? "HIDE PANELS" : "SHOW PANELS",
                          juce::Rectangle<int> (8, 2, juce::jmax (0, getWidth() - 16), juce::jmax (0, getHeight() - 4)),
                          juce::Justification::centred, 1);
    }
};

CenterStage::CenterStage (center_stage_3d::Renderer::Options rendererOptions)
{
    construct (std::make_unique<center_stage_3d::Renderer> (std::move (rendererOptions)));
}

CenterStage::CenterStage (WithoutRenderer)
{
    construct (nullptr);
}

// The floating buttons and overlays are added hidden; pointer presence and the overlays' own calls
// show them later. The quick controls are not added as a child here, and the code below copes with
// the stage or another component as their parent.
void CenterStage::construct (std::unique_ptr<center_stage_3d::Renderer> ownedRenderer)
{
    setComponentID ("center_stage");
    renderer = std::move (ownedRenderer);
    if (renderer != nullptr)
    {
        addAndMakeVisible (*renderer);
        controlPanel = std::make_unique<center_stage_3d::ControlPanel> (*renderer);
        addAndMakeVisible (*controlPanel);
        controlPanel->setVisible (false);
    }

    const auto& icons = stageIcons();
    favoriteButton = std::make_unique<StageActionButton> (icons.favorite.get(), 1.0f, icons.filledFavorite.get());
    favoriteButton->setComponentID ("stage_favorite");
    favoriteButton->setTitle ("Favorite");
    favoriteButton->setBaseTooltip (describeKeyAction (KeyAction::ToggleFavorite));
    addChildComponent (*favoriteButton);

    downloadButton = std::make_unique<StageActionButton> (icons.download.get(), -1.0f, nullptr);
    downloadButton->setComponentID ("stage_download");
    downloadButton->setTitle ("Download");
    downloadButton->setBaseTooltip (describeKeyAction (KeyAction::DownloadSelected));
    addChildComponent (*downloadButton);

    panelsToggle = std::make_unique<StageOverlayToggleButton>();
    panelsToggle->setComponentID ("stage_panels_toggle");
    addChildComponent (*panelsToggle);

    quickControls = std::make_unique<QuickControlsOverlay>();
    saveFavoriteChoice = std::make_unique<SaveFavoriteChoiceOverlay>();
    addChildComponent (*saveFavoriteChoice);
    downloadToast = std::make_unique<ActionToast>();
    downloadToast->setComponentID ("download_toast");
    addChildComponent (*downloadToast);
    // The download toast reads this member by address each time its folder action is clicked, so a
    // function assigned here later still applies.
    openExternally = [] (const juce::String& target, std::function<void (bool)> done) { DesktopOpen::open (target, std::move (done)); };

    // Listening deeply means pointer moves over any child, and over the quick controls wherever
    // they sit, also update scene presence.
    addMouseListener (this, true);
    quickControls->addMouseListener (this, true);

    if (renderer != nullptr)
    {
        renderer->onSlotClicked = [this] (int index) { handleSlotClicked (index); };
        renderer->onSlotDragStarted = [this] (int index) {
            if (onCenterWaveformDragStarted)
                onCenterWaveformDragStarted (index);
        };
        renderer->onTransitionIdle = [this] {
            if (onGenerationTransitionIdle)
                onGenerationTransitionIdle();
        };
        renderer->onGeometrySettled = [this] {
            if (onSphereGeometrySettled)
                onSphereGeometrySettled();
        };
    }
    favoriteButton->onClick = [this] {
        // A second click while the first toggle is on its way would race it.
        if (favoriteButton->isPending())
            return;
        if (onFavoriteClicked)
            onFavoriteClicked();
    };
    downloadButton->onClick = [this] {
        if (onDownloadClicked)
            onDownloadClicked();
    };
    panelsToggle->onClick = [this] {
        // The toggle state is written back without a notification, so this handler does not run
        // again.
        panelsVisible = panelsToggle->getToggleState();
        panelsToggle->setToggleState (panelsVisible, juce::dontSendNotification);
        if (controlPanel != nullptr)
            controlPanel->setVisible (panelsVisible);
        resized();
    };
    saveFavoriteChoice->onSaveEdits = [this] {
        if (onSaveEditsChosen)
            onSaveEditsChosen();
    };
    saveFavoriteChoice->onSaveNewFavorite = [this] {
        if (onSaveNewFavoriteChosen)
            onSaveNewFavoriteChosen();
    };

    // Syncs the toggle with the initial panel visibility; the panel itself starts hidden.
    panelsToggle->setToggleState (panelsVisible, juce::dontSendNotification);
    if (controlPanel != nullptr)
        controlPanel->setVisible (false);
    resized();
}

CenterStage::~CenterStage()
{
    // The timer stops first so that no tick reaches half-destroyed children, and the listeners go
    // before the objects they refer to.
    stopTimer();
    removeMouseListener (this);
    if (quickControls != nullptr)
        quickControls->removeMouseListener (this);
    saveFavoriteChoice.reset();
    downloadToast.reset();
    quickControls.reset();
    panelsToggle.reset();
    downloadButton.reset();
    favoriteButton.reset();
    controlPanel.reset();
    // Last: stops the render worker.
    renderer.reset();
}

juce::Button& CenterStage::getFavoriteButton() noexcept { return *favoriteButton; }
juce::Button& CenterStage::getDownloadButton() noexcept { return *downloadButton; }
juce::Button& CenterStage::getPanelsToggle() noexcept { return *panelsToggle; }
bool CenterStage::isFavoriteShownActive() const noexcept { return favoriteButton->isActive(); }
juce::Colour CenterStage::getFavoriteFlashColour() const noexcept { return favoriteButton->getFlashColour(); }
bool CenterStage::isFavoriteTogglePending() const noexcept { return favoriteButton->isPending(); }

double CenterStage::nowMs() const
{
    // Milliseconds; the test clock replaces the high-resolution counter.
    return clockForTests ? clockForTests() : juce::Time::getMillisecondCounterHiRes();
}

bool CenterStage::stageShowing() const
{
    // Tests have no window on screen, so plain visibility stands in for being on screen.
    return showingForTests ? isVisible() : isShowing();
}

std::optional<juce::Point<float>> CenterStage::pointerInStage() const
{
    if (pointerForTests)
        return pointerForTests();
    const auto screen = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    // Converts the main mouse position from screen coordinates into this component's space.
    return getLocalPoint (nullptr, screen);
}

void CenterStage::setCompositionArea (juce::Rectangle<int> area)
{
    if (area == compositionArea)
        return;
    compositionArea = area;
    resized();
}

juce::Rectangle<int> CenterStage::getCompositionArea() const
{
    const auto local = getLocalBounds();
    // An empty area means the whole component; otherwise the area is clipped to the local bounds.
    return compositionArea.isEmpty() ? local : local.getIntersection (compositionArea);
}

void CenterStage::setVisibleWaveformState (const VisibleWaveformState& state)
{
    // Another target directory closes any open save choice, since that choice referred to the
    // previous one.
    if (state.targetDir != lastTargetDir)
    {
        lastTargetDir = state.targetDir;
        saveFavoriteChoice->setVisible (false);
    }
    if (renderer != nullptr)
        renderer->setVisibleWaveformState (state);
    // Every change to the renderer's state can move the selected sphere, so the floating parts and
    // the timer rate are brought up to date after each one.
    refreshFloatingParts();
    updateTimerPolicy();
}

void CenterStage::setSphereShapeParameters (const std::array<center_stage_3d::ShapeParameters, 5>& shapes, int selectedSlot, bool glide)
{
    if (renderer != nullptr)
        renderer->setSphereShapeParameters (shapes, selectedSlot, glide);
    refreshFloatingParts();
    updateTimerPolicy();
}

std::array<center_stage_3d::ShapeParameters, 5> CenterStage::getSphereShapeParameters() const
{
    if (renderer != nullptr)
        return renderer->getSphereShapeParameters();
    // Without a renderer, all five slots report the default stage shape.
    std::array<center_stage_3d::ShapeParameters, 5> shapes;
    shapes.fill (center_stage_3d::defaultStageShape());
    return shapes;
}

void CenterStage::beginGenerateOutgoingForward()
{
    saveFavoriteChoice->setVisible (false);
    if (renderer != nullptr)
        renderer->beginGenerateOutgoingForward();
    refreshFloatingParts();
    updateTimerPolicy();
}

void CenterStage::commitGenerationVisualTarget (const VisibleWaveformState& state,
                                                const std::array<center_stage_3d::ShapeParameters, 5>& shapes,
                                                center_stage_3d::GenerationTransitionDirection direction)
{
    if (renderer != nullptr)
        renderer->commitGenerationVisualTarget (state, shapes, direction);
    refreshFloatingParts();
    updateTimerPolicy();
}

void CenterStage::reverseGenerateFailureRecovery()
{
    if (renderer != nullptr)
        renderer->reverseGenerateFailureRecovery();
    refreshFloatingParts();
    updateTimerPolicy();
}

void CenterStage::setSculptViewEnabled (bool enabled)
{
    if (enabled == sculptViewEnabled)
        return;
    sculptViewEnabled = enabled;
    if (renderer != nullptr)
        renderer->setSculptViewEnabled (enabled);
    // The sculpt view hides the quick controls, so the parts fade out and back in; the toast area
    // is repainted because the buttons it hangs over may move.
    triggerActionButtonSwitchFade();
    refreshFloatingParts();
    applyQuickControlsRule();
    updateTimerPolicy();
    repaint (getToastBounds().getSmallestIntegerContainer());
}

void CenterStage::setPlayCountSource (const std::atomic<std::uint32_t>& playCount)
{
    if (renderer != nullptr)
        renderer->setPlayCountSource (playCount);
}

void CenterStage::setLevelMeterSource (const std::atomic<float>& levelDb)
{
    if (renderer != nullptr)
        renderer->setLevelMeterSource (levelDb);
}

void CenterStage::setOverlayPanelsVisible (bool visible)
{
    panelsVisible = visible;
    panelsToggle->setToggleState (visible, juce::dontSendNotification);
    if (controlPanel != nullptr)
        controlPanel->setVisible (visible);
    resized();
}

juce::Image CenterStage::captureRendererSnapshot (int size)
{
    if (renderer == nullptr)
        return {};
    return renderer->captureSnapshot (size, renderer->getTargetSelectedSphereInstance());
}

std::vector<juce::Image> CenterStage::captureRendererSlotSnapshots (int size, const std::vector<int>& slots)
{
    // Returns exactly one image per requested slot; without a renderer, or for missing entries,
    // the images are empty.
    if (renderer == nullptr)
        return std::vector<juce::Image> (slots.size());
    auto images = renderer->captureSlotSnapshots (size, slots);
    images.resize (slots.size());
    return images;
}

void CenterStage::initQuickControlsPitch (juce::AudioProcessorValueTreeState& tree) { quickControls->initPitch (tree); }
void CenterStage::initQuickControlsDecay (ThumpforgeProcessor& processor) { quickControls->initDecay (processor); }
void CenterStage::initQuickControlsEnergy (juce::AudioProcessorValueTreeState& tree) { quickControls->initEnergy (tree); }

void CenterStage::handleSlotClicked (int sampleIndex)
{
    // Clicking the slot that is already selected does not fade the buttons.
    if (sampleIndex != lastSelectedSlot)
        triggerActionButtonSwitchFade();
    lastSelectedSlot = sampleIndex;
    refreshFloatingParts();
    updateTimerPolicy();
    if (onSlotSelected)
        onSlotSelected (sampleIndex);
}

void CenterStage::setSelectedSampleFavorited (bool favorited)
{
    // While the buttons fade out they still stand under the old sphere: keep its state.
    if (actionFade == ActionButtonFade::FadingOut)
    {
        pendingFavoritedValue = favorited;
        pendingFavoritedSet = true;
        return;
    }
    pendingFavoritedSet = false;
    applyFavoritedState (favorited);
}

void CenterStage::applyFavoritedState (bool favorited)
{
    // Called either immediately or when a held value is released by a fade-in.
    favoriteButton->setActive (favorited);
}

void CenterStage::applyPendingFavorited()
{
    if (! pendingFavoritedSet)
        return;
    pendingFavoritedSet = false;
    applyFavoritedState (pendingFavoritedValue);
}

void CenterStage::setFavoriteSculptSessionActive (bool active)
{
    favoriteButton->setSessionActive (active);
}

void CenterStage::setFavoriteTogglePending (bool pending)
{
    favoriteButton->setPending (pending);
}

void CenterStage::showFavoriteFeedback (FavoriteFeedback feedback)
{
    struct Outcome
    {
        juce::Colour colour;
        int flashMs;
        std::optional<bool> favorited;
        const char* text;
    };
    // Maps each outcome to a flash colour and length, the star state to show and the toast text. A
    // failure leaves the star as it was (nullopt), and any value outside the enum is treated as a
    // failure.
    const auto outcome = [feedback]() -> Outcome {
        switch (feedback)
        {
            case FavoriteFeedback::Added: return { UI::kAccent, 1250, true, "Favorited" };
            case FavoriteFeedback::Removed: return { UI::kTextMuted, 950, false, "Removed favorite" };
            case FavoriteFeedback::Failed: return { UI::kWarning, 900, std::nullopt, "Favorite update failed" };
            case FavoriteFeedback::EditsSaved: return { UI::kAccent, 1250, true, "Edits saved" };
            case FavoriteFeedback::NewFavoriteAdded: return { UI::kAccent, 1250, true, "New favorite added" };
        }
        return { UI::kWarning, 900, std::nullopt, "Favorite update failed" };
    }();
    favoriteButton->flash (outcome.colour, outcome.flashMs);
    if (outcome.favorited.has_value())
        setSelectedSampleFavorited (*outcome.favorited);
    showActionToast (outcome.text, outcome.colour, kFeedbackToastMs);
}

void CenterStage::showDownloadConfirmation (bool again)
{
    downloadButton->flash (UI::kAccent, 1050);
    showActionToast (again ? "Downloaded again" : "Downloaded", UI::kAccent, kFeedbackToastMs);
}

void CenterStage::showDownloadConfirmation (bool again, const juce::File& written)
{
    // Without a written file, only the small text toast confirms the download.
    if (written == juce::File())
    {
        showDownloadConfirmation (again);
        return;
    }
    downloadButton->flash (UI::kAccent, 1050);
    const auto folder = written.getParentDirectory();
    // The full toast shows the file name and offers SHOW FOLDER for the folder it was written to.
    downloadToast->show (again ? "DOWNLOADED AGAIN" : "DOWNLOADED", written.getFileName(),
                         downloadToast->showFolderAction (folder, openExternally, "CenterStage"));
    downloadToast->toFront (false);
}

void CenterStage::showActionToast (const juce::String& text, juce::Colour colour, int milliseconds)
{
    const auto before = getToastBounds();
    toastText = text;
    toastColour = colour;
    // A request for 200 ms still lasts 350 ms; the usual 1100 ms is kept as is.
    toastEndMs = nowMs() + juce::jmax (kToastMinimumMs, (double) milliseconds);
    updateTimerPolicy();
    // Both the old box and the new box are repainted, expanded by 2 px to cover the border stroke.
    repaint (before.getUnion (getToastBounds()).getSmallestIntegerContainer().expanded (2));
}

void CenterStage::showSaveFavoriteChoice()
{
    // Covers the whole composition area, above the other children.
    saveFavoriteChoice->setBounds (getCompositionArea());
    saveFavoriteChoice->setVisible (true);
    saveFavoriteChoice->toFront (false);
}

void CenterStage::dismissSaveFavoriteChoice()
{
    saveFavoriteChoice->setVisible (false);
}

void CenterStage::resized()
{
    const auto local = getLocalBounds();
    const auto area = getCompositionArea();
    stageBounds = area.toFloat();
    const auto layout = center_stage_3d::makeStageChildLayout (stageBounds);
    contentBounds = layout.content;

    if (renderer != nullptr)
    {
        renderer->setBounds (local);
        renderer->setCompositionArea (contentBounds);
    }
    if (controlPanel != nullptr)
        controlPanel->setBounds (layout.panel);

    if (! contentBounds.isEmpty())
    {
        using drawing::clampInt;
        const float W = (float) contentBounds.getWidth(), H = (float) contentBounds.getHeight();
        // With content 500 × 400: margin = 11, height = 30 and width = 100 raised to 130.
        const int m = clampInt (0.022f * W, 8, 16);
        const int h = clampInt (0.075f * H, 28, 36);
        const int w = clampInt (0.2f * W, 130, 170);
        panelsToggle->setBounds (contentBounds.getRight() - w - m, contentBounds.getY() + m, w, h);
    }

    updateScenePointerPresence();
    // A resize drops any fade in progress and marks the bounds as uncommitted, so
    // refreshFloatingParts() moves the parts straight to their new targets at full alpha.
    actionBoundsCommitted = false;
    actionFade = ActionButtonFade::None;
    actionButtonAlpha = 1.0f;
    refreshFloatingParts();

    applyQuickControlsRule();
    applyFloatingAlphas();

    // Z-order from bottom to top: panel, quick controls, the two buttons, save choice, download
    // toast, panels toggle.
    if (panelsVisible && controlPanel != nullptr)
        controlPanel->toFront (false);
    // The scene owns the quick controls' place among its own children.
    if (quickControls->getParentComponent() == this)
        quickControls->toFront (false);
    favoriteButton->toFront (false);
    downloadButton->toFront (false);
    saveFavoriteChoice->setBounds (area);
    saveFavoriteChoice->toFront (false);
    downloadToast->setBounds (area);
    downloadToast->toFront (false);
    panelsToggle->toFront (false);

    updateTimerPolicy();
}

void CenterStage::refreshFloatingParts()
{
    if (favoriteButton == nullptr || downloadButton == nullptr || contentBounds.isEmpty())
        return;
    updateActionButtonTargets();
    // Targets are applied at once unless a fade-out is running on bounds that are already
    // committed. In that case the parts stay under the old sphere until stepActionButtonFade()
    // moves them while they are invisible.
    if (actionTargetsValid && (! actionBoundsCommitted || actionFade != ActionButtonFade::FadingOut))
    {
        currentFavoriteBounds = targetFavoriteBounds;
        currentDownloadBounds = targetDownloadBounds;
        currentQuickControlsBounds = targetQuickControlsBounds;
        actionBoundsCommitted = true;
        commitActionButtonBounds();
    }
}

void CenterStage::updateActionButtonTargets()
{
    // With no content area there is nothing to project onto; refreshFloatingParts() also stops
    // before it reaches this.
    if (contentBounds.isEmpty())
    {
        actionTargetsValid = false;
        return;
    }
    const float s = UI::Scaling::getScale (this);
    int quickTop = juce::roundToInt (2.0f * s);
    // Keeps round(2 s) from the top of the quick controls' own parent when that is the scene.
    if (auto* parent = quickControls->getParentComponent(); parent != nullptr && parent != this)
        quickTop -= parent->getLocalPoint (this, juce::Point<int>()).y;
    std::optional<center_stage_3d::SphereInstance> anchor;
    if (renderer != nullptr)
        anchor = renderer->getTargetSelectedSphereInstance();

    // Without a renderer there is no anchor, and the centre of the content stands in for the
    // sphere.
    const auto targets = computeFloatingTargets (contentBounds, getCompositionArea().getBottom(), anchor, s, quickTop);
    targetFavoriteBounds = targets.favorite.toFloat();
    targetDownloadBounds = targets.download.toFloat();
    targetQuickControlsBounds = targets.quickControls.toFloat();
    actionTargetsValid = true;
}

// A pure function of its inputs. Content 800 × 500 at scale 1 with no anchor gives a sphere centre
// (X+400, Y+250) and radius 100, b = 35, favorite at (X+365, Y+365), download at (X+400, Y+365),
// and quick controls at (X+324, Y+71) sized 153 × 64.
CenterStage::FloatingTargets CenterStage::computeFloatingTargets (juce::Rectangle<int> content, int areaBottom,
                                                                  std::optional<center_stage_3d::SphereInstance> anchor, float scale,
                                                                  int quickTopLimit)
{
    if (content.isEmpty())
        return {};
    const double s = (double) scale;
    const auto round = [] (double v) { return juce::roundToInt (v); };
    const int X = content.getX(), Y = content.getY(), W = content.getWidth(), H = content.getHeight();

    // The sphere as the stage camera projects it onto the content area.
    double cx = X + W * 0.5, cy = Y + H * 0.5;
    double r = 0.2 * juce::jmin (W, H);
    if (anchor.has_value())
    {
        const double aspect = (double) W / (double) H;
        const double depth = (double) anchor->z - 12.6;
        // Only depths within this range are projected, so the divisions below stay finite and
        // positive; otherwise the content centre and default radius are kept.
        if (aspect > 0.0 && depth > -24.0 && depth < -0.1)
        {
            constexpr double focal = 3.732051; // 1 / tan 15°
            const double nx = -focal * (double) anchor->x / (aspect * -depth);
            const double ny = focal * (double) anchor->y / -depth;
            const double rr = focal * (double) anchor->radius / -depth;
            if (std::isfinite (nx) && std::isfinite (ny) && std::isfinite (rr))
            {
                cx = (0.5 * nx + 0.5) * W + X;
                cy = (0.5 - 0.5 * ny) * H + Y;
                r = 0.5 * rr * H;
            }
        }
    }

    // Button size is 7.2% of the content height, held between 0.8 of round(30 s) and 0.8 of
    // round(44 s).
    const int b = drawing::clampInt ((float) H * 0.09f * 0.8f, (int) (0.8 * round (30.0 * s)), (int) (0.8 * round (44.0 * s)));
    const int m6 = round (6.0 * s);
    const int lo = X + m6;
    // The pair is centred on the sphere (favorite from cx - b to cx, download from cx to cx + b)
    // and kept 6 s inside the content edges.
    const int favoriteX = juce::jlimit (lo, juce::jmax (lo, X + W - m6 - 2 * b), round (cx) - b);
    const int topLow = Y + b / 2;
    // The buttons sit 1.15 radii below the centre, no higher than half a button below the content
    // top, and at least 2 s above the area bottom.
    const int top = juce::jlimit (topLow, juce::jmax (topLow, areaBottom - b - round (2.0 * s)), round (cy + 1.15 * r));

    const int qw = round (153.0 * s), qh = round (64.0 * s);
    const int quickX = juce::jlimit (lo, juce::jmax (lo, X + W - m6 - qw), round (cx) - qw / 2);
    const int t = quickTopLimit;
    // The quick controls sit 1.15 radii above the centre, no higher than the given top limit, and
    // within the content bottom.
    const int quickY = juce::jlimit (t, juce::jmax (t, Y + H - qh), round (cy - 1.15 * r - qh));

    FloatingTargets targets;
    targets.favorite = { favoriteX, top, b, b };
    targets.download = { favoriteX + b, top, b, b };
    targets.quickControls = { quickX, quickY, qw, qh };
    return targets;
}

void CenterStage::commitActionButtonBounds()
{
    // The hit area reaches round(6 s) past the drawn box, which is 6 px at scale 1.
    const int reach = juce::roundToInt (6.0f * UI::Scaling::getScale (this));
    // The two buttons touch, so each reaches further only on its outer sides.
    favoriteButton->setVisualBounds (currentFavoriteBounds.toNearestInt(), { reach, reach, reach, 0 });
    downloadButton->setVisualBounds (currentDownloadBounds.toNearestInt(), { reach, 0, reach, reach });

    auto quick = currentQuickControlsBounds.toNearestInt();
    // The bounds are computed in stage coordinates, so they are converted when the quick controls
    // belong to another parent.
    if (auto* parent = quickControls->getParentComponent(); parent != nullptr && parent != this)
        quick = parent->getLocalArea (this, quick);
    if (quickControls->getBounds() != quick)
        quickControls->setBounds (quick);
}

void CenterStage::applyFloatingAlphas()
{
    const float transition = renderer != nullptr ? renderer->getGenerationTransitionAlpha() : 1.0f;
    // The renderer's transition alpha and the switch fade multiply; either one at zero hides the
    // parts.
    const float alpha = transition * actionButtonAlpha;
    favoriteButton->setAlpha (alpha);
    downloadButton->setAlpha (alpha);
    quickControls->setAlpha (alpha);
}

void CenterStage::applyQuickControlsRule (bool allowFadeException)
{
    if (! stageShowing() || ! pointerWithinScene)
    {
        quickControls->setVisible (false);
        return;
    }
    // During a fade-out, the quick controls keep their current visibility instead of popping in or
    // out under the old sphere; once the parts have moved, the fade step calls this with the
    // exception turned off.
    if (allowFadeException && actionFade == ActionButtonFade::FadingOut)
        return;
    quickControls->setVisible (! sculptViewEnabled && ! contentBounds.isEmpty());
}

void CenterStage::updateScenePointerPresence()
{
    bool within = false;
    if (stageShowing())
    {
        if (const auto pointer = pointerInStage())
        {
            within = getCompositionArea().toFloat().contains (*pointer);
            const bool quickShowing = quickControls->isVisible() && (showingForTests || quickControls->isShowing());
            // The quick controls can sit outside the composition area, and a pointer over them
            // still counts as within the scene.
            if (! within && quickShowing)
            {
                auto quick = quickControls->getBounds();
                if (auto* parent = quickControls->getParentComponent(); parent != nullptr && parent != this)
                    quick = getLocalArea (parent, quick);
                within = quick.toFloat().contains (*pointer);
            }
        }
    }

    // Visibility and fades change only when presence flips, so pointer moves inside the scene
    // leave them alone.
    if (within != pointerWithinScene)
    {
        pointerWithinScene = within;
        favoriteButton->setVisible (within);
        downloadButton->setVisible (within);
        if (within)
        {
            // The parts were hidden: any fade-out left over from then is moot. Fade in first, so
            // that the parts move to their sphere and the quick controls are not held back.
            beginActionButtonFadeIn();
            refreshFloatingParts();
        }
        applyQuickControlsRule();
    }
    updateTimerPolicy();
}

void CenterStage::triggerActionButtonSwitchFade()
{
    // There is nothing to fade before any bounds are committed, and an earlier fade-out already in
    // progress continues unchanged.
    if (! actionBoundsCommitted || actionFade == ActionButtonFade::FadingOut)
        return;
    const double now = nowSeconds();
    double start = now;
    if (actionFade == ActionButtonFade::FadingIn)
    {
        // Start the fade-out from the alpha the fade-in had reached.
        const double progress = (now - actionFadeStartSeconds) / kFadeInSeconds;
        // A fade-in started 0.09 s ago has progress 0.5, so the start moves back by 0.075 s and
        // the fade-out's linear progress also begins at 0.5.
        start -= kFadeOutSeconds * (1.0 - (double) clamp01 (progress));
    }
    actionFadeStartSeconds = start;
    actionFade = ActionButtonFade::FadingOut;
}

void CenterStage::beginActionButtonFadeIn()
{
    actionFade = ActionButtonFade::FadingIn;
    actionFadeStartSeconds = nowSeconds();
    actionButtonAlpha = 0.0f;
    // A favorite state held back during a fade-out now applies to the sphere the buttons stand
    // under.
    applyPendingFavorited();
    applyFloatingAlphas();
}

void CenterStage::stepActionButtonFade()
{
    const double now = nowSeconds();
    // Eased with smoothstep from the linear fraction of elapsed time; a fade-out rolls directly
    // into a fade-in at the new place.
    if (actionFade == ActionButtonFade::FadingOut)
    {
        const float d = clamp01 ((now - actionFadeStartSeconds) / kFadeOutSeconds);
        actionButtonAlpha = drawing::smoothstep (1.0f - d);
        if (d >= 1.0f)
        {
            // Invisible now: move to the new sphere, then fade in there.
            currentFavoriteBounds = targetFavoriteBounds;
            currentDownloadBounds = targetDownloadBounds;
            currentQuickControlsBounds = targetQuickControlsBounds;
            commitActionButtonBounds();
            actionFade = ActionButtonFade::FadingIn;
            actionFadeStartSeconds = now;
            actionButtonAlpha = 0.0f;
            applyQuickControlsRule (false);
            applyPendingFavorited();
        }
    }
    else if (actionFade == ActionButtonFade::FadingIn)
    {
        const float d = clamp01 ((now - actionFadeStartSeconds) / kFadeInSeconds);
        actionButtonAlpha = drawing::smoothstep (d);
        if (d >= 1.0f)
        {
            actionButtonAlpha = 1.0f;
            actionFade = ActionButtonFade::None;
        }
    }
}

void CenterStage::updateTimerPolicy()
{
    const bool toastActive = toastText.isNotEmpty() && nowMs() < toastEndMs;
    const bool motion = renderer != nullptr && renderer->isCenterSphereMotionActive();
    // Sphere motion or a button fade needs 60 Hz, a live small toast 30 Hz, and otherwise the
    // timer stops.
    const int rate = (motion || actionFade != ActionButtonFade::None) ? 60 : (toastActive ? 30 : 0);
    // Restarting at the same rate is skipped, so frequent calls do not reset the timer's phase.
    if (rate == timerRateHz)
        return;
    timerRateHz = rate;
    if (rate > 0)
        startTimerHz (rate);
    else
        stopTimer();
}

void CenterStage::timerCallback()
{
    // Taken before the toast may expire, so the repaint below also clears a box that has just
    // disappeared.
    const auto toastBefore = getToastBounds();
    stepActionButtonFade();
    refreshFloatingParts();
    applyFloatingAlphas();
    if (toastText.isNotEmpty() && nowMs() >= toastEndMs)
    {
        toastText = {};
        toastColour = {};
        toastEndMs = 0.0;
    }
    updateTimerPolicy();
    // Only the toast is painted by the stage itself; the children repaint on their own.
    const auto dirty = toastBefore.getUnion (getToastBounds());
    if (! dirty.isEmpty())
        repaint (dirty.getSmallestIntegerContainer().expanded (2));
}

void CenterStage::visibilityChanged()
{
    if (renderer != nullptr)
        renderer->showingMayHaveChanged();
    // Hiding closes the save choice, and showing again starts the buttons from a fade-in.
    if (! isVisible())
        saveFavoriteChoice->setVisible (false);
    else
        beginActionButtonFadeIn();
    updateScenePointerPresence();
    applyQuickControlsRule();
    if (stageShowing())
        refreshFloatingParts();
    updateTimerPolicy();
}

void CenterStage::mouseEnter (const juce::MouseEvent&) { updateScenePointerPresence(); }
void CenterStage::mouseExit (const juce::MouseEvent&) { updateScenePointerPresence(); }
void CenterStage::mouseMove (const juce::MouseEvent&) { updateScenePointerPresence(); }

juce::Rectangle<float> CenterStage::getToastBounds() const
{
    if (stageBounds.isEmpty() || toastText.isEmpty() || favoriteButton == nullptr || downloadButton == nullptr)
        return {};
    // Past its end time the toast has no box, even before the timer clears its text.
    if (toastEndMs - nowMs() <= 0.0)
        return {};
    const float s = UI::Scaling::getScale (this);
    const auto favorite = favoriteButton->getVisualBoundsInParent().toFloat();
    const auto download = downloadButton->getVisualBoundsInParent().toFloat();
    const auto anchor = favorite.isEmpty() ? download : (download.isEmpty() ? favorite : favorite.getUnion (download));
    const float u = anchor.getWidth();
    // The text measured in the font it is drawn with, plus the width of the button pair.
    const float text = drawing::measureTextWidth (drawing::makeFont (UI::Typography::Size::Heading, s), toastText);
    // Text 90 px plus an anchor 70 px wide gives a 160 px box, centred over the button pair, 35 s
    // above it and at least 6 s below the content top.
    const float w = juce::jlimit (120.0f * s, 248.0f * s, text + u);
    const float h = 30.0f * s;
    const float x = anchor.getX() + u * 0.5f - w * 0.5f;
    float y = anchor.getY() - 35.0f * s;
    if (! contentBounds.isEmpty())
        y = juce::jmax (y, (float) contentBounds.getY() + 6.0f * s);
    return { x, y, w, h };
}

float CenterStage::getToastFade() const
{
    if (toastText.isEmpty())
        return 0.0f;
    // With 110 ms left, the fade is 110 / 220 = 0.5.
    return clamp01 ((toastEndMs - nowMs()) / kToastFadeMs);
}

// The stage draws nothing beneath its children; only the small toast is painted, above them.
void CenterStage::paint (juce::Graphics&) {}

void CenterStage::paintOverChildren (juce::Graphics& g)
{
    const auto box = getToastBounds();
    // The open choice box is drawn below this layer: a toast there would hide its buttons.
    if (box.isEmpty() || saveFavoriteChoice->isVisible())
        return;
    const float f = getToastFade();
    const float s = UI::Scaling::getScale (this);
    // Both fill and border fade with the toast, and the border takes the outcome's colour.
    drawing::drawSurface (g, box, 13.5f * s, juce::Colours::black.withAlpha (0.7f * f), toastColour.withAlpha (0.86f * f), 1.2f);
    g.setColour (UI::kTextPrimary.withAlpha (0.94f * f));
    g.setFont (drawing::makeFont (UI::Typography::Size::Heading, s));
    const int padX = juce::roundToInt (10.0f * s), padY = juce::roundToInt (5.0f * s);
    g.drawFittedText (toastText,
                      juce::Rectangle<int> (juce::roundToInt (box.getX()) + padX, juce::roundToInt (box.getY()) + padY,
                                            juce::jmax (0, juce::roundToInt (box.getWidth()) - 2 * padX), juce::roundToInt (20.0f * s)),
                      juce::Justification::centred, 1);
}
} // namespace gui
