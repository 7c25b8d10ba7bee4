#pragma once

#include <string>
#include <string_view>

namespace platform::log {

// The kinds of message the system log distinguishes, from least to most severe.
enum class LogType { debug, info, defaultType, error, fault };

// A handle on the user's own systemd journal for one subsystem and category.
// Each entry carries the text as MESSAGE, the type as a syslog PRIORITY, and
// the handle's names as LOG_SUBSYSTEM and LOG_CATEGORY, so
// `journalctl --user LOG_SUBSYSTEM=...` selects one program area. Handles are
// plain values and may be used from any thread.
class SystemLog {
public:
    SystemLog(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // The journal keeps its own storage level, so every type is accepted here.
    bool isEnabled(LogType type) const;

    // Sends one entry; a missing or unreachable journal loses it silently.
    void log(LogType type, std::string_view message) const;

private:
    std::string subsystem_;
    std::string category_;
};

// The syslog priority an entry of this type carries in the journal.
int journalPriority(LogType type);

} // namespace platform::log
