/*
 * Turns each message into one journal entry of four NAME=value fields and hands them over in a
 * single sd_journal_sendv call. The names fixed at construction go into every entry, and the type
 * is mapped to a syslog priority that is sent as its decimal digit.
 */
#include "platform/log/SystemLog.h"

#include <sys/uio.h>
#include <syslog.h>

#include <systemd/sd-journal.h>

#include <string>

namespace platform::log {

SystemLog::SystemLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool SystemLog::isEnabled(LogType) const {
    return true;
}

int journalPriority(LogType type) {
    switch (type) {
    case LogType::debug:
        return LOG_DEBUG;
    case LogType::info:
        return LOG_INFO;
    case LogType::defaultType:
        return LOG_NOTICE;
    case LogType::error:
        return LOG_ERR;
    case LogType::fault:
        return LOG_CRIT;
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast.
    return LOG_NOTICE;
}

void SystemLog::log(LogType type, std::string_view message) const {
    // Field values go out as counted bytes, so a message with line breaks or
    // any other bytes arrives whole as one entry.
    std::string messageField = "MESSAGE=";
    messageField.append(message);
    const std::string priorityField = "PRIORITY=" + std::to_string(journalPriority(type));
    const std::string subsystemField = "LOG_SUBSYSTEM=" + subsystem_;
    const std::string categoryField = "LOG_CATEGORY=" + category_;
    // The iovecs only point into the four strings, so these must stay alive and unchanged until
    // the send returns.
    iovec fields[] = {
        {messageField.data(), messageField.size()},
        {const_cast<char*>(priorityField.data()), priorityField.size()},
        {const_cast<char*>(subsystemField.data()), subsystemField.size()},
        {const_cast<char*>(categoryField.data()), categoryField.size()},
    };
    (void)sd_journal_sendv(fields, static_cast<int>(std::size(fields)));
}

} // namespace platform::log
