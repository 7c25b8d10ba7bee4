/*
 * Numbers signpost intervals from one shared atomic counter.
 */
#include "platform/log/Signpost.h"

#include <atomic>

namespace platform::log {

std::uint64_t makeSignpostID() {
    static std::atomic<std::uint64_t> next{1};
    // Relaxed order suffices for uniqueness.
    return next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace platform::log
