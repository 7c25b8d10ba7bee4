/*
 * Holds the public entry points for rescoring and the search that goes term by term through the
 * vocabulary. The entry points build word timings and choose between this search and the
 * word-centric one by the useBKTree_ flag. For each term the search compares its normalized forms
 * with spans of transcript words, passes good matches through the guards and the CTC comparison,
 * and collects those accepted as pending replacements, which finalizeReplacements turns into the
 * output. The same search also runs as a cheap probe when candidateFound is given: it then needs
 * no audio data and stops at the first candidate.
 */
#include "Korvane/Shared/DecimalText.h"
#include "Korvane/VocabularyBoosting/ContextBiasingConstants.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorerText.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

using namespace rescoring;

namespace {

// Spans of more words than this are never matched against a phrase form.
constexpr int maxSpanWords = 4;
// Lower limit for spans matched against phrase forms and for words joined together; a higher
// threshold from the term or the caller takes precedence.
constexpr float minPhraseSimilarity = 0.55f;
// A following word this close to the term is the term itself, not half of it.
constexpr float splitBlockingSimilarity = 0.9f;
// Term lengths in characters from which two, and below three, neighbouring words may be joined.
// Short terms are left out because joined fragments would resemble them too easily.
constexpr std::size_t twoWordSplitMinLength = 4;
constexpr std::size_t threeWordSplitMinLength = 8;

VocabularyRescorer::RescoreOutput unchanged(const std::string& transcript) {
    return {transcript, {}, false, {}};
}

// The non-empty pieces between any of the separators.
int pieceCount(std::string_view text, std::string_view separators) {
    // Counts where a piece begins, so repeated, leading or trailing separators add nothing: "new
    // york-city" split at space and hyphen gives 3, and "-" gives 0.
    int count = 0;
    bool inPiece = false;
    for (char character : text) {
        if (separators.find(character) != std::string_view::npos) {
            inPiece = false;
        } else if (!inPiece) {
            inPiece = true;
            ++count;
        }
    }
    return count;
}

std::string fourDecimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    return buffer;
}

std::vector<int> consecutive(int first, int count) {
    std::vector<int> indices;
    for (int index = first; index < first + count; ++index) indices.push_back(index);
    return indices;
}

// The indices are used unchecked, so they must all lie within words.
std::string joinedWords(const std::vector<VocabularyRescorer::WordTiming>& words, const std::vector<int>& indices) {
    std::vector<std::string> picked;
    for (int index : indices) picked.push_back(words[static_cast<std::size_t>(index)].word);
    return joined(picked, " ");
}

// The form is a borrowed pointer into the caller's list and stays null if no form scored above 0.
// The list must therefore outlive this result and must not be resized meanwhile.
struct BestForm {
    float score = 0;
    const NormalizedForm* form = nullptr;
};

BestForm bestForm(std::string_view key, const std::vector<const NormalizedForm*>& forms) {
    BestForm best;
    for (const NormalizedForm* form : forms) {
        const float score = VocabularyRescorer::stringSimilarity(key, form->normalized);
        // Strictly greater, so the first of several equal forms wins and decides which alias is
        // reported.
        if (score > best.score) best = {score, form};
    }
    return best;
}

} // namespace

// Works on a copy and leaves this object as it was. The flag is set in either case, while the tree
// is built or removed by the argument, so the copy can be in word-centric mode without a tree.
VocabularyRescorer VocabularyRescorer::withWordCentricSearch(bool attachBKTree) const {
    VocabularyRescorer copy = *this;
    copy.useBKTree_ = true;
    if (attachBKTree)
        copy.bkTree_.emplace(vocabulary_.terms);
    else
        copy.bkTree_.reset();
    return copy;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const LogProbFrames& logProbs,
                                                                      double frameDuration, float cbw,
                                                                      double marginSeconds, float minSimilarity) const {
    const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
    if (useBKTree_) {
        return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                    minSimilarity);
    }
    return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                minSimilarity);
}

// Runs the usual search for its side effect: the collector gathers the candidates, the rescored
// text is discarded, and the transcript is returned as it came in.
CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const LogProbFrames& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
    CandidateEvidenceCollector collector;
    collector.baseText = transcript;
    for (const WordTiming& word : words) collector.baseWords.push_back(word.word);
    // Needs the text and the complete word list, so it has to follow the loop above and precede
    // the search, which receives the collector.
    collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(collector.baseText, collector.baseWords);
    if (useBKTree_) {
        rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                             minSimilarity, &collector);
    } else {
        rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                             minSimilarity, &collector);
    }
    return {transcript, std::move(collector.baseWords), std::move(collector.candidates)};
}

// Answers cheaply whether rescoring could have anything to do, so a caller can find out before it
// has frame data.
bool VocabularyRescorer::hasCTCRescoringCandidates(const std::string& transcript,
                                                   const std::vector<TokenTiming>& tokenTimings,
                                                   float minSimilarity) const {
    if (vocabulary_.terms.empty() || tokenTimings.empty()) return false;
    // The spotter may find a small vocabulary's terms under any words, which
    // no text check can rule out.
    if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= 10 && !useBKTree_) return true;
    const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
    bool candidateFound = false;
    if (useBKTree_) {
        rescoreWithConstrainedCTCWordCentric(transcript, words, {}, 0, 0, 0, minSimilarity, nullptr, &candidateFound);
    } else {
        // Empty frames and zero durations are fine here, because with candidateFound set the
        // term-centric search returns before anything reads them.
        rescoreWithConstrainedCTCTermCentric(transcript, words, {}, 0, 0, 0, minSimilarity, nullptr, &candidateFound);
    }
    return candidateFound;
}

// Runs in one of three ways: plain rescoring, rescoring that also records evidence, or a probe. In
// probe mode the output is the unchanged transcript and the answer is in candidateFound, which is
// set to true but never to false, so the caller must initialize it.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const LogProbFrames& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const {
    // Missing frames end a real run at once, as nothing could be judged, but they are no obstacle
    // to a probe.
    if (wordTimings.empty() || (candidateFound == nullptr && logProbs.empty())) return unchanged(transcript);

    debugLog("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
    debugLog("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()));
    debugLog("Frame duration: " + fourDecimals(frameDuration) + "s");
    debugLog("CBW: " + floatDecimalText(cbw) + ", Margin: " + decimalText(marginSeconds) +
             "s, MinSimilarity: " + floatDecimalText(minSimilarity));

    const int wordCount = static_cast<int>(wordTimings.size());
    std::vector<ModifiedWord> modifiedWords;
    std::vector<std::string> normalizedWords;
    std::vector<std::string> foldedWords;
    std::vector<int> hyphenPartCounts;
    bool allSinglePart = true;
    for (const WordTiming& word : wordTimings) {
        modifiedWords.push_back({word.word, word.startTime, word.endTime});
        normalizedWords.push_back(normalizeForSimilarity(word.word));
        foldedWords.push_back(foldedForm(word.word));
        // At least 1, so a word that normalizes to nothing or to a bare hyphen still counts as one
        // part. A normalized "new-york" counts 2.
        hyphenPartCounts.push_back(std::max(1, pieceCount(normalizedWords.back(), "-")));
        if (hyphenPartCounts.back() != 1) allSinglePart = false;
    }
    std::set<int> replacedIndices;
    std::vector<RescoringResult> replacements;
    // Computed once from the words as heard. It stays valid through the whole search because
    // accepted replacements are only queued, not applied.
    const RecognizedVocabularySpans recognizedSpans = recognizedVocabularySpans(wordTimings, vocabulary_.terms);
    std::vector<PendingReplacement> pending;

    // Guards, then either the probe's answer or the CTC judgement; true ends
    // the search (a probe found its candidate).
    const auto submit = [&](CTCMatchCandidate candidate, float similarity) {
        // Comes before the probe's answer, so the probe reports only candidates that a real run
        // would also send to the CTC comparison.
        if (!preservesRecognizedSpans(candidate, recognizedSpans, wordTimings)) return false;
        if (candidateFound != nullptr) {
            *candidateFound = true;
            return true;
        }
        const CTCMatchResult result =
            evaluateCTCMatch(candidate, wordTimings, recognizedSpans, logProbs, frameDuration, cbw, marginSeconds);
        // Rejected candidates are offered to the evidence too. The candidate is moved into the
        // list on the next line, so this has to happen first.
        const std::optional<int> id = recordCandidateEvidence(candidate, result, candidateEvidence);
        if (result.shouldReplace) pending.push_back({id, std::move(candidate), result, similarity});
        return false;
    };
    // The span must not be empty, since its first and last words supply the times. A null form
    // leaves the alias unset.
    const auto makeCandidate = [&](CandidateOrigin origin, const std::vector<int>& span, std::string phrase,
                                   const CustomVocabularyTerm& term, const NormalizedForm* form,
                                   const std::vector<std::int64_t>& tokens, float similarity) {
        CTCMatchCandidate candidate;
        candidate.origin = origin;
        candidate.originalPhrase = std::move(phrase);
        candidate.vocabTerm = term.text();
        if (form != nullptr) candidate.matchedAlias = form->matchedAlias;
        candidate.vocabTokens = tokens;
        candidate.similarity = similarity;
        candidate.spanLength = static_cast<int>(span.size());
        candidate.spanIndices = span;
        candidate.tokenRange = tokenRange(span, wordTimings);
        candidate.spanStartTime = wordTimings[static_cast<std::size_t>(span.front())].startTime;
        candidate.spanEndTime = wordTimings[static_cast<std::size_t>(span.back())].endTime;
        return candidate;
    };

    for (const CustomVocabularyTerm& term : vocabulary_.terms) {
        const std::size_t termLength = characterCount(term.text());
        if (termLength < static_cast<std::size_t>(std::max(vocabulary_.minTermLength, 0))) {
            debugLog("  Skipping '" + term.text() + "': too short (" + std::to_string(termLength) + " < " +
                     std::to_string(vocabulary_.minTermLength) + " chars)");
            continue;
        }
        // The term's own minimum replaces the caller's, even when it is lower.
        const float threshold = term.minSimilarity().value_or(minSimilarity);
        const std::string termKey = foldedForm(term.text());
        const auto& chosenTokens = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
        if (!chosenTokens || chosenTokens->empty()) continue;
        const std::vector<std::int64_t>& tokens = *chosenTokens;
        const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
        if (forms.empty()) continue;
        StringSet formSet;
        // Both lists point into forms, which must not change for the rest of this iteration.
        std::vector<const NormalizedForm*> multiWordForms;
        std::vector<const NormalizedForm*> singleWordForms;
        for (const NormalizedForm& form : forms) {
            formSet.insert(form.normalized);
            (form.wordCount > 1 ? multiWordForms : singleWordForms).push_back(&form);
        }

        if (!multiWordForms.empty()) {
            int longestForm = 0;
            // Starts one above the span limit and is then lowered by the forms. If the shortest
            // form has more words than a span may have, the test below skips the phrase search
            // altogether.
            int shortestForm = maxSpanWords + 1;
            std::set<int> partCounts;
            for (const NormalizedForm* form : multiWordForms) {
                longestForm = std::max(longestForm, form->wordCount);
                shortestForm = std::min(shortestForm, form->wordCount);
                partCounts.insert(pieceCount(form->normalized, " -"));
            }
            // One word more than the longest form, up to four, so that a phrase heard with one of
            // its words split can still match. A two-word form is thus compared with spans of up
            // to three words.
            const int longestSpan = std::min(longestForm + 1, maxSpanWords);
            if (shortestForm <= longestSpan) {
                // Spans shorter than the shortest form make sense only if some word has hyphenated
                // parts; without any, those lengths are not tried.
                const int shortestSpan = allSinglePart ? shortestForm : 1;
                for (int length = shortestSpan; length <= std::min(longestSpan, wordCount); ++length) {
                    for (int start = 0; start + length <= wordCount; ++start) {
                        const std::vector<int> span = consecutive(start, length);
                        if (length < shortestForm) {
                            int parts = 0;
                            for (int index : span) parts += hyphenPartCounts[static_cast<std::size_t>(index)];
                            // A short span is kept only if its parts add up to those of some form:
                            // the single word "new-york" has 2, as does the form "new york".
                            if (!partCounts.contains(parts)) continue;
                        }
                        std::string spanText = joinedWords(wordTimings, span);
                        const std::string spanKey = normalizeForSimilarity(spanText);
                        if (spanKey.empty()) continue;
                        const BestForm best = bestForm(spanKey, multiWordForms);
                        // The words already spell the term, possessive included, so there is
                        // nothing to replace.
                        if (isCanonicalMatch(lexicalPhrase(foldedWords, span), termKey)) continue;
                        // Text that spells another vocabulary term is left to that term. Forms of
                        // this term are let through, so an alias can still be replaced by the term
                        // itself.
                        if (vocabularyNormalizedSet_.contains(spanKey) && !formSet.contains(spanKey)) {
                            debugLog("  [MULTI] Skipping '" + term.text() + "': phrase '" + spanText +
                                     "' matches another vocab term");
                            continue;
                        }
                        // With a threshold of 0.4 the phrase needs 0.55; with 0.7 it needs 0.7.
                        if (best.score < std::max(minPhraseSimilarity, threshold)) continue;
                        if (submit(makeCandidate(CandidateOrigin::termCentricMultiWord, span, std::move(spanText), term,
                                                 best.form, tokens, best.score),
                                   best.score)) {
                            // Reached only in probe mode, where submit has already set the
                            // caller's flag.
                            return unchanged(transcript);
                        }
                    }
                }
            }
        }

        if (!singleWordForms.empty()) {
            const auto scoresAtLeast = [&](const std::string& word, float level) {
                for (const NormalizedForm* form : singleWordForms) {
                    if (stringSimilarity(word, form->normalized) >= level) return true;
                }
                return false;
            };
            // Tries each word alone, then joined with one or two followers, and submits at most
            // one span per starting word. Spans from different starts or terms may overlap in the
            // pending list, because nothing here marks words as taken.
            for (int k = 0; k < wordCount; ++k) {
                const std::string& normalizedWord = normalizedWords[static_cast<std::size_t>(k)];
                if (normalizedWord.empty()) continue;
                if (isCanonicalMatch(foldedWords[static_cast<std::size_t>(k)], termKey)) continue;
                if (vocabularyNormalizedSet_.contains(normalizedWord) && !formSet.contains(normalizedWord)) {
                    debugLog("  Skipping '" + term.text() + "': word '" +
                             wordTimings[static_cast<std::size_t>(k)].word + "' matches another vocab term");
                    continue;
                }
                BestForm best = bestForm(normalizedWord, singleWordForms);
                int spanLength = 1;

                // A follower that normalizes to nothing blocks joining, so words are not merged
                // across it.
                const bool hasNext = k + 1 < wordCount && !normalizedWords[static_cast<std::size_t>(k + 1)].empty();
                if (hasNext) {
                    const std::string& next = normalizedWords[static_cast<std::size_t>(k + 1)];
                    const bool nextIsTerm = scoresAtLeast(next, splitBlockingSimilarity);
                    if (termLength >= twoWordSplitMinLength && !nextIsTerm) {
                        const BestForm joinedBest = bestForm(normalizedWord + next, singleWordForms);
                        // Words are joined without a space, which catches a term heard in pieces:
                        // "no" and "kia" give "nokia". The joined form must score strictly better,
                        // so a tie keeps the shorter span.
                        if (joinedBest.score > best.score) {
                            best = joinedBest;
                            spanLength = 2;
                        }
                    }
                    const bool hasAfterNext =
                        k + 2 < wordCount && !normalizedWords[static_cast<std::size_t>(k + 2)].empty();
                    // The middle word being the term blocks this join too, or the term's correct
                    // occurrence would be swallowed by the replacement.
                    if (hasAfterNext && termLength >= threeWordSplitMinLength && !nextIsTerm) {
                        const std::string& afterNext = normalizedWords[static_cast<std::size_t>(k + 2)];
                        if (!scoresAtLeast(afterNext, splitBlockingSimilarity)) {
                            const BestForm joinedBest = bestForm(normalizedWord + next + afterNext, singleWordForms);
                            // Compared with the best so far, which may be the two-word result, so
                            // three words are taken only if the third improves the match.
                            if (joinedBest.score > best.score) {
                                best = joinedBest;
                                spanLength = 3;
                            }
                        }
                    }
                }

                const std::vector<int> span = consecutive(k, spanLength);
                float required = 0;
                if (spanLength == 1) {
                    required = checkLengthRatioRules(normalizedWord, term.text(), best.score, threshold);
                    // For one word the stopword check hands the threshold back unchanged, so only
                    // its skip decision is read; the length rule has already set the requirement.
                    if (checkStopwordRules(normalizedWord, 1, {normalizedWord}, term.text(), formSet, required)
                            .shouldSkip) {
                        continue;
                    }
                } else {
                    std::vector<std::string> spanWords;
                    for (int index : span) spanWords.push_back(normalizedWords[static_cast<std::size_t>(index)]);
                    // Joined words skip the length rule but start from at least 0.55, and a
                    // stopword among them raises the requirement further.
                    required = checkStopwordRules(normalizedWord, spanLength, spanWords, term.text(), formSet,
                                                  std::max(minPhraseSimilarity, threshold))
                                   .adjustedMinSimilarity;
                }
                if (best.score < required) continue;
                std::string phrase = joinedWords(wordTimings, span);
                if (submit(makeCandidate(CandidateOrigin::termCentricSingleWord, span, std::move(phrase), term,
                                         best.form, tokens, best.score),
                           best.score)) {
                    return unchanged(transcript);
                }
            }
        }
    }

    // Runs after the text search and adds to the same pending list. A probe leaves it out, having
    // no frames to spot in; hasCTCRescoringCandidates answers yes beforehand under the same size
    // limit, so the two limits have to stay equal.
    if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= 10 && candidateFound == nullptr) {
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                         vocabularyNormalizedSet_, recognizedSpans, pending, candidateEvidence);
    }
    // Called even when nothing is pending. Up to here modifiedWords holds the words as heard, and
    // the replaced indices and replacements are still empty.
    return finalizeReplacements(pending, modifiedWords, replacedIndices, replacements, candidateEvidence);
}

} // namespace korvane
