#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace korvane {

// Token id to word piece; a piece that starts a word begins with U+2581.
using CtcVocabulary = std::unordered_map<std::int64_t, std::string>;

// The pieces of the ids concatenated, every word-start mark turned into a
// space, then space separators and tabs trimmed at both ends. Ids the
// vocabulary lacks are skipped; nothing is collapsed or dropped here.
std::string decodeCtcTokenIds(const std::vector<std::int64_t>& tokenIds, const CtcVocabulary& vocabulary);

// Best id of every frame (lowest id on ties), repeats collapsed, blanks
// dropped. Empty frames are skipped without breaking a repeat.
std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);

// The same over the first batch entry of a [batch, frames, vocabulary]
// array, read through its strides and data type. Fewer than three
// dimensions, or no batch entry, gives empty text.
std::string ctcGreedyDecode(const platform::coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);

// The first batch entry of a [batch, frames, vocabulary] array as nested
// frames of single-precision scores (half precision widened, doubles and
// integers converted); empty for fewer than three dimensions.
std::vector<std::vector<float>> ctcFramesFromMultiArray(const platform::coreml::MLMultiArray& logProbs);

} // namespace korvane
