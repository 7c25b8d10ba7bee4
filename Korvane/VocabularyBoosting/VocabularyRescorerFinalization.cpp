/*
 * Turns the replacements that passed their score comparison into the final text. Each candidate
 * can first be recorded as evidence with a provisional outcome; arbitration then picks a set of
 * replacements that do not compete for the same words, and the accepted ones are written into the
 * word list. Candidate IDs tie the steps together, so that evidence which passed its comparison
 * can be marked at the end as applied or as superseded. Word indices stay fixed throughout,
 * because replaced words are emptied rather than removed.
 */
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorerText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace korvane {

namespace {

using namespace rescoring;

std::optional<float> finiteOnly(const std::optional<float>& value) {
    return value && std::isfinite(*value) ? value : std::nullopt;
}

std::optional<double> finiteOnly(double value) {
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Anchored means that the audio where the term was found lies wholly within the frames of the
// words it would replace. For source frames [15, 23), a match at [16, 20) is anchored and one at
// [20, 26) is not. A missing range also counts as not anchored.
bool isAnchored(const PendingReplacement& pending) {
    const auto& acoustic = pending.result.acousticFrameRange;
    const auto& source = pending.result.sourceFrameRange;
    return acoustic && source && source->lowerBound <= acoustic->lowerBound &&
           acoustic->upperBound <= source->upperBound;
}

// Ranges are half-open, so [10, 15) and [15, 20) merely touch and do not conflict. Missing or
// empty ranges conflict with nothing.
bool conflicts(const std::optional<IndexRange>& first, const std::optional<IndexRange>& second) {
    return first && second && !first->isEmpty() && !second->isEmpty() && first->lowerBound < second->upperBound &&
           second->lowerBound < first->upperBound;
}

bool sharesWord(const CTCMatchCandidate& first, const CTCMatchCandidate& second) {
    return std::any_of(first.spanIndices.begin(), first.spanIndices.end(), [&](int index) {
        return std::find(second.spanIndices.begin(), second.spanIndices.end(), index) != second.spanIndices.end();
    });
}

// NaN sorts last rather than breaking the ordering.
float sortable(float value) {
    return std::isnan(value) ? -std::numeric_limits<float>::infinity() : value;
}

} // namespace

// Appends one evidence entry and returns its ID, or returns nothing when no collector is given.
// Scores and times that are not finite are stored as absent.
std::optional<int> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                               const CTCMatchResult& result,
                                                               CandidateEvidenceCollector* candidateEvidence) {
    if (candidateEvidence == nullptr) return std::nullopt;
    // The ID is the position the entry is about to take, so it must be read before the push.
    // Entries should only be appended, or later IDs could repeat.
    const int candidateID = static_cast<int>(candidateEvidence->candidates.size());

    IndexRange wordRange{0, 0};
    const std::vector<int>& span = candidate.spanIndices;
    if (!span.empty()) {
        bool consecutive = true;
        for (std::size_t index = 1; index < span.size(); ++index) consecutive &= span[index] == span[index - 1] + 1;
        // Words 4, 5, 6 give [4, 7). A span with a gap, such as 4 and 6, keeps the empty range [0,
        // 0), because one range would claim a word that is not part of the candidate.
        if (consecutive) wordRange = {span.front(), span.back() + 1};
    }

    std::optional<IndexRange> baseTextRange;
    const auto& wordRanges = candidateEvidence->baseWordUTF8Ranges;
    if (!wordRange.isEmpty() && wordRange.lowerBound >= 0 &&
        static_cast<std::size_t>(wordRange.upperBound) <= wordRanges.size()) {
        bool placed = true;
        for (int index = wordRange.lowerBound; index < wordRange.upperBound; ++index) {
            // Every word in between must have a known place in the base text, not just the first
            // and the last.
            placed &= wordRanges[static_cast<std::size_t>(index)].has_value();
        }
        if (placed) {
            const IndexRange bytes{wordRanges[static_cast<std::size_t>(wordRange.lowerBound)]->lowerBound,
                                   wordRanges[static_cast<std::size_t>(wordRange.upperBound - 1)]->upperBound};
            const auto text = substring(candidateEvidence->baseText, bytes);
            // The bytes are accepted only if they read like the phrase after normalization.
            // Otherwise the range stays absent instead of pointing at different text.
            if (text && normalizeForSimilarity(*text) == normalizeForSimilarity(candidate.originalPhrase)) {
                baseTextRange = bytes;
            }
        }
    }

    const bool comparisonPassed = result.comparisonWasPerformed && result.shouldReplace;
    CandidateEvidence evidence;
    evidence.candidateID = candidateID;
    evidence.origin = candidate.origin;
    evidence.basePhrase = candidate.originalPhrase;
    evidence.canonicalTerm = candidate.vocabTerm;
    evidence.matchedAlias = candidate.matchedAlias;
    evidence.similarity = candidate.similarity;
    evidence.rawVocabularyCTCScore = finiteOnly(result.rawVocabularyCTCScore);
    evidence.rawOriginalCTCScore = finiteOnly(result.rawOriginalCTCScore);
    evidence.effectiveBoost = finiteOnly(result.effectiveBoost);
    evidence.wordRange = wordRange;
    evidence.tokenRange = candidate.tokenRange;
    evidence.baseTextUTF8Range = baseTextRange;
    evidence.startTime = finiteOnly(candidate.spanStartTime);
    evidence.endTime = finiteOnly(candidate.spanEndTime);
    evidence.comparisonPassed = comparisonPassed;
    // The outcome "applied" is provisional at this point. It holds until arbitration has run and
    // reconcileLegacyOutcomes sets the final value.
    evidence.legacyOutcome = !result.comparisonWasPerformed ? LegacyApplicationOutcome::unavailableEvidence
                             : comparisonPassed             ? LegacyApplicationOutcome::applied
                                                            : LegacyApplicationOutcome::rejectedByComparison;
    // The original reason quotes scores as numbers, so it is kept only when all three values are
    // finite.
    const bool allScores = evidence.rawVocabularyCTCScore && evidence.rawOriginalCTCScore && evidence.effectiveBoost;
    evidence.reason = allScores
                          ? result.reason
                          : nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, comparisonPassed);
    candidateEvidence->candidates.push_back(std::move(evidence));
    return candidateID;
}

PendingReplacementArbitration
VocabularyRescorer::arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                 const std::set<int>& occupiedIndices) {
    // Coarse similarity first, so that near-equal matches are decided by the
    // shorter span; then the finer similarity; then the order found.
    auto bucket = [](const PendingReplacement& replacement) {
        // Rounds to steps of 0.05: 0.91 gives 18.2 and 0.89 gives 17.8, so both land in bucket 18
        // and a one-word span at 0.89 goes ahead of a two-word span at 0.91. A value of 0.86 falls
        // in bucket 17 and comes after both.
        return sortable(std::round(replacement.similarity / 0.05f));
    };
    std::vector<std::size_t> order(pending.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Positions are sorted instead of the replacements, which leaves the input untouched. The
    // stable sort is what preserves the order found for complete ties.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
        const PendingReplacement& a = pending[left];
        const PendingReplacement& b = pending[right];
        if (bucket(a) != bucket(b)) return bucket(a) > bucket(b);
        if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
        return sortable(a.similarity) > sortable(b.similarity);
    });

    auto termKey = [](const PendingReplacement& replacement) { return foldedForm(replacement.candidate.vocabTerm); };

    PendingReplacementArbitration arbitration;
    // Starts from the words already replaced by earlier work, so those cannot be replaced again
    // here.
    std::set<int> occupied = occupiedIndices;
    for (std::size_t position : order) {
        const PendingReplacement& candidate = pending[position];
        const std::string key = termKey(candidate);
        std::vector<std::size_t> displaced;
        // An unanchored candidate matched audio outside its own words, so it may have heard an
        // occurrence that an accepted candidate already covers. Accepting both would write the
        // term twice for one utterance.
        if (!isAnchored(candidate)) {
            // The same term already placed on this stretch of audio.
            const bool duplicate =
                candidate.result.acousticFrameRange &&
                std::any_of(arbitration.accepted.begin(), arbitration.accepted.end(), [&](const auto& accepted) {
                    return accepted.result.acousticFrameRange && termKey(accepted) == key &&
                           conflicts(accepted.result.acousticFrameRange, candidate.result.acousticFrameRange);
                });
            if (duplicate) {
                if (candidate.candidateID) arbitration.supersededCandidateIDs.insert(*candidate.candidateID);
                continue;
            }
        } else {
            for (std::size_t index = 0; index < arbitration.accepted.size(); ++index) {
                const PendingReplacement& accepted = arbitration.accepted[index];
                // Collects unanchored entries that heard the same occurrence from a different
                // place in the text. Entries that share a word with the candidate are left out, so
                // the better-ranked one keeps that word through the occupancy test below.
                if (!isAnchored(accepted) && accepted.result.acousticFrameRange && termKey(accepted) == key &&
                    conflicts(accepted.result.acousticFrameRange, candidate.result.acousticFrameRange) &&
                    !sharesWord(accepted.candidate, candidate.candidate)) {
                    displaced.push_back(index);
                }
            }
        }

        const bool blocked =
            std::any_of(candidate.candidate.spanIndices.begin(), candidate.candidate.spanIndices.end(), [&](int word) {
                if (!occupied.contains(word)) return false;
                return std::none_of(displaced.begin(), displaced.end(), [&](std::size_t index) {
                    const auto& words = arbitration.accepted[index].candidate.spanIndices;
                    return std::find(words.begin(), words.end(), word) != words.end();
                });
            });
        // This check comes before any removal, so a candidate that cannot be placed does not cost
        // an accepted one its place.
        if (blocked) {
            if (candidate.candidateID) arbitration.supersededCandidateIDs.insert(*candidate.candidateID);
            continue;
        }

        // The positions were collected in ascending order, so erasing from the back keeps the
        // remaining ones valid.
        for (auto index = displaced.rbegin(); index != displaced.rend(); ++index) {
            // A copy is needed, since the entry's words and ID are still read after it has been
            // erased from the list.
            const PendingReplacement removed = arbitration.accepted[*index];
            arbitration.accepted.erase(arbitration.accepted.begin() + static_cast<std::ptrdiff_t>(*index));
            for (int word : removed.candidate.spanIndices) occupied.erase(word);
            if (removed.candidateID) arbitration.supersededCandidateIDs.insert(*removed.candidateID);
        }
        arbitration.accepted.push_back(candidate);
        occupied.insert(candidate.candidate.spanIndices.begin(), candidate.candidate.spanIndices.end());
    }
    return arbitration;
}

VocabularyRescorer::RescoreOutput
VocabularyRescorer::finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                         std::vector<ModifiedWord>& modifiedWords, std::set<int>& replacedIndices,
                                         std::vector<RescoringResult>& replacements,
                                         CandidateEvidenceCollector* candidateEvidence) const {
    const PendingReplacementArbitration arbitration =
        arbitratePendingReplacements(pendingReplacements, replacedIndices);
    std::set<int> appliedCandidateIDs;
    for (const PendingReplacement& accepted : arbitration.accepted) {
        const std::vector<int>& span = accepted.candidate.spanIndices;
        const bool inRange = std::all_of(span.begin(), span.end(), [&](int index) {
            return index >= 0 && static_cast<std::size_t>(index) < modifiedWords.size();
        });
        // The whole span must lie within the word list before anything is written, so a
        // replacement is never applied to just some of its words.
        if (!span.empty() && inRange) {
            std::vector<std::string> spanWords;
            // The old words are copied before they are cleared, because their outer punctuation
            // still has to be carried over to the replacement.
            for (int index : span) spanWords.push_back(modifiedWords[static_cast<std::size_t>(index)].word);
            for (int index : span) modifiedWords[static_cast<std::size_t>(index)].word.clear();
            // The whole replacement goes into the first word of the span and the others stay
            // empty. For words 3 and 4, word 3 receives the full term, word 4 is skipped when the
            // text is joined, and word 5 keeps its index.
            modifiedWords[static_cast<std::size_t>(span.front())].word =
                preservingBoundaryPunctuation(accepted.result.replacement, spanWords);
            replacedIndices.insert(span.begin(), span.end());
            replacements.push_back({accepted.candidate.originalPhrase, accepted.result.originalScore,
                                    accepted.result.replacement, accepted.result.boostedVocabScore, true,
                                    accepted.result.reason});
        }
        if (accepted.candidateID) appliedCandidateIDs.insert(*accepted.candidateID);
    }
    // Runs after the loop, when the set of applied IDs is complete. Run earlier, it would mark
    // replacements not yet reached as superseded.
    if (candidateEvidence != nullptr) reconcileLegacyOutcomes(candidateEvidence->candidates, appliedCandidateIDs);

    std::vector<std::string> words;
    for (const ModifiedWord& word : modifiedWords) {
        if (!word.word.empty()) words.push_back(word.word);
    }
    RescoreOutput output;
    output.text = joined(words, " ");
    debugLog("Final: " + output.text);
    debugLog("Replacements: " + std::to_string(replacements.size()));
    debugLog("===========================================");
    output.replacements = replacements;
    output.wasModified = !replacements.empty();
    return output;
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<int>& appliedCandidateIDs) {
    for (CandidateEvidence& evidence : candidates) {
        // Entries that failed their comparison or never had one keep the outcome recorded at the
        // start. Only those that passed could have been applied or lost to another candidate.
        if (!evidence.comparisonPassed) continue;
        evidence.legacyOutcome = appliedCandidateIDs.contains(evidence.candidateID)
                                     ? LegacyApplicationOutcome::applied
                                     : LegacyApplicationOutcome::supersededByOverlap;
    }
}

} // namespace korvane
