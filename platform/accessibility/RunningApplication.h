#pragma once

#include "platform/foundation/Date.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform::accessibility {

// A running application as the desktop knows it. The bundle identifier is
// the path of the program's executable, which together with the start ticks
// (or, where those are unknown, the launch date) tells a reused process
// identifier apart from the original process.
struct RunningApplication {
    int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    // Read off the wall clock, which may be stepped while the process runs:
    // two readings of one process may differ.
    std::optional<platform::foundation::Date> launchDate;
    std::optional<std::string> localizedName;
    // When the process started in the kernel's ticks since boot: no step of
    // the wall clock moves it.
    std::optional<std::uint64_t> startTicks;
    bool operator==(const RunningApplication&) const = default;
};

} // namespace platform::accessibility
