#pragma once

#include <string>
#include <utility>
#include <vector>

// The host parameters (id, plain value) that take the plug-in from its defaults to
// everyStageOn(): plain standard types, so that a host program can use them without JUCE.
std::vector<std::pair<std::string, float>> everyStageOnParameters();
