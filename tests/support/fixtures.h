#pragma once

#include <juce_core/juce_core.h>

// Files saved by earlier versions, kept in tests/fixtures/ so that old projects keep opening.
inline juce::File fixtureFile (const juce::String& relativePath)
{
    return juce::File (THUMPFORGE_FIXTURES_DIR).getChildFile (relativePath);
}
