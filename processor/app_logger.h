/*
 * Declares the log levels and the process-wide logger behind static calls. The filter compares the
 * levels' numeric values, so DEBUG < INFO < WARN < ERROR. Callers use init, log and shutdown
 * without holding an instance.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>

enum class LogLevel
{
    DEBUG = 0,
    INFO = 1,
    WARN = 2,
    ERROR = 3
};

// Per-instance log files; every line reaches every open instance's log and stdout.
class AppLogger
{
public:
    static AppLogger& instance();

    static void init (const juce::String& instanceId, LogLevel minimumLevel);
    static void log (LogLevel level, const juce::String& message);
    static void shutdown (const juce::String& instanceId);

    static juce::String formatLine (LogLevel level, const juce::String& message, juce::Time when);
    static const char* levelName (LogLevel level);

private:
    AppLogger() = default;

    std::mutex mutex;
    std::map<juce::String, std::unique_ptr<juce::FileLogger>> loggers;
    LogLevel minimumLevel = LogLevel::INFO;
};
