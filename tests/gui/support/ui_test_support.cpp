/*
 * Holds helpers for GUI tests that need no window. It paints components offscreen onto the editor
 * colour, counts pixels near a colour, and writes PNG snapshots to a folder. It also pumps the
 * message queue until a condition holds, and sends synthetic mouse presses and moves straight to a
 * component's handlers. Images from snapshotOnBackground are what countPixelsNear, hasInk and
 * saveSnapshot take.
 */
#include "tests/gui/support/ui_test_support.h"

#include "gui/style/colours.h"

namespace juce
{
// JUCE's own single-message dispatcher (the build has no modal loops, so no runDispatchLoopUntil).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace ui_test
{
juce::File snapshotDirectory()
{
#ifdef THUMPFORGE_UI_SNAPSHOT_DIR
    // A folder defined at build time wins; otherwise snapshots go to ui_snapshots under the temp
    // directory.
    return juce::File (THUMPFORGE_UI_SNAPSHOT_DIR);
#else
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ui_snapshots");
#endif
}

bool saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto dir = snapshotDirectory();
    // createDirectory also succeeds when the folder already exists, so this returns only when the
    // folder cannot be made.
    if (! dir.createDirectory())
        return false;
    const auto file = dir.getChildFile (name + ".png");
    // The file is deleted first, since the output stream would otherwise write after an older
    // PNG's bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

juce::Image snapshotOnBackground (juce::Component& component, float pixelScale)
{
    const auto bounds = component.getLocalBounds();
    // Each side is scaled, rounded and kept at least 1 pixel. For example, 100 x 40 at 1.5 gives
    // 150 x 60, and a zero-size component still gets a 1 x 1 image.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) bounds.getWidth() * pixelScale)),
                       juce::jmax (1, juce::roundToInt ((float) bounds.getHeight() * pixelScale)), true);
    juce::Graphics g (image);
    // The fill comes before the scale transform so the ground covers the whole image. Transparent
    // parts of the component then show the editor colour.
    g.fillAll (UI::kEditorBackground);
    g.addTransform (juce::AffineTransform::scale (pixelScale));
    component.paintEntireComponent (g, true);
    return image;
}

int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    // The area is clipped to the image first, so pixels outside it are never read.
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Each channel is tested on its own. With tolerance 24, (120, 200, 40) counts as near
            // (100, 210, 60).
            if (std::abs (c.getRed() - colour.getRed()) <= tolerance && std::abs (c.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (c.getBlue() - colour.getBlue()) <= tolerance)
                ++count;
        }
    return count;
}

bool hasInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background, int tolerance)
{
    area = area.getIntersection (image.getBounds());
    // Returns true if at least one pixel is off the background. An area fully outside the image
    // has 0 pixels, and 0 < 0 gives false.
    return countPixelsNear (image, area, background, tolerance) < area.getWidth() * area.getHeight();
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        // The condition is tested before the deadline, so a condition that already holds returns
        // true even after the time is up.
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        // When no message was waiting, the 2 ms sleep keeps the loop from spinning at full speed.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }
    return true;
}

namespace
{
juce::MouseEvent makeEvent (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods, int clicks,
                            juce::Time downTime)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // The component is both the event and the originating component, so the position stays in its
    // own coordinates.
    return juce::MouseEvent (source, position, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, juce::Time::getCurrentTime(), position, downTime, clicks, false);
}
} // namespace

void click (juce::Component& component, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    // The SafePointer turns null if mouseDown deletes the component, which skips mouseUp on a dead
    // object.
    juce::Component::SafePointer<juce::Component> alive (&component);
    component.mouseDown (makeEvent (component, position, mods, 1, now));
    // As with a real mouse, a press may close (delete) what was pressed.
    if (alive != nullptr)
        component.mouseUp (makeEvent (component, position, mods, 1, now));
}

void hover (juce::Component& component, juce::Point<float> position)
{
    // A move carries no buttons and a click count of 0.
    component.mouseMove (makeEvent (component, position, {}, 0, juce::Time::getCurrentTime()));
}
} // namespace ui_test
