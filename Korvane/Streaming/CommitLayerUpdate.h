#pragma once

#include "Korvane/Streaming/CommitReason.h"

#include <chrono>
#include <optional>
#include <string>

namespace korvane {

// The punctuation commit layer's texts after one of its operations.
struct CommitLayerUpdate {
    // Everything committed so far.
    std::string committedText;
    // The uncommitted tail.
    std::string ghostText;
    // The two directly joined.
    std::string totalText;
    // Absent after a hypothesis without punctuation and after a reset.
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;

    bool operator==(const CommitLayerUpdate&) const = default;
};

} // namespace korvane
