/*
 * Lays out and paints a row of magnifier, tag pills, an optional "+N" overflow pill, a plus button
 * and a text editor. All geometry is recomputed on demand from the current scale and selected
 * tags, not stored: contentRow feeds iconBounds and buildPillBounds, addButtonBounds follows the
 * pills, and layoutEditor follows the plus button. Any change to the selected tags or the scale
 * must therefore call layoutEditor and repaint to keep the editor in step with the drawing.
 * mouseUp tests clicks against the same geometry, and every filter change, typed or by tag, ends
 * in notifyFilterChanged.
 */
#include "library/favorites_search_bar.h"

#include "BinaryData.h"
#include "gui/drawing_helpers.h"
#include "gui/style/colours.h"
#include "gui/style/scaling.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace gui
{
using Size = UI::Typography::Size;

// Returns the nearest enclosing AudioProcessorEditor, or nullptr when there is none, in which case
// showAddTagMenu gives the menu no parent component.
juce::Component* findMenuParent (juce::Component& from)
{
    if (auto* editor = from.findParentComponentOfClass<juce::AudioProcessorEditor>())
        return editor;
    return nullptr;
}

FavoritesSearchBar::FavoritesSearchBar()
{
    // The result may be null; paint checks for that before drawing the icon.
    magnifier = drawing::createDrawable (BinaryData::magnifier_icon_svg, BinaryData::magnifier_icon_svgSize);

    editor.setMultiLine (false);
    editor.setReturnKeyStartsNewLine (false);
    // Escape and Return stay inside the editor rather than reaching parent key handlers; Escape is
    // handled by onEscapeKey below.
    editor.setEscapeAndReturnKeysConsumed (true);
    editor.setBorder ({});
    editor.setIndents (0, 0);
    editor.setJustification (juce::Justification::centredLeft);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::textColourId, UI::Favorites::Search::kTextColour);
    editor.setColour (juce::TextEditor::highlightedTextColourId, UI::Favorites::Search::kTextColour);
    editor.setColour (juce::TextEditor::highlightColourId, juce::Colours::white.withAlpha (0.2f));
    editor.setColour (juce::CaretComponent::caretColourId, UI::Favorites::Search::kCaretColour);
    editor.setFont (drawing::makeFont (Size::Heading, scale));
    editor.setTextToShowWhenEmpty ("SEARCH", UI::Favorites::Search::kPlaceholderColour);
    // Every text edit, including setText with notification, reaches onFilterChanged through this
    // one path.
    editor.onTextChange = [this] { notifyFilterChanged(); };
    editor.onEscapeKey = [this] {
        // Escape on an already empty field does nothing, so it never triggers a needless refilter.
        if (editor.getText().isNotEmpty())
            editor.setText ({}, true); // the text change refilters once
    };
    addAndMakeVisible (editor);
}

FavoritesSearchBar::~FavoritesSearchBar()
{
    // Closes a menu still open when the bar goes away; the menu callback also holds only a weak
    // reference, so a late result is dropped.
    dismissAddTagMenu();
}

void FavoritesSearchBar::notifyFilterChanged()
{
    if (onFilterChanged)
        onFilterChanged();
}

void FavoritesSearchBar::setAvailableTags (const juce::StringArray& tags)
{
    availableTags = tags;
    bool removed = false;
    // Walks backwards so that removing index i never shifts an entry that has not been checked
    // yet. The availability test ignores case.
    for (int i = selectedTags.size(); --i >= 0;)
        if (! availableTags.contains (selectedTags[i], true))
        {
            selectedTags.remove (i);
            removed = true;
        }
    // The editor only moves when pills were dropped; the bar is repainted either way.
    if (removed)
        layoutEditor();
    repaint();
}

bool FavoritesSearchBar::addSelectedTag (const juce::String& tag)
{
    // Blank or whitespace-only tags are rejected, and duplicates are matched ignoring case: adding
    // "Punchy" while "punchy" is selected returns false.
    if (tag.trim().isEmpty() || selectedTags.contains (tag, true))
        return false;
    selectedTags.add (tag);
    layoutEditor();
    repaint();
    notifyFilterChanged();
    return true;
}

void FavoritesSearchBar::setScale (float newScale)
{
    // Skips the font and layout work whenever UI::Scaling::updateStoredScale returns false.
    if (! UI::Scaling::updateStoredScale (scale, newScale))
        return;
    editor.setFont (drawing::makeFont (Size::Heading, scale));
    // setFont only affects text typed afterwards, so text already in the editor is restyled here
    // as well.
    editor.applyFontToAllText (drawing::makeFont (Size::Heading, scale));
    layoutEditor();
    repaint();
}

juce::Rectangle<float> FavoritesSearchBar::contentRow() const
{
    const auto b = getLocalBounds().toFloat();
    const auto s = scale;
    // Insets the bounds by 7*s on each side and 8*s top and bottom, clamped at zero. At scale 1 a
    // 300x40 bar gives x 7, y 8, width 286, height 24.
    return { b.getX() + 7.0f * s, b.getY() + 8.0f * s, juce::jmax (0.0f, b.getWidth() - 14.0f * s), juce::jmax (0.0f, b.getHeight() - 16.0f * s) };
}

juce::Rectangle<float> FavoritesSearchBar::iconBounds() const
{
    const auto row = contentRow();
    // A square of at most 14*s, vertically centred at the row's left edge; with a 24 px row it is
    // 14 px.
    const float side = juce::jmin (row.getHeight(), 14.0f * scale);
    return { row.getX(), row.getCentreY() - side * 0.5f, side, side };
}

float FavoritesSearchBar::pillWidth (const juce::String& tag) const
{
    const auto font = drawing::makeFont (Size::Body, scale);
    // Measures the upper-cased text because paint draws it upper-cased. The added 27.5*s covers
    // the 10*s left inset plus the room paint keeps for the cross.
    return std::ceil (font.getStringWidthFloat (tag.toUpperCase())) + 27.5f * scale;
}

juce::Array<juce::Rectangle<float>> FavoritesSearchBar::buildPillBounds (juce::Rectangle<float>* overflowPill) const
{
    const auto s = scale;
    const auto row = contentRow();
    const float h = juce::jmin (row.getHeight(), 17.0f * s);
    const float y = row.getCentreY() - h * 0.5f;
    // Everything to the right of the pills that must still fit: gap, plus button, gap, field.
    const float tail = 8.0f * s + 21.0f * s + 8.0f * s + minimumEditorWidth();
    const float limit = row.getRight() - tail;

    juce::Array<juce::Rectangle<float>> pills;
    float x = iconBounds().getRight() + 8.0f * s;
    for (int i = 0; i < selectedTags.size(); ++i)
    {
        const float w = pillWidth (selectedTags[i]);
        // The number of tags from i onwards, all of which collapse into "+N" if placement stops at
        // this pill.
        const int hiddenIfStopped = selectedTags.size() - i;
        const bool isLast = i == selectedTags.size() - 1;
        // Room for this pill, and for the "+N" pill after it unless it is the last one.
        const float needed = w + (isLast ? 0.0f : 8.0f * s + pillWidth ("+" + juce::String (hiddenIfStopped - 1)));
        // Placement stops at the first pill that does not fit, so the shown pills are always a
        // prefix of selectedTags in order. Later, narrower tags are collapsed too.
        if (x + needed > limit)
        {
            if (overflowPill != nullptr)
            {
                // Never under the plus button: in a bar too narrow even for "+N" it is left out.
                const float room = row.getRight() - 8.0f * s - 21.0f * s - x;
                // The "+N" pill carries no cross, so it is 10*s narrower than a tag pill. It is
                // clipped to the space left before the plus button and dropped when narrower than
                // its own height.
                const float w2 = juce::jmin (pillWidth ("+" + juce::String (hiddenIfStopped)) - 10.0f * s, room);
                *overflowPill = w2 >= h ? juce::Rectangle<float> { x, y, w2, h } : juce::Rectangle<float>();
            }
            return pills;
        }
        pills.add ({ x, y, w, h });
        x += w + 8.0f * s;
    }
    // Every tag fitted, so no overflow pill is reported.
    if (overflowPill != nullptr)
        *overflowPill = {};
    return pills;
}

juce::Rectangle<float> FavoritesSearchBar::addButtonBounds() const
{
    const auto s = scale;
    const auto row = contentRow();
    const float h = juce::jmin (row.getHeight(), 17.0f * s);
    juce::Rectangle<float> overflow;
    const auto pills = buildPillBounds (&overflow);
    float x = iconBounds().getRight() + 8.0f * s;
    // The plus button follows the overflow pill if there is one, else the last pill, else the
    // icon.
    if (! overflow.isEmpty())
        x = overflow.getRight() + 8.0f * s;
    else if (! pills.isEmpty())
        x = pills.getLast().getRight() + 8.0f * s;
    // Keeps the button's right edge inside the row, but never moves its left edge before the row's
    // start.
    x = juce::jmin (x, juce::jmax (row.getX(), row.getRight() - 21.0f * s));
    return { x, row.getCentreY() - h * 0.5f, 21.0f * s, h };
}

void FavoritesSearchBar::layoutEditor()
{
    const auto s = scale;
    const auto row = contentRow();
    // The editor starts 8*s past the plus button, capped at the row's end, so its width is zero
    // rather than negative in a cramped bar.
    const int left = juce::roundToInt (juce::jmin (addButtonBounds().getRight() + 8.0f * s, row.getRight()));
    const int right = juce::roundToInt (row.getRight());
    editor.setBounds (left, juce::roundToInt (8.0f * s), juce::jmax (0, right - left),
                      juce::roundToInt (juce::jmax (0.0f, (float) getHeight() - 16.0f * s)));
}

void FavoritesSearchBar::resized()
{
    layoutEditor();
}

void FavoritesSearchBar::paint (juce::Graphics& g)
{
    namespace C = UI::Favorites::Search;
    const auto s = scale;
    const auto b = getLocalBounds().toFloat();
    g.setColour (C::kBackground);
    // The fill is shrunk by one pixel and the border is drawn on half-pixel offsets, so the 1 px
    // outline lands on whole pixels.
    g.fillRoundedRectangle (b.getX(), b.getY(), b.getWidth() - 1.0f, b.getHeight() - 1.0f, 8.0f * s);
    g.setColour (C::kBorder);
    g.drawRoundedRectangle (b.getX() + 0.5f, b.getY() + 0.5f, b.getWidth() - 2.0f, b.getHeight() - 2.0f, 8.0f * s, 1.0f);

    if (magnifier != nullptr)
        drawing::drawIconCentred (g, *magnifier, iconBounds(), 0.6f, false);

    const auto font = drawing::makeFont (Size::Body, s);
    auto drawPill = [&] (juce::Rectangle<float> r, const juce::String& text, bool withCross) {
        g.setColour (C::kPillBackground);
        g.fillRoundedRectangle (r, r.getHeight() * 0.5f);
        g.setColour (C::kPillText);
        g.setFont (font);
        auto textArea = r.withTrimmedLeft (10.0f * s).withTrimmedRight (withCross ? 16.0f * s : 8.0f * s);
        g.drawText (text.toUpperCase(), textArea, juce::Justification::centredLeft, true);
        if (withCross)
        {
            // The cross is 5.5*s wide unless the pill is too narrow for it. The return below
            // leaves only this drawPill call, so the pill's text is still drawn.
            const float side = juce::jmin (5.5f * s, r.getWidth() - 20.0f * s);
            if (side <= 0.0f)
                return;
            const juce::Rectangle<float> cross (r.getRight() - 8.0f * s - side, r.getCentreY() - side * 0.5f, side, side);
            g.setColour (C::kPillClearColour);
            const float t = juce::jmax (1.0f, s);
            g.drawLine ({ cross.getTopLeft(), cross.getBottomRight() }, t);
            g.drawLine ({ cross.getBottomLeft(), cross.getTopRight() }, t);
        }
    };

    juce::Rectangle<float> overflow;
    const auto pills = buildPillBounds (&overflow);
    for (int i = 0; i < pills.size(); ++i)
        drawPill (pills[i], selectedTags[i], true);
    if (! overflow.isEmpty())
        drawPill (overflow, "+" + juce::String (selectedTags.size() - pills.size()), false);

    const auto add = addButtonBounds();
    // The plus button is drawn at half alpha: an outline plus two rounded bars 9*s long and at
    // least 1 px thick.
    g.setColour (C::kAddBorder.withMultipliedAlpha (0.5f));
    g.drawRoundedRectangle (add.reduced (0.5f), add.getHeight() * 0.5f, 1.0f);
    g.setColour (C::kPlusColour.withMultipliedAlpha (0.5f));
    const float len = 9.0f * s, thick = juce::jmax (1.0f, s);
    const auto c = add.getCentre();
    g.fillRoundedRectangle (c.x - len * 0.5f, c.y - thick * 0.5f, len, thick, thick * 0.5f);
    g.fillRoundedRectangle (c.x - thick * 0.5f, c.y - len * 0.5f, thick, len, thick * 0.5f);
}

void FavoritesSearchBar::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
}

void FavoritesSearchBar::mouseUp (const juce::MouseEvent& e)
{
    // Acts only on a release that follows a press on this bar, and clears the flag. A release
    // outside the bounds cancels the click.
    const bool wasPressed = std::exchange (pressed, false);
    if (! wasPressed || ! getLocalBounds().contains (e.getPosition()))
        return;
    const auto p = e.position;
    // Only real tag pills are hit-tested, so a click on the "+N" pill falls through to focusing
    // the editor.
    const auto pills = buildPillBounds();
    for (int i = 0; i < pills.size(); ++i)
        if (pills[i].contains (p))
        {
            // The index in pills equals the index in selectedTags, because the shown pills are a
            // prefix.
            selectedTags.remove (i);
            layoutEditor();
            repaint();
            notifyFilterChanged();
            return;
        }
    if (addButtonBounds().contains (p))
        return showAddTagMenu();
    editor.grabKeyboardFocus();
}

void FavoritesSearchBar::mouseMove (const juce::MouseEvent& e)
{
    // Only the plus button shows a pointing hand; pills keep the normal cursor.
    setMouseCursor (addButtonBounds().contains (e.position) ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

juce::StringArray FavoritesSearchBar::getAddTagCandidates() const
{
    juce::StringArray candidates;
    for (const auto& tag : availableTags)
        if (! selectedTags.contains (tag, true))
            candidates.add (tag);
    // Natural ordering puts "tag2" before "tag10".
    candidates.sortNatural();
    return candidates;
}

juce::PopupMenu FavoritesSearchBar::buildAddTagMenu (int& columns) const
{
    const auto candidates = getAddTagCandidates();
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getFavoriteMenuLookAndFeel());
    for (int k = 0; k < candidates.size(); ++k)
        menu.addItem (k + 1, candidates[k].toUpperCase());
    if (candidates.isEmpty())
        menu.addItem (1, "NO TAGS", false);
    // Uses one column per 20 items, rounded up, with at least one: 45 candidates give (45 + 19) /
    // 20 = 3 columns, and 0 give 1.
    columns = juce::jmax (1, (juce::jmax (1, candidates.size()) + 19) / 20);
    return menu;
}

void FavoritesSearchBar::handleAddTagMenuResult (const juce::StringArray& candidates, int result)
{
    addMenuOpen = false;
    // Clears the open flag on every result, including a dismissal (0), and ignores any id outside
    // the candidate list.
    if (result >= 1 && result <= candidates.size())
        addSelectedTag (candidates[result - 1]);
}

void FavoritesSearchBar::showAddTagMenu()
{
    auto& look = getFavoriteMenuLookAndFeel();
    look.setMenuScale (scale);
    look.setFixedItemWidth (-1);
    int columns = 1;
    auto menu = buildAddTagMenu (columns);
    // Captured by value, so a result maps to the list the menu was built from even if the
    // available tags change while it is open. It is computed from the same state as
    // buildAddTagMenu's list, so the indices agree.
    const auto candidates = getAddTagCandidates();
    auto options = juce::PopupMenu::Options()
                       .withTargetComponent (this)
                       .withTargetScreenArea (localAreaToGlobal (addButtonBounds()).toNearestInt())
                       .withMinimumNumColumns (columns)
                       .withMaximumNumColumns (columns);
    if (auto* parent = findMenuParent (*this))
        options = options.withParentComponent (parent);
    addMenuOpen = true;
    // A result arriving after the bar is destroyed finds a null reference and does nothing.
    juce::WeakReference<FavoritesSearchBar> weak (this);
    menu.showMenuAsync (options, [weak, candidates] (int result) {
        if (auto* self = weak.get())
            self->handleAddTagMenuResult (candidates, result);
    });
}

void FavoritesSearchBar::dismissAddTagMenu()
{
    if (addMenuOpen)
    {
        addMenuOpen = false;
        // dismissAllActiveMenus closes every open pop-up menu, not only this bar's.
        juce::PopupMenu::dismissAllActiveMenus();
    }
}
} // namespace gui
