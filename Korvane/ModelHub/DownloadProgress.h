#pragma once

#include "Korvane/ModelHub/DownloadPhase.h"

#include <cstdint>
#include <functional>

namespace korvane {

// One progress report of a model download or load.
struct DownloadProgress {
    // Share of the whole operation done, 0.0 to 1.0.
    double fractionCompleted = 0;
    DownloadPhase phase;

    bool operator==(const DownloadProgress&) const = default;
};

// The caller's progress handler; an empty function stands for none. It may be
// called from any thread and is held only while the operation runs.
using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

// Byte progress of one file transfer: bytes written so far (resumed bytes
// included) and the expected total. An empty function stands for none.
using ByteProgressHandler = std::function<void(std::int64_t bytesWritten, std::int64_t expectedTotal)>;

} // namespace korvane
