/*
 * Merges the byte counts of parallel transfers into one rising fraction for a single handler.
 * Transfers report through the functions from `liveBytesCallback`; `fileCompleted` then moves a
 * file from the in-flight map to the finished totals. Both paths end in `emitLocked`, which
 * expects the caller to hold `lock_`.
 */
#include "Korvane/ModelHub/ConcurrentProgress.h"

namespace korvane {

std::shared_ptr<ConcurrentProgress> ConcurrentProgress::create(ProgressReporter reporter, std::int64_t totalBytes,
                                                               int totalFiles) {
    return std::make_shared<ConcurrentProgress>(Passkey{}, std::move(reporter), totalBytes, totalFiles);
}

ConcurrentProgress::ConcurrentProgress(Passkey, ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

ByteProgressHandler ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler) return {};
    // The captured shared pointer keeps the instance alive as long as a transfer holds the
    // function.
    return [self = shared_from_this(), fileIndex](std::int64_t bytesWritten, std::int64_t) {
        self->recordLiveBytes(fileIndex, bytesWritten);
    };
}

void ConcurrentProgress::recordLiveBytes(int fileIndex, std::int64_t bytesWritten) {
    if (totalBytes_ <= 0) return;
    std::lock_guard guard(lock_);
    state_.inFlightBytes[fileIndex] = bytesWritten;
    emitLocked(state_.completedFiles);
}

int ConcurrentProgress::fileCompleted(int fileIndex, std::int64_t size) {
    std::lock_guard guard(lock_);
    // Dropped before its size is added, or a finished file would count twice in the sum.
    state_.inFlightBytes.erase(fileIndex);
    if (size > 0) state_.completedBytes += size;
    state_.completedFiles += 1;
    emitLocked(state_.completedFiles);
    return state_.completedFiles;
}

void ConcurrentProgress::emitLocked(int phaseFiles) {
    std::int64_t bytes = state_.completedBytes;
    for (const auto& [index, written] : state_.inFlightBytes) bytes += written;
    double candidate =
        reporter_.downloadPhaseWeight * ProgressReporter::downloadFraction(totalFiles_, totalBytes_, phaseFiles, bytes);
    // A restarted transfer lowers the sum, so a candidate of 0.3 after 0.5 reports 0.5 again.
    if (state_.maxFraction <= candidate) state_.maxFraction = candidate;
    if (reporter_.handler)
        reporter_.handler(DownloadProgress{state_.maxFraction, DownloadPhaseDownloading{phaseFiles, totalFiles_}});
}

} // namespace korvane
