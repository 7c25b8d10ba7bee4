#include "platform/update/JournalUserDriver.h"

#include "platform/log/SystemLog.h"

namespace platform::update {

namespace {

const platform::log::SystemLog& updatesLog() {
    static const platform::log::SystemLog log("com.velmora.app", "updates");
    return log;
}

} // namespace

void JournalUserDriver::showUpdateFound(const AppcastItem& item) {
    updatesLog().log(platform::log::LogType::defaultType,
                     "Version " + item.version + " is available; install it with the system's package manager.");
}

void JournalUserDriver::showUpdateNotFound() {
    updatesLog().log(platform::log::LogType::info, "No newer version is available.");
}

void JournalUserDriver::showUpdaterError(const std::string& description) {
    updatesLog().log(platform::log::LogType::error, "The update check failed: " + description);
}

} // namespace platform::update
