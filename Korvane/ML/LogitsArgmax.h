#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <vector>

// Per-frame readings of logits shaped [batch, frames, vocabulary], first
// batch entry only, straight from the array's memory: rows start every
// `strides[1]` elements and hold `shape[2]` consecutive values.
namespace korvane::LogitsArgmax {

// The best token id of each of the first `frames` frames; the lowest id
// among equal maxima. A NaN never wins: a row without a real score gives 0.
std::vector<std::int64_t> argmaxPerFrame(const platform::coreml::MLMultiArray& logits, std::int64_t frames);

// Copies of the first min(shape[1], count) rows.
std::vector<std::vector<float>> leadingRows(const platform::coreml::MLMultiArray& logits, std::int64_t count);

} // namespace korvane::LogitsArgmax
