#include "gui/prompt/genre_chooser.h"
#include "gui/prompt/genre_menu.h"
#include "library/query_vocabulary.h"
#include "tests/gui/prompt/prompt_column.h"
#include "tests/gui/support/ui_test_support.h"

#include <gtest/gtest.h>

namespace
{
using gui::GenreMenu;

TEST (GenreMenu, StyleLookupTreatsTheEmptyEntryAsNone)
{
    struct Case
    {
        const char* name;
        int expected;
    };
    for (const auto& c : { Case { "", 0 }, Case { "None", 0 }, Case { "none", 0 }, Case { "  ", 0 }, Case { "Techno", 3 },
                           Case { "techno", 3 }, Case { "Hip-Hop", 5 }, Case { "Polka", 0 } })
        EXPECT_EQ (GenreMenu::findStyleIndex (c.name), c.expected) << c.name;
}

TEST (GenreMenu, SelectionRules)
{
    std::vector<int> written;
    GenreMenu menu ([&] (int index) { written.push_back (index); });
    EXPECT_EQ (menu.getSelectedStyle(), "None");

    // Sub-genre names match ignoring case; unknown and empty names are dropped.
    menu.setSelectedStyleAndSubGenres ("Techno", juce::StringArray { "hypnotic", " 909 ", "", "Polka" });
    EXPECT_EQ (menu.getSelectedStyle(), "Techno");
    EXPECT_EQ (menu.getSelectedSubGenres(), (juce::StringArray { "909", "Hypnotic" }));
    EXPECT_EQ (menu.getSelectedSubGenreDisplayText(), "909, Hypnotic");
    EXPECT_EQ (menu.getSelectedSubGenre(), "909");

    // The same style keeps sub-genres that still exist; another style drops them.
    menu.setSelectedStyleAndSubGenres ("Techno", juce::StringArray { "909" });
    EXPECT_EQ (menu.getSelectedSubGenres(), juce::StringArray { "909" });
    menu.setSelectedStyleAndSubGenres (4, menu.getSelectedSubGenreIndices()); // House: index 1 is also "909"
    EXPECT_EQ (menu.getSelectedStyle(), "House");
    menu.setSelectedStyle ("Trap");
    EXPECT_TRUE (menu.getSelectedSubGenres().isEmpty());

    // Out of range clamps; an unknown name selects "None".
    menu.setSelectedStyleAndSubGenres (99, { 0, 1, 50 });
    EXPECT_EQ (menu.getSelectedStyle(), "Trap");
    EXPECT_EQ (menu.getSelectedSubGenreIndices(), (std::set<int> { 0, 1 }));
    menu.setSelectedStyleAndSubGenres ("Polka", juce::StringArray { "808" });
    EXPECT_EQ (menu.getSelectedStyleIndex(), 0);
    EXPECT_TRUE (menu.getSelectedSubGenres().isEmpty());

    // Every selection reaches the plug-in's genre index.
    EXPECT_EQ (written, (std::vector<int> { 3, 3, 4, 6, 6, 0 }));
}

TEST (GenreMenu, CardShowsAllStylesForNone)
{
    GenreMenu menu ([] (int) {});
    menu.setBounds (0, 0, 219, 74);
    auto handler = ui_test::accessibility (menu);
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "All styles");
    EXPECT_TRUE (menu.getThumbnailImage().isValid());
    menu.setSelectedStyleAndSubGenres ("Acoustic", juce::StringArray { "Jazz" });
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Acoustic: Jazz");
    EXPECT_TRUE (menu.getThumbnailImage().isValid());
    EXPECT_TRUE (menu.getLocalBounds().toFloat().contains (menu.getArrowBounds()));
}

TEST (GenreChooser, TilesToggleAndSubGenresApplyAtOnce)
{
    ui_test::PromptColumnHarness harness;
    harness.setSize (844, 524);
    auto& menu = harness.genreMenu;
    menu.showStyleMenu();
    auto* chooser = menu.getOpenChooser();
    ASSERT_NE (chooser, nullptr);
    auto& content = chooser->getContent();
    EXPECT_EQ (content.getSubGenreTags(), nullptr); // "None" has no sub-genres

    content.getGrid().clickDisplayPosition (2); // Techno
    EXPECT_EQ (menu.getSelectedStyle(), "Techno");
    EXPECT_EQ (harness.lastGenreIndex, 3);
    ASSERT_NE (content.getSubGenreTags(), nullptr);
    EXPECT_EQ (content.getSubGenreTags()->getOptions().size(), GenreOptions::genres()[3].subGenres.size());

    content.getSubGenreTags()->clickOption (8); // Hypnotic
    EXPECT_EQ (menu.getSelectedSubGenres(), juce::StringArray { "Hypnotic" });

    content.getGrid().clickDisplayPosition (2); // the selected tile again: back to all styles
    EXPECT_EQ (menu.getSelectedStyleIndex(), 0);
    EXPECT_TRUE (menu.getSelectedSubGenres().isEmpty());
    EXPECT_EQ (content.getSubGenreTags(), nullptr);
    EXPECT_TRUE (menu.isStyleMenuOpen());

    // Programmatic changes while open show in the chooser.
    menu.setSelectedStyleAndSubGenres ("House", juce::StringArray { "Minimal" });
    EXPECT_EQ (content.getGrid().getSelectedEntry(), 4);
    ASSERT_NE (content.getSubGenreTags(), nullptr);
    EXPECT_EQ (content.getSubGenreTags()->getSelectedIndices(), std::set<int> { 4 });
}

TEST (GenreChooser, ClosesByConfirmEscapeOrAClickOutside)
{
    ui_test::PromptColumnHarness harness;
    harness.setSize (844, 524);
    auto& menu = harness.genreMenu;

    menu.showStyleMenu();
    menu.getOpenChooser()->getContent().getConfirmButton().onClick();
    EXPECT_FALSE (menu.isStyleMenuOpen());

    menu.showStyleMenu();
    EXPECT_TRUE (menu.getOpenChooser()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (menu.isStyleMenuOpen());

    // Escape also reaches the chooser from the focused grid, through its parents.
    menu.showStyleMenu();
    EXPECT_FALSE (menu.getOpenChooser()->getContent().getGrid().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));

    // A click inside the panel keeps it; outside closes it.
    auto* chooser = menu.getOpenChooser();
    ui_test::click (*chooser, chooser->getPanelBounds().getCentre().toFloat());
    EXPECT_TRUE (menu.isStyleMenuOpen());
    ui_test::click (*chooser, { 5.0f, 5.0f });
    EXPECT_FALSE (menu.isStyleMenuOpen());

    // Return on the focused card opens it (Space belongs to the keyboard table).
    EXPECT_TRUE (menu.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (menu.isStyleMenuOpen());
    EXPECT_TRUE (menu.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (menu.isStyleMenuOpen());
}

TEST (GenreChooser, ReplacesItselfAfterTheLayoutSettles)
{
    ui_test::PromptColumnHarness harness;
    harness.setSize (844, 524);
    harness.genreMenu.showStyleMenu();
    const auto before = harness.genreMenu.getOpenChooser()->getPanelBounds();

    // A dock that moves its rows without telling the menu: the chooser follows on the next message.
    harness.column.setBounds (harness.column.getBounds().translated (-40, 0));
    ASSERT_TRUE (ui_test::pumpUntil ([&] { return harness.genreMenu.getOpenChooser()->getPanelBounds() != before; }));
    EXPECT_EQ (harness.genreMenu.getOpenChooser()->getPanelBounds(), before.translated (-40, 0));

    // Hiding the prompt column (another mode) closes the chooser at once.
    harness.column.setVisible (false);
    EXPECT_FALSE (harness.genreMenu.isStyleMenuOpen());
    harness.column.setVisible (true);
    harness.genreMenu.showStyleMenu();
    ASSERT_TRUE (harness.genreMenu.isStyleMenuOpen());

    // The menu leaving its column closes the chooser rather than leaving it stranded.
    harness.headerRow.removeChildComponent (&harness.genreMenu);
    ASSERT_TRUE (ui_test::pumpUntil ([&] { return ! harness.genreMenu.isStyleMenuOpen(); }));
}
} // namespace

namespace
{
TEST (GenreMenu, SnapshotOfEveryGenreCard)
{
    // All seven cards at the largest scale: titles must stay legible over every image.
    juce::Component sheet;
    UI::Scaling::setScale (sheet, 2.0f);
    std::vector<std::unique_ptr<gui::GenreMenu>> cards;
    const char* styles[] = { "None", "Electronic", "Acoustic", "Techno", "House", "Hip-Hop", "Trap" };
    const juce::StringArray subs[] = { {}, { "808", "DNB" }, { "Jazz" }, { "909", "Hypnotic" }, { "Afro House" }, { "Boombap" }, { "Drill", "808" } };
    int y = 16;
    for (size_t i = 0; i < 7; ++i)
    {
        auto card = std::make_unique<gui::GenreMenu> ([] (int) {});
        card->setSelectedStyleAndSubGenres (styles[i], subs[i]);
        card->setBounds (16, y, 439, 148);
        sheet.addAndMakeVisible (*card);
        y += 160;
        cards.push_back (std::move (card));
    }
    sheet.setSize (471, y);
    auto image = ui_test::snapshotOnBackground (sheet);
    EXPECT_TRUE (ui_test::saveSnapshot (image, "genre_cards_x2.0"));

    // The title's white ink is there on every card.
    for (const auto& card : cards)
        EXPECT_GT (ui_test::countPixelsNear (image, card->getBounds().withTrimmedTop (50).withHeight (40).withWidth (150), juce::Colours::white, 40), 30)
            << card->getSelectedStyle();
}
} // namespace
