#pragma once

#include "Korvane/VocabularyBoosting/CtcGreedyDecoding.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace korvane {

struct ARPALanguageModel;

// Prefix beam search over per-frame CTC log-probabilities. With a model
// (`lm` not null), every completed word adds `lmWeight` times its bigram
// score plus `wordBonus`. A negative `beamWidth` or `tokenCandidates`
// counts as 0; ids a frame shorter than the first lacks score minus
// infinity.
std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, int tokenCandidates);

// The same over the first batch entry of a [batch, frames, vocabulary]
// array, read through its strides and data type.
std::string ctcBeamSearch(const platform::coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, int tokenCandidates);

} // namespace korvane
