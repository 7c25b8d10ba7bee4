#pragma once

#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

// The pure text operations with which the sliding-window recognizer folds
// each window into its transcripts. A word is a run of characters other
// than U+0020; only that space separates words.
struct SlidingWindowTextAssembly {
    SlidingWindowTextAssembly() = delete;

    using RescoringResult = VocabularyRescorer::RescoringResult;

    // Encoder frames are 1280 samples.
    static constexpr std::int64_t samplesPerEncoderFrame = 1280;

    // The text's words with each applicable replacement put in place of the
    // last exact occurrence of its original words, joined by single spaces.
    static std::string renderingReplacements(std::string_view text, const std::vector<RescoringResult>& replacements);

    // How the raw text's last word reads after rendering: the replacement
    // of the latest applied rescoring of that word (compared in lower case
    // without surrounding punctuation), else the rendered text's last word.
    static std::optional<std::string> renderedLastWord(std::string_view rawText, std::string_view renderedText,
                                                       const std::vector<RescoringResult>& replacements);

    // Window-local encoder frames moved by the window's first global frame
    // (its start sample ÷ 1280, truncated toward zero).
    static std::vector<std::int64_t> applyGlobalFrameOffset(std::vector<std::int64_t> frames,
                                                            std::int64_t windowStartSample);

    // The non-empty ones of the two texts joined by the separator.
    static std::string appendingVolatile(std::string_view volatileText, std::string_view text,
                                         std::string_view separator);

    // Joins the window's first fragment onto the previous text when the
    // window starts in the middle of a word; answers the joined previous text
    // and the window's rest.
    static std::pair<std::string, std::string> joiningMidWordStart(std::string_view previous,
                                                                   std::string_view windowText,
                                                                   std::string_view rawWindowText,
                                                                   std::string_view previousRawWord);

    // The non-empty pieces of the text between spaces.
    static std::vector<std::string> words(std::string_view text);
};

} // namespace korvane
