#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// The joint model's answer at one encoder frame.
struct TdtJointDecision {
    // Best token ("token_id").
    std::int64_t tokenId = 0;
    // Its probability ("token_prob"), as the model gave it.
    float probability = 0;
    // Duration class ("duration"): an index into TdtConfig::durationBins.
    std::int64_t durationBin = 0;
    // The model's candidates ("top_k_ids" / "top_k_logits") in its order,
    // present only when they were asked for and produced; always of equal
    // length.
    std::optional<std::vector<std::int64_t>> topKIds;
    std::optional<std::vector<float>> topKLogits;

    bool operator==(const TdtJointDecision&) const = default;
};

} // namespace korvane
