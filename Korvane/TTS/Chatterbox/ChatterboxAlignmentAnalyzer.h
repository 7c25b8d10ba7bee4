#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// The end-of-speech control of the multilingual decoder. It gathers the
// decoder's attention rows over the text into an alignment matrix, follows
// the text position speech has reached, and rewrites each step's logits:
// the stop token is forbidden while speech is well inside the text and
// forced on a hallucinated tail, a repetition of spoken text or the same
// token twice in a row. Owned and stepped by one synthesis call.
struct ChatterboxAlignmentAnalyzer {
    // First text column of an attention row (the conditioning positions
    // before the text), one past the last, and the stop token's index.
    std::int64_t textStart = 0;
    std::int64_t textEnd = 0;
    std::int64_t eosIndex = 0;
    // Every accumulated row, each textEnd - textStart long.
    std::vector<std::vector<float>> alignment;
    std::int64_t currFramePos = 0;
    std::int64_t textPosition = 0;
    bool started = false;
    bool complete = false;
    std::optional<std::int64_t> completedAt;
    // The last at most 8 tokens fed, oldest first.
    std::vector<std::int64_t> generatedTokens;

    static constexpr float suppressed = -32768.0f;
    static constexpr float forced = 32768.0f;

    ChatterboxAlignmentAnalyzer(std::int64_t textStart, std::int64_t textEnd, std::int64_t eosIndex)
        : textStart(textStart), textEnd(textEnd), eosIndex(eosIndex) {}

    // Adds the rows (two at the prefill, one per decode step, each at least
    // `textStart` long; shorter than `textEnd` reads as zeros), then
    // suppresses or forces the stop token in `logits`. Reads and writes
    // nothing outside the given lists.
    void step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
              std::optional<std::int64_t> nextToken);
};

} // namespace korvane
