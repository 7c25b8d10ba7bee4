#pragma once

#include <cstdint>
#include <vector>

// Continuous integrate-and-fire: sums weighted encoder frames into one
// acoustic embedding per output token.
namespace korvane::ParaformerCif {

struct Firing {
    std::vector<std::vector<float>> embeds;
    // The step at which each embedding fired.
    std::vector<std::int64_t> fireFrames;
};

// Over T rows and at least T weights, plus a final step of weight 0.45 over
// a zero row: a step whose running integral reaches 1 fires once, with the
// part of its weight that completes the integral; the rest is carried on.
// Single precision throughout.
Firing integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows, const std::vector<float>& alphas);

} // namespace korvane::ParaformerCif
