/*
 * Steps through the delay table with a counter that stops at the table's size, so endless retries
 * cannot overflow it.
 */
#include "Velmora/HotKeys/BoundedHotKeyRetryState.h"

namespace velmora {

int64_t BoundedHotKeyRetryState::nextDelayMilliseconds() {
    if (scheduledAttemptCount >= 0 && scheduledAttemptCount < static_cast<int>(delaysMilliseconds.size())) {
        return delaysMilliseconds[static_cast<std::size_t>(scheduledAttemptCount++)];
    }
    scheduledAttemptCount = static_cast<int>(delaysMilliseconds.size());
    return steadyDelayMilliseconds;
}

} // namespace velmora
