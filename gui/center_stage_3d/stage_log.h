#pragma once

#include "processor/app_logger.h"

#include <functional>
#include <juce_core/juce_core.h>

namespace gui::center_stage_3d
{
// Logs a stage message: a warning unless it only says what the stage chose.
void logStage (const juce::String& message, LogLevel level = LogLevel::WARN);
// Logs a message once per kind until that kind is cleared by a success, so a back end
// retried many times a second does not flood the log.
void logStageOnce (const juce::String& kind, const juce::String& message, LogLevel level = LogLevel::WARN);
void clearStageLogKind (const juce::String& kind);

// Tests watch what the stage logs.
void setStageLogObserver (std::function<void (const juce::String&)> observer);
} // namespace gui::center_stage_3d
