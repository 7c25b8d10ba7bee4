#pragma once

#include "Korvane/Streaming/SampleRange.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>

namespace korvane {

// One revision of the token sequence: which leading tokens of the previous
// sequence stand, and how many of the new sequence are final.
struct SlidingWindowTokenRevision {
    platform::foundation::Uuid jobID;
    // 1 for a job's first revision.
    std::int64_t ordinal = 0;
    std::int64_t previousTokenCount = 0;
    // Leading tokens of the previous sequence that stand; the rest are
    // withdrawn.
    std::int64_t retainedTokenCount = 0;
    // Leading tokens of the new sequence that are never withdrawn.
    std::int64_t stableTokenCount = 0;
    SampleRange window;
    SampleRange center;
    bool isTerminal = false;

    bool operator==(const SlidingWindowTokenRevision&) const = default;
};

} // namespace korvane
