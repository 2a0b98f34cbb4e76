/*
 * Builds and runs the editor's main view: a header of three mode buttons and a logo, the 3D stage,
 * and one dock column per mode. The constructor wires the prompt, sculpt and favourites docks to
 * the stage through callbacks. The prompt dock supplies the visible waveform state.
 * applyVisibleState builds sphere shapes from that state and either sets them at once or hands
 * them to the stage's generation transition. Timbres that have no cached value in the project are
 * measured on background jobs and written back into the history tree. A timer moves the selected
 * sphere with live settings, and FocusWatch routes modifier shortcuts and returns the keyboard
 * after dialogs close.
 */
#include "gui/scene_component.h"

#include "api/client.h"
#include "gui/drawing_helpers.h"
#include "gui/prompt/genre_menu.h"
#include "gui/save_favorite_choice_overlay.h"
#include "gui/sculpt/sculpt_dock.h"
#include "gui/widgets/header_button.h"
#include "gui/widgets/interactive_knob.h"
#include "gui/widgets/readout_field.h"
#include "gui/widgets/vertical_slider.h"
#include "library/external_file_drag.h"
#include "library/favorites_dock.h"
#include "library/prompt_dock_view.h"
#include "processor/app_logger.h"
#include "processor/processor.h"
#include "processor/task_pool.h"

#include "BinaryData.h"

#include <algorithm>
#include <utility>

namespace gui
{
namespace
{
// The mode is stored under this property of the parameter state tree, so it is saved and restored
// with the project.
const juce::Identifier kShellModeProperty { "shellMode" };

// Gives the string stored for each mode. Any value other than Sculpt or Favorites is written as
// "prompt", which matches the fallback the constructor uses when it reads the property back.
const char* modeName (SceneComponent::ShellMode mode)
{
    switch (mode)
    {
        case SceneComponent::ShellMode::Sculpt: return "sculpt";
        case SceneComponent::ShellMode::Favorites: return "favorites";
        case SceneComponent::ShellMode::Prompt:
        default: return "prompt";
    }
}

// The brand logo, scaled down only, anchored left.
class BrandLogo : public juce::Component
{
public:
    // The logo never takes clicks, so presses reach whatever lies beneath it. Buffering to an
    // image keeps the SVG from being drawn again on each repaint of its parent.
    BrandLogo()
    {
        setInterceptsMouseClicks (false, false);
        setBufferedToImage (true);
        setTitle ("THUMPFORGE");
    }

    void paint (juce::Graphics& g) override
    {
        // The static is parsed once and shared by every logo. If the SVG fails to load, nothing is
        // drawn.
        static const auto logo = drawing::createDrawable (BinaryData::brand_logo_svg, (size_t) BinaryData::brand_logo_svgSize);
        if (logo == nullptr)
            return;
        const auto area = getLocalBounds().toFloat();
        const auto natural = logo->getDrawableBounds();
        // The logo only shrinks and never grows. For a natural size of 132 by 40 in a 66 by 20
        // area, shrink = min(1, 0.5, 0.5) = 0.5, so the logo is drawn at 66 by 20. In a larger
        // area, shrink stays 1.
        const float shrink = juce::jmin (1.0f, area.getWidth() / natural.getWidth(), area.getHeight() / natural.getHeight());
        // The logo sits at the area's left edge and is centred on the area's vertical middle.
        const auto box = juce::Rectangle<float> (natural.getWidth() * shrink, natural.getHeight() * shrink)
                             .withPosition (area.getX(), area.getCentreY() - natural.getHeight() * shrink * 0.5f);
        logo->drawWithin (g, box, juce::RectanglePlacement::centred, 0.95f);
    }
};

// The cog that opens the settings card; accent while the card is open.
class SettingsIconButton : public juce::Button
{
public:
    SettingsIconButton() : juce::Button ("Settings")
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        setTooltip (describeKeyAction (KeyAction::ToggleSettings));
    }

    // The icon is small; the button reaches this far around it so that it is easy to hit.
    void setIconInset (int inset) { iconInset = juce::jmax (0, inset); }

    void paintButton (juce::Graphics& g, bool highlighted, bool) override
    {
        // Both statics are built once. The lit copy is the icon recoloured from white to the
        // accent. If the icon fails to load, both stay null and the button draws nothing.
        static const auto icon = drawing::createDrawable (BinaryData::settings_icon_svg, (size_t) BinaryData::settings_icon_svgSize);
        static const auto lit = icon != nullptr ? drawing::recolouredCopy (*icon, juce::Colours::white, UI::kAccent) : nullptr;
        const bool on = getToggleState();
        const auto* drawable = on ? lit.get() : icon.get();
        if (drawable != nullptr)
            drawable->drawWithin (g, getLocalBounds().reduced (iconInset).toFloat(), juce::RectanglePlacement::centred, on ? 1.0f : (highlighted ? 0.85f : 0.5f));
    }

private:
    int iconInset = 0;
};

} // namespace

// The layout depends only on the size and the mode, with no component state. Example: for 2000 by
// 1000, the margin is 24, the column gap 18, the header 90 high, the header gap 7, the stage
// spacing 28 (clamped from 30) and u = 1958. The dock width is then about 509, which is 0.26 of u
// and below the 1050 that keeps 44 % of the width for the stage.
SceneComponent::LayoutSpec SceneComponent::computeLayout (int width, int height, ShellMode shellMode)
{
    using drawing::clampInt;
    LayoutSpec metrics;
    const float W = (float) width, H = (float) height;
    metrics.horizontalMargin = clampInt (0.012f * W, 16, 32);
    metrics.topInset = 0;
    metrics.columnGap = clampInt (0.009f * W, 8, 32);
    metrics.verticalMargin = clampInt (0.012f * H, 16, 32);
    metrics.headerHeight = clampInt (0.09f * H, 56, 92);
    // The sculpt view has no gap under the header.
    metrics.headerGap = shellMode == ShellMode::Sculpt ? 0 : clampInt (0.007f * H, 5, 18);
    metrics.stageSpacing = clampInt (0.015f * W, 16, 28);
    const int u = width - metrics.horizontalMargin - metrics.columnGap;
    // The dock takes about a quarter of the usable width, clamped to 221..800 px. It is also kept
    // small enough to leave the stage 44 % of the window width plus the stage spacing. Even so, it
    // is never narrower than 221 px, which wins over both limits.
    metrics.dockWidth = juce::jmax (221, juce::jmin (clampInt (0.26f * (float) u, 221, 800),
                                                  juce::jmax (221, u - metrics.stageSpacing - juce::roundToInt (0.44f * W))));

    // The inner area starts at the left margin and stops one column gap short of the right edge.
    // Its height drops the bottom margin, and the jmax calls turn a tiny window into empty
    // rectangles instead of negative sizes.
    metrics.inner = { metrics.horizontalMargin, metrics.topInset, juce::jmax (0, u), juce::jmax (0, height - metrics.verticalMargin - metrics.topInset) };
    metrics.header = metrics.inner.withHeight (juce::jmin (metrics.headerHeight, metrics.inner.getHeight()));
    // Both trims are clamped to the inner height, so a short window gives an empty body rather
    // than a negative one.
    metrics.body = metrics.inner.withTrimmedTop (juce::jmin (metrics.inner.getHeight(), metrics.headerHeight + metrics.headerGap));
    if (shellMode == ShellMode::Favorites)
    {
        // In FAVORITES mode the dock fills the body and the stage has no area.
        metrics.dock = metrics.body;
        metrics.stage = {};
    }
    else
    {
        // The dock is aligned to the right of the body, and the stage fills what is left to its
        // left, less the stage spacing. Both left edges are clamped to the body's left edge.
        metrics.dock = metrics.body.withLeft (juce::jmax (metrics.body.getX(), metrics.body.getRight() - metrics.dockWidth));
        metrics.stage = metrics.body.withRight (juce::jmax (metrics.body.getX(), metrics.dock.getX() - metrics.stageSpacing));
    }

    const float s = UI::Scaling::computeScale (width, height);
    // The cog is 15 by 15 px at scale 1, placed 14 px from the left edge and with its top 29 px
    // above the bottom edge.
    metrics.settingsIcon = { juce::roundToInt (14.0f * s), height - juce::roundToInt (29.0f * s), juce::roundToInt (15.0f * s),
                          juce::roundToInt (15.0f * s) };
    // The favourites take the whole body; their bottom edge stops above the settings cog.
    if (shellMode == ShellMode::Favorites)
        metrics.dock.setBottom (juce::jmax (metrics.dock.getY(), juce::jmin (metrics.dock.getBottom(), metrics.settingsIcon.getY() - juce::roundToInt (8.0f * s))));
    // The logo is placed with this plain ratio to the reference size, not with s from
    // computeScale.
    const float sRaw = juce::jmin (W / (float) UI::Scaling::kReferenceWidth, H / (float) UI::Scaling::kReferenceHeight);
    metrics.scale = s;
    if (shellMode == ShellMode::Sculpt)
    {
        // The OUTPUT card sits at the bottom right of the stage column, with its bottom on the
        // dock's bottom edge. It is at most 274 by 90 scaled px and never larger than the stage.
        const int w = juce::jmin (metrics.stage.getWidth(), juce::roundToInt (274.0f * s));
        const int h = juce::jmin (metrics.stage.getHeight(), juce::roundToInt (90.0f * s));
        metrics.outputCard = { metrics.stage.getRight() - w, metrics.dock.getBottom() - h, w, h };
    }
    metrics.logo = { metrics.inner.getX(), metrics.header.getY() + juce::roundToInt (14.5f * sRaw), juce::roundToInt (66.0f * sRaw),
                  juce::roundToInt (20.0f * sRaw) };

    // Mode buttons: a right-aligned group as wide as the dock column allows. Each is at least
    // as wide as its icon and measured label need.
    const int dockColumnRight = metrics.inner.getRight();
    const int dockColumnWidth = juce::jmin (metrics.dockWidth, metrics.inner.getWidth());
    // The group is 223 scaled px wide, capped at the dock column width. It is at least 3 px, so
    // each button can keep a width of 1 px.
    const int group = juce::jmin (dockColumnWidth, juce::jmax (3, juce::roundToInt (223.0f * s)));
    std::array<int, 3> widths { { juce::jmax (1, juce::roundToInt (66.0f * s)), juce::jmax (1, juce::roundToInt (66.0f * s)),
                                  juce::jmax (1, juce::roundToInt (80.0f * s)) } };
    const std::array<const char*, 3> labels { { "PROMPT", "SCULPT", "FAVORITES" } };
    for (size_t i = 0; i < 3; ++i)
    {
        HeaderButton probe (labels[i], {});
        probe.setScale (s);
        // A temporary button measures its icon and label at this scale. This can only make a width
        // larger.
        widths[i] = juce::jmax (widths[i], probe.getPreferredWidth());
    }
    const int sum = widths[0] + widths[1] + widths[2];
    // When the buttons do not fit, all three shrink in proportion. Example: for group 200 and
    // widths 66, 66 and 80 (sum 212), the first two become 62 each and the last becomes 200 − 124
    // = 76. The last button takes the rounding, so the three add up to the group width exactly.
    if (group < sum)
    {
        int used = 0;
        for (size_t i = 0; i < 2; ++i)
        {
            widths[i] = juce::jmax (1, juce::roundToInt ((float) widths[i] * (float) group / (float) sum));
            used += widths[i];
        }
        widths[2] = juce::jmax (1, group - used);
    }
    const int promptWidth = widths[0], sculptWidth = widths[1], favoritesWidth = widths[2];
    // Width left over goes into the two gaps, and an odd pixel goes to the second gap. Example:
    // for group 223 and widths 66, 66 and 80, the spare is 11, so the gaps are 5 and 6.
    const int spare = juce::jmax (0, group - (promptWidth + sculptWidth + favoritesWidth));
    const int firstGap = spare / 2, secondGap = spare - firstGap;
    // The group is aligned to the inner right edge, and each button is as tall as the header.
    int x = dockColumnRight - group;
    const int y = metrics.header.getY(), h = metrics.header.getHeight();
    metrics.modeButtons[0] = { x, y, promptWidth, h };
    x += promptWidth + firstGap;
    metrics.modeButtons[1] = { x, y, sculptWidth, h };
    x += sculptWidth + secondGap;
    metrics.modeButtons[2] = { x, y, favoritesWidth, h };
    return metrics;
}


// Follows the keyboard focus of the whole process. A control of the view (a text field, a
// button, a knob) hears the table's modifier shortcuts through the view first; a dialog
// window that takes the focus is watched until it closes, and then the view takes the
// keyboard back and the window is redrawn (without a window manager neither happens by itself).
class SceneComponent::FocusWatch : private juce::FocusChangeListener, private juce::KeyListener, private juce::Timer
{
public:
    // Controls that already exist are attached now. Ones made later are attached when they first
    // take the focus.
    explicit FocusWatch (SceneComponent& s) : scene (s)
    {
        juce::Desktop::getInstance().addFocusChangeListener (this);
        attachToControls();
    }

    // The listener is removed only from controls that still exist; the SafePointer of a deleted
    // control reads null.
    ~FocusWatch() override
    {
        juce::Desktop::getInstance().removeFocusChangeListener (this);
        for (auto& control : controls)
            if (control != nullptr)
                control->removeKeyListener (this);
    }

    void attachToControls()
    {
        // The walk is recursive over all descendants. It picks each one that wants keyboard focus
        // but skips the scene itself, whose keys arrive through its own keyPressed.
        std::function<void (juce::Component&)> walk = [&] (juce::Component& c) {
            if (c.getWantsKeyboardFocus() && &c != &scene)
                attach (c);
            for (auto* child : c.getChildren())
                walk (*child);
        };
        walk (scene);
    }

    bool isAttached (const juce::Component& control) const
    {
        return std::any_of (controls.begin(), controls.end(), [&] (const auto& c) { return c.getComponent() == &control; });
    }

private:
    // A control is listened to only once. Dead entries are pruned before each addition, so the
    // list does not fill with deleted components.
    void attach (juce::Component& control)
    {
        for (auto& known : controls)
            if (known == &control)
                return;
        controls.erase (std::remove_if (controls.begin(), controls.end(), [] (const auto& c) { return c == nullptr; }), controls.end());
        controls.emplace_back (&control);
        control.addKeyListener (this);
    }

    void globalFocusChanged (juce::Component* focused) override
    {
        if (focused == nullptr)
            return;
        // A control created inside the view after the constructor's walk is attached when it first
        // gets the focus.
        if (focused != &scene && scene.isParentOf (focused))
            attach (*focused); // made after the view was built
        auto* top = focused->getTopLevelComponent();
        // There is nothing to watch when the focus is in our own window or the view is not
        // showing.
        if (top == nullptr || top == scene.getTopLevelComponent() || ! scene.isShowing())
            return;
        // Only a dialog of ours: another plug-in window of the same host is none of our business.
        if (dynamic_cast<juce::DialogWindow*> (top) == nullptr && ! top->isCurrentlyModal (false))
            return;
        // The window is held as a SafePointer and polled every 150 ms.
        dialog = top;
        startTimer (150);
    }

    // The key reaches the focused control only when modifierShortcut returns false.
    bool keyPressed (const juce::KeyPress& key, juce::Component* from) override { return scene.modifierShortcut (key, from); }

    // Polling stops once the dialog has been deleted (null pointer) or hidden, and the view then
    // takes the keyboard back once.
    void timerCallback() override
    {
        if (dialog != nullptr && dialog->isShowing())
            return;
        stopTimer();
        dialog = nullptr;
        scene.regainKeyboardAfterDialog();
    }

    SceneComponent& scene;
    std::vector<juce::Component::SafePointer<juce::Component>> controls;
    juce::Component::SafePointer<juce::Component> dialog;
};

// Children are stacked in the order they are added, so the stage, added first, lies beneath
// everything else.
SceneComponent::SceneComponent (ThumpforgeProcessor& p, Client& c, Options options)
    : processor (p),
      client (c),
      stage (std::make_unique<CenterStage> (std::move (options.stage))),
      logo (std::make_unique<BrandLogo>()),
      promptDock (makePromptDock (p, c)),
      sculptDock (std::make_unique<SculptDock> (p)),
      outputCard (std::make_unique<OutputCard> (p)),
      favoritesDock (std::make_unique<FavoritesDock> (p, c)),
      settingsButton (std::make_unique<SettingsIconButton>())
{
    setWantsKeyboardFocus (true);

    addAndMakeVisible (*stage);
    addAndMakeVisible (*logo);
    // The docks start hidden; applyModeVisibility shows the one that belongs to the mode.
    addChildComponent (*promptDock);
    addChildComponent (*sculptDock);
    addChildComponent (*outputCard);
    addChildComponent (*favoritesDock);
    pitchIndicator.init (p);
    addChildComponent (pitchIndicator);

    const std::array<const char*, 3> names { { "PROMPT", "SCULPT", "FAVORITES" } };
    const std::array<HeaderButton::IconResource, 3> icons { {
        { BinaryData::prompt_icon_svg, (size_t) BinaryData::prompt_icon_svgSize },
        { BinaryData::sculpt_icon_svg, (size_t) BinaryData::sculpt_icon_svgSize },
        { BinaryData::fav_icon_svg, (size_t) BinaryData::fav_icon_svgSize },
    } };
    const std::array<juce::Point<float>, 3> nudges { { { -1.0f, 0.0f }, { 1.0f, 0.0f }, { 0.0f, 1.0f } } };
    const std::array<float, 3> growths { { 0.0f, 0.0f, -1.0f } };
    const std::array<KeyAction, 3> keys { { KeyAction::ShowPrompt, KeyAction::ShowSculpt, KeyAction::ShowFavorites } };
    for (size_t i = 0; i < modeButtons.size(); ++i)
    {
        auto button = std::make_unique<HeaderButton> (names[i], icons[i]);
        button->setNudge (nudges[i].x, nudges[i].y, growths[i]);
        button->setWantsKeyboardFocus (true);
        modeButtons[i] = std::move (button);
        // The IDs become mode_prompt, mode_sculpt and mode_favorites.
        modeButtons[i]->setComponentID (juce::String ("mode_") + juce::String (names[i]).toLowerCase());
        modeButtons[i]->setTooltip (describeKeyAction (keys[i]));
        // The button index is cast to ShellMode, and applyModeVisibility compares the mode with
        // the index. This depends on the enum's values following the order PROMPT, SCULPT,
        // FAVORITES.
        modeButtons[i]->onClick = [this, i] { setMode ((ShellMode) i); };
        addAndMakeVisible (*modeButtons[i]);
    }

    settingsButton->setComponentID ("settings_button");
    // The cog only opens the card. Its lit state follows the card's visibility through
    // onVisibilityChanged below.
    settingsButton->onClick = [this] {
        settings.show();
        settings.toFront (false);
    };
    addAndMakeVisible (*settingsButton);

    addChildComponent (settings);
    settings.onVisibilityChanged = [this] (bool visible) { settingsButton->setToggleState (visible, juce::dontSendNotification); };
    // The card is hidden before onLogOut runs, and onLogOut may be unset.
    settings.onLogOutConfirmed = [this] {
        settings.setVisible (false);
        if (onLogOut)
            onLogOut();
    };
    settings.onSignInRequested = [this] {
        if (onSignInRequested)
            onSignInRequested();
    };
    addChildComponent (importToast);

    // The stage's quick controls live in the view, above the docks' column but below the
    // settings card; the stage places them over the selected sphere.
    stage->initQuickControlsPitch (p.parameters);
    stage->initQuickControlsDecay (p);
    stage->initQuickControlsEnergy (p.parameters);
    stage->setLevelMeterSource (p.sampleEngine.getOutputPeakDbSource());
    stage->setPlayCountSource (p.sampleEngine.getPlayCountSource());
    // The quick controls are added after the docks, so they lie above them. The settings card is
    // added earlier but is raised to the front in resized and whenever it is shown.
    addChildComponent (stage->getQuickControlsComponent());

    // Every sphere keeps this default shape until a timbre for its sample is known.
    sphereShapes.fill (center_stage_3d::defaultStageShape());
    wireStage();
    wirePromptDock();
    wireFavoritesDock();

    // The stage starts from what the dock holds (a restored project's generation).
    applyVisibleState (promptDock->getVisibleWaveformState(), PromptDock::VisibleWaveformUpdateReason::SelectionChanged);
    syncSelectedSampleVisualState();

    // The mode saved with the project comes back without the side effects of a switch.
    const auto saved = processor.parameters.state.getProperty (kShellModeProperty).toString();
    // A missing or unknown value falls back to PROMPT. Assigning the mode directly skips setMode's
    // favourites cleanup and its write back to the state.
    mode = saved == "sculpt" ? ShellMode::Sculpt : (saved == "favorites" ? ShellMode::Favorites : ShellMode::Prompt);
    applyModeVisibility();
    // FocusWatch is made after every child above is added, so its walk finds all of them.
    focusWatch = std::make_unique<FocusWatch> (*this);
    modulationPacer.start (*this);
}

SceneComponent::~SceneComponent()
{
    // The timer is stopped and the focus watch destroyed first, so no tick or key listener calls
    // into the view while it is torn down.
    stopTimer();
    focusWatch.reset();
    // The docks outlive this body by a little; nothing they report may reach a half-destroyed view.
    promptDock->onVisibleWaveformStateChanged = nullptr;
    promptDock->onSampleSelected = nullptr;
    promptDock->onSampleExported = nullptr;
    promptDock->onSampleExportFailed = nullptr;
    promptDock->onFavoriteFeedback = nullptr;
    promptDock->onFavoritesChanged = nullptr;
    promptDock->onGenerationStarted = nullptr;
    promptDock->onGenerationFailed = nullptr;
    promptDock->stageSnapshotProvider = nullptr;
    promptDock->orbThumbnailsProvider = nullptr;
    favoritesDock->onGenerateSimilar = nullptr;
    favoritesDock->onSculptFavorite = nullptr;
    favoritesDock->onSelectionChanged = nullptr;
}

void SceneComponent::wireStage()
{
    // The counter goes up on every slot click. Only a slot from 0 to 4 that holds a sample selects
    // anything in the dock.
    stage->onSlotSelected = [this] (int slot) {
        ++processor.auditionSelectionCounter;
        const auto state = promptDock->getVisibleWaveformState();
        if (slot >= 0 && slot < 5 && state.slots[(size_t) slot].present)
            promptDock->sampleClicked (state.slots[(size_t) slot].sampleIndex);
    };
    stage->onCenterWaveformDragStarted = [this] (int) { startCenterDrag(); };
    stage->onFavoriteClicked = [this] { favoriteClicked(); };
    stage->onDownloadClicked = [this] { promptDock->downloadSelectedProcessedSample(); };
    stage->onSaveEditsChosen = [this] { promptDock->saveFavoriteSculptSessionEdits(); };
    stage->onSaveNewFavoriteChosen = [this] { promptDock->saveFavoriteSculptSessionAsNewFavorite(); };
    // Live modulation starts again here. std::exchange clears the flag as it tests it, so shapes
    // that were held back are applied once.
    stage->onGenerationTransitionIdle = [this] {
        promptDock->notifyGenerationTransitionIdle();
        liveModulationEnabled = true;
        // Timbres measured while the generation flew in take their shapes now.
        if (std::exchange (shapesWaitingForIdle, false))
            stage->setSphereShapeParameters (sphereShapes, visibleState.selectedIndex, true);
    };
    stage->onSphereGeometrySettled = [this] {
        // This is forwarded only when the dock's controls are a PromptDockView.
        if (auto* view = dynamic_cast<PromptDockView*> (&promptDock->getControls()))
            view->notifySphereGeometrySettled();
    };
}

void SceneComponent::favoriteClicked()
{
    // Inside a sculpt session of a favourited sample, the star asks whether to save the edits or
    // save a new favourite. Everywhere else it toggles the favourite.
    if (promptDock->isFavoriteSculptSessionActive() && promptDock->isSelectedSampleFavorited())
        stage->showSaveFavoriteChoice();
    else
        toggleFavorite();
}

void SceneComponent::toggleFavorite()
{
    // One toggle at a time, whether it came from the star or the keyboard.
    if (promptDock->isFavoriteTogglePending())
        return;
    promptDock->toggleSelectedSampleFavorite();
    // The stage copies the dock's pending flag right after the request, so the star can show a
    // toggle in progress.
    stage->setFavoriteTogglePending (promptDock->isFavoriteTogglePending());
}

void SceneComponent::wirePromptDock()
{
    auto* dock = promptDock.get();
    dock->onVisibleWaveformStateChanged = [this] (const VisibleWaveformState& state, PromptDock::VisibleWaveformUpdateReason reason) {
        applyVisibleState (state, reason);
    };
    dock->onGenerationStarted = [this] {
        // Live modulation stays off while the generation flies in, so timer ticks do not reshape
        // the spheres during the transition.
        liveModulationEnabled = false;
        stage->beginGenerateOutgoingForward();
    };
    dock->onGenerationFailed = [this] (const juce::String& reason) {
        // The stage plays its failure recovery, and the reason is shown only when the controls are
        // a PromptDockView.
        stage->reverseGenerateFailureRecovery();
        if (auto* view = dynamic_cast<PromptDockView*> (&promptDock->getControls()))
            view->showFailure (reason);
    };
    dock->onSampleSelected = [this] (int) {
        sculptDock->repaint();
        syncSelectedSampleVisualState();
    };
    dock->onFavoritesChanged = [this] {
        favoritesDock->reload();
        syncSelectedSampleVisualState();
    };
    dock->onFavoriteFeedback = [this] (FavoriteFeedback feedback) {
        stage->setFavoriteTogglePending (promptDock->isFavoriteTogglePending());
        stage->showFavoriteFeedback (feedback);
        syncSelectedSampleVisualState();
    };
    dock->onSampleExported = [this] (bool again, const juce::File& written) { stage->showDownloadConfirmation (again, written); };
    dock->onSampleExportFailed = [this] (const juce::String& why) { stage->showActionToast (why, UI::kWarning, 2500); };
    if (auto* view = dynamic_cast<PromptDockView*> (&dock->getControls()))
        view->onDialogClosed = [this] { regainKeyboardAfterDialog(); };
    dock->onImportNotice = [this] (const juce::String& text) {
        // The toast is placed over the stage area again for each notice, the same bounds resized
        // gives it.
        importToast.setBounds (layout.stage);
        importToast.toFront (false);
        importToast.show ("IMPORT", text);
    };
    dock->orbThumbnailsProvider = [this] (int size, const std::vector<int>& slots) { return captureOrbThumbnails (size, slots); };
    // A favourite's picture: the selected sphere as drawn now, or nothing from a stage that has
    // not drawn yet (never a wait on a renderer that cannot render).
    dock->stageSnapshotProvider = [this] {
        auto* renderer = stage->getRenderer();
        // A publish count of zero means the renderer has not drawn a frame yet.
        if (renderer == nullptr || renderer->getPublishCount() == 0 || ! stage->isVisible())
            return juce::Image();
        return stage->captureRendererSnapshot (256);
    };
}

void SceneComponent::wireFavoritesDock()
{
    favoritesDock->onGenerateSimilar = [this] (const Favorite& favorite) {
        // The view switches to PROMPT first, so the generation runs where its dock is visible.
        setMode (ShellMode::Prompt);
        promptDock->generateSimilarFromFavorite (favorite);
    };
    favoritesDock->onSculptFavorite = [this] (const Favorite& favorite) {
        // The mode changes only when the dock accepts the session.
        if (promptDock->beginFavoriteSculptSession (favorite))
            setMode (ShellMode::Sculpt);
    };
    favoritesDock->onSelectionChanged = [this] { syncSelectedSampleVisualState(); };
}

void SceneComponent::startCenterDrag()
{
    // The processed kick goes to the host; the stage is the drag's source (JUCE on Linux needs one).
    const auto file = promptDock->prepareStageDragFile(); // logs the drag-out or its failure
    // A default File means nothing was prepared, and no drag starts.
    if (file == juce::File())
        return;
    // The renderer is the drag source when there is one; otherwise the stage is.
    startExternalFileDrag ({ file.getFullPathName() }, stage->getRenderer() != nullptr ? (juce::Component*) stage->getRenderer() : stage.get());
}

// Copies the dock's selection and favourite flags to the stage and the favourites grid. It is
// called after any change to the selection, the favourites or the mode.
void SceneComponent::syncSelectedSampleVisualState()
{
    stage->setSelectedSampleFavorited (promptDock->isSelectedSampleFavorited());
    stage->setFavoriteSculptSessionActive (promptDock->isFavoriteSculptSessionActive());
    stage->setFavoriteTogglePending (promptDock->isFavoriteTogglePending());
    favoritesDock->setTrackedSampleKey (promptDock->getSelectedSampleKey());
}

std::array<center_stage_3d::ShapeParameters, 5> SceneComponent::buildShapes (const VisibleWaveformState& state)
{
    std::vector<juce::ValueTree> unmeasured;
    // Builds the shapes and also refreshes selectedTimbreBase. It lists the sample nodes that have
    // no cached timbre; those are measured in the background and are reshaped when their results
    // arrive.
    auto shapes = stage_shapes::buildSphereShapes (processor.parameters, state, &selectedTimbreBase, &unmeasured);
    measureMissingTimbres (unmeasured);
    return shapes;
}

void SceneComponent::measureMissingTimbres (const std::vector<juce::ValueTree>& unmeasured)
{
    struct Measurement
    {
        juce::String path, error;
        std::optional<stage_shapes::TimbreBase> base;
    };

    for (const auto& node : unmeasured)
    {
        const auto path = node.getProperty ("filePath").toString();
        // Each file has at most one measurement job at a time, and a file that failed once is
        // never tried again.
        if (timbreJobsInFlight.count (path) > 0 || unreadableTimbres.count (path) > 0)
            continue;
        timbreJobsInFlight.insert (path);

        // Reading and analysing five kicks takes long enough to stall the window when a
        // generation lands; the spheres keep their resting shape until their timbre is known.
        juce::Component::SafePointer<SceneComponent> safe (this);
        // The work copies only the path, never this. Its result arrives through a SafePointer and
        // is dropped when the view is gone.
        AsyncTask::runWithCallback (
            [path] {
                Measurement m;
                m.path = path;
                m.base = stage_shapes::measureTimbreBase (juce::File (path), m.error);
                return m;
            },
            [safe, path] (Measurement m) {
                if (auto* self = safe.getComponent())
                    self->timbreMeasured (path, m.base, m.error);
            },
            client.getJobGroup());
    }
}

void SceneComponent::timbreMeasured (const juce::String& path, std::optional<stage_shapes::TimbreBase> base, const juce::String& error)
{
    // The path leaves the in-flight set on success and on failure alike, before either case is
    // handled.
    timbreJobsInFlight.erase (path);
    if (! base.has_value())
    {
        // Not tried again: the sphere keeps its resting shape.
        unreadableTimbres.insert (path);
        if (error.isNotEmpty())
            AppLogger::log (LogLevel::WARN, "SceneComponent::timbreBaseForSample: decode failed for " + path + " (" + error + ")");
        return;
    }

    // Cached in every sample node of the file, so it is measured once per project.
    const auto encoded = center_stage_3d::timbre_mapping::encodeTimbreBase (*base);
    const auto history = processor.parameters.state.getChildWithName ("GenerationHistory");
    for (int g = 0; g < history.getNumChildren(); ++g)
    {
        auto generation = history.getChild (g);
        for (int i = 0; i < generation.getNumChildren(); ++i)
        {
            auto sample = generation.getChild (i);
            if (sample.getProperty ("filePath").toString() == path && ! stage_shapes::cachedTimbreBase (sample).has_value())
                sample.setProperty ("sampleTimbreBase", encoded, nullptr);
        }
    }

    // All five shapes are rebuilt from the current visible state, which also refreshes the
    // selected sphere's timbre base.
    sphereShapes = buildShapes (visibleState);
    // During a generation's flight the shapes wait for its end (the stage's idle report).
    if (liveModulationEnabled)
        stage->setSphereShapeParameters (sphereShapes, visibleState.selectedIndex, true);
    else
        shapesWaitingForIdle = true;
}

void SceneComponent::applyVisibleState (const VisibleWaveformState& state, PromptDock::VisibleWaveformUpdateReason reason)
{
    using Reason = PromptDock::VisibleWaveformUpdateReason;
    const auto shapes = buildShapes (state);
    visibleState = state;
    sphereShapes = shapes;
    // A plain selection change sets the state and shapes at once, with no transition, and turns
    // live modulation back on.
    if (reason == Reason::SelectionChanged)
    {
        stage->setVisibleWaveformState (state);
        stage->setSphereShapeParameters (shapes, state.selectedIndex, false);
        liveModulationEnabled = true;
        return;
    }
    liveModulationEnabled = false;
    // Every other reason runs the generation transition: backward for NavigatedBack and forward
    // for the rest. Live modulation stays off until the stage reports idle.
    stage->commitGenerationVisualTarget (state, shapes,
                                         reason == Reason::NavigatedBack ? center_stage_3d::GenerationTransitionDirection::Backward
                                                                         : center_stage_3d::GenerationTransitionDirection::Forward);
}

std::vector<juce::Image> SceneComponent::captureOrbThumbnails (int size, const std::vector<int>& slots)
{
    auto* renderer = stage->getRenderer();
    const auto published = renderer != nullptr ? renderer->getPublishCount() : 0;
    // After a capture in which every image failed, no new capture is tried until the renderer
    // publishes a new frame. Example: after a failure at publish count 7, requests return empty
    // images while the count is still 7 and try again at 8.
    const bool nothingNew = published == 0 || (thumbnailsFailed && published == publishCountAtFailedThumbnails);
    if (nothingNew || ! stage->isVisible())
        return std::vector<juce::Image> (slots.size());

    auto images = stage->captureRendererSlotSnapshots (size, slots);
    thumbnailsFailed = std::none_of (images.begin(), images.end(), [] (const juce::Image& i) { return i.isValid(); });
    publishCountAtFailedThumbnails = renderer->getPublishCount();
    // Resizing trims or pads with empty images, so the result matches the slot list one for one.
    images.resize (slots.size());
    return images;
}

void SceneComponent::timerCallback()
{
    // Live modulation: the selected sphere follows the sculpt settings while they move.
    const int selected = visibleState.selectedIndex;
    // With modulation paused or no slot from 0 to 4 selected, the tick is reported to the pacer as
    // unchanged.
    if (! liveModulationEnabled || selected < 0 || selected > 4)
        return modulationPacer.afterTick (*this, false);
    const auto node = stage_shapes::sampleNodeForSlot (stage_shapes::activeGenerationNode (processor.parameters.state), visibleState, selected);
    if (! node.isValid() || ! selectedTimbreBase.has_value())
        return modulationPacer.afterTick (*this, false);
    const auto shape = stage_shapes::mapSampleShape (node, selectedTimbreBase, stage_shapes::modulationInputsFor (node, true, processor.parameters));
    auto& current = sphereShapes[(size_t) selected];
    bool changed = false;
    // The loop compares the 12 shape members and stops at the first difference. A NaN on either
    // side always counts as a change.
    for (int m = 0; m < 12 && ! changed; ++m)
    {
        const float a = center_stage_3d::shapeMember (shape, m), b = center_stage_3d::shapeMember (current, m);
        changed = std::isnan (a) || std::isnan (b) || a != b;
    }
    // The pacer is told whether this tick changed the shape; only a change is sent to the stage.
    modulationPacer.afterTick (*this, changed);
    if (! changed)
        return;
    current = shape;
    stage->setSphereShapeParameters (sphereShapes, selected, true);
}

void SceneComponent::runInitialPreloadIfNeeded()
{
    // Each call counts a request and starts the dock's search.
    ++initialPreloadRequests;
    promptDock->startFirstOpenPreloadSearch();
}

void SceneComponent::setSignedIn (bool isSignedIn)
{
    signedIn = isSignedIn;
    // Generating is offered only while signed in, and the settings card shows the same state.
    promptDock->setGenerateAvailable (isSignedIn);
    settings.setSignedIn (isSignedIn);
}

bool SceneComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Anything: what is no kick is named in the message, not silently refused by the cursor.
    return ! files.isEmpty();
}

void SceneComponent::fileDragEnter (const juce::StringArray& files, int, int)
{
    // More than KickImport::kMaxFiles dropped files gets a message saying only the first five are
    // imported.
    stage->showActionToast (files.size() > KickImport::kMaxFiles ? "Drop to import the first five kicks" : "Drop to import",
                            UI::kAccent, 1500);
}

void SceneComponent::filesDropped (const juce::StringArray& files, int, int)
{
    // Paths from outside: only ever read, by the import (never opened as folders or followed on).
    juce::Array<juce::File> chosen;
    // Relative paths are skipped; if none is left, nothing happens.
    for (const auto& path : files)
        if (juce::File::isAbsolutePath (path))
            chosen.add (juce::File (path));
    if (chosen.isEmpty())
        return;
    // A drop on the grid switches to PROMPT first, so the import shows in its dock.
    if (mode == ShellMode::Favorites)
        setMode (ShellMode::Prompt);
    promptDock->importFiles (chosen);
}

void SceneComponent::setMode (ShellMode newMode)
{
    // Choosing the current mode does nothing, not even a state write.
    if (newMode == mode)
        return;
    if (mode == ShellMode::Favorites)
    {
        // The grid's audition ends; the generation's selected kick is loaded again (not played).
        favoritesDock->clearSelection();
        processor.sampleEngine.stopSample();
        promptDock->restoreActiveGenerationSample (false);
    }
    mode = newMode;
    // The new mode is written to the state, so the project reopens in it.
    processor.parameters.state.setProperty (kShellModeProperty, modeName (mode), nullptr);
    applyModeVisibility();
    syncSelectedSampleVisualState();
}

void SceneComponent::applyModeVisibility()
{
    for (size_t i = 0; i < modeButtons.size(); ++i)
        modeButtons[i]->setToggleState ((size_t) mode == i, juce::dontSendNotification);
    // The stage is hidden only in FAVORITES mode.
    stage->setVisible (mode != ShellMode::Favorites);
    stage->setSculptViewEnabled (mode == ShellMode::Sculpt);
    promptDock->setVisible (mode == ShellMode::Prompt);
    sculptDock->setVisible (mode == ShellMode::Sculpt);
    outputCard->setVisible (mode == ShellMode::Sculpt);
    favoritesDock->setVisible (mode == ShellMode::Favorites);
    // The layout is computed again because it depends on the mode: the header gap, the dock area
    // and the OUTPUT card all change.
    resized();
    repaint();
}

// Returns true when the action was handled; false lets the caller pass the key on.
bool SceneComponent::performKeyAction (KeyAction action)
{
    switch (action)
    {
        // Overlays close topmost first: the settings card, then the save choice, then the style
        // menu. Only one closes per key press.
        case KeyAction::CloseOverlay:
            // Escape closes whatever floats over the view, the topmost first.
            if (settings.isVisible())
            {
                settings.dismiss();
                return true;
            }
            if (stage->getSaveFavoriteChoice().isVisible())
            {
                stage->dismissSaveFavoriteChoice();
                return true;
            }
            if (auto* view = dynamic_cast<PromptDockView*> (&promptDock->getControls()); view != nullptr && view->getGenreMenu().isStyleMenuOpen())
            {
                view->getGenreMenu().dismissStyleMenu();
                return true;
            }
            return false;
        case KeyAction::ToggleSettings:
            if (settings.isVisible())
                settings.dismiss();
            else
            {
                settings.show();
                settings.toFront (false);
            }
            return true;
        case KeyAction::CompareUnprocessed:
        {
            // A host gesture and one undo step, as a click on the A/B button is.
            const bool on = processor.parameters.getRawParameterValue ("abCompare")->load() >= 0.5f;
            sculpt::ParameterGesture (processor.parameters, &processor.undoManager).setAsCompleteGesture ("abCompare", on ? 0.0f : 1.0f);
            return true;
        }
        case KeyAction::ShowPrompt: setMode (ShellMode::Prompt); return true;
        case KeyAction::ShowSculpt: setMode (ShellMode::Sculpt); return true;
        case KeyAction::ShowFavorites: setMode (ShellMode::Favorites); return true;
        case KeyAction::PreviousSample:
        case KeyAction::NextSample:
            // Arrows step samples only where the spheres are the prompt's.
            if (mode != ShellMode::Prompt)
                return false;
            promptDock->cycleVisibleSample (action == KeyAction::PreviousSample ? -1 : 1);
            return true;
        case KeyAction::Generate:
            if (mode != ShellMode::Prompt)
                return false;
            promptDock->generatePressed();
            return true;
        case KeyAction::AuditionSelected:
        case KeyAction::ToggleFavorite:
        case KeyAction::DownloadSelected:
            // The grid answers these itself in FAVORITES mode.
            if (mode == ShellMode::Favorites)
                return false;
            if (action == KeyAction::AuditionSelected)
            {
                processor.sampleEngine.playSample (1.0f, 1.0f);
                checkAudioOutputSoon();
            }
            else if (action == KeyAction::ToggleFavorite)
                favoriteClicked();
            else
                promptDock->downloadSelectedProcessedSample();
            return true;
    }
    return false;
}

bool SceneComponent::keyPressed (const juce::KeyPress& key)
{
    // Actions from the key table come first. In FAVORITES mode, a key that is not handled is
    // passed to the grid only when the grid lacks the focus, so the grid never gets the same key
    // twice.
    if (const auto action = findKeyAction (key))
        if (performKeyAction (*action))
            return true;
    // With the focus on the view itself, the grid still hears its keys in FAVORITES mode.
    if (mode == ShellMode::Favorites && favoritesDock->isVisible() && ! favoritesDock->hasKeyboardFocus (true))
        return favoritesDock->keyPressed (key);
    return false;
}

void SceneComponent::checkAudioOutputSoon()
{
    // Only the Standalone owns its output; a host always runs the plug-in's blocks.
    if (noOutputReported || processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;
    // The rendered block count is noted now. If it is unchanged 600 ms later, no audio is being
    // rendered: for example, 1200 at the press and still 1200 at the check gives the warning.
    const auto blocks = processor.renderedBlocks.load();
    juce::Component::SafePointer<SceneComponent> safe (this);
    juce::Timer::callAfterDelay (600, [safe, blocks] {
        auto* self = safe.getComponent();
        if (self == nullptr || self->noOutputReported || self->processor.renderedBlocks.load() != blocks)
            return;
        // The flag keeps the warning to once per view.
        self->noOutputReported = true;
        AppLogger::log (LogLevel::WARN, "SceneComponent: no audio is rendered; no output device seems to be open");
        self->stage->showActionToast ("No audio output: pick a device under Options", UI::kWarning, 6000);
    });
}

bool SceneComponent::modifierShortcut (const juce::KeyPress& key, juce::Component* from)
{
    const auto mods = key.getModifiers();
    // Only Command or Ctrl combinations count; plain keys reach the focused control unchanged.
    if (! (mods.isCommandDown() || mods.isCtrlDown()))
        return false;
    const auto action = findKeyAction (key);
    if (! action.has_value())
        return false;
    // A value being typed into the control is cancelled before the action runs.
    if (auto* knob = dynamic_cast<InteractiveKnob*> (from))
        knob->cancelTypedValue();
    else if (auto* slider = dynamic_cast<VerticalSlider*> (from))
        slider->cancelTypedValue();
    else if (auto* readout = dynamic_cast<ReadoutField*> (from))
        readout->cancelTypedValue();
    // Even where it does nothing in this mode, a shortcut of the table never reaches the control
    // (Ctrl+Return would click a focused switch).
    performKeyAction (*action);
    return true;
}

bool SceneComponent::hearsShortcutsFrom (const juce::Component& control) const
{
    // This is true only for controls the focus watch listens to.
    return focusWatch != nullptr && focusWatch->isAttached (control);
}

void SceneComponent::regainKeyboardAfterDialog()
{
    // A hidden view does not take the focus or raise its window.
    if (! isShowing())
        return;
    if (auto* top = getTopLevelComponent())
    {
        // Raising the top-level window and repainting it returns the keyboard and redraws what the
        // dialog covered.
        top->toFront (true);
        top->repaint();
    }
    grabKeyboardFocus();
    repaint();
}

void SceneComponent::paint (juce::Graphics& g)
{
    g.fillAll (UI::kEditorBackground);
}

void SceneComponent::resized()
{
    // The layout is computed first; every placement below reads from it.
    layout = computeLayout (getWidth(), getHeight(), mode);
    UI::Scaling::setScale (*this, layout.scale);

    stage->setBounds (getLocalBounds());
    // In SCULPT mode the spheres keep clear of the OUTPUT card under them.
    stage->setCompositionArea (layout.outputCard.isEmpty() ? layout.stage
                                                           : layout.stage.withBottom (layout.outputCard.getY() - layout.stageSpacing / 2));
    logo->setBounds (layout.logo);
    // All three docks share the same bounds; only the visible one is seen.
    for (juce::Component* dock : { (juce::Component*) promptDock.get(), (juce::Component*) sculptDock.get(), (juce::Component*) favoritesDock.get() })
        dock->setBounds (layout.dock);
    favoritesDock->setScale (layout.scale);
    outputCard->setScale (layout.scale);
    outputCard->setBounds (layout.outputCard);
    // The played note's pitch sits in the bottom-left corner, beside the settings cog.
    const auto scaled = [this] (float v) { return juce::roundToInt (v * layout.scale); };
    // The pitch indicator is 90 by 12 px at scale 1, 43 px from the left, with its top 27 px above
    // the bottom.
    pitchIndicator.setBounds (scaled (43.0f), getHeight() - scaled (12.0f) - scaled (15.0f), scaled (90.0f), scaled (12.0f));
    for (size_t i = 0; i < modeButtons.size(); ++i)
    {
        if (auto* header = dynamic_cast<HeaderButton*> (modeButtons[i].get()))
            header->setScale (layout.scale);
        modeButtons[i]->setBounds (layout.modeButtons[i]);
    }
    // The cog's bounds grow by the same amount its icon is inset, so the icon still draws in its
    // 15 by 15 px while the button takes clicks over 27 by 27 px at scale 1.
    const int cogReach = scaled (6.0f);
    if (auto* cog = dynamic_cast<SettingsIconButton*> (settingsButton.get()))
        cog->setIconInset (cogReach);
    settingsButton->setBounds (layout.settingsIcon.expanded (cogReach));
    importToast.setScale (layout.scale);
    importToast.setBounds (layout.stage);
    settings.setBounds (getLocalBounds());
    // The settings card covers the whole view and is raised on each resize, so it stays above the
    // quick controls and the toast.
    settings.toFront (false);
}
} // namespace gui
