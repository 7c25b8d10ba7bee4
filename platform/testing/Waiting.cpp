/*
 * Polls on the calling thread against a steady clock, so changes to the system time do not move
 * the deadline.
 */
#include "platform/testing/Waiting.h"

#include <thread>

namespace platform::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + waitLimit(limit);
    while (!condition()) {
        // The condition may have come true since the loop asked.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(interval);
    }
    return true;
}

} // namespace platform::testing
