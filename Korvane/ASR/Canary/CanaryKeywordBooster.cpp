/*
 * Spots vocabulary terms in the audio and edits them into the transcript as a list of words.
 * `boost` gives each term CTC ids, runs the spotter and hands the detections to `apply`, which
 * keeps one per lower-cased text. Each survivor, longest first, is then skipped if the text
 * already has it, put in place of the most similar window of words, or inserted by its start time.
 * Each edit changes the list that later candidates search.
 */
#include "Korvane/ASR/Canary/CanaryKeywordBooster.h"

#include "Korvane/VocabularyBoosting/CtcModelVariant.h"
#include "Korvane/VocabularyBoosting/CtcModels.h"
#include "Korvane/VocabularyBoosting/CtcTokenizer.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace korvane {
namespace {

constexpr std::int64_t ctcBlankId = 1024;
constexpr double sampleRate = 16000;

struct Candidate {
    CustomVocabularyTerm term;
    float score;
    double startTime;
};

std::vector<std::string> spaceSeparated(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    // Runs of spaces give no empty words, so "a  b" gives two. Only the space character separates;
    // a tab or line break stays inside its word.
    while (at <= text.size()) {
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at) words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// The caller must keep `first + count` within `words`; there is no bounds check here.
std::string joined(const std::vector<std::string>& words, std::size_t first, std::size_t count) {
    std::string text;
    for (std::size_t i = first; i < first + count; ++i) {
        if (i > first) text += ' ';
        text += words[i];
    }
    return text;
}

bool isPunctuation(platform::unicode::GeneralCategory category) {
    using enum platform::unicode::GeneralCategory;
    switch (category) {
    case connectorPunctuation:
    case dashPunctuation:
    case openPunctuation:
    case closePunctuation:
    case initialPunctuation:
    case finalPunctuation:
    case otherPunctuation:
        return true;
    default:
        return false;
    }
}

} // namespace

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
    CtcModels models = CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m);
    std::shared_ptr<const CtcTokenizer> tokenizer = CtcTokenizer::load();
    // Aggregate initialisation follows the order of the struct's fields. The score and similarity
    // values are all floats, so swapping two of them would still compile.
    return CanaryKeywordBooster{CtcKeywordSpotter(std::move(models), ctcBlankId),
                                std::move(tokenizer),
                                minScore,
                                minSimilarity,
                                0.97f,
                                insertOnMiss,
                                insertScoreFloor};
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
    CustomVocabularyContext result = vocabulary;
    result.terms.clear();
    for (const CustomVocabularyTerm& term : vocabulary.terms) {
        // An empty id list counts as none and is encoded again from the term's text.
        if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) {
            result.terms.push_back(term);
            continue;
        }
        result.terms.emplace_back(term.text(), term.weight(), term.aliases(), term.tokenIds(),
                                  tokenizer->encode(term.text()), std::nullopt);
    }
    return result;
}

std::string CanaryKeywordBooster::normalize(std::string_view text) {
    std::string result;
    // Lower-casing comes first, and the text is then walked by grapheme cluster so that a letter
    // keeps its combining marks.
    for (const std::string& cluster : platform::unicode::graphemeClusters(platform::unicode::lowercased(text))) {
        const std::u32string scalars = platform::unicode::unicodeScalars(cluster);
        // Only a punctuation mark standing alone is dropped: "Don't," becomes "dont". Symbols such
        // as "$" or "+" belong to other categories and stay.
        if (scalars.size() == 1 && isPunctuation(platform::unicode::generalCategory(scalars[0]))) continue;
        result += cluster;
    }
    return result;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript,
                                                         const std::vector<float>& audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
    const auto spotted = spotter.spotKeywordsWithLogProbs(audioSamples, tokenized(vocabulary), minScore);
    return apply(transcript, static_cast<std::int64_t>(audioSamples.size()), spotted.detections);
}

CanaryKeywordBooster::Result
CanaryKeywordBooster::apply(const std::string& transcript, std::int64_t sampleCount,
                            const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) const {
    // Each lower-cased text keeps its best detection, the first on a tie.
    std::map<std::string, Candidate> byText;
    for (const auto& detection : detections) {
        // Written as a negated comparison so that a NaN score is dropped too.
        if (!(detection.score >= minScore)) continue;
        const auto found = byText.find(detection.term.textLowercased());
        if (found != byText.end() && found->second.score >= detection.score) continue;
        byText.insert_or_assign(detection.term.textLowercased(),
                                Candidate{detection.term, detection.score, detection.startTime});
    }
    Result result;
    // Ordered by scalar values of the composed forms; UTF-8 bytes compare
    // in that same order.
    std::vector<std::pair<std::string, std::string>> composed;
    for (const auto& entry : byText) {
        const std::string& text = entry.second.term.text();
        composed.emplace_back(platform::unicode::normalized(text, platform::unicode::NormalizationForm::nfc), text);
    }
    std::stable_sort(composed.begin(), composed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : composed) result.detected.push_back(std::move(entry.second));
    // With nothing detected the transcript goes back untouched, including its spacing. Otherwise
    // the text is rebuilt from words with single spaces between them.
    if (byText.empty()) {
        result.text = transcript;
        return result;
    }

    // The floor of one millisecond keeps the division by `duration` below defined when
    // `sampleCount` is 0.
    const double duration = std::max(static_cast<double>(sampleCount) / sampleRate, 0.001);
    std::vector<Candidate> ordered;
    for (auto& entry : byText) ordered.push_back(entry.second);
    // Longer phrases first, so a short term cannot take part of the words a
    // longer one would have replaced.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Candidate& a, const Candidate& b) {
        const auto wordsA = spaceSeparated(a.term.text()).size();
        const auto wordsB = spaceSeparated(b.term.text()).size();
        if (wordsA != wordsB) return wordsA > wordsB;
        // Scores are log-probabilities, so among phrases of equal length -1.2 goes before -3.0.
        return a.score > b.score;
    });

    std::vector<std::string> words = spaceSeparated(transcript);
    for (const Candidate& candidate : ordered) {
        // Rebuilt for each candidate because an earlier one may have changed `words`. A term whose
        // text already appears is neither replaced nor inserted, and does not enter `applied`.
        const std::string current = platform::unicode::lowercased(joined(words, 0, words.size()));
        if (current.find(candidate.term.textLowercased()) != std::string::npos) continue;
        const std::vector<std::string> termWords = spaceSeparated(candidate.term.text());
        const std::size_t n = std::max<std::size_t>(termWords.size(), 1);

        float bestSimilarity = 0;
        std::optional<std::size_t> bestAt;
        if (words.size() >= n) {
            // The window is as wide as the term has words. Five transcript words and a two-word
            // term give starts 0 to 3.
            for (std::size_t at = 0; at + n <= words.size(); ++at) {
                const float similarity = VocabularyRescorer::stringSimilarity(normalize(joined(words, at, n)),
                                                                              candidate.term.textLowercased());
                // The strict comparison keeps the leftmost window on a tie, and a window with
                // similarity 0 is never chosen.
                if (similarity > bestSimilarity) {
                    bestSimilarity = similarity;
                    bestAt = at;
                }
            }
        }
        if (bestAt && bestSimilarity >= minSimilarity && bestSimilarity < maxSimilarity) {
            const auto first = words.begin() + static_cast<std::ptrdiff_t>(*bestAt);
            words.erase(first, first + static_cast<std::ptrdiff_t>(n));
            // The position is computed afresh from `bestAt` because the erase invalidated `first`.
            // The term goes in with its own spelling and case.
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestAt), termWords.begin(), termWords.end());
            result.applied.push_back(candidate.term.text());
            continue;
        }
        // An empty transcript never receives an insertion.
        if (insertOnMiss && candidate.score >= insertScoreFloor && !words.empty()) {
            double fraction = candidate.startTime / duration;
            // This also turns NaN into 0; `std::min` would let it through, and converting NaN to
            // an index is undefined.
            if (!(fraction > 0)) fraction = 0;
            fraction = std::min(fraction, 1.0);
            // A term heard at 4 s of 10 s among 6 words gives 0.4 * 6 = 2.4, rounded to 2, so it
            // goes before the third word. A fraction of 1 gives `words.size()`, which appends.
            const auto index = static_cast<std::size_t>(std::round(fraction * static_cast<double>(words.size())));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(index), termWords.begin(), termWords.end());
            result.applied.push_back(candidate.term.text());
        }
    }
    result.text = joined(words, 0, words.size());
    return result;
}

} // namespace korvane
