#pragma once

// Waits of tests for an event: a test polls for what it needs, bounded by a
// limit that a passing run never reaches. Limits are written for a plain
// build; a sanitized build runs several times slower, and slower still on a
// machine that runs the whole suite at once, so there each limit is
// `sanitizedWaitFactor` times longer. A passing run waits only as long as
// the event takes.

#include <chrono>
#include <functional>

namespace platform::testing {

struct WaitingConstants {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr int sanitizedWaitFactor = 10;
#else
    static constexpr int sanitizedWaitFactor = 1;
#endif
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
