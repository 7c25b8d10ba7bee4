#pragma once

#include "Korvane/ModelHub/ProgressReporter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace korvane {

// Progress of a download that fetches several files at once: one instance is
// shared by all transfers of the operation and by the byte-progress
// functions it hands out. Its reports never go back, even when a transfer
// starts over, and reach the handler one at a time: the handler runs under
// the instance's lock, so it must return promptly and must not call back in.
class ConcurrentProgress : public std::enable_shared_from_this<ConcurrentProgress> {
    struct Passkey {};

public:
    static std::shared_ptr<ConcurrentProgress> create(ProgressReporter reporter, std::int64_t totalBytes,
                                                      int totalFiles);
    ConcurrentProgress(Passkey, ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);

    // None without a handler. Without listed sizes (total bytes 0 or less)
    // the function ignores every call.
    ByteProgressHandler liveBytesCallback(int fileIndex);
    // Records a finished file (a size of 0 or less adds no bytes) and returns
    // the number of finished files.
    int fileCompleted(int fileIndex, std::int64_t size);

    const ProgressReporter& reporter() const { return reporter_; }
    std::int64_t totalBytes() const { return totalBytes_; }
    int totalFiles() const { return totalFiles_; }

private:
    struct Counters {
        std::map<int, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        int completedFiles = 0;
        double maxFraction = 0.0;
    };

    void recordLiveBytes(int fileIndex, std::int64_t bytesWritten);
    void emitLocked(int phaseFiles);

    std::mutex lock_;
    Counters state_;
    const ProgressReporter reporter_;
    const std::int64_t totalBytes_;
    const int totalFiles_;
};

} // namespace korvane
