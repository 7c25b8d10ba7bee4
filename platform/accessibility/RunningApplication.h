#pragma once

#include "platform/foundation/Date.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform::accessibility {

// A running application as the desktop knows it. The bundle identifier is
// the path of the program's executable, which together with the launch date
// tells a reused process identifier apart from the original process.
struct RunningApplication {
    int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<platform::foundation::Date> launchDate;
    std::optional<std::string> localizedName;
    bool operator==(const RunningApplication&) const = default;
};

} // namespace platform::accessibility
