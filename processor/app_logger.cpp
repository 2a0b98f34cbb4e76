/*
 * Keeps one process-wide logger that writes each accepted line to every open instance's log file
 * and to stdout. init opens one size-capped file per instance id under the instances folder, and
 * shutdown closes it again. log filters by one shared minimum level, escapes control characters
 * and sends the line to every open file. The logger map and the level are only touched under the
 * one mutex, and stdout is written after that lock is released.
 */
#include "processor/app_logger.h"

#include "processor/app_paths.h"

AppLogger& AppLogger::instance()
{
    static AppLogger* logger = new AppLogger(); // never destroyed: instances may log during teardown
    return *logger;
}

const char* AppLogger::levelName (LogLevel level)
{
    switch (level)
    {
        case LogLevel::DEBUG: return "DEBUG";
        // INFO and WARN are padded to five characters so that messages line up after the level
        // column.
        case LogLevel::INFO:  return "INFO ";
        case LogLevel::WARN:  return "WARN ";
        case LogLevel::ERROR: return "ERROR";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an int.
    return "?????";
}

juce::String AppLogger::formatLine (LogLevel level, const juce::String& message, juce::Time when)
{
    return "[" + when.formatted ("%Y-%m-%d %H:%M:%S") + "] [" + levelName (level) + "] " + message;
}

void AppLogger::init (const juce::String& instanceId, LogLevel minimumLevel)
{
    auto& self = instance();
    const std::lock_guard<std::mutex> lock (self.mutex);
    // A repeated init for the same id keeps the open file and leaves the minimum level unchanged.
    if (self.loggers.count (instanceId) > 0)
        return;

    // The level is process-wide: whichever instance runs init last sets it for all instances.
    self.minimumLevel = minimumLevel;
    const juce::File folder = Config::instancesDir().getChildFile (instanceId);
    Config::createPrivateDirectory (folder);
    const juce::File logFile = folder.getChildFile ("log");
    if (folder.isSymbolicLink() || logFile.isSymbolicLink())
    {
        // Appending (and trimming) would go to whatever the link names.
        const auto line = formatLine (LogLevel::WARN, "not logging to " + logFile.getFullPathName() + ": a symbolic link",
                                      juce::Time::getCurrentTime());
        std::fprintf (stderr, "%s\n", line.toRawUTF8());
        return;
    }

    // An existing log larger than 128 KiB is trimmed when it is opened, and the start line is
    // written each time.
    self.loggers[instanceId].reset (juce::FileLogger::createDefaultAppLogger (
        "THUMPFORGE", logFile.getFullPathName(),
        "---- THUMPFORGE [" + instanceId + "] log start ----", 128 * 1024));
}

namespace
{
    // Messages carry names from outside (files, services): a line break in one must not start
    // what reads as a line of its own.
    juce::String oneLine (const juce::String& message)
    {
        // Tab is kept; every other character below 0x20, and DEL, counts as control.
        auto isControl = [] (juce::juce_wchar c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
        bool clean = true;
        // A first pass returns the message itself when nothing needs escaping, so ordinary lines
        // are not copied.
        for (auto p = message.getCharPointer(); clean && ! p.isEmpty();)
            clean = ! isControl (p.getAndAdvance());
        if (clean)
            return message;
        juce::String escaped;
        for (auto p = message.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            if (c == '\n')
                escaped << "\\n";
            else if (c == '\r')
                escaped << "\\r";
            else if (isControl (c))
                escaped << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
            else
                escaped << juce::String::charToString (c);
        }
        return escaped;
    }
} // namespace

void AppLogger::log (LogLevel level, const juce::String& message)
{
    auto& self = instance();
    juce::String line;
    {
        const std::lock_guard<std::mutex> lock (self.mutex);
        // Lines below the shared minimum reach neither the files nor stdout; DEBUG is dropped when
        // the level is INFO.
        if ((int) level < (int) self.minimumLevel)
            return;
        line = formatLine (level, oneLine (message), juce::Time::getCurrentTime());
        for (auto& entry : self.loggers)
            if (entry.second != nullptr)
                entry.second->logMessage (line);
    }
    // stdout gets every accepted line, even when no instance is open. It is written outside the
    // lock, so a slow terminal does not hold up logging on other threads.
    std::fwrite (line.toRawUTF8(), 1, line.getNumBytesAsUTF8(), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

void AppLogger::shutdown (const juce::String& instanceId)
{
    auto& self = instance();
    const std::lock_guard<std::mutex> lock (self.mutex);
    // Erasing the entry destroys that instance's FileLogger and closes its file, while the other
    // instances keep logging.
    self.loggers.erase (instanceId);
}
