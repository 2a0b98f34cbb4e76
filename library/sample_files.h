#pragma once

#include <juce_core/juce_core.h>

// How exported and dragged sample files are named and where they go.
namespace IO
{
// Trimmed; the characters \ / : * ? " < > | CR LF ; become "_".
juce::String sanitizeOptionalFileNameComponent (const juce::String& text);

// Like the above, with "Unknown" for a name that is empty after trimming.
juce::String sanitizeFileNameOrUnknown (const juce::String& text);

// "Genre_Sub_Dynamics_Decay_Texture" from a query record; "Random" for an empty one.
juce::String buildDownloadFileNameFromQuery (const juce::var& query);

// prefix + "_" + name with the user's sanitised prefix, or the name when there is none.
juce::String applyFileNamePrefix (const juce::String& name);

// The file itself when free, else "name(1).ext", "name(2).ext", ...
juce::File resolveUniqueDestinationFile (const juce::File& file);

// Claims the first free name from resolveUniqueDestinationFile by creating it empty and
// exclusively, so that an export never appends to or replaces a file that appeared in the
// meantime. Returns an invalid File when no name could be claimed.
juce::File reserveUniqueDestinationFile (const juce::File& file);

// Removes a file claimed by reserveUniqueDestinationFile when it is still empty.
void releaseReservedFile (const juce::File& file);

// dragOutDir / <new uuid> / <sanitised name>.wav; the folder is not created here. Drag files
// live apart from the generation download folders so that their clean-up can never reach one.
juce::File makeDragTempFile (const juce::String& name);
} // namespace IO
