#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"

#include <cstdint>

namespace korvane {

// Turns the file and byte counts of a download that fetches one file after
// the other into the caller's progress scale. A plain value; copies report
// to the same handler.
struct ProgressReporter {
    DownloadProgressHandler handler;
    // Share of the whole operation that the download phase covers.
    double downloadPhaseWeight = 1.0;

    // 0.0 with the listing phase, whatever the weight.
    void reportListing() const;
    void reportDownload(int completedFiles, int totalFiles, std::int64_t completedBytes, std::int64_t totalBytes) const;
    // The byte-progress function for file `fileIndex`, whose earlier finished
    // files add up to `baseBytes`; none without a handler. Its reports may go
    // back when a transfer starts over.
    ByteProgressHandler liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                          int totalFiles) const;

    // The share of a download done: 1 without files; bytes over total bytes
    // when sizes are known, else files over total files; never above 1.
    static double downloadFraction(std::int64_t totalFiles, std::int64_t totalBytes, std::int64_t completedFiles,
                                   std::int64_t completedBytes);
};

} // namespace korvane
