/*
 * Builds the prompt controls in a tree of components and lays them out at the size the harness is
 * given. The constructor wires the tree (column, then viewport and content, then one row per
 * control) and sets starting selections. Each resize derives the scale from the harness size and
 * pushes it into every row and control before any preferred height is read. It then places the
 * column and the fixed bottom band, fits the scrolling content, and re-places any open genre
 * chooser last. Tests read `lastGenreIndex` for the menu's writes and `controlBounds` for every
 * control in harness coordinates.
 */
#pragma once

#include "gui/drawing_helpers.h"
#include "gui/prompt/body_slider.h"
#include "gui/prompt/generate_button.h"
#include "gui/prompt/genre_menu.h"
#include "gui/prompt/prompt_tags.h"
#include "gui/prompt/sample_orb_strip.h"
#include "gui/widgets/dock_row.h"
#include "gui/widgets/pass_through_viewport.h"
#include "library/query_vocabulary.h"

#include <memory>

namespace ui_test
{
// The prompt controls laid out as the prompt dock lays them out: a scrolling column (genre card,
// BODY, DYNAMICS, TEXTURE, DECAY) above the fixed orb strip and GENERATE, inside an editor-sized
// root that holds the interface scale. Test scaffolding for the controls, not the dock itself.
class PromptColumnHarness : public juce::Component
{
public:
    // The genre callback only records the index, so tests can see what the menu would write.
    // Dynamics and texture are multi-select and decay is single-select.
    PromptColumnHarness()
        : genreMenu ([this] (int index) { lastGenreIndex = index; }),
          dynamics ("DYNAMICS", QueryOptions::dynamics(), true, gui::PromptTags::WidthMode::Wrap),
          texture ("TEXTURE", QueryOptions::texture(), true, gui::PromptTags::WidthMode::Wrap),
          decay ("DECAY", QueryOptions::decay(), false, gui::PromptTags::WidthMode::Wrap)
    {
        addAndMakeVisible (column);
        column.addAndMakeVisible (viewport);
        // Passing false means the viewport does not delete `content`. `content` is a member and is
        // destroyed with the harness.
        viewport.setViewedComponent (&content, false);
        // Only a vertical scroll bar can show, because the content width is fitted to the
        // viewport.
        viewport.setScrollBarsShown (true, false);
        viewport.setScrollBarThickness (10);
        for (auto* row : { &headerRow, &bodyRow, &dynamicsRow, &textureRow, &decayRow })
            content.addAndMakeVisible (row);
        headerRow.addAndMakeVisible (genreMenu);
        bodyRow.addAndMakeVisible (body);
        dynamicsRow.addAndMakeVisible (dynamics);
        textureRow.addAndMakeVisible (texture);
        decayRow.addAndMakeVisible (decay);
        column.addAndMakeVisible (orbRow);
        column.addAndMakeVisible (generateRow);
        orbRow.addAndMakeVisible (orbs);
        generateRow.addAndMakeVisible (generate);
        // Dynamics starts on 1, texture on 2 and decay on 0, so layouts and snapshots have
        // selected options to measure.
        dynamics.setSelectedIndices ({ 1 });
        texture.setSelectedIndices ({ 2 });
        decay.setSelectedIndex (0);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (UI::kEditorBackground);
        // A stand-in for the stage so that translucent controls are judged on a realistic ground.
        const auto stage = getLocalBounds().withRight (column.getX() - juce::roundToInt (16.0f * scale)).toFloat();
        juce::ColourGradient glow (UI::kCardSurface.brighter (0.08f), stage.getCentre(), UI::kEditorBackground, stage.getTopLeft(), true);
        g.setGradientFill (glow);
        g.fillRect (stage);
    }

    void resized() override
    {
        scale = UI::Scaling::computeScale (getWidth(), getHeight());
        UI::Scaling::setScale (*this, scale);
        const float s = scale;
        const auto r = [] (float v) { return juce::roundToInt (v); };

        // The dock's place in the main view: the right-hand column below the header.
        const int margin = r (16.0f * s), header = r (56.0f * s);
        const int dockWidth = r (221.0f * s);
        // With s = 1 and an 844x524 harness, the column is x = 844 − 16 − 221 = 607, y = 56, width
        // 221 and height 524 − 56 − 16 = 452.
        column.setBounds (getWidth() - margin - dockWidth, header, dockWidth, getHeight() - header - margin);

        const int w = column.getWidth(), h = column.getHeight();
        // The scale is pushed before `natural` measures anything, because preferred heights grow
        // with it. Doubling the scale doubles a tag group's height.
        for (auto* tags : { &dynamics, &texture, &decay })
            tags->setScale (s);
        body.setScale (s);
        for (auto* row : { &headerRow, &bodyRow, &dynamicsRow, &textureRow, &decayRow, &orbRow, &generateRow })
            row->setScale (s);

        // GENERATE takes 58 × s and the orbs take 36 × s. Each is clamped so the pair leaves at
        // least one pixel for the viewport. With h = 452 and s = 1, this gives g = 58, o = 36 and
        // a viewport of 358.
        const int g = juce::jlimit (0, juce::jmax (0, h - 1), r (58.0f * s));
        const int o = juce::jlimit (0, juce::jmax (0, h - g - 1), r (36.0f * s));
        auto bottomCursor = gui::DockRow::makeRowCursor (h - g - o, 0);
        // `jmax (1, …)` keeps the bottom rows at least one pixel tall even when a clamp gave zero.
        orbRow.addComponentRow (bottomCursor, orbs, juce::jmax (1, w), juce::jmax (1, o));
        viewport.setBounds (0, 0, w, h - g - o);
        generateRow.setBounds (0, h - juce::jmax (1, g), w, juce::jmax (1, g));
        generate.setBounds (generateRow.getLocalBounds());

        const int D = viewport.getWidth(), V = viewport.getHeight();
        // Content is never wider than the viewport, nor wider than the header row's scaled width.
        int width = juce::jmin (juce::jmax (1, D), headerRow.getScaledWidth());
        // The top gap is computed with the scale floored at 0.5, so it never drops below 7 px.
        const int top = r (14.0f * juce::jmax (s, 0.5f));
        const int rowGap = juce::jmax (1, r (20.03f * s));
        const int headerHeight = r (70.0f * s);
        int bottomMargin = r (10.0f * s);
        // Tag groups wrap, so the content's natural height depends on the width it is measured at.
        // It is recomputed after every change.
        const auto natural = [&] (int wd)
        {
            return top + body.getPreferredHeight() + dynamics.getPreferredHeightForWidth (wd) + texture.getPreferredHeightForWidth (wd)
                   + decay.getPreferredHeightForWidth (wd) + 4 * rowGap + headerHeight + bottomMargin;
        };
        int F = natural (width);
        // Overflow is absorbed first by shrinking the bottom margin, but never below 4 × s. If the
        // content is still too tall, the scroll bar will appear, so the content narrows by its
        // thickness and is measured again. Example: V = 358, F = 370 and margin 10 give max (4,
        // −2) = 4, so F becomes 364. That is still more than V, so the width loses 10.
        if (F > V)
        {
            bottomMargin = juce::jmax (r (4.0f * s), V + bottomMargin - F);
            F = natural (width);
            if (F > V)
            {
                width = juce::jmax (1, width - viewport.getScrollBarThickness());
                F = natural (width);
            }
        }
        // Content at least as tall as the viewport leaves no bare viewport below short content.
        content.setSize (width, juce::jmax (V, F));
        headerRow.setBounds (0, 0, width, headerHeight + r (4.0f * s));
        genreMenu.setBounds (headerRow.getLocalBounds());

        // Rows start below the header, capped at the visible height, then stack with `rowGap`
        // between them.
        auto cursor = gui::DockRow::makeRowCursor (juce::jmin (V, headerHeight) + top, rowGap);
        bodyRow.placeRow (cursor, width, body.getPreferredHeight());
        body.setBounds (body.computeBounds (0, 0, bodyRow.getWidth()));
        for (auto [row, tags] : { std::pair { &dynamicsRow, &dynamics }, std::pair { &textureRow, &texture }, std::pair { &decayRow, &decay } })
        {
            row->placeRow (cursor, width, tags->getPreferredHeightForWidth (width));
            tags->setBounds (tags->computeBounds (0, 0, row->getWidth()));
        }
        // Runs last, so an open chooser is placed against the rows' final bounds.
        genreMenu.refreshOpenStyleMenuLayout();
    }

    // Every control with its bounds in this component's coordinates.
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> controlBounds()
    {
        std::vector<std::pair<juce::String, juce::Rectangle<int>>> list;
        // `getLocalArea` maps each control into harness coordinates so all bounds can be compared.
        // GENERATE is represented by its primary button.
        for (auto [name, c] : std::initializer_list<std::pair<const char*, juce::Component*>> {
                 { "genre", &genreMenu }, { "body", &body }, { "dynamics", &dynamics }, { "texture", &texture },
                 { "decay", &decay }, { "orbs", &orbs }, { "generate", &generate.getPrimaryButton() } })
            list.emplace_back (name, getLocalArea (c, c->getLocalBounds()));
        return list;
    }

    // Stays 1 until the first resize.
    float scale = 1.0f;
    // Stays −1 until the genre menu writes an index.
    int lastGenreIndex = -1;
    juce::Component column, content;
    gui::PassThroughViewport viewport;
    // Members are destroyed in reverse declaration order, so each control goes before the rows and
    // the column that hold it.
    gui::DockRow headerRow, bodyRow, dynamicsRow, textureRow, decayRow, orbRow, generateRow;
    gui::GenreMenu genreMenu;
    gui::BodySlider body;
    gui::PromptTags dynamics, texture, decay;
    gui::SampleOrbStrip orbs;
    gui::GenerateButton generate;
};
} // namespace ui_test
