/*
 * Finds replacements from the audio side: a keyword spotter reports where vocabulary terms seem to
 * be spoken, and the words under each detection become a candidate.
 * collectSpotterAnchoredCandidates sorts the detections, maps them to words through wordIndices,
 * filters them by text and similarity, and has the survivors judged by the same CTC comparison
 * that the text-driven search uses. Accepted candidates are appended to the caller's pending list;
 * the transcript itself is not changed here.
 */
#include "Korvane/VocabularyBoosting/CtcKeywordSpotter.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorerText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

using namespace rescoring;

namespace {

// Low enough to keep detections the rescorer's own comparison may still
// accept; the comparison decides, not the spotter's score.
constexpr float rescueMinSpotterScore = -10.0f;
// In seconds, measured between the middle of the detection and the middle of the nearest word.
constexpr double rescueFallbackRadius = 0.5;
// A detection lying over more words than this is dropped, not shortened.
constexpr int rescueMaxSpanWords = 4;

// The format must take two doubles, a string and one or two more doubles, in that order. An unused
// last argument is ignored by printf rules. Text beyond 511 bytes is cut off, which is acceptable
// for a log line.
std::string formatted(const char* format, double first, double second, const std::string& word, double third,
                      double fourth = 0) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, first, second, word.c_str(), third, fourth);
    return buffer;
}

} // namespace

// Compares word midpoints with the given time. The strict comparison lets the earlier word win a
// tie, and an empty list gives no result.
std::optional<VocabularyRescorer::NearestWord>
VocabularyRescorer::nearestWord(const std::vector<WordTiming>& wordTimings, double center) {
    std::optional<NearestWord> nearest;
    for (std::size_t index = 0; index < wordTimings.size(); ++index) {
        const WordTiming& word = wordTimings[index];
        const double delta = std::abs((word.startTime + word.endTime) / 2 - center);
        if (!nearest || delta < nearest->delta) nearest = NearestWord{static_cast<int>(index), delta};
    }
    return nearest;
}

// Returns one unbroken run of word indices under the time range, or the single nearest word within
// the radius if none lies under it, or nothing.
std::vector<int> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end,
                                                 double fallbackRadius) const {
    // Written as a negated comparison so that a NaN time is refused along with an empty or
    // reversed range.
    if (wordTimings.empty() || !(end > start)) return {};
    std::vector<int> collected;
    for (std::size_t index = 0; index < wordTimings.size(); ++index) {
        const WordTiming& word = wordTimings[index];
        // Words that just touch the range count as inside, because both comparisons are strict.
        // Stopping at the first later word relies on the words being ordered by start time.
        if (word.endTime < start) continue;
        if (word.startTime > end) break;
        collected.push_back(static_cast<int>(index));
    }
    if (!collected.empty()) {
        std::vector<int> run{collected.front()};
        for (std::size_t position = 1; position < collected.size(); ++position) {
            // A word that ends before the range can sit between two that reach into it, giving for
            // example {3,5}. Only {3} is kept, since later steps treat a span as everything from
            // its first to its last index.
            if (collected[position] != run.back() + 1) break;
            run.push_back(collected[position]);
        }
        return run;
    }
    const std::optional<NearestWord> nearest = nearestWord(wordTimings, (start + end) / 2);
    if (!nearest) return {};
    const std::string& word = wordTimings[static_cast<std::size_t>(nearest->index)].word;
    if (nearest->delta <= fallbackRadius) {
        debugLog(formatted("  [SPOTTER-RESCUE] detection %.2f\u2013%.2fs overlaps no word; using nearest '%s' "
                           "(%.2fs away)",
                           start, end, word, nearest->delta));
        return {nearest->index};
    }
    debugLog(formatted("  [SPOTTER-RESCUE] detection %.2f\u2013%.2fs overlaps no word; nearest '%s' is %.2fs away "
                       "(> %.2fs), skipped",
                       start, end, word, nearest->delta, fallbackRadius));
    return {};
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(
    const std::vector<WordTiming>& wordTimings, const LogProbFrames& logProbs, double frameDuration, float cbw,
    double marginSeconds, const StringSet& vocabularyNormalizedSet, const RecognizedVocabularySpans& recognizedSpans,
    std::vector<PendingReplacement>& pendingReplacements, CandidateEvidenceCollector* candidateEvidence) const {
    if (!spotter_) return;
    std::vector<CtcKeywordSpotter::KeywordDetection> detections =
        spotter_->spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary_, rescueMinSpotterScore).detections;
    if (detections.empty()) return;
    // Best score first, because the duplicate test below keeps the first detection it meets for a
    // term and place. The stable sort leaves equal scores in the spotter's order.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& first, const auto& second) { return first.score > second.score; });

    std::set<std::string> seen;
    for (const CtcKeywordSpotter::KeywordDetection& detection : detections) {
        const CustomVocabularyTerm& term = detection.term;
        // A negative minimum is raised to 0 before the cast; as an unsigned number it would be
        // huge and exclude every term.
        if (characterCount(term.text()) < static_cast<std::size_t>(std::max(vocabulary_.minTermLength, 0))) continue;
        const std::vector<int> span =
            wordIndices(wordTimings, detection.startTime, detection.endTime, rescueFallbackRadius);
        const int spanLength = static_cast<int>(span.size());
        if (spanLength < 1 || spanLength > rescueMaxSpanWords) continue;
        // A term is tried once per place, as its best-scored detection there.
        if (!seen.insert(term.textLowercased() + ":" + std::to_string(span.front()) + ":" + std::to_string(spanLength))
                 .second) {
            continue;
        }

        std::vector<std::string> spanWords;
        for (int index : span) spanWords.push_back(wordTimings[static_cast<std::size_t>(index)].word);
        const std::string spanText = joined(spanWords, " ");
        const std::string spanKey = normalizeForSimilarity(spanText);
        const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
        const bool isOwnForm = std::any_of(forms.begin(), forms.end(),
                                           [&](const NormalizedForm& form) { return form.normalized == spanKey; });
        // The words already spell a different vocabulary term, so they are left alone. A form
        // shared with this term does not count as different.
        if (vocabularyNormalizedSet.contains(spanKey) && !isOwnForm) continue;
        if (isCanonicalMatch(foldedForm(spanText), foldedForm(term.text()))) continue;
        // Text equal to one of the term's own forms, such as an alias, is not taken up here. The
        // term-centric search does not skip such spans.
        if (isOwnForm) continue;

        const auto& chosenTokens = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
        if (!chosenTokens || chosenTokens->empty()) continue;

        std::vector<std::string> normalizedWords;
        for (const std::string& word : spanWords) normalizedWords.push_back(normalizeForSimilarity(word));
        // One word that is not a stopword is enough to keep the span; a span of nothing but
        // stopwords is too weak a basis for a replacement.
        if (std::all_of(normalizedWords.begin(), normalizedWords.end(),
                        [](const std::string& word) { return stopwords().contains(word); })) {
            continue;
        }

        float bestScore = 0;
        std::optional<std::string> matchedAlias;
        for (const NormalizedForm& form : forms) {
            const float score = stringSimilarity(spanKey, form.normalized);
            // Starting from 0 with a strict comparison means ties keep the earlier form, and a
            // span with no resemblance at all leaves the alias unset.
            if (score > bestScore) {
                bestScore = score;
                matchedAlias = form.matchedAlias;
            }
        }
        const float configured =
            spanLength == 1 ? config_.spotterRescueMinSimilarity : config_.spotterRescueMultiWordMinSimilarity;
        // The term's own minimum can raise the floor but not lower it: with 0.5 configured, a term
        // minimum of 0.4 gives 0.5 and one of 0.7 gives 0.7.
        const float floor = std::max(configured, term.minSimilarity().value_or(0.0f));
        if (bestScore < floor) {
            debugLog("  [SPOTTER-RESCUE] Skipping '" + term.text() + "' over '" + spanText + "': similarity " +
                     twoDecimals(bestScore) + " < floor " + twoDecimals(floor) +
                     " (span=" + std::to_string(spanLength) + ")");
            continue;
        }

        CTCMatchCandidate candidate;
        candidate.origin = CandidateOrigin::spotterRescue;
        candidate.originalPhrase = spanText;
        candidate.vocabTerm = term.text();
        candidate.matchedAlias = matchedAlias;
        candidate.vocabTokens = *chosenTokens;
        candidate.similarity = bestScore;
        candidate.spanLength = spanLength;
        candidate.spanIndices = span;
        candidate.tokenRange = tokenRange(span, wordTimings);
        candidate.spanStartTime = wordTimings[static_cast<std::size_t>(span.front())].startTime;
        candidate.spanEndTime = wordTimings[static_cast<std::size_t>(span.back())].endTime;
        // Runs after the indices, term and original phrase are filled in, since the guard reads
        // them, and before the CTC comparison, so a doomed candidate costs no scoring.
        if (!preservesRecognizedSpans(candidate, recognizedSpans, wordTimings)) continue;

        const CTCMatchResult result =
            evaluateCTCMatch(candidate, wordTimings, recognizedSpans, logProbs, frameDuration, cbw, marginSeconds);
        // Recorded before the decision is tested, so rejected candidates are handed to the
        // evidence as well. The id travels with an accepted one into the pending list.
        const std::optional<int> id = recordCandidateEvidence(candidate, result, candidateEvidence);
        if (!result.shouldReplace) continue;
        debugLog("  [SPOTTER-RESCUE] '" + spanText + "' \u2192 '" + term.text() +
                 "' spotter=" + twoDecimals(detection.score) + ", sim=" + twoDecimals(bestScore));
        pendingReplacements.push_back({id, std::move(candidate), result, bestScore});
    }
}

} // namespace korvane
