/*
 * Builds a test component that holds one of each small widget, three tinted rows of SVG icons,
 * sample text and the brand logo. Everything is placed in unscaled coordinates multiplied by a
 * scale factor. At scales 1, 1.5 and 2 the test checks that every widget lies inside the component
 * and that no two widgets overlap, then saves a snapshot image. The constructor sets the scale and
 * the "on" states, then adds the widgets as children. resized positions the widgets from the
 * stored scale, and paint draws the icons and text, which are not child components.
 */
#include "BinaryData.h"
#include "gui/drawing_helpers.h"
#include "gui/widgets/chevron.h"
#include "gui/widgets/header_button.h"
#include "gui/widgets/meter.h"
#include "gui/widgets/pill_button.h"
#include "gui/widgets/radio_button.h"
#include "gui/widgets/toggle_switch.h"
#include "tests/gui/support/ui_test_support.h"

#include <gtest/gtest.h>

namespace
{
// Every small widget and icon on one sheet, laid out at a scale, to be looked at and to catch
// widgets that overlap or leave their bounds.
class WidgetSheet : public juce::Component
{
public:
    // Scales the sheet itself; the header buttons also get the scale directly, because resized
    // sizes them from their preferred width.
    explicit WidgetSheet (float s) : scale (s)
    {
        UI::Scaling::setScale (*this, s);
        // One toggle, one radio and one header are switched on, so the sheet shows both states of
        // each.
        toggleOn.setToggleState (true, juce::dontSendNotification);
        radioOn.setToggleState (true, juce::dontSendNotification);
        prompt.setToggleState (true, juce::dontSendNotification);
        up.setPointsUp (true);
        // The meters get fixed readings so their bars are visible in the snapshot.
        level.setValueDb (-14.0f);
        level.setLeadingEdgeColour (UI::CenterStage::QuickControls::kEnergyKnobGradientEnd);
        reduction.setValueDb (-9.0f);
        for (auto* header : { &prompt, &sculpt, &favourites })
            header->setScale (s);
        for (auto* c : all())
            addAndMakeVisible (c);

        // Each entry pairs SVG data with its byte size; paint decodes them afresh on every
        // repaint.
        icons = { { BinaryData::download_icon_svg, BinaryData::download_icon_svgSize },
                  { BinaryData::favorites_icon_svg, BinaryData::favorites_icon_svgSize },
                  { BinaryData::filled_favorites_icon_svg, BinaryData::filled_favorites_icon_svgSize },
                  { BinaryData::generate_icon_svg, BinaryData::generate_icon_svgSize },
                  { BinaryData::prompt_icon_svg, BinaryData::prompt_icon_svgSize },
                  { BinaryData::sculpt_icon_svg, BinaryData::sculpt_icon_svgSize },
                  { BinaryData::fav_icon_svg, BinaryData::fav_icon_svgSize },
                  { BinaryData::magnifier_icon_svg, BinaryData::magnifier_icon_svgSize },
                  { BinaryData::eq_lowcut_icon_svg, BinaryData::eq_lowcut_icon_svgSize },
                  { BinaryData::eq_bell_icon_svg, BinaryData::eq_bell_icon_svgSize },
                  { BinaryData::eq_highcut_icon_svg, BinaryData::eq_highcut_icon_svgSize },
                  { BinaryData::settings_icon_svg, BinaryData::settings_icon_svgSize },
                  { BinaryData::cancel_x_icon_svg, BinaryData::cancel_x_icon_svgSize } };
        // The base size is 560 × 250; at scale 1.5 the sheet is 840 × 375.
        setSize (juce::roundToInt (560.0f * s), juce::roundToInt (250.0f * s));
    }

    // The twelve child widgets, used both for adding them and for the bounds checks; icons, text
    // and logo drawn in paint are not in this list.
    std::vector<juce::Component*> all()
    {
        return { &toggleOff, &toggleOn, &radioOff, &radioOn, &pill, &prompt, &sculpt, &favourites, &down, &up, &level, &reduction };
    }

    void resized() override
    {
        // Scales a base rectangle and rounds it to ints; at 1.5, r (20, 64, 52, 18) becomes (30,
        // 96, 78, 27).
        const auto r = [this] (float x, float y, float w, float h)
        {
            return juce::Rectangle<float> (x * scale, y * scale, w * scale, h * scale).toNearestInt();
        };
        int x = juce::roundToInt (20.0f * scale);
        // Headers run left to right from base x 20, each as wide as its preferred width plus 12
        // base units, with an 8-unit gap after each right edge.
        for (auto* header : { &prompt, &sculpt, &favourites })
        {
            header->setBounds (x, juce::roundToInt (16.0f * scale), header->getPreferredWidth() + juce::roundToInt (12.0f * scale),
                               juce::roundToInt (28.0f * scale));
            x = header->getRight() + juce::roundToInt (8.0f * scale);
        }
        toggleOff.setBounds (r (20, 64, 52, 18));
        toggleOn.setBounds (r (84, 64, 52, 18));
        radioOff.setBounds (r (152, 64, 18, 18));
        radioOn.setBounds (r (178, 64, 18, 18));
        // Only the pill's position and height come from r; its width is its own preferred width,
        // which is not multiplied again.
        pill.setBounds (r (212, 64, 0, 18).withWidth (pill.getPreferredWidth()));
        down.setBounds (r (320, 64, 18, 18));
        up.setBounds (r (346, 64, 18, 18));
        // The two meters are 10 × 70 bars standing side by side at base x 400 and 420, right of
        // the chevrons.
        level.setBounds (r (400, 20, 10, 70));
        reduction.setBounds (r (420, 20, 10, 70));
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (UI::kEditorBackground);
        g.setColour (UI::kTextMuted);
        g.setFont (gui::drawing::makeFont (UI::Typography::Size::Caption, scale));
        g.drawText ("ICONS (TINTED MUTED, ACCENT, PRIMARY)", juce::Rectangle<float> (20, 100, 400, 12) * scale, juce::Justification::left);
        // Row 0 is muted, row 1 accent and row 2 primary.
        const juce::Colour tints[] = { UI::kTextMuted, UI::kAccent, UI::kTextPrimary };
        for (size_t row = 0; row < 3; ++row)
            for (size_t i = 0; i < icons.size(); ++i)
            {
                auto icon = gui::drawing::createDrawable (icons[i].first, (size_t) icons[i].second);
                // An icon that fails to decode is skipped, not drawn as a blank box.
                if (icon == nullptr)
                    continue;
                // Gives a copy in which white is replaced by the row's tint.
                auto tinted = gui::drawing::recolouredCopy (*icon, juce::Colours::white, tints[row]);
                // Icon i of a row sits at base x 20 + 28i; the thirteenth ends at 372, and the
                // third row (y 166, 16 high) ends above the rule at 192.
                const juce::Rectangle<float> box ((20.0f + 28.0f * (float) i) * scale, (118.0f + 24.0f * (float) row) * scale,
                                                  16.0f * scale, 16.0f * scale);
                tinted->drawWithin (g, box, juce::RectanglePlacement::centred, 1.0f);
            }
        g.setColour (UI::kStrokeSoft);
        // A divider at base y 192 spanning x 20 to 540, between the icons and the type samples.
        g.drawHorizontalLine (juce::roundToInt (192.0f * scale), 20.0f * scale, 540.0f * scale);
        // The logo is drawn only if it decodes, at 95% opacity.
        if (auto logo = gui::drawing::createDrawable (BinaryData::brand_logo_svg, (size_t) BinaryData::brand_logo_svgSize))
            logo->drawWithin (g, juce::Rectangle<float> (20, 202, 140, 42) * scale, juce::RectanglePlacement::xLeft, 0.95f);
        g.setColour (UI::kTextPrimary);
        g.setFont (gui::drawing::makeFont (UI::Typography::Size::Heading, scale));
        g.drawText ("HEADING 13", juce::Rectangle<float> (200, 204, 120, 16) * scale, juce::Justification::left);
        g.setColour (UI::kTextMuted);
        g.setFont (gui::drawing::makeFont (UI::Typography::Size::Body, scale));
        g.drawText ("BODY 9 - SECONDARY TEXT", juce::Rectangle<float> (200, 222, 160, 12) * scale, juce::Justification::left);
        g.setColour (UI::kTextDim);
        g.setFont (gui::drawing::makeFont (UI::Typography::Size::Caption, scale));
        g.drawText ("CAPTION 7 - PLACEHOLDER", juce::Rectangle<float> (200, 236, 160, 10) * scale, juce::Justification::left);
    }

    // Kept so resized and paint use the same factor that was given to the constructor.
    float scale;
    gui::ToggleSwitch toggleOff { "Off" }, toggleOn { "On" };
    gui::RadioButton radioOff { "A" }, radioOn { "B" };
    gui::PillButton pill { "CANCEL", UI::kTextPrimary };
    gui::HeaderButton prompt { "PROMPT", { BinaryData::prompt_icon_svg, (size_t) BinaryData::prompt_icon_svgSize } };
    gui::HeaderButton sculpt { "SCULPT", { BinaryData::sculpt_icon_svg, (size_t) BinaryData::sculpt_icon_svgSize } };
    gui::HeaderButton favourites { "FAVORITES", { BinaryData::fav_icon_svg, (size_t) BinaryData::fav_icon_svgSize } };
    gui::Chevron down { "Expand" }, up { "Collapse" };
    gui::Meter level { gui::Meter::Direction::FromBottom, UI::kAccent, "Level" };
    gui::Meter reduction { gui::Meter::Direction::FromTop, UI::kTextPrimary, "Gain reduction" };
    std::vector<std::pair<const char*, int>> icons;
};

TEST (WidgetSheet, WidgetsKeepApartAndInsideAtEveryScale)
{
    for (float s : { 1.0f, 1.5f, 2.0f })
    {
        WidgetSheet sheet (s);
        const auto widgets = sheet.all();
        for (size_t i = 0; i < widgets.size(); ++i)
        {
            // Containment in the sheet's own local bounds catches any widget whose scaled layout
            // runs off the edge.
            EXPECT_TRUE (sheet.getLocalBounds().contains (widgets[i]->getBounds())) << i << " @ " << s;
            for (size_t j = i + 1; j < widgets.size(); ++j)
                EXPECT_FALSE (widgets[i]->getBounds().intersects (widgets[j]->getBounds())) << i << "/" << j << " @ " << s;
        }
        const auto image = sheet.createComponentSnapshot (sheet.getLocalBounds(), true, 1.0f);
        // The file name carries the scale with one decimal place, such as widgets_sheet_x1.5.
        EXPECT_TRUE (ui_test::saveSnapshot (image, "widgets_sheet_x" + juce::String (s, 1)));
    }
}
} // namespace
