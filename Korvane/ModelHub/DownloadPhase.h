#pragma once

#include <string>
#include <variant>

namespace korvane {

// What a model download or load is doing when it reports progress.
struct DownloadPhaseListing {
    bool operator==(const DownloadPhaseListing&) const = default;
};

struct DownloadPhaseDownloading {
    int completedFiles = 0;
    int totalFiles = 0;

    bool operator==(const DownloadPhaseDownloading&) const = default;
};

// `modelName` is empty in the last report of a load.
struct DownloadPhaseCompiling {
    std::string modelName;

    bool operator==(const DownloadPhaseCompiling&) const = default;
};

using DownloadPhase = std::variant<DownloadPhaseListing, DownloadPhaseDownloading, DownloadPhaseCompiling>;

} // namespace korvane
