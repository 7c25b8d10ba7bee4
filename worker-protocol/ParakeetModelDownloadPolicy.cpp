/*
 * Answers the download questions of disk space, waiting time and whether a failure is worth
 * another attempt. Each answer depends on the arguments alone, so calls may come in any order.
 */
#include "worker-protocol/ParakeetModelDownloadPolicy.h"

#include <algorithm>
#include <limits>

namespace velmora::ipc {

namespace {

// Foundation's NSURLError values, spelled out here so that no Apple header is needed.
struct RetryableURLCodes {
    static constexpr int timedOut = -1001;
    static constexpr int cannotFindHost = -1003;
    static constexpr int cannotConnectToHost = -1004;
    static constexpr int networkConnectionLost = -1005;
    static constexpr int dnsLookupFailed = -1006;
    static constexpr int resourceUnavailable = -1008;
    static constexpr int notConnectedToInternet = -1009;
    static constexpr int internationalRoamingOff = -1018;
    static constexpr int callIsActive = -1019;
    static constexpr int dataNotAllowed = -1020;
};

} // namespace

std::int64_t ParakeetModelDownloadPolicy::requiredFreeBytes(std::int64_t forModelBytes) {
    constexpr std::int64_t workingSpace = 750'000'000;
    constexpr std::int64_t minimum = 1'500'000'000;
    std::int64_t sum = 0;
    // Signed overflow is undefined in C++, so the sum is checked and pinned to the largest value.
    if (__builtin_add_overflow(forModelBytes, workingSpace, &sum)) sum = std::numeric_limits<std::int64_t>::max();
    // A 600,000,000-byte model sums to 1,350,000,000 and is raised to the minimum; above
    // 750,000,000 bytes the sum decides.
    return std::max(sum, minimum);
}

// Keep the cases in step with maximumAttempts: two delays allow three attempts, and the third
// failure gets none.
std::optional<double> ParakeetModelDownloadPolicy::retryDelay(int afterFailedAttempt) {
    switch (afterFailedAttempt) {
    case 1:
        return 2.0;
    case 2:
        return 5.0;
    default:
        return std::nullopt;
    }
}

bool ParakeetModelDownloadPolicy::shouldRetryHTTPStatus(int status) {
    return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

bool ParakeetModelDownloadPolicy::shouldRetryURLCode(int code) {
    using C = RetryableURLCodes;
    for (int retryable : {C::timedOut, C::cannotFindHost, C::cannotConnectToHost, C::networkConnectionLost,
                          C::dnsLookupFailed, C::resourceUnavailable, C::notConnectedToInternet,
                          C::internationalRoamingOff, C::callIsActive, C::dataNotAllowed}) {
        if (code == retryable) return true;
    }
    return false;
}

} // namespace velmora::ipc
