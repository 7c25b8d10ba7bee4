#pragma once

#include <array>
#include <cstdint>

namespace velmora {

// The back-off of re-registering the shortcut drivers after a failure:
// 200 ms, 500 ms, 1 s, then every 30 s.
struct BoundedHotKeyRetryState {
    static constexpr std::array<int64_t, 3> delaysMilliseconds = {200, 500, 1000};
    static constexpr int64_t steadyDelayMilliseconds = 30'000;

    int scheduledAttemptCount = 0;

    // The delay of the retry being scheduled now; counts the attempt.
    int64_t nextDelayMilliseconds();

    bool operator==(const BoundedHotKeyRetryState&) const = default;
};

} // namespace velmora
