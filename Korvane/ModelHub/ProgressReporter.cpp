/*
 * Turns file and byte counts into fractions of a download, scales them by the share this phase has
 * of the whole operation, and hands them to the caller's handler. Without a handler nothing is
 * computed or sent.
 */
#include "Korvane/ModelHub/ProgressReporter.h"

#include <algorithm>

namespace korvane {

double ProgressReporter::downloadFraction(std::int64_t totalFiles, std::int64_t totalBytes, std::int64_t completedFiles,
                                          std::int64_t completedBytes) {
    if (totalFiles <= 0) return 1.0;
    // Bytes win over files: 30 of 120 bytes gives 0.25 even when 1 of 2 files is done.
    if (totalBytes > 0) return std::min(1.0, static_cast<double>(completedBytes) / static_cast<double>(totalBytes));
    return std::min(1.0, static_cast<double>(completedFiles) / static_cast<double>(totalFiles));
}

void ProgressReporter::reportListing() const {
    if (!handler) return;
    handler(DownloadProgress{0.0, DownloadPhaseListing{}});
}

void ProgressReporter::reportDownload(int completedFiles, int totalFiles, std::int64_t completedBytes,
                                      std::int64_t totalBytes) const {
    if (!handler) return;
    double fraction = downloadFraction(totalFiles, totalBytes, completedFiles, completedBytes);
    handler(DownloadProgress{downloadPhaseWeight * fraction, DownloadPhaseDownloading{completedFiles, totalFiles}});
}

ByteProgressHandler ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                                        int totalFiles) const {
    if (!handler) return {};
    // Handler and weight are copied in, so the function stays usable after this reporter is gone.
    return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex,
            totalFiles](std::int64_t bytesWritten, std::int64_t) {
        if (totalBytes <= 0) return;
        // With 60 bytes finished earlier, 20 written now, 160 in total and weight 0.5, the report
        // is 0.5 x 0.5 = 0.25.
        std::int64_t soFar = baseBytes + bytesWritten;
        double fraction =
            totalFiles <= 0 ? 1.0 : std::min(1.0, static_cast<double>(soFar) / static_cast<double>(totalBytes));
        handler(DownloadProgress{weight * fraction, DownloadPhaseDownloading{fileIndex, totalFiles}});
    };
}

} // namespace korvane
