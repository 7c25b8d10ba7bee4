#pragma once

namespace korvane {

// How a segment's `activity` expresses its frame probabilities.
enum class DiarizerActivityType {
    sigmoids,
    logits,
};

// The activity value of one frame probability, averaged into a segment.
float evaluationFunction(DiarizerActivityType type, float probability);

} // namespace korvane
