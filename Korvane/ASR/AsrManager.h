#pragma once

#include "Korvane/ASR/ASRConfig.h"
#include "Korvane/ASR/TokenTiming.h"
#include "Korvane/Shared/ASRConstants.h"
#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The offline Parakeet recognizer: its settings, its vocabulary and the
// post-processing that turns decoded token lists into text, timings and a
// confidence.
class AsrManager {
public:
    // Four parallel lists of one decode.
    struct TokenLists {
        std::vector<std::int64_t> tokenIds;
        std::vector<std::int64_t> timestamps;
        std::vector<float> confidences;
        std::vector<std::int64_t> tokenDurations;

        bool operator==(const TokenLists&) const = default;
    };

    // The current window's tokens left after its repeat of the previous
    // window, and how many were removed from its start.
    struct DuplicateRemoval {
        std::vector<std::int64_t> deduped;
        std::int64_t removedCount = 0;

        bool operator==(const DuplicateRemoval&) const = default;
    };

    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig());

    const AppLogger& logger() const { return logger_; }
    const ASRConfig& config() const { return config_; }

    // Token id to vocabulary piece; empty until models are installed.
    const TokenVocabulary& vocabulary() const { return vocabulary_; }
    void setVocabulary(TokenVocabulary vocabulary) { vocabulary_ = std::move(vocabulary); }
    // Ids of sentence-final punctuation.
    const std::set<int>& punctuationTokenIds() const { return punctuationTokenIds_; }
    void setPunctuationTokenIds(std::set<int> ids) { punctuationTokenIds_ = std::move(ids); }

    // The pieces of the ids joined, word-start marks as spaces, trimmed of
    // spaces and tabs. Ids without a piece, empty pieces and "<unk>" are left
    // out.
    std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) const;

    // The utterance confidence: 0.1 for an empty result, the mean of the
    // token confidences within [0.1, 1], or 0.5 (with a warning) when the
    // confidences do not cover the tokens.
    float calculateConfidence(std::int64_t tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;

    // Token timings in frame order. Each token starts at its frame less the
    // emission delay ("TDT_EMISSION_DELAY_FRAMES", default 1, read on every
    // call) and lasts its duration, or until the next token. Empty when the
    // frame or confidence list does not match the ids.
    std::vector<TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                const std::vector<std::int64_t>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<std::int64_t>& tokenDurations) const;

    // A piece with every word-start mark U+2581 as a space.
    std::string normalizedTimingToken(std::string_view piece) const;

    // The lists without the positions of "<unk>" tokens. A list whose length
    // differs from the ids' is returned as it is.
    TokenLists droppingUnknownTokens(const std::vector<std::int64_t>& tokenIds,
                                     const std::vector<std::int64_t>& timestamps, const std::vector<float>& confidences,
                                     const std::vector<std::int64_t>& tokenDurations) const;

    // Removes from the start of `current` the tokens that repeat the end of
    // `previous`: a repeated sentence-final punctuation token, then the
    // longest exact overlap of 2 to `maxOverlap` tokens, or else a run of at
    // least 2 of the last 15 previous tokens found near the head of
    // `current`. With both frame lists given, tokens repeat only within
    // `frameTolerance` frames.
    DuplicateRemoval removeDuplicateTokenSequence(const std::vector<std::int64_t>& previous,
                                                  const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
                                                  std::optional<std::span<const std::int64_t>> previousTimestamps,
                                                  std::optional<std::span<const std::int64_t>> currentTimestamps,
                                                  std::int64_t frameTolerance,
                                                  const std::optional<std::set<int>>& punctuationTokens) const;

private:
    // A token with its encoder frame; -1 when the frame is unknown.
    struct TimedToken {
        std::int64_t id = 0;
        std::int64_t timestamp = -1;
    };

    // The piece of an id, or nullptr when the vocabulary has none.
    const std::string* piece(std::int64_t tokenId) const;

    AppLogger logger_{"ASR"};
    ASRConfig config_;
    TokenVocabulary vocabulary_;
    std::set<int> punctuationTokenIds_{ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end()};
};

} // namespace korvane
