/*
 * Shows the chosen genre and sub-genres as a card, and opens a GenreChooser overlay on a left
 * click, Space, Return or the accessibility press. The selection is kept as a genre index into
 * GenreOptions::genres() plus a set of sub-genre indices. Every change goes through the index
 * overload of setSelectedStyleAndSubGenres, which clamps the selection, tells the sink, refreshes
 * the open chooser, notifies accessibility and calls onSelectionChanged. Placing the chooser takes
 * two passes: computePlacement finds the overlay parent, host and panel rectangle, and
 * applyPlacement sizes the chooser. While it is open, the menu listens to its ancestors and
 * re-places the panel asynchronously on moves and resizes. It dismisses the chooser when the card
 * is hidden, the host or overlay parent changes, or an ancestor is deleted.
 */
#include "gui/prompt/genre_menu.h"

#include "gui/drawing_helpers.h"
#include "gui/keyboard_actions.h"
#include "gui/prompt/genre_chooser.h"
#include "gui/prompt/genre_grid.h"
#include "library/query_vocabulary.h"

namespace gui
{
namespace
{
const juce::Colour kStylePillFill (0xff7f7f7f);
const juce::Colour kSubtitleColour = juce::Colours::white.withAlpha (0.5f);
const juce::Colour kArrowColour = juce::Colour::fromRGB (255, 247, 247);

bool isNoneName (const juce::String& name)
{
    // A name counts as no genre when it is blank or equals "None" in any letter case.
    return name.trim().isEmpty() || name.trim().equalsIgnoreCase ("None");
}

// Returns the first direct Viewport child only; deeper viewports are not searched.
juce::Viewport* findViewportChild (juce::Component& c)
{
    for (auto* child : c.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
            return viewport;
    return nullptr;
}

class MenuValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit MenuValue (GenreMenu& m) : menu (m) {}
    bool isReadOnly() const override { return true; }
    // The accessible value reads "All styles" for no genre, else the genre name, with ": " and the
    // sub-genre list when there are any.
    juce::String getCurrentValueAsString() const override
    {
        const auto style = menu.getSelectedStyle();
        if (isNoneName (style))
            return "All styles";
        const auto subs = menu.getSelectedSubGenreDisplayText();
        return subs.isEmpty() ? style : style + ": " + subs;
    }
    void setValueAsString (const juce::String&) override {}

private:
    GenreMenu& menu;
};
} // namespace

GenreMenu::GenreMenu (GenreIndexSink sink) : genreIndexSink (std::move (sink))
{
    setTitle ("Genre");
    setTooltip ("Choose a genre and sub-genres");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    // The menu starts on the no-genre entry, or on index 0 when the list has none.
    selectedStyle = findStyleIndex ("None");
}

GenreMenu::~GenreMenu()
{
    // Cancels any queued update so no re-placement runs during teardown; dismissStyleMenu then
    // removes the listeners and destroys the chooser.
    cancelPendingUpdate();
    dismissStyleMenu();
}

int GenreMenu::findStyleIndex (const juce::String& styleName)
{
    const auto& list = GenreOptions::genres();
    const auto name = styleName.trim();
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto entry = list[i].name.trim();
        // A no-genre name matches either a blank entry or an entry literally named "None"; other
        // names must match case-insensitively.
        if (isNoneName (name) ? (entry.isEmpty() || entry.equalsIgnoreCase (name)) : entry.equalsIgnoreCase (name))
            return (int) i;
    }
    // Unknown names fall back to index 0 rather than failing.
    return 0;
}

std::set<int> GenreMenu::toSubGenreIndexSet (int styleIndex, const juce::StringArray& subGenreNames)
{
    std::set<int> result;
    const auto& list = GenreOptions::genres();
    if (styleIndex < 0 || styleIndex >= (int) list.size())
        return result;
    const auto& subs = list[(size_t) styleIndex].subGenres;
    for (const auto& raw : subGenreNames)
    {
        // Blank names are skipped. Each name maps to its first case-insensitive match, names not
        // in this genre's list are dropped, and duplicates collapse in the set.
        const auto name = raw.trim();
        if (name.isEmpty())
            continue;
        for (size_t i = 0; i < subs.size(); ++i)
            if (subs[i].equalsIgnoreCase (name))
            {
                result.insert ((int) i);
                break;
            }
    }
    return result;
}

std::set<int> GenreMenu::sanitizeSubGenreSelection (int styleIndex, const std::set<int>& indices)
{
    std::set<int> result;
    const auto& list = GenreOptions::genres();
    if (styleIndex < 0 || styleIndex >= (int) list.size())
        return result;
    const int count = (int) list[(size_t) styleIndex].subGenres.size();
    for (int i : indices)
        if (i >= 0 && i < count)
            result.insert (i);
    return result;
}

void GenreMenu::setSelectedStyle (const juce::String& styleName)
{
    setSelectedStyleAndSubGenres (findStyleIndex (styleName), std::set<int> {});
}

void GenreMenu::setSelectedStyleAndSubGenres (int styleIndex, const std::set<int>& subGenreIndices)
{
    const auto& list = GenreOptions::genres();
    if (list.empty())
    {
        selectedStyle = 0;
        selectedSubGenres.clear();
    }
    else
    {
        // The index is clamped, so 99 with seven genres selects index 6. The sink is called on
        // every set, even when the index did not change.
        const int index = juce::jlimit (0, (int) list.size() - 1, styleIndex);
        selectedStyle = index;
        if (genreIndexSink)
            genreIndexSink (index);
        // A new style drops the old sub-genres; only indices of this style's list survive.
        selectedSubGenres = sanitizeSubGenreSelection (index, subGenreIndices);
    }
    // The state is stored before the chooser refresh, because refreshSelectionsFromOwner reads it
    // back through getSelectedStyleIndex and getSelectedSubGenres.
    repaint();
    if (chooser != nullptr)
        chooser->getContent().refreshSelectionsFromOwner();
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    if (onSelectionChanged)
        onSelectionChanged();
}

void GenreMenu::setSelectedStyleAndSubGenres (const juce::String& styleName, const juce::StringArray& subGenreNames)
{
    const int index = findStyleIndex (styleName);
    setSelectedStyleAndSubGenres (index, toSubGenreIndexSet (index, subGenreNames));
}

juce::String GenreMenu::getSelectedStyle() const
{
    const auto& list = GenreOptions::genres();
    if (list.empty())
        return {};
    // The stored index is clamped again when read, and a blank entry name is reported as "None".
    const auto& name = list[(size_t) juce::jlimit (0, (int) list.size() - 1, selectedStyle)].name;
    return name.trim().isEmpty() ? juce::String ("None") : name;
}

juce::StringArray GenreMenu::getSelectedSubGenres() const
{
    juce::StringArray names;
    const auto& list = GenreOptions::genres();
    if (selectedStyle < 0 || selectedStyle >= (int) list.size())
        return names;
    const auto& subs = list[(size_t) selectedStyle].subGenres;
    for (int i : selectedSubGenres)
        if (i >= 0 && i < (int) subs.size())
            names.add (subs[(size_t) i]);
    return names;
}

juce::String GenreMenu::getSelectedSubGenre() const
{
    const auto names = getSelectedSubGenres();
    // Returns the first selected sub-genre in ascending index order, or an empty string when none
    // is selected.
    return names.isEmpty() ? juce::String() : names[0];
}

juce::String GenreMenu::getSelectedSubGenreDisplayText() const
{
    return getSelectedSubGenres().joinIntoString (", ");
}

juce::Image GenreMenu::getThumbnailImage() const
{
    return genreCardImage (getSelectedStyle());
}

juce::Rectangle<float> GenreMenu::getArrowBounds() const
{
    const float h = (float) getHeight(), w = (float) getWidth();
    // The card leaves 2/37 of the height below it. For a 74 px menu, cardH = 74 - 4 = 70 and s =
    // 70 / 65.56, about 1.07. paint repeats this formula, so the two must stay in step.
    const float cardH = juce::jmax (0.0f, h - h * 2.0f / 37.0f);
    const float s = juce::jmax (0.5f, cardH / 65.56f);
    // The chevron box is pinned to the card's right edge and scales with s.
    return { w - 13.81f * s - 10.29f * s, 30.16f * s, 10.29f * s, 5.15f * s };
}

void GenreMenu::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float cardH = juce::jmax (0.0f, h - h * 2.0f / 37.0f);
    const float s = juce::jmax (0.5f, cardH / 65.56f);
    const juce::Rectangle<float> card (0.0f, 0.0f, w, cardH);
    const float corner = 8.0f * s;
    juce::Path cardPath;
    cardPath.addRoundedRectangle (card, corner);

    {   // Shadow outside the card only.
        juce::Graphics::ScopedSaveState save (g);
        juce::Path outside;
        // The outer rectangle plus the card path with even-odd winding clips away the card's
        // inside, so the shadow shows only around the card.
        outside.addRectangle (getLocalBounds().toFloat().expanded (4.0f * s));
        outside.addPath (cardPath);
        outside.setUsingNonZeroWinding (false);
        g.reduceClipRegion (outside);
        juce::DropShadow (juce::Colours::black.withAlpha (0.31f), juce::jmax (1, juce::roundToInt (2.3f * s)),
                          { 0, juce::roundToInt (1.58f * s) })
            .drawForPath (g, cardPath);
    }

    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (cardPath);
        g.setColour (UI::kCardSurface);
        g.fillRect (card);
        if (auto image = getThumbnailImage(); image.isValid())
            g.drawImage (image, card, juce::RectanglePlacement::fillDestination | juce::RectanglePlacement::centred);
    }

    const bool none = isNoneName (getSelectedStyle());
    const auto title = none ? juce::String ("ALL STYLES") : getSelectedStyle().toUpperCase();
    const auto subtitle = none ? juce::String ("CLICK TO SPECIFY A GENRE") : getSelectedSubGenreDisplayText().toUpperCase();

    const juce::Rectangle<float> pill (12.14f * s, 8.15f * s, 41.0f * s, 11.0f * s);
    g.setColour (kStylePillFill);
    g.fillRoundedRectangle (pill, 5.5f * s);
    g.setColour (juce::Colours::white.withAlpha (0.8f));
    g.setFont (drawing::makeFont (UI::Typography::Size::Caption, s));
    g.drawText ("STYLE", pill, juce::Justification::centred, false);

    const auto arrow = getArrowBounds();
    // Title and subtitle run from the pill's left edge to just before the chevron, at least 1 px
    // wide, and are elided when too long.
    const float textWidth = juce::jmax (1.0f, arrow.getX() - 9.29f * s - pill.getX());
    g.setColour (juce::Colours::white);
    g.setFont (drawing::makeFont (UI::Typography::Size::Heading, s));
    g.drawText (title, juce::Rectangle<float> (pill.getX(), 25.5f * s, textWidth, 17.0f * s), juce::Justification::centredLeft, true);
    g.setColour (kSubtitleColour);
    g.setFont (drawing::makeFont (UI::Typography::Size::Body, s));
    g.drawText (subtitle, juce::Rectangle<float> (pill.getX(), 43.74f * s, textWidth, 13.96f * s), juce::Justification::centredLeft, true);

    juce::Path chevron;
    // The chevron points up while the chooser is open and down while it is closed.
    if (isStyleMenuOpen())
    {
        chevron.startNewSubPath (arrow.getX(), arrow.getBottom());
        chevron.lineTo (arrow.getCentreX(), arrow.getY());
        chevron.lineTo (arrow.getRight(), arrow.getBottom());
    }
    else
    {
        chevron.startNewSubPath (arrow.getX(), arrow.getY());
        chevron.lineTo (arrow.getCentreX(), arrow.getBottom());
        chevron.lineTo (arrow.getRight(), arrow.getY());
    }
    g.setColour (kArrowColour.withAlpha (0.92f));
    g.strokePath (chevron, juce::PathStrokeType (juce::jmax (1.0f, 1.1f * s), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (hasKeyboardFocus (false))
    {
        g.setColour (UI::kAccent.withAlpha (0.8f));
        g.drawRoundedRectangle (card.reduced (0.75f * s), corner, juce::jmax (1.0f, s));
    }
}

void GenreMenu::mouseDown (const juce::MouseEvent& e)
{
    // Only the left button opens the chooser.
    if (! e.mods.isLeftButtonDown())
        return;
    // Keyboard focus is taken only when the card is on screen.
    if (isShowing())
        grabKeyboardFocus();
    showStyleMenu();
}

bool GenreMenu::keyPressed (const juce::KeyPress& key)
{
    // Escape closes the card's own chooser first; the table's "close" reaches the view after.
    if (key.isKeyCode (juce::KeyPress::escapeKey) && isStyleMenuOpen())
    {
        dismissStyleMenu();
        return true;
    }
    // The keyboard table's keys (Space, Left, Right, ...) act on the view whatever has the focus.
    if (findKeyAction (key).has_value())
        return false;
    if (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::spaceKey))
    {
        showStyleMenu();
        return true;
    }
    return false;
}

std::unique_ptr<juce::AccessibilityHandler> GenreMenu::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::comboBox,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { showStyleMenu(); }),
        juce::AccessibilityHandler::Interfaces { std::make_unique<MenuValue> (*this) });
}

GenreMenu::Placement GenreMenu::computePlacement() const
{
    Placement placement;
    auto* self = const_cast<GenreMenu*> (this);
    // The overlay parent is the scale root, or else the top-level component when the card has a
    // parent. With neither, or when it is the card itself, an empty placement is returned and
    // callers do not open or keep the chooser.
    auto* overlayParent = UI::Scaling::findScaleRoot (getParentComponent());
    if (overlayParent == nullptr)
        overlayParent = getParentComponent() != nullptr ? getTopLevelComponent() : nullptr;
    if (overlayParent == nullptr || overlayParent == self)
        return placement;

    juce::Component* host = nullptr;
    juce::Viewport* viewport = nullptr;
    // The host is the nearest ancestor with a direct Viewport child; without one the overlay
    // parent is used.
    for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
        if ((viewport = findViewportChild (*c)) != nullptr)
        {
            host = c;
            break;
        }
    if (host == nullptr)
        host = overlayParent;

    const float s = UI::Scaling::getScale (this);
    auto area = host->getLocalBounds();
    // The usable area is the host's bounds, cut to the viewport when there is one.
    if (viewport != nullptr)
        area = area.getIntersection (viewport->getBounds());
    const auto menuInHost = host->getLocalArea (self, getLocalBounds());

    // The rows that follow the menu's own row (body and attribute groups in the prompt column).
    juce::Rectangle<int> covered;
    int rowsFound = 0;
    if (auto* row = getParentComponent(); row != nullptr && row != host)
        if (auto* container = row->getParentComponent())
        {
            const int start = container->getIndexOfChildComponent (row);
            // Up to four visible siblings after the card's row are joined into the area that the
            // panel covers.
            for (int i = start + 1; i < container->getNumChildComponents() && rowsFound < 4; ++i)
            {
                auto* sibling = container->getChildComponent (i);
                if (sibling == nullptr || ! sibling->isVisible())
                    continue;
                const auto inHost = host->getLocalArea (container, sibling->getBounds());
                covered = rowsFound == 0 ? inHost : covered.getUnion (inHost);
                ++rowsFound;
            }
        }

    juce::Rectangle<int> panel;
    if (rowsFound > 0)
    {
        // The covered rows grow by 6 scaled above and 12 scaled below, then are clipped to the
        // usable area.
        covered = covered.withTop (covered.getY() - juce::roundToInt (6.0f * s))
                      .withBottom (covered.getBottom() + juce::roundToInt (12.0f * s))
                      .getIntersection (area);
        // Down over the orb strip and the GENERATE button, whose place the confirm button takes;
        // a little further than the button so that the panel's rounded corners hide all of it.
        const int bottom = juce::jmin (host->getHeight(), area.getBottom() + juce::roundToInt (36.0f * s) + juce::roundToInt (45.0f * s)
                                                              + juce::roundToInt (13.0f * s));
        // Full column width, so that nothing of the controls below shows past its rounded corners.
        panel = covered.withLeft (area.getX()).withRight (area.getRight()).withBottom (juce::jmax (covered.getY() + 1, bottom));
        // In the fixed case the panel height comes from the rows below, not from the content.
        placement.fixedHeight = true;
    }
    else
    {
        const int width = juce::jmax (1, area.getWidth());
        int contentHeight = 0;
        // Without a chooser the content can't be measured and the height falls to 1; showStyleMenu
        // computes the placement again once the chooser exists.
        if (chooser != nullptr)
        {
            const int border = chooser->getBorderSize();
            contentHeight = chooser->getContent().getAutoHeight (juce::jmax (1, width - 2 * border)) + 2 * border;
        }
        panel = juce::Rectangle<int> (area.getX(), juce::jmax (area.getY(), menuInHost.getBottom()), width, juce::jmax (1, contentHeight));
        // The auto-height panel starts at the card's bottom or the area's top, whichever is lower,
        // and is pushed back inside the host.
        panel = panel.constrainedWithin (host->getLocalBounds());
    }

    placement.overlayParent = overlayParent;
    placement.host = host;
    // The panel is worked out in host coordinates and returned in the overlay parent's
    // coordinates, the space the chooser lives in.
    placement.panel = overlayParent->getLocalArea (host, panel);
    return placement;
}

void GenreMenu::applyPlacement (const Placement& placement)
{
    if (chooser == nullptr || placement.overlayParent == nullptr)
        return;
    // While placing is set, refreshOpenStyleMenuLayout returns at once, so bounds changes made
    // here cannot start a nested placement.
    const juce::ScopedValueSetter<bool> guard (placing, true);
    // The chooser covers the whole overlay parent, and the panel is positioned inside it.
    chooser->setBounds (placement.overlayParent->getLocalBounds());
    chooser->setPanelBounds (placement.panel, placement.fixedHeight);
}

void GenreMenu::showStyleMenu()
{
    if (chooser != nullptr)
    {
        chooser->getContent().refreshSelectionsFromOwner();
        // Re-placing may dismiss the chooser, so the pointer is checked again before use.
        refreshOpenStyleMenuLayout();
        if (chooser != nullptr)
            chooser->toFront (false);
        return;
    }

    auto placement = computePlacement();
    if (placement.overlayParent == nullptr)
        return;
    // The chooser's scale never goes below 0.5.
    chooser = std::make_unique<GenreChooser> (*this, juce::jmax (0.5f, UI::Scaling::getScale (this)));
    placement.overlayParent->addAndMakeVisible (*chooser);
    // The auto-height case needs the content to exist before it can be measured.
    placement = computePlacement();
    applyPlacement (placement);
    // Listening starts only after the chooser is placed, with the host and overlay parent that
    // later refreshes compare against.
    watchLayoutComponents (placement.host, placement.overlayParent);
    chooser->toFront (false);
    if (chooser->isShowing())
        chooser->getContent().getGrid().grabKeyboardFocus();
    repaint();
}

void GenreMenu::refreshOpenStyleMenuLayout()
{
    if (chooser == nullptr || placing)
        return;
    const auto placement = computePlacement();
    // If the overlay parent is gone, or the host or parent differs from the one watched when the
    // chooser opened, the chooser is closed rather than moved.
    if (placement.overlayParent == nullptr || placement.host != watchedHost.getComponent()
        || placement.overlayParent != chooser->getParentComponent())
    {
        dismissStyleMenu();
        return;
    }
    applyPlacement (placement);
}

void GenreMenu::dismissStyleMenu()
{
    // Listeners are removed even when no chooser is open.
    stopWatching();
    if (chooser == nullptr)
        return;
    // Focus is checked before the chooser is destroyed; only then does the card take the focus
    // back.
    const bool chooserHadFocus = chooser->hasKeyboardFocus (true);
    chooser.reset();
    if (chooserHadFocus && isShowing())
        grabKeyboardFocus();
    repaint();
}

void GenreMenu::watchLayoutComponents (juce::Component* host, juce::Component* overlayParent)
{
    stopWatching();
    watchedHost = host;
    watchedOverlayParent = overlayParent;
    // Every ancestor from the parent up to the overlay parent, inclusive, gets a listener. If the
    // overlay parent is not an ancestor, the walk goes to the root.
    for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
    {
        c->addComponentListener (this);
        watchedAncestors.emplace_back (c);
        if (c == overlayParent)
            break;
    }
}

void GenreMenu::stopWatching()
{
    // Ancestors are held by weak reference, so ones already deleted are skipped.
    for (auto& ancestor : watchedAncestors)
        if (auto* c = ancestor.getComponent())
            c->removeComponentListener (this);
    watchedAncestors.clear();
    watchedHost = nullptr;
    watchedOverlayParent = nullptr;
}

bool GenreMenu::isVisibleUpTo (const juce::Component* ancestor) const
{
    // The card and each ancestor up to and including the given one must be visible; a null
    // ancestor means up to the root.
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
    {
        if (! c->isVisible())
            return false;
        if (c == ancestor)
            break;
    }
    return true;
}

void GenreMenu::componentVisibilityChanged (juce::Component&)
{
    // A mode switch hides the prompt column: the chooser must not stay behind over the scene.
    if (chooser != nullptr && ! isVisibleUpTo (watchedOverlayParent.getComponent()))
        dismissStyleMenu();
}

// This handles the card's own visibility, which no ancestor listener reports.
void GenreMenu::visibilityChanged()
{
    if (chooser != nullptr && ! isVisible())
        dismissStyleMenu();
}

void GenreMenu::componentMovedOrResized (juce::Component&, bool, bool)
{
    // The rows below are laid out after the host itself: re-place once they have settled.
    triggerAsyncUpdate();
}

void GenreMenu::componentBeingDeleted (juce::Component& component)
{
    // One of the menu's ancestors is going: the chooser goes with it.
    component.removeComponentListener (this);
    stopWatching();
    chooser.reset();
}

void GenreMenu::handleAsyncUpdate()
{
    // Re-placing runs after the current layout pass, so sibling rows already have their final
    // bounds; it may also dismiss the chooser.
    refreshOpenStyleMenuLayout();
}

void GenreMenu::parentHierarchyChanged()
{
    // A new parent chain may change the host or overlay parent, which the queued refresh detects
    // and answers by dismissing.
    if (chooser != nullptr)
        triggerAsyncUpdate();
}

void GenreMenu::moved()
{
    if (chooser != nullptr)
        triggerAsyncUpdate();
}

void GenreMenu::resized()
{
    if (chooser != nullptr)
        triggerAsyncUpdate();
}
} // namespace gui
