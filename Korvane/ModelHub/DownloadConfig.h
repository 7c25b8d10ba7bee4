#pragma once

#include <cstdint>

namespace korvane {

// Tuning of model-hub downloads. Values are stored as given; each user
// decides what an out-of-range value means.
struct DownloadConfig {
    // Time-out of each file request, in seconds.
    double timeout;
    // Least number of bytes that must arrive in one stall window; below 1 the
    // stall watchdog is off.
    std::int64_t minStallBytes;
    // Length of one stall window and period of the watchdog, in seconds; not
    // greater than 0 switches the watchdog off.
    double stallWindow;
    // Files the sub-folder download fetches at once; below 1 counts as 1.
    int maxConcurrentFiles;

    // 1800 s, 1 MiB, 120 s, 4 files. (The name `default` is taken by C++.)
    static const DownloadConfig defaultConfig;

    bool operator==(const DownloadConfig&) const = default;
};

inline constexpr DownloadConfig DownloadConfig::defaultConfig = {1800, 1048576, 120, 4};

} // namespace korvane
