#pragma once

#include <cstdint>
#include <optional>

namespace velmora::ipc {

// How model files are fetched: fixed-size ranges appended to a partial file,
// a few attempts per range, and enough free space before the first byte.
struct ParakeetModelDownloadPolicy {
    // Attempts per chunk, the first one included.
    static constexpr int maximumAttempts = 3;
    static constexpr std::int64_t chunkByteCount = 8'388'608;
    // Seconds.
    static constexpr double requestTimeout = 120;
    static constexpr double resourceTimeout = 21'600;
    // The slowest a range may arrive: fewer bytes than this within one
    // window ends the attempt as stalled, as the speech package's own hub
    // client does. An 8 MiB range then takes at most about 16 minutes.
    static constexpr std::int64_t stallMinimumBytes = 1'048'576;
    static constexpr double stallWindow = 120;

    // Room for the model plus working space, never less than 1.5 GB. A count
    // so large that the sum passes the 64-bit range asks for the most there
    // is, which no volume can offer.
    static std::int64_t requiredFreeBytes(std::int64_t forModelBytes);

    // Seconds to wait after the given failed attempt (the first is 1), or
    // nothing when no further attempt is worth making.
    static std::optional<double> retryDelay(int afterFailedAttempt);

    static bool shouldRetryHTTPStatus(int status);

    // Transport failures worth another attempt, by URL loading error code
    // (timedOut -1001, cannotFindHost -1003, ...); cancellation is not one.
    static bool shouldRetryURLCode(int code);
};

} // namespace velmora::ipc
