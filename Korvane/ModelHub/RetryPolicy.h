#pragma once

#include <exception>

namespace korvane {

// How the hub client and the model loaders classify failures. The retry loop
// itself joins it with the HTTP client.
struct RetryPolicy {
    RetryPolicy() = delete;

    // Transient failures: the listed transport failures, rate limiting, HTTP
    // 5xx under a failed download, invalid artifacts and stalls.
    static bool isRetryable(const std::exception_ptr& error);
    // A cancellation of the waiting task, or a failure whose chain of
    // underlying failures holds a URL or user cancellation. A chain that
    // comes back on itself ends the search.
    static bool isCancellation(const std::exception_ptr& error);
};

} // namespace korvane
