/*
 * Shows the shared right-click menu for a value control and runs the chosen action only after the
 * menu closes and only if the control still exists.
 */
#include "gui/widgets/value_menu.h"

#include "gui/style/scaling.h"
#include "gui/widgets/tile_menu_look.h"

namespace gui
{
void showValueMenu (juce::Component& control, ValueMenuActions actions)
{
    enum
    {
        resetItem = 1,
        typeItem = 2
    };
    auto& look = getFavoriteMenuLookAndFeel();
    // The look is shared, so its scale and width are set again on every show.
    look.setMenuScale (UI::Scaling::getScale (&control));
    look.setFixedItemWidth (-1);
    juce::PopupMenu menu;
    menu.setLookAndFeel (&look);
    // Reset is always listed, disabled when no action is given.
    menu.addItem (resetItem, "Reset to default", (bool) actions.reset);
    if (actions.typeValue)
        menu.addItem (typeItem, "Type a value");
    auto options = juce::PopupMenu::Options().withTargetComponent (&control);
    // Menus live inside the editor so that they work in hosts and without a compositor.
    if (auto* top = control.getTopLevelComponent(); top != nullptr && top != &control && control.isShowing())
        options = options.withParentComponent (top);
    // The control may be deleted while the menu is open; the safe pointer makes the callback
    // return then.
    juce::Component::SafePointer<juce::Component> safe (&control);
    menu.showMenuAsync (options, [safe, actions] (int result) {
        if (safe == nullptr)
            return;
        if (result == resetItem && actions.reset)
            actions.reset();
        else if (result == typeItem && actions.typeValue)
            actions.typeValue();
    });
}
} // namespace gui
