/*
 * Keeps only the clicks that land on a visible scroll bar or on a child of the viewed content; a
 * click on bare content falls through to what lies behind.
 */
#include "gui/widgets/pass_through_viewport.h"

namespace gui
{
bool PassThroughViewport::hitTest (int x, int y)
{
    for (auto* bar : { &getVerticalScrollBar(), &getHorizontalScrollBar() })
        if (bar->isVisible() && bar->getBounds().contains (x, y))
            return true;

    auto* content = getViewedComponent();
    if (content == nullptr)
        return false;
    // The scroll offset is added so the point is in the content's own coordinates.
    const auto inContent = juce::Point<int> (x, y) + getViewPosition();
    auto* hit = content->getComponentAt (inContent);
    return hit != nullptr && hit != content;
}
} // namespace gui
