/*
 * Builds small inputs by hand for tests of the vocabulary rescorer: terms, word timings, CTC
 * log-probability frames and match candidates. The tokenizer JSON, wordStartId, letterId and
 * letterIds describe one and the same id table, so they have to change together. letterIds turns a
 * word into ids, placeTokens lays ids out over frames in a map, and logProbFrames turns that map
 * into a score matrix. wordTimings gives words their times and token ranges, which candidateOver
 * then reads by index to assemble a candidate.
 */
#pragma once

#include "Korvane/VocabularyBoosting/CTCMatchCandidate.h"
#include "Korvane/VocabularyBoosting/ContextBiasingConstants.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"

#include "platform/log/testing/JournalCapture.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::testing {

inline constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

inline std::vector<CustomVocabularyTerm> termsOf(const std::vector<std::string>& texts) {
    std::vector<CustomVocabularyTerm> terms;
    for (const std::string& text : texts) terms.emplace_back(text);
    return terms;
}

// One token per letter, "'" and the word-start mark, no merges: a word's
// ids are easy to work out ("▁", then a = 2 ... z = 27, "'" = 28).
inline constexpr std::string_view letterTokenizerJson = R"({
  "model": {
    "type": "BPE",
    "vocab": {"<unk>": 0, "\u2581": 1,
              "a": 2, "b": 3, "c": 4, "d": 5, "e": 6, "f": 7, "g": 8, "h": 9, "i": 10, "j": 11, "k": 12, "l": 13,
              "m": 14, "n": 15, "o": 16, "p": 17, "q": 18, "r": 19, "s": 20, "t": 21, "u": 22, "v": 23, "w": 24,
              "x": 25, "y": 26, "z": 27, "'": 28},
    "merges": []
  },
  "normalizer": {"type": "Lowercase"}
})";

inline constexpr std::int64_t wordStartId = 1;

// Expects a lower-case letter from a to z or an apostrophe; another character gives an id that is
// not its own in the table. 'k' gives 2 + 10 = 12, as in the JSON.
inline std::int64_t letterId(char letter) {
    return letter == '\'' ? 28 : 2 + (letter - 'a');
}

// The ids the letter tokenizer gives a lower-case word, optionally marked.
inline std::vector<std::int64_t> letterIds(std::string_view word, bool marked = true) {
    // "abc" gives 1, 2, 3, 4 when marked and 2, 3, 4 when not. An empty word that is marked still
    // gives the mark.
    std::vector<std::int64_t> ids;
    if (marked) ids.push_back(wordStartId);
    for (char letter : word) ids.push_back(letterId(letter));
    return ids;
}

// CTC frames over the usual blank id: every token unlikely, the blank
// likely, except where `tokens` puts a token (frame -> (id, log-prob)).
inline VocabularyRescorer::LogProbFrames logProbFrames(int frameCount,
                                                       const std::map<int, std::pair<std::int64_t, float>>& tokens) {
    // The blank is the last column, so a frame holds blank + 1 scores and a token id must not
    // exceed the blank.
    const auto blank = static_cast<std::size_t>(ContextBiasingConstants::defaultBlankId);
    VocabularyRescorer::LogProbFrames frames(static_cast<std::size_t>(frameCount),
                                             std::vector<float>(blank + 1, -20.0f));
    for (auto& frame : frames) frame[blank] = -0.05f;
    for (const auto& [index, token] : tokens) {
        auto& frame = frames[static_cast<std::size_t>(index)];
        // The blank is lowered before the token is written, so if the token is the blank itself,
        // its given log-prob is what stays. Frame keys must lie between 0 and frameCount - 1.
        frame[blank] = -20.0f;
        frame[static_cast<std::size_t>(token.first)] = token.second;
    }
    return frames;
}

// `ids` spelled out one per frame from `firstFrame` on.
inline void placeTokens(std::map<int, std::pair<std::int64_t, float>>& tokens, int firstFrame,
                        const std::vector<std::int64_t>& ids, float logProb = -0.1f) {
    for (std::size_t index = 0; index < ids.size(); ++index) {
        // Assignment replaces a token already placed at that frame, so of two overlapping words
        // the later call wins.
        tokens[firstFrame + static_cast<int>(index)] = {ids[index], logProb};
    }
}

// Words with times; each (text, start, end, confidence).
struct TimedWord {
    std::string text;
    double start = 0;
    double end = 0;
    std::optional<float> confidence;
};

inline std::vector<VocabularyRescorer::WordTiming> wordTimings(const std::vector<TimedWord>& words) {
    std::vector<VocabularyRescorer::WordTiming> timings;
    int token = 0;
    for (const TimedWord& word : words) {
        // Every word owns exactly one token, so the word at index 2 gets the range 2 to 3.
        timings.push_back({word.text, word.start, word.end, IndexRange{token, token + 1}, word.confidence});
        ++token;
    }
    return timings;
}

// A candidate over consecutive words of `timings`, from `first` to `last`.
inline CTCMatchCandidate candidateOver(const std::vector<VocabularyRescorer::WordTiming>& timings, int first, int last,
                                       std::string vocabTerm, float similarity,
                                       std::vector<std::int64_t> vocabTokens = {}) {
    CTCMatchCandidate candidate;
    candidate.origin = first == last ? CandidateOrigin::termCentricSingleWord : CandidateOrigin::termCentricMultiWord;
    // The last index is included: 1 to 2 over "we use cuber" gives the phrase "use cuber", the
    // indices 1 and 2 and a spanLength of 2.
    for (int index = first; index <= last; ++index) {
        if (!candidate.originalPhrase.empty()) candidate.originalPhrase += ' ';
        candidate.originalPhrase += timings[static_cast<std::size_t>(index)].word;
        candidate.spanIndices.push_back(index);
    }
    candidate.vocabTerm = std::move(vocabTerm);
    candidate.vocabTokens = std::move(vocabTokens);
    candidate.similarity = similarity;
    candidate.spanLength = last - first + 1;
    // Worked out from spanIndices, so it has to come after the loop that fills them.
    candidate.tokenRange = VocabularyRescorer::tokenRange(candidate.spanIndices, timings);
    candidate.spanStartTime = timings[static_cast<std::size_t>(first)].startTime;
    candidate.spanEndTime = timings[static_cast<std::size_t>(last)].endTime;
    return candidate;
}

// The messages of the captured entries of one logger category.
inline std::vector<std::string> messagesOf(const platform::log::testing::JournalCapture& capture,
                                           const std::string& category) {
    std::vector<std::string> messages;
    // The entry is a copy, so the lookups with [] leave the const capture alone. Messages keep the
    // order of the entries.
    for (auto entry : capture.entries) {
        if (entry["LOG_CATEGORY"] == category) messages.push_back(entry["MESSAGE"]);
    }
    return messages;
}

} // namespace korvane::testing
