#pragma once

#include "Korvane/ASR/TokenTiming.h"
#include "Korvane/Streaming/SlidingWindowTokenRevision.h"

#include <vector>

namespace korvane {

// What a token subscriber receives: cut the held sequence to
// `revision.retainedTokenCount` tokens and append `tokens`.
struct SlidingWindowTokenUpdate {
    std::vector<TokenTiming> tokens;
    SlidingWindowTokenRevision revision;
    // The window's confirmation decision.
    bool isConfirmed = false;

    bool operator==(const SlidingWindowTokenUpdate&) const = default;
};

} // namespace korvane
