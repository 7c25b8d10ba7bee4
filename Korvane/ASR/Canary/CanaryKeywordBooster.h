#pragma once

#include "Korvane/VocabularyBoosting/CtcKeywordSpotter.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class CtcTokenizer;

// Corrects a finished Canary transcript toward a custom vocabulary with
// acoustic evidence: terms the CTC keyword spotter hears in the same audio
// replace the most similar run of transcript words, or, when no run is close
// enough, are inserted where in time they were heard. Holds no state between
// calls and never changes; copies share the tokenizer.
struct CanaryKeywordBooster {
    struct Result {
        std::string text;
        // Every spotted term at or above `minScore`, one per lower-cased
        // text, in ascending order.
        std::vector<std::string> detected;
        // Terms written into the text, in the order written.
        std::vector<std::string> applied;
        bool operator==(const Result&) const = default;
    };

    CtcKeywordSpotter spotter;
    std::shared_ptr<const CtcTokenizer> tokenizer;
    // Scores are average CTC log-probabilities per token: at most 0.
    float minScore;
    float minSimilarity;
    // A window this similar or more already says the term; it is not
    // replaced.
    float maxSimilarity;
    bool insertOnMiss;
    float insertScoreFloor;

    // The 110M CTC model set (downloaded when missing) and its tokenizer;
    // `maxSimilarity` is 0.97. Model, download and tokenizer errors pass on.
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor);

    // `audioSamples` is the 16 kHz mono audio of `transcript`. Only the
    // spotter's errors pass on.
    Result boost(const std::string& transcript, const std::vector<float>& audioSamples,
                 const CustomVocabularyContext& vocabulary) const;

    // The editing half of `boost` over the spotter's detections of audio of
    // `sampleCount` samples.
    Result apply(const std::string& transcript, std::int64_t sampleCount,
                 const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) const;

    // Every term given CTC ids: terms that have none are encoded from their
    // text.
    CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;
    // Lower-cased, without punctuation characters, for window comparison.
    static std::string normalize(std::string_view text);
};

} // namespace korvane
