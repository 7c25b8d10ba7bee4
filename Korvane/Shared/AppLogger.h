#pragma once

#include "platform/log/SystemLog.h"

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The speech package's one logging facade. Every message goes to the user's
// journal under the logger's subsystem and category; warnings and worse are
// also written as one line to standard error. A logger is a small value;
// copies log identically and may be used from any thread.
class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;

        bool operator==(const Configuration&) const = default;
    };

    // Uses `defaultSubsystem()` as it is at this moment.
    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }

    // The process-wide configuration, read and written under one lock.
    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);

    // Read only when a logger is made without a subsystem; set it before the
    // loggers that should carry it are made.
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    static std::optional<Level> levelFromRawValue(int rawValue);
    // "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
    static std::string_view consoleText(Level level);
    static platform::log::LogType systemLogType(Level level);

private:
    void log(Level level, std::string_view message) const;

    platform::log::SystemLog osLogger_;
    std::string subsystem_;
    std::string category_;
};

constexpr int rawValue(AppLogger::Level level) {
    return static_cast<int>(level);
}

} // namespace korvane
