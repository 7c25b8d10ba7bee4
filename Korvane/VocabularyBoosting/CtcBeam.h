#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// ln(e^a + e^b) in single precision, exact when either side is minus
// infinity.
float logAddExp(float a, float b);

// One hypothesis of the prefix beam search: a collapsed token sequence with
// the acoustic probabilities of reaching it and the language-model credit
// of the words it has completed.
struct CtcBeam {
    std::vector<std::int64_t> prefix;
    float pBlank = 0.0f;
    float pNonBlank = 0.0f;
    float lmScore = 0.0f;
    // The word in progress, its first piece without the word-start mark.
    std::vector<std::string> wordPieces;
    // The last completed word: the history of the next query.
    std::optional<std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<std::int64_t> lastToken() const {
        if (prefix.empty()) return std::nullopt;
        return prefix.back();
    }
};

} // namespace korvane
