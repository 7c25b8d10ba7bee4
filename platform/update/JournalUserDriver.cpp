#include "platform/update/JournalUserDriver.h"

#include "platform/log/SystemLog.h"
#include "platform/unicode/UnicodeText.h"

namespace platform::update {

namespace {

// Longer lines say nothing more about an update; the feed decides what
// they would hold.
constexpr std::size_t maximumLoggedCharacters = 300;

const platform::log::SystemLog& updatesLog() {
    static const platform::log::SystemLog log("com.velmora.app", "updates");
    return log;
}

// A feed's text as one short line a terminal shows as it is: controls and
// format characters (escape sequences, line breaks, direction overrides)
// become U+FFFD, and a long text is cut after a few hundred characters.
std::string loggable(std::string_view text) {
    std::u32string scalars = platform::unicode::unicodeScalars(text);
    for (char32_t& scalar : scalars) {
        if (platform::unicode::isControlOrFormat(scalar)) scalar = U'\uFFFD';
    }
    const std::vector<std::string> characters =
        platform::unicode::graphemeClusters(platform::unicode::fromScalars(scalars));
    std::string line;
    for (std::size_t index = 0; index < characters.size() && index < maximumLoggedCharacters; ++index)
        line += characters[index];
    if (characters.size() > maximumLoggedCharacters) line += "…";
    return line;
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
