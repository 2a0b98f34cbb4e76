/*
 * Test helpers for component trees: a depth-first search by component id, a simulated click, and a
 * snapshot that is written as PNG only when a snapshot folder is compiled in.
 */
#include "tests/support/ui_helpers.h"

namespace ui_test
{
juce::Component* findById (juce::Component& root, const juce::String& id)
{
    // Root is checked before its children, and the children in order, so the first match in a
    // pre-order walk wins.
    if (root.getComponentID() == id)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findById (*child, id))
            return found;
    return nullptr;
}

void pressAt (juce::Component& root, juce::Point<int> point)
{
    auto* target = root.getComponentAt (point);
    // A point over no component sends nothing.
    if (target == nullptr)
        return;
    // The position is converted into the target's own coordinates, as a real mouse event would
    // carry it.
    const auto local = target->getLocalPoint (&root, point).toFloat();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent down (source, local, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 target, target, now, local, now, 1, false);
    // Buttons click the way a real press and release would (their own tracking needs a real
    // mouse); everything else gets the press and the release.
    if (auto* button = dynamic_cast<juce::Button*> (target))
    {
        if (! button->isEnabled())
            return;
        // The state is toggled before onClick so the handler reads the new state; no listener
        // notification is sent.
        if (button->getClickingTogglesState())
            button->setToggleState (! button->getToggleState(), juce::dontSendNotification);
        if (button->onClick)
            button->onClick();
        return;
    }
    juce::Component::SafePointer<juce::Component> safe (target);
    target->mouseDown (down);
    // mouseDown may delete the target. The SafePointer is then null, and mouseUp is skipped.
    if (safe != nullptr)
    {
        const juce::MouseEvent up (source, local, juce::ModifierKeys(), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, target, target, now, local, now, 1, false);
        target->mouseUp (up);
    }
}

juce::Image saveSnapshot (juce::Component& component, const juce::String& fileName)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
#ifdef THUMPFORGE_UI_SNAPSHOT_DIR
    const juce::File dir (THUMPFORGE_UI_SNAPSHOT_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile (fileName);
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
#else
    juce::ignoreUnused (fileName);
#endif
    return image;
}
} // namespace ui_test
