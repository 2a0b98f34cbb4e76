/*
 * Supplies the factory that JUCE's plug-in wrappers call to create each new processor instance.
 */
#include "processor/processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The wrapper takes ownership of the returned processor.
    return new ThumpforgeProcessor();
}
