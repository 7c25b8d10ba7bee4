#pragma once

#include "Velmora/CustomWords/CustomWordsBoostDownloadFailure.h"

#include <cstdint>
#include <optional>

namespace velmora {

// The custom-words model's installation state as the settings screen shows it.
struct CustomWordsBoostModelState {
    enum class Kind { notInstalled, downloading, failed, verifying, installed };

    Kind kind = Kind::notInstalled;
    // notInstalled and failed: bytes kept for resuming; downloading: bytes done.
    std::int64_t bytes = 0;
    // downloading only.
    std::int64_t totalBytes = 0;
    // failed only.
    std::optional<CustomWordsBoostDownloadFailure::Case> failure;
    // failed only, where the cause is known.
    std::optional<ipc::ParakeetWorkerFailureCause> failureCause;

    static CustomWordsBoostModelState notInstalled(std::int64_t partialBytes) {
        return {Kind::notInstalled, partialBytes, 0, std::nullopt};
    }
    static CustomWordsBoostModelState downloading(std::int64_t completedBytes, std::int64_t totalBytes) {
        return {Kind::downloading, completedBytes, totalBytes, std::nullopt};
    }
    static CustomWordsBoostModelState failed(CustomWordsBoostDownloadFailure::Case failure, std::int64_t partialBytes,
                                             std::optional<ipc::ParakeetWorkerFailureCause> cause = std::nullopt) {
        return {Kind::failed, partialBytes, 0, failure, cause};
    }
    static CustomWordsBoostModelState verifying() { return {Kind::verifying, 0, 0, std::nullopt}; }
    static CustomWordsBoostModelState installed() { return {Kind::installed, 0, 0, std::nullopt}; }

    bool operator==(const CustomWordsBoostModelState&) const = default;
};

} // namespace velmora
