#pragma once

#include <cstdint>

namespace korvane {

// Tuning of model-hub downloads. Values are stored as given; each user
// decides what an out-of-range value means.
struct DownloadConfig {
    // Time-out of each file request, in seconds.
    double timeout;
    // Least number of bytes of a transfer that must arrive in each stall
    // window; below 1 no transfer is ended for being slow.
    std::int64_t minStallBytes;
    // Length of one stall window, in seconds, counted from the start of the
    // transfer; not greater than 0 ends no transfer for being slow.
    double stallWindow;
    // Files the sub-folder download fetches at once; below 1 counts as 1.
    int maxConcurrentFiles;

    // 1800 s, 1 MiB, 120 s, 4 files. (The name `default` is taken by C++.)
    static const DownloadConfig defaultConfig;

    bool operator==(const DownloadConfig&) const = default;
};

inline constexpr DownloadConfig DownloadConfig::defaultConfig = {1800, 1048576, 120, 4};

} // namespace korvane
