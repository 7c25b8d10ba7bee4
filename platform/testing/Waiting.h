#pragma once

// Waits of tests for an event: a test polls for what it needs, bounded by a
// limit that a passing run never reaches. Limits are written for a plain
// build; in a sanitized build each is `sanitizedWaitFactor` times longer
// (see platform/foundation/SanitizedBuild.h). A passing run waits only as
// long as the event takes.

#include "platform/foundation/SanitizedBuild.h"

#include <chrono>
#include <functional>

namespace platform::testing {

struct WaitingConstants {
    static constexpr int sanitizedWaitFactor = platform::foundation::sanitizedSlowdownFactor;
};

// `limit` as this build allows it.
constexpr std::chrono::milliseconds waitLimit(std::chrono::milliseconds limit) {
    return limit * WaitingConstants::sanitizedWaitFactor;
}

// Asks `condition` every `interval` until it holds or waitLimit(limit) has
// passed, and then once more; whether it held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval = std::chrono::milliseconds(5));

} // namespace platform::testing
