#include "platform/update/JournalUserDriver.h"

#include "platform/log/SystemLog.h"
#include "platform/unicode/PrintableText.h"

namespace platform::update {

namespace {

// Longer lines say nothing more about an update; the feed decides what
// they would hold.
constexpr std::size_t maximumLoggedCodePoints = 300;

const platform::log::SystemLog& updatesLog() {
    // Never destroyed: a thread still running as the process exits may log.
    static const platform::log::SystemLog* const log = new platform::log::SystemLog("com.velmora.app", "updates");
    return *log;
}

// A feed's text as one short line a terminal shows as it is: controls and
// format characters (escape sequences, direction overrides) shown as
// symbols, line breaks as spaces, and a long text cut after a few hundred
// code points, however they make up characters.
std::string loggable(std::string_view text) {
    return platform::unicode::printableLine(text, maximumLoggedCodePoints);
}

} // namespace

void JournalUserDriver::showUpdateFound(const AppcastItem& item) {
    updatesLog().log(platform::log::LogType::defaultType,
                     "Version " + loggable(item.version) +
                         " is available; install it with the system's package manager.");
}

void JournalUserDriver::showUpdateNotFound() {
    updatesLog().log(platform::log::LogType::info, "No newer version is available.");
}

void JournalUserDriver::showUpdaterError(const UpdaterError& error) {
    updatesLog().log(platform::log::LogType::error, "The update check failed: " + loggable(error.description));
}

} // namespace platform::update
