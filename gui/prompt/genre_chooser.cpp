/*
 * Lays out the genre grid, an optional group of sub-genre tags and a confirm button, and wraps
 * them in a floating overlay panel. The selection lives in GenreMenu, not here. Grid clicks and
 * tag changes are written to the menu. The menu then calls refreshSelectionsFromOwner, which
 * copies its state back into the grid and tags. That refresh rebuilds the tag group only when the
 * chosen genre's sub-genre list differs, and asks the menu to re-place an auto-height panel when
 * the tag group appears, vanishes or changes. The confirm button only asks the menu to dismiss,
 * and that destroys this whole chooser.
 */
#include "gui/prompt/genre_chooser.h"

#include "gui/drawing_helpers.h"
#include "gui/prompt/genre_menu.h"
#include "library/query_vocabulary.h"

namespace gui
{
namespace
{
const juce::Colour kStylePillFill (0xff7f7f7f);
const juce::Colour kConfirmButtonFill (0xff6b6b6b);

int atLeastOne (float v)
{
    // Rounds, and never returns less than 1, so scaled sizes stay drawable at small scales; for
    // example 4 * 0.1 = 0.4 gives 1.
    return juce::jmax (1, juce::roundToInt (v));
}

juce::StringArray genreDisplayNames()
{
    juce::StringArray names;
    for (const auto& genre : GenreOptions::genres())
        names.add (genre.name.trim().isEmpty() ? juce::String ("None") : genre.name);
    return names;
}

std::vector<juce::String> subGenresOf (int styleIndex)
{
    const auto& list = GenreOptions::genres();
    // An out-of-range index gives an empty list, which rebuildSubGenreTags treats as "no tag
    // group".
    if (styleIndex < 0 || styleIndex >= (int) list.size())
        return {};
    return list[(size_t) styleIndex].subGenres;
}
} // namespace

ChooserConfirmButton::ChooserConfirmButton() : juce::Button ("LET'S GO!")
{
    setTitle ("Close the genre chooser");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ChooserConfirmButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const auto bounds = getLocalBounds().toFloat().reduced (0.5f);
    auto fill = kConfirmButtonFill;
    // Pressing darkens the confirm fill, while hovering uses the lighter pill fill brightened a
    // little.
    if (isButtonDown)
        fill = kConfirmButtonFill.darker (0.08f);
    else if (isMouseOverButton)
        fill = kStylePillFill.brighter (0.06f);
    g.setColour (fill);
    g.fillRoundedRectangle (bounds, bounds.getHeight() * 0.5f);
    g.setColour (juce::Colours::white);
    // The font scale follows the button height relative to 25 px, which is the unscaled height
    // given in resized; it never goes below 0.5.
    g.setFont (drawing::makeFont (UI::Typography::Size::Body, juce::jmax (0.5f, (float) getHeight() / 25.0f)));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

GenreChooserContent::GenreChooserContent (GenreMenu& owner, float s)
    : menu (owner), scale (s), grid (genreDisplayNames())
{
    grid.setScale (juce::jmax (0.5f, scale));
    grid.onEntryClicked = [this] (int entry)
    {
        // Picking a genre always clears its sub-genres; entry is 0 when the selected tile was
        // clicked again.
        menu.setSelectedStyleAndSubGenres (entry, std::set<int> {});
        refreshSelectionsFromOwner();
    };
    confirm.onClick = [this]
    {
        // Deletes this content: nothing may follow.
        menu.dismissStyleMenu();
    };
    addAndMakeVisible (grid);
    addAndMakeVisible (confirm);
    rebuildSubGenreTags();
    refreshSelectionsFromOwner();
}

void GenreChooserContent::rebuildSubGenreTags()
{
    const auto subs = subGenresOf (menu.getSelectedStyleIndex());
    // The same option list keeps the existing tag group and its selection, so a refresh does not
    // rebuild it each time.
    if (subGenreTags != nullptr && subGenreTags->getOptions() == subs)
        return;
    subGenreTags.reset();
    if (subs.empty())
        return;
    subGenreTags = std::make_unique<PromptTags> ("SUBGENRE", subs, true, PromptTags::WidthMode::Wrap);
    subGenreTags->setScale (scale);
    subGenreTags->onSelectionChanged = [this]
    {
        if (subGenreTags == nullptr)
            return;
        juce::StringArray names;
        const auto& options = subGenreTags->getOptions();
        // Indices are turned back into names because the string overload of
        // setSelectedStyleAndSubGenres maps names to indices against the genre's own list.
        for (int i : subGenreTags->getSelectedIndices())
            names.add (options[(size_t) i]);
        // getSelectedStyle returns "None" for a blank entry, and findStyleIndex maps that name
        // back to the same index.
        menu.setSelectedStyleAndSubGenres (menu.getSelectedStyle(), names);
        refreshSelectionsFromOwner();
    };
    addAndMakeVisible (*subGenreTags);
}

void GenreChooserContent::refreshSelectionsFromOwner()
{
    grid.setSelectedEntry (menu.getSelectedStyleIndex());
    const bool hadTags = subGenreTags != nullptr;
    // The options before the rebuild are kept so the change test below can compare against them.
    const auto before = hadTags ? subGenreTags->getOptions() : std::vector<juce::String> {};
    rebuildSubGenreTags();
    if (subGenreTags != nullptr)
    {
        std::set<int> indices;
        const auto& options = subGenreTags->getOptions();
        // Menu names are matched to option indices case-insensitively; names not in this genre's
        // list select nothing.
        for (const auto& name : menu.getSelectedSubGenres())
            for (size_t i = 0; i < options.size(); ++i)
                if (options[i].equalsIgnoreCase (name))
                    indices.insert ((int) i);
        subGenreTags->setSelectedIndices (indices);
    }
    // This is true when the tag group appeared, disappeared, or got a different option list, for
    // example on a switch between two genres with different sub-genres.
    const bool tagsChanged = hadTags != (subGenreTags != nullptr) || (subGenreTags != nullptr && before != subGenreTags->getOptions());
    resized();
    // A fixed-height panel does not depend on the content's height, so only the auto-height
    // placement is recomputed.
    if (tagsChanged && ! fixedHeight)
        menu.refreshOpenStyleMenuLayout();
}

int GenreChooserContent::sidePadding() const
{
    // The inset is the pill's x offset minus a scaled margin of at least 5. At scale 1 that is 12
    // - 8 = 4; at 2 it is 24 - 16 = 8; at 0.5 it is 6 - 5 = 1.
    return juce::jmax (0, juce::roundToInt (12.14f * scale) - juce::jmax (5, juce::roundToInt (8.0f * scale)));
}

int GenreChooserContent::getAutoHeight (int width) const
{
    const int d = juce::jmax (1, width - 2 * sidePadding());
    // Adding 1 to the tile count gives the entry count including the no-genre entry, which
    // computeHeight expects.
    const int gridHeight = GenreGrid::computeHeight (grid.getDisplayCount() + 1, d, grid.getScale());
    // The tag group is measured at the same inner width and gets 36 px of spacing; without tags
    // only 12 px is kept.
    const int tags = subGenreTags != nullptr ? subGenreTags->getPreferredHeightForWidth (d) + 36 : 12;
    return gridHeight + tags + juce::roundToInt (45.0f * scale) + 12;
}

void GenreChooserContent::resized()
{
    const int W = getWidth(), H = getHeight();
    const int p = sidePadding();
    const int d = juce::jmax (1, W - 2 * p);
    const int gridHeight = GenreGrid::computeHeight (grid.getDisplayCount() + 1, d, grid.getScale());
    const int band = juce::roundToInt (45.0f * scale);

    // The tallest sub-genre group of any genre keeps the grid still while genres change.
    int tallest = 0;
    const auto& genres = GenreOptions::genres();
    for (const auto& genre : genres)
        if (! genre.subGenres.empty())
        {
            // A throwaway tag group per genre measures that genre's wrapped height at width d;
            // this runs on every resize.
            PromptTags probe ({}, genre.subGenres, true, PromptTags::WidthMode::Wrap);
            probe.setScale (scale);
            tallest = juce::jmax (tallest, probe.getPreferredHeightForWidth (d));
        }
    // Spare height is split so the grid's top inset gets a quarter and the grid-to-tags gap half.
    // For slack 48 that gives an inset of 12 and a gap of 24, leaving about 12 above the button
    // band.
    const int slack = juce::jmax (0, H - tallest - gridHeight - band);
    const int topInset = juce::roundToInt (12.0f * (float) slack / 48.0f);
    const int gap = juce::roundToInt (24.0f * (float) slack / 48.0f);

    grid.setBounds (p, topInset, d, gridHeight);
    if (subGenreTags != nullptr)
        subGenreTags->setBounds (subGenreTags->computeBounds (p, topInset + gridHeight + gap, d));

    const int m = juce::jmin (H, juce::jmax (0, band));
    // The button is 25 x 90 scaled, clamped to the band height and the width left after the inset.
    const int bh = juce::jmin (m, atLeastOne (25.0f * scale));
    const int bw = juce::jmin (W - p, atLeastOne (90.0f * scale));
    // The button is centred vertically in the bottom band of height m, at the left inset.
    confirm.setBounds (p, H - m / 2 - bh / 2, juce::jmax (1, bw), juce::jmax (1, bh));
}

GenreChooser::GenreChooser (GenreMenu& owner, float s) : content (owner, s)
{
    setTitle ("Genre chooser");
    setScale (s);
    // Dismissal requests from the panel go to the menu, which owns the chooser and destroys it.
    onDismissRequested = [&owner] { owner.dismissStyleMenu(); };
    addAndMakeVisible (content);
}

void GenreChooser::setPanelBounds (juce::Rectangle<int> panelInParent, bool fixedHeight)
{
    // fixedHeight is stored first so later refreshes know whether to ask the menu for a
    // re-placement.
    content.setFixedHeight (fixedHeight);
    // The panel rectangle arrives in the parent's coordinates and is shifted into this component's
    // own space.
    OverlayPanel::setPanelBounds (panelInParent - getPosition());
}

void GenreChooser::panelBoundsChanged()
{
    content.setBounds (getContentArea());
}
} // namespace gui
