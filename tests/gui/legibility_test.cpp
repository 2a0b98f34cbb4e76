// The opening size and the smallest type drawn there.

#include "api/client.h"
#include "api/login.h"
#include "gui/scene_component.h"
#include "gui/sculpt/quick_controls.h"
#include "gui/sculpt/sculpt_dock.h"
#include "gui/style/scaling.h"
#include "processor/editor.h"
#include "processor/processor.h"
#include "tests/support/message_pump.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using gui::SceneComponent;
using Mode = SceneComponent::ShellMode;

namespace
{
// A software renderer that notes the pixel height of every glyph it draws.
class TypeSizeRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
    {
        // Text cut to fit ends in three dots (JUCE's ellipsis): a run of three is a cut label.
        juce::Array<int> dot;
        juce::Array<float> offsets;
        getFont().getGlyphPositions (".", dot, offsets);
        dotRun = (! dot.isEmpty() && glyphNumber == dot[0]) ? dotRun + 1 : 0;
        if (dotRun == 3)
            ++cuts;
        const float height = getFont().getHeight() * getPhysicalPixelScaleFactor() * std::sqrt (std::abs (transform.getDeterminant()));
        if (height < smallest)
        {
            smallest = height;
            smallestGlyph = glyphNumber;
        }
        narrowest = juce::jmin (narrowest, getFont().getHorizontalScale());
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }

    float smallest = std::numeric_limits<float>::max();
    int smallestGlyph = -1;
    float narrowest = 1.0f; // text squeezed sideways reads as smaller than its height says
    int cuts = 0;
    int dotRun = 0;
};

struct TypeCheck
{
    float smallest = 0.0f; // squeezed past legible counts as no height at all
    int cuts = 0;          // texts shortened with an ellipsis because they did not fit
};

// The smallest glyph height drawn and the texts cut short; a glyph squeezed sideways past
// legible (under 0.7 of its width, where fitted text stops narrowing) counts as no height at all.
TypeCheck checkTypeIn (juce::Component& component)
{
    // A component buffered to an image paints its text there, out of the recorder's sight.
    juce::Array<juce::Component*> buffered;
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c) {
        if (c.getCachedComponentImage() != nullptr)
            buffered.add (&c);
        for (auto* child : c.getChildren())
            collect (*child);
    };
    collect (component);
    for (auto* c : buffered)
        c->setBufferedToImage (false);
    const struct Rebuffer
    {
        juce::Array<juce::Component*>& list;
        ~Rebuffer()
        {
            for (auto* c : list)
                c->setBufferedToImage (true);
        }
    } rebuffer { buffered };

    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    TypeSizeRecorder recorder (image);
    juce::Graphics g (recorder);
    component.paintEntireComponent (g, true);
    return { recorder.narrowest < 0.7f ? 0.0f : recorder.smallest, recorder.cuts };
}

float smallestTypeIn (juce::Component& component)
{
    return checkTypeIn (component).smallest;
}
} // namespace

TEST (OpeningSize, TheLargestDesignedSizeWithinFourFifthsOfTheScreenAndNeverMoreThanTheScreen)
{
    struct Case
    {
        juce::Rectangle<int> screen;
        juce::Rectangle<int> opening, largest;
    } cases[] = {
        { { 0, 0, 1920, 1050 }, { 1266, 786 }, { 1626, 1010 } }, // a 1080-line screen with a panel
        { { 0, 0, 1280, 900 }, { 844, 524 }, { 1280, 794 } },
        { { 0, 0, 1366, 740 }, { 844, 524 }, { 1127, 700 } },
        { { 0, 0, 2560, 1400 }, { 1688, 1048 }, { 1688, 1048 } },
        { { 0, 0, 3840, 2120 }, { 1688, 1048 }, { 1688, 1048 } },
        { { 0, 0, 800, 480 }, { 708, 440 }, { 708, 440 } }, // smaller than the interface: scaled down to fit
        { { 0, 0, 300, 200 }, { 422, 262 }, { 422, 262 } }, // never under half the interface
        { {}, { 844, 524 }, { 1688, 1048 } },               // no screen known
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.screen.toString());
        EXPECT_EQ (ThumpforgeEditor::openingSizeFor (c.screen), c.opening);
        const auto largest = ThumpforgeEditor::maximumSizeFor (c.screen);
        EXPECT_EQ (largest, c.largest);
        if (c.screen.getWidth() >= 844 && c.screen.getHeight() >= 524 + ThumpforgeEditor::kWindowFrameAllowance)
        {
            EXPECT_TRUE (c.screen.withZeroOrigin().contains (largest.withHeight (largest.getHeight() + ThumpforgeEditor::kWindowFrameAllowance)));
        }
    }
}

TEST (OpeningSize, NoTextUnderTenPixelsAtTheOpeningSizes)
{
    // A 1080-line screen opens at 1266 x 786; a laptop screen at the smallest size, 844 x 524; a
    // large screen at the largest, 1688 x 1048.
    for (const juce::Rectangle<int> screen : { juce::Rectangle<int> (0, 0, 1920, 1050), juce::Rectangle<int> (0, 0, 1366, 740),
                                               juce::Rectangle<int> (0, 0, 2560, 1400) })
    {
        const auto opening = ThumpforgeEditor::openingSizeFor (screen);
        SCOPED_TRACE (opening.toString());
        const auto name = juce::String (opening.getWidth()) + "x" + juce::String (opening.getHeight());

        ThumpforgeProcessor processor;
        Client client ("http://127.0.0.1:9/api/");
        SceneComponent::Options options;
        options.stage.candidates = { { "CPU", gui::center_stage_3d::gfx::createCpuDevice } };
        options.stage.startWorker = false;
        SceneComponent view (processor, client, std::move (options));
        view.setSize (opening.getWidth(), opening.getHeight());
        view.setVisible (true);

        for (const auto mode : { Mode::Prompt, Mode::Sculpt, Mode::Favorites })
        {
            view.setMode (mode);
            const auto type = checkTypeIn (view);
            EXPECT_GE (type.smallest, 10.0f) << "mode " << (int) mode;
            // Labels show whole: more room or a shorter word, never an ellipsis.
            EXPECT_EQ (type.cuts, 0) << "mode " << (int) mode;
            std::cout << "smallest type at " << opening.toString() << ", mode " << (int) mode << ": " << type.smallest << " px\n";
        }
        // Every tab of the first sculpt card.
        view.setMode (Mode::Sculpt);
        auto& firstCard = view.getSculptDock().getAmplitudeCard();
        for (int tab = 1; tab < 4; ++tab)
        {
            firstCard.selectTab (tab);
            const auto type = checkTypeIn (view);
            EXPECT_GE (type.smallest, 10.0f) << "tab " << tab;
            EXPECT_EQ (type.cuts, 0) << "tab " << tab;
        }
        firstCard.selectTab (0);
        // The drive card's longest type name.
        auto* driveType = processor.parameters.getParameter ("driveType");
        ASSERT_NE (driveType, nullptr);
        const auto driveTypeBefore = driveType->getValue();
        for (const float value : { 6.0f, 0.0f }) // "Transformer", "Soft Clip"
        {
            driveType->setValueNotifyingHost (driveType->convertTo0to1 (value));
            EXPECT_EQ (checkTypeIn (view).cuts, 0) << "drive type " << value;
        }
        driveType->setValueNotifyingHost (driveTypeBefore);

        // The stage's quick controls (shown over PROMPT while the pointer is on the stage), at
        // the size the stage gives them.
        {
            juce::Component holder;
            UI::Scaling::setScale (holder, view.getLayout().scale);
            gui::QuickControlsOverlay quick;
            quick.init (processor);
            holder.addAndMakeVisible (quick);
            const float s = view.getLayout().scale;
            quick.setBounds (0, 0, juce::roundToInt (153.0f * s), juce::roundToInt (64.0f * s));
            holder.setSize (quick.getWidth(), quick.getHeight());
            const auto type = checkTypeIn (holder);
            EXPECT_GE (type.smallest, 10.0f) << "quick controls";
            EXPECT_EQ (type.cuts, 0) << "quick controls";
        }
        view.getSettingsOverlay().show();
        EXPECT_GE (smallestTypeIn (view), 10.0f) << "settings";
        ui_test::saveSnapshot (view, "opening_size_settings_" + name + ".png");
        view.getSettingsOverlay().dismiss();
        view.setMode (Mode::Sculpt);
        ui_test::saveSnapshot (view, "opening_size_sculpt_" + name + ".png");
        view.setMode (Mode::Prompt);
        ui_test::saveSnapshot (view, "opening_size_prompt_" + name + ".png");

        auto account = std::make_shared<ui_test::FakeAccountState>();
        ui_test::FakeAccount service (account);
        LoginView login (service);
        login.setSize (opening.getWidth(), opening.getHeight());
        login.setVisible (true);
        EXPECT_GE (smallestTypeIn (login), 10.0f) << "sign-in";
    }
}
