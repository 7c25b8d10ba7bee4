#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

// Limits of the greedy token-and-duration decoder. Values are stored as
// given; nothing here validates or clamps them.
struct TdtConfig {
    // Carried with the settings; the greedy decoder records durations anyway.
    bool includeTokenDuration = true;
    // Tokens emitted at one encoder frame before the decoder is pushed on;
    // also the number of steps of the last window's final flush.
    std::int64_t maxSymbolsPerStep = 10;
    // Encoder frames of each duration class of the joint model.
    std::vector<std::int64_t> durationBins = {0, 1, 2, 3, 4};
    // The blank symbol, also fed to the prediction network when no token
    // came before.
    std::int64_t blankId = 8192;
    // Positions at the head of a streaming window in which a repeat of the
    // previous window may start.
    std::int64_t boundarySearchFrames = 20;
    // Tokens, emitted or suppressed, that one decoder call produces at most.
    std::int64_t maxTokensPerChunk = 150;
    // Blanks in a row that end the final flush of the last window.
    std::int64_t consecutiveBlankLimit = 5;

    TdtConfig() = default;
    TdtConfig(bool includeTokenDuration, std::int64_t maxSymbolsPerStep, std::vector<std::int64_t> durationBins,
              std::int64_t blankId, std::int64_t boundarySearchFrames, std::int64_t maxTokensPerChunk,
              std::int64_t consecutiveBlankLimit);

    // One shared record with the defaults above, made on first use. (The
    // name `default` is taken by C++.)
    static const TdtConfig& defaultConfig();

    bool operator==(const TdtConfig&) const = default;
};

} // namespace korvane
