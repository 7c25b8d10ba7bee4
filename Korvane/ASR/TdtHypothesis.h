#pragma once

#include "Korvane/ASR/TdtDecoderState.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// What one decoder call produced. The four emitted-token lists have one entry
// per emitted token at the same positions, and so do the two suppressed
// lists.
struct TdtHypothesis {
    // Sum of the confidences of the emitted tokens.
    float score = 0;
    std::vector<std::int64_t> ySequence;
    std::optional<TdtDecoderState> decState;
    // Global encoder frame of each emitted token.
    std::vector<std::int64_t> timestamps;
    // Encoder frames of each emitted token.
    std::vector<std::int64_t> tokenDurations;
    // In [0, 1].
    std::vector<float> tokenConfidences;
    // Tokens decoded before the caller's emission start, not emitted.
    std::vector<std::int64_t> suppressedTokens;
    std::vector<std::int64_t> suppressedTimestamps;
    // Last token decoded in the call, emitted or suppressed.
    std::optional<std::int64_t> lastToken;
};

} // namespace korvane
