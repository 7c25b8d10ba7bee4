#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <optional>

namespace korvane::G2PLogits {

// The greedy choice of both grapheme-to-phoneme decoders: the id whose score
// at [0, length − 1, v] is the first strict maximum, starting from minus
// infinity (so a NaN never wins, and the id is 0 when no score is real or
// the vocabulary is empty). Nothing when the logits are not [batch ≥ 1,
// positions ≥ length, vocabulary]: read blindly, the last values of another
// shape belong to some other position.
std::optional<std::int64_t> lastPositionChoice(const platform::coreml::MLMultiArray& logits, std::int64_t length);

} // namespace korvane::G2PLogits
