/*
 * Scans one row of a flattened score array for its highest value, after checking the shape so that
 * the row's start can be computed safely.
 */
#include "Korvane/TTS/G2P/G2PLogits.h"

#include <limits>

namespace korvane::G2PLogits {

std::optional<std::int64_t> lastPositionChoice(const platform::coreml::MLMultiArray& logits, std::int64_t length) {
    const auto& shape = logits.shape();
    if (length < 1 || shape.size() != 3 || shape[0] < 1 || shape[1] < length || shape[2] < 0) return std::nullopt;
    const std::int64_t vocabularySize = shape[2];
    // Rows lie one after another: with length 3 and 50 scores per row, the last row starts at 100.
    const std::int64_t offset = (length - 1) * vocabularySize;
    std::int64_t chosen = 0;
    double best = -std::numeric_limits<double>::infinity();
    for (std::int64_t v = 0; v < vocabularySize; ++v) {
        const double score = logits.value(offset + v);
        if (score > best) {
            best = score;
            chosen = v;
        }
    }
    return chosen;
}

} // namespace korvane::G2PLogits
