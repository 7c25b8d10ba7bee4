/*
 * Filters log messages by a process-wide minimum level, sends them to the system log and mirrors
 * warnings and worse to standard error. The level methods of a logger all end in log, which works
 * from a snapshot of the shared configuration. Configuration and default subsystem sit behind
 * separate locks, and a logger copies the default subsystem when it is constructed, so later
 * changes to it do not reach existing loggers.
 */
#include "Korvane/Shared/AppLogger.h"

#include "Korvane/Shared/ConsoleLine.h"
#include "platform/foundation/PosixError.h"

#include <mutex>

namespace korvane {

namespace {

struct SharedConfiguration {
    std::mutex lock;
    AppLogger::Configuration configuration;
};

// A function-local static is built on first use and its initialisation is thread-safe, so loggers
// made during the start-up of other files can rely on it.
SharedConfiguration& sharedConfiguration() {
    static SharedConfiguration shared;
    return shared;
}

// Setting it is meant to happen before loggers are made, but a reader on
// another thread must still never see a half-written string.
struct SharedDefaultSubsystem {
    std::mutex lock;
    std::string subsystem = "com.brellwick";
};

SharedDefaultSubsystem& sharedDefaultSubsystem() {
    static SharedDefaultSubsystem shared;
    return shared;
}

} // namespace

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

// osLogger_ is declared first and so initialised first, reading both strings before they are moved
// from. Reordering the members would hand it emptied strings.
AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(subsystem, category), subsystem_(std::move(subsystem)), category_(std::move(category)) {}

AppLogger::Level AppLogger::minimumLevel() {
    auto& shared = sharedConfiguration();
    std::lock_guard guard(shared.lock);
    return shared.configuration.minimumLevel;
}

void AppLogger::setMinimumLevel(Level level) {
    auto& shared = sharedConfiguration();
    std::lock_guard guard(shared.lock);
    shared.configuration.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() {
    auto& shared = sharedConfiguration();
    std::lock_guard guard(shared.lock);
    return shared.configuration.mirrorsToConsole;
}

void AppLogger::setMirrorsToConsole(bool mirrors) {
    auto& shared = sharedConfiguration();
    std::lock_guard guard(shared.lock);
    shared.configuration.mirrorsToConsole = mirrors;
}

// Returns a copy, since a reference would outlive the lock.
std::string AppLogger::defaultSubsystem() {
    auto& shared = sharedDefaultSubsystem();
    std::lock_guard guard(shared.lock);
    return shared.subsystem;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    auto& shared = sharedDefaultSubsystem();
    std::lock_guard guard(shared.lock);
    shared.subsystem = std::move(subsystem);
}

// The bounds mirror the enumerators 0 to 5, so a new level needs a change here as well as in both
// switches below.
std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<Level>(rawValue);
}

std::string_view AppLogger::consoleText(Level level) {
    switch (level) {
    case Level::debug:
        return "DEBUG";
    case Level::info:
        return "INFO";
    case Level::notice:
        return "NOTICE";
    case Level::warning:
        return "WARN";
    case Level::error:
        return "ERROR";
    case Level::fault:
        return "FAULT";
    }
    return "";
}

platform::log::LogType AppLogger::systemLogType(Level level) {
    using platform::log::LogType;
    switch (level) {
    case Level::debug:
        return LogType::debug;
    case Level::info:
        return LogType::info;
    case Level::notice:
        return LogType::defaultType;
    // Warnings share the error type, so the system log's type does not tell the two apart; the
    // console text does.
    case Level::warning:
        return LogType::error;
    case Level::error:
        return LogType::error;
    case Level::fault:
        return LogType::fault;
    }
    return LogType::defaultType;
}

void AppLogger::log(Level level, std::string_view message) const {
    // Copying under the lock gives both fields from the same moment and keeps the lock free during
    // the slow writes below.
    Configuration configuration;
    {
        auto& shared = sharedConfiguration();
        std::lock_guard guard(shared.lock);
        configuration = shared.configuration;
    }
    if (level >= configuration.minimumLevel) {
        const auto type = systemLogType(level);
        if (osLogger_.isEnabled(type)) osLogger_.log(type, message);
    }
    // The minimum can raise the console threshold but not lower it: at debug, an info message
    // stays off the console, and at fault, an error is dropped from both outputs.
    if (configuration.mirrorsToConsole && level >= Level::warning && level >= configuration.minimumLevel) {
        const std::string line = consoleLine(level, category_, message, std::chrono::system_clock::now());
        if (auto failure = writeToStandardError(line)) {
            writeToStandardOutput("Failed to write to stderr: " +
                                  platform::foundation::PosixError(*failure).localizedDescription() + "\n");
        }
    }
}

} // namespace korvane
