/*
 * Walks the recognized words from left to right and looks, at each start position, for vocabulary
 * terms that this word, alone or with up to three following words, may stand for. The lookup works
 * on normalized text, through the tree or by a linear scan, and hands back matches with the most
 * similar first. The rescoring loop filters each match by its tokens, spelling, stopwords and
 * similarity before it scores the survivors against the CTC log probabilities. Accepted matches
 * are only collected on the way; finalizeReplacements receives them together once every word has
 * been visited.
 */
#include "Korvane/Shared/DecimalText.h"
#include "Korvane/VocabularyBoosting/ContextBiasingConstants.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorerText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

using namespace rescoring;

namespace {

// Floor for spans of two or more words; it overrides a term's own lower minimum but not a higher
// one.
constexpr float minWordPhraseSimilarity = 0.55f;
constexpr std::size_t minThreeWordJoinLength = 6;
// A span is the start word plus these, so it covers at most four words.
constexpr std::size_t maxFollowingWords = 3;

// Joins that reach a term's length only by gluing words earn less than the
// same spelling heard as one word.
float lengthFactor(std::string_view first, std::string_view second) {
    const auto a = static_cast<double>(characterCount(first));
    const auto b = static_cast<double>(characterCount(second));
    // Two empty texts would otherwise divide zero by zero.
    if (std::max(a, b) == 0) return 1.0f;
    // Symmetric in its arguments: 4 against 9 characters gives sqrt(4/9), about 0.67, and equal
    // lengths give 1.
    return static_cast<float>(std::sqrt(std::min(a, b) / std::max(a, b)));
}

// The count must not exceed the size of the following words, which are indexed unchecked; callers
// bound it by followingCount. "new" with {"york", "city"} and count 2 gives "new york city".
std::string phraseOf(std::string_view word, const std::vector<std::string>& following, std::size_t count) {
    std::string phrase(word);
    for (std::size_t index = 0; index < count; ++index) phrase += " " + following[index];
    return phrase;
}

} // namespace

// Turns a similarity floor into the largest edit distance worth searching, never above the cap.
// Eight characters at 0.75 allow 8 * 0.25 = 2 edits; at 0.5 they would allow 4, which a cap of 3
// cuts to 3.
int VocabularyRescorer::bkTreeTolerance(std::size_t queryLength, int cap, float similarity) {
    // Computed in double and bounded by the cap before it becomes an
    // integer: a floor that is not a number, or absurdly low, must not turn
    // into an undefined conversion.
    if (std::isnan(similarity)) return cap;
    // Queries under three characters count as three, so a single character at 0.5 still gets 1.5,
    // truncated to one edit, instead of none.
    const double raw = static_cast<double>(std::max<std::size_t>(3, queryLength)) * (1.0 - similarity);
    if (!(raw < static_cast<double>(cap))) return cap;
    // A floor above 1 makes the product negative. Bounding it at -1 keeps the conversion defined,
    // and a search with a negative distance finds nothing.
    return static_cast<int>(std::trunc(std::max(raw, -1.0)));
}

// Returns every match that reaches the term's own minimum, or minSimilarity where it has none. The
// search floor only widens the tree lookup and never admits a match by itself. One term can appear
// several times, with different spans or through both a join and a phrase.
std::vector<VocabularyRescorer::CandidateMatch>
VocabularyRescorer::findCandidateTermsForWord(std::string_view normalizedWord,
                                              const std::vector<std::string>& adjacentNormalized, float minSimilarity,
                                              std::optional<float> searchFloor) const {
    std::vector<CandidateMatch> matches;
    if (normalizedWord.empty()) return matches;
    const std::size_t followingCount = std::min(adjacentNormalized.size(), maxFollowingWords);
    // Glued joins catch a term that was heard in pieces, as "kuber" and "netes". An empty
    // neighbour rules out the joins that would include it.
    const bool hasJoin2 = followingCount >= 1 && !adjacentNormalized[0].empty();
    const bool hasJoin3 = followingCount >= 2 && hasJoin2 && !adjacentNormalized[1].empty();
    const std::string join2 = hasJoin2 ? std::string(normalizedWord) + adjacentNormalized[0] : std::string();
    // Gluing stops at three words; a span of four arises only from the spaced phrases.
    const std::string join3 = hasJoin3 ? join2 + adjacentNormalized[1] : std::string();

    const auto keep = [&](const CustomVocabularyTerm& term, float similarity, int spanLength) {
        if (similarity >= term.minSimilarity().value_or(minSimilarity)) {
            matches.push_back({term, similarity, spanLength});
        }
    };

    if (!useBKTree_ || !bkTree_) {
        for (const CustomVocabularyTerm& term : vocabulary_.terms) {
            const std::string form = normalizeForSimilarity(term.text());
            if (form.empty()) continue;
            // A one-word term is compared with the word and its glued joins, a longer term only
            // with spaced phrases of two to four words.
            if (foldedWords(form).size() == 1) {
                keep(term, stringSimilarity(normalizedWord, form), 1);
                if (hasJoin2) keep(term, stringSimilarity(join2, form) * lengthFactor(join2, form), 2);
                if (hasJoin3 && characterCount(join3) >= minThreeWordJoinLength) {
                    keep(term, stringSimilarity(join3, form) * lengthFactor(join3, form), 3);
                }
            } else {
                for (std::size_t count = 1; count <= followingCount; ++count) {
                    keep(term, stringSimilarity(phraseOf(normalizedWord, adjacentNormalized, count), form),
                         static_cast<int>(count) + 1);
                }
            }
        }
    } else {
        // A floor that is not a finite number bounds nothing: the search
        // then reaches the cap.
        const float similarity = searchFloor && !std::isfinite(*searchFloor)
                                     ? std::numeric_limits<float>::quiet_NaN()
                                     : std::min(minSimilarity, searchFloor.value_or(minSimilarity));
        const int cap = bkTreeMaxDistance_;
        // The tree only narrows the choice by edit distance; each hit is scored again with
        // stringSimilarity and must still pass keep.
        const auto query = [&](const std::string& text, int queryCap, bool scaled, int spanLength) {
            for (const BKTree::SearchResult& result :
                 bkTree_->search(text, bkTreeTolerance(characterCount(text), queryCap, similarity))) {
                float score = stringSimilarity(text, result.normalizedText);
                if (scaled) score *= lengthFactor(result.normalizedText, text);
                keep(result.term, score, spanLength);
            }
        };
        const std::string word(normalizedWord);
        query(word, cap, false, 1);
        if (hasJoin2) query(join2, cap, true, 2);
        if (hasJoin3 && characterCount(join3) >= minThreeWordJoinLength) query(join3, cap, true, 3);
        for (std::size_t count = 1; count <= followingCount; ++count) {
            // Phrases may use one edit more than words and joins: with a cap of 3, twelve
            // characters at 0.5 ask for 6 edits and get 4 here, but 3 as a join.
            query(phraseOf(normalizedWord, adjacentNormalized, count), cap + 1, false, static_cast<int>(count) + 1);
        }
    }

    // On equal similarity the longer span comes first, and the stable sort leaves remaining ties
    // in the order they were found.
    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& first, const CandidateMatch& second) {
        if (first.similarity != second.similarity) return first.similarity > second.similarity;
        return first.spanLength > second.spanLength;
    });
    return matches;
}

// Works in two modes. With candidateFound set it is a mere probe: the first match to pass all
// filters sets the flag and returns the transcript unchanged, before any scoring. The flag is
// never set to false here, so the caller must initialize it.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const LogProbFrames& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const {
    // The probe returns before it reads the frames, so only the scoring mode needs them.
    if (wordTimings.empty() || (candidateFound == nullptr && logProbs.empty())) {
        return {transcript, {}, false, {}};
    }

    debugLog("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
    debugLog("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()) +
             ", Vocab: " + std::to_string(vocabulary_.terms.size()));
    char duration[64];
    std::snprintf(duration, sizeof duration, "%.4f", frameDuration);
    debugLog("Frame duration: " + std::string(duration) + "s");
    debugLog("CBW: " + floatDecimalText(cbw) + ", Margin: " + decimalText(marginSeconds) +
             "s, MinSimilarity: " + floatDecimalText(minSimilarity));
    // The line follows the flag, also when no tree is attached and the
    // search scans linearly.
    debugLog(std::string("Mode: ") + (useBKTree_ ? "BK-tree O(W \u00d7 log V)" : "Linear scan O(W \u00d7 V)"));

    std::vector<ModifiedWord> modifiedWords;
    std::vector<std::string> normalizedWords;
    std::vector<std::string> lexicalWords;
    // The three lists stay parallel to wordTimings, so one index serves all of them.
    for (const WordTiming& word : wordTimings) {
        modifiedWords.push_back({word.word, word.startTime, word.endTime});
        normalizedWords.push_back(normalizeForSimilarity(word.word));
        lexicalWords.push_back(foldedForm(word.word));
    }
    std::set<int> replacedIndices;
    std::vector<RescoringResult> replacements;
    const RecognizedVocabularySpans recognizedSpans = recognizedVocabularySpans(wordTimings, vocabulary_.terms);
    std::vector<PendingReplacement> pending;
    // The lowest minimum of any term has to steer the tree search. With a general 0.75 and one
    // term at 0.5, an eight-character word needs up to 4 edits instead of 2, or that term would be
    // pruned before its own minimum is applied.
    float searchFloor = minSimilarity;
    for (const CustomVocabularyTerm& term : vocabulary_.terms) {
        searchFloor = std::min(searchFloor, term.minSimilarity().value_or(minSimilarity));
    }

    const std::size_t wordCount = wordTimings.size();
    for (std::size_t k = 0; k < wordCount; ++k) {
        const std::string& normalizedWord = normalizedWords[k];
        if (normalizedWord.empty()) continue;
        std::vector<std::string> following;
        for (std::size_t next = k + 1; next < wordCount && following.size() < maxFollowingWords; ++next) {
            // Stopping at an empty word, rather than skipping it, keeps the followers contiguous,
            // so a span length maps directly to the indices from k on.
            if (normalizedWords[next].empty()) break;
            following.push_back(normalizedWords[next]);
        }
        const std::vector<CandidateMatch> candidates =
            findCandidateTermsForWord(normalizedWord, following, minSimilarity, searchFloor);
        if (candidates.empty()) continue;
        if (debugMode_) {
            std::vector<std::string> listed;
            for (std::size_t index = 0; index < std::min<std::size_t>(candidates.size(), 5); ++index) {
                listed.push_back(candidates[index].term.text() + "(sim=" + twoDecimals(candidates[index].similarity) +
                                 ", span=" + std::to_string(candidates[index].spanLength) + ")");
            }
            debugLog("  '" + wordTimings[k].word + "' -> " + std::to_string(candidates.size()) +
                     " candidates: " + joined(listed, ", "));
        }

        for (const CandidateMatch& match : candidates) {
            const CustomVocabularyTerm& term = match.term;
            const int spanLength = match.spanLength;
            // A negative minimum length is raised to 0 first, since the cast would turn it into a
            // huge unsigned number and reject every term.
            if (characterCount(term.text()) < static_cast<std::size_t>(std::max(vocabulary_.minTermLength, 0))) {
                continue;
            }
            // CTC token ids take precedence whenever present; if they are present but empty, the
            // term is skipped without falling back to tokenIds.
            const auto& chosenTokens = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
            if (!chosenTokens || chosenTokens->empty()) continue;
            if (k + static_cast<std::size_t>(spanLength) > wordCount) continue;
            std::vector<int> span;
            std::vector<std::string> spanWords;
            std::vector<std::string> spanNormalized;
            for (std::size_t index = k; index < k + static_cast<std::size_t>(spanLength); ++index) {
                span.push_back(static_cast<int>(index));
                spanWords.push_back(wordTimings[index].word);
                spanNormalized.push_back(normalizedWords[index]);
            }
            const std::string phrase = joined(spanWords, " ");
            const std::string normalizedPhrase = joined(spanNormalized, " ");
            if (isCanonicalMatch(lexicalPhrase(lexicalWords, span), foldedForm(term.text()))) continue;
            StringSet forms;
            for (const NormalizedForm& form : buildNormalizedForms(term)) forms.insert(form.normalized);
            // A phrase that is itself a known vocabulary form is not rewritten into a different
            // term, unless it is also one of this term's forms.
            if (vocabularyNormalizedSet_.contains(normalizedPhrase) && !forms.contains(normalizedPhrase)) {
                debugLog("  Skipping '" + term.text() + "': phrase '" + phrase + "' matches another vocab term");
                continue;
            }
            float threshold = term.minSimilarity().value_or(minSimilarity);
            if (spanLength >= 2) threshold = std::max(threshold, minWordPhraseSimilarity);
            // Single words go through the length rule and may be dropped by the stopword rule. For
            // longer spans the stopword rule contributes only its adjusted minimum.
            if (spanLength == 1) {
                threshold = checkLengthRatioRules(normalizedWord, term.text(), match.similarity, threshold);
                if (checkStopwordRules(normalizedWord, 1, {normalizedWord}, term.text(), forms, threshold).shouldSkip) {
                    continue;
                }
            } else {
                threshold =
                    checkStopwordRules(normalizedWord, spanLength, spanNormalized, term.text(), forms, threshold)
                        .adjustedMinSimilarity;
            }
            // The match already passed keep, but the rules above may have raised the bar since: a
            // two-word match at 0.5 for a term with minimum 0.4 faces at least 0.55 before the
            // stopword rule adjusts it.
            if (match.similarity < threshold) continue;

            CTCMatchCandidate candidate;
            candidate.origin = CandidateOrigin::wordCentric;
            candidate.originalPhrase = phrase;
            candidate.vocabTerm = term.text();
            candidate.vocabTokens = *chosenTokens;
            candidate.similarity = match.similarity;
            candidate.spanLength = spanLength;
            candidate.spanIndices = span;
            candidate.tokenRange = tokenRange(span, wordTimings);
            candidate.spanStartTime = wordTimings[k].startTime;
            candidate.spanEndTime = wordTimings[static_cast<std::size_t>(span.back())].endTime;
            if (!preservesRecognizedSpans(candidate, recognizedSpans, wordTimings)) continue;
            if (candidateFound != nullptr) {
                *candidateFound = true;
                return {transcript, {}, false, {}};
            }
            const CTCMatchResult result =
                evaluateCTCMatch(candidate, wordTimings, recognizedSpans, logProbs, frameDuration, cbw, marginSeconds);
            // Evidence is recorded for rejected candidates too, and before the move below empties
            // the candidate.
            const std::optional<int> id = recordCandidateEvidence(candidate, result, candidateEvidence);
            // The loop goes on after an accepted match, so several pending entries can claim the
            // same words.
            if (result.shouldReplace) pending.push_back({id, std::move(candidate), result, match.similarity});
        }
    }
    return finalizeReplacements(pending, modifiedWords, replacedIndices, replacements, candidateEvidence);
}

} // namespace korvane
