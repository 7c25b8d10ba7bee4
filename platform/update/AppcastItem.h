#pragma once

#include <optional>
#include <string>

namespace platform::update {

// One release the update feed announces. Only what the user is told about;
// the feed names no download, since updates come through the package
// manager.
struct AppcastItem {
    std::string version;
    std::string title;
    // None for the default channel every build receives.
    std::optional<std::string> channel;
    std::optional<std::string> releaseNotesURL;

    bool operator==(const AppcastItem&) const = default;
};

} // namespace platform::update
