/*
 * Starts an external file drag through the test replacement when one is installed, and through
 * JUCE's external drag and drop otherwise.
 */
#include "library/external_file_drag.h"


namespace gui
{
namespace
{
ExternalFileDrag& externalFileDragOverride()
{
    static ExternalFileDrag drag;
    return drag;
}
} // namespace

void setExternalFileDragForTests (ExternalFileDrag drag)
{
    externalFileDragOverride() = std::move (drag);
}

bool startExternalFileDrag (const juce::StringArray& files, juce::Component* source)
{
    // An empty replacement falls through to the real drag.
    if (auto& drag = externalFileDragOverride())
        return drag (files);
    return juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, source);
}
} // namespace gui
