/*
 * Decides whether one vocabulary term should replace one phrase of the transcript by scoring both
 * against the same CTC log probabilities and comparing the results. The term gets its own search
 * window and two possible token readings, the phrase is scored in its time span plus a margin, and
 * a boost is added to the term unless spelling and confidence checks cancel it. The small
 * predicates feed that boost decision. The result carries the scores, a reason and the frame
 * ranges that later arbitration between competing replacements depends on.
 */
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorerText.h"

#include "Korvane/Shared/StringUtils.h"
#include "Korvane/VocabularyBoosting/ContextBiasingConstants.h"
#include "Korvane/VocabularyBoosting/CtcDPAlgorithm.h"
#include "Korvane/VocabularyBoosting/CtcTokenizer.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace korvane {

namespace {

using namespace rescoring;

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
// Every best-score scan starts here, so a term that no end position places
// still gets a finite (hopeless) score rather than negative infinity.
constexpr float ctcFloorScore = -3.4028235e38f;
// Seconds by which a span is shrunk at each end before it is turned into frames, so that rounding
// noise in a time lying on a frame edge does not pull in a neighbouring frame.
constexpr double sourceTimeTolerance = 0.001;

// The defaults stand for "could not be scored": negative infinity loses to any finite score, and
// the missing range means no place in the audio is known.
struct WindowScore {
    float score = negativeInfinity;
    std::optional<IndexRange> frames;
};

WindowScore windowScore(const std::vector<std::int64_t>& tokens, const VocabularyRescorer::LogProbFrames& logProbs,
                        int lower, int upper, std::int64_t blankId) {
    const auto tokenCount = static_cast<std::int64_t>(tokens.size());
    // Fewer rows than tokens cannot hold the sequence. Returning here also guarantees that the
    // slice below has valid, ordered bounds.
    if (tokens.empty() || upper <= lower || upper - lower < tokenCount) return {};
    const VocabularyRescorer::LogProbFrames rows(logProbs.begin() + lower, logProbs.begin() + upper);
    const CtcTerminalStates states = CtcDPAlgorithm::terminalStates(rows, tokens, blankId);
    float best = ctcFloorScore;
    std::size_t position = 0;
    // End positions before tokenCount are skipped, as they are too early to have a row for every
    // token. The strict comparison keeps the earliest of equally good ends.
    for (auto t = static_cast<std::size_t>(tokenCount); t < states.scores.size(); ++t) {
        if (states.scores[t] > best) {
            best = states.scores[t];
            position = t;
        }
    }
    const std::int64_t counted = CtcDPAlgorithm::nonWildcardCount(tokens);
    WindowScore result;
    // Wildcards do not dilute the average. With nothing counted, the raw score is kept, which
    // avoids a division by zero.
    result.score = counted > 0 ? best / static_cast<float>(counted) : best;
    // The algorithm saw just the slice, so its positions are shifted back to whole-recording
    // frames. With lower = 40, a match at 3 to 9 becomes 43 to 49.
    const IndexRange frames{static_cast<int>(states.starts[position]) + lower,
                            static_cast<int>(states.ends[position]) + lower};
    if (!frames.isEmpty()) result.frames = frames;
    return result;
}

// Turns infinities and NaN into "no value", so the optional raw score fields of a result hold
// either a real number or nothing.
std::optional<float> finite(float value) {
    return std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
}

// The shortest decimal that reads back as the same float, with at least one
// digit after the point ("3.0").
std::string shortestDecimal(float value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc{} ? end : buffer);
    // to_chars writes 3.0f as "3", which becomes "3.0" here. Text with a point or an exponent is
    // left alone, and so are "inf" and "nan".
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// The canonical term comes first, then the alias that matched, if there was one. A phrase spelled
// like the alias can therefore count as close even when the canonical spelling is quite different.
std::vector<std::string> possessiveStrippedForms(const CTCMatchCandidate& candidate) {
    std::vector<std::string> forms{possessiveStripped(foldedForm(candidate.vocabTerm))};
    if (candidate.matchedAlias) forms.push_back(possessiveStripped(foldedForm(*candidate.matchedAlias)));
    return forms;
}

} // namespace

void VocabularyRescorer::debugLog(const std::string& message) const {
    if (debugMode_) logger_.debug(message);
}

// Accepts the candidate's stored similarity first and otherwise recomputes it as one minus the
// edit distance over the longer length. One edit in a five-character word gives 1 - 1/5 = 0.8,
// which is then held against the threshold.
bool VocabularyRescorer::isCloseSpelling(const CTCMatchCandidate& candidate) {
    if (candidate.similarity >= ContextBiasingConstants::closeSpellingSimilarity) return true;
    const std::string phrase = platform::unicode::lowercased(possessiveStripped(foldedForm(candidate.originalPhrase)));
    for (const std::string& form : possessiveStrippedForms(candidate)) {
        const std::string lowered = platform::unicode::lowercased(form);
        const int distance = StringUtils::levenshteinDistance(phrase, lowered);
        const std::size_t longest = std::max(characterCount(phrase), characterCount(lowered));
        // Both texts are empty here, so they count as equal. Without this exit the next step would
        // divide by zero.
        if (longest == 0) return true;
        if (1.0f - static_cast<float>(distance) / static_cast<float>(longest) >=
            ContextBiasingConstants::closeSpellingSimilarity) {
            return true;
        }
    }
    return false;
}

// Tells whether the written phrase itself backs up the term when a replacement would put it next
// to a copy of itself. At most one edit is tolerated whatever the length, which is a stricter test
// than a ratio for long terms.
bool VocabularyRescorer::isTextSupportedRepetition(const CTCMatchCandidate& candidate) {
    if (candidate.similarity == 1.0f) return true;
    const std::string phrase = possessiveStripped(foldedForm(candidate.originalPhrase));
    for (const std::string& form : possessiveStrippedForms(candidate)) {
        if (StringUtils::levenshteinDistance(phrase, form) < 2) return true;
    }
    return false;
}

bool VocabularyRescorer::isConfidentlyHeard(const CTCMatchCandidate& candidate,
                                            const std::vector<WordTiming>& wordTimings) {
    // all_of is true for an empty list, so a candidate without words would otherwise pass as
    // confidently heard.
    if (candidate.spanIndices.empty()) return false;
    // One weak word is enough to fail the whole span. An index outside the timings or a word with
    // no confidence value counts as not confident, so missing data leaves the boost in place.
    return std::all_of(candidate.spanIndices.begin(), candidate.spanIndices.end(), [&](int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= wordTimings.size()) return false;
        const std::optional<float>& confidence = wordTimings[static_cast<std::size_t>(index)].minConfidence;
        return confidence && *confidence >= ContextBiasingConstants::confidentWordMinConfidence;
    });
}

// Replaces a reason that quotes a score comparison when some of those scores are not finite. Texts
// without " > " or " <= ", such as "No tokenizer available", pass through unchanged.
std::string VocabularyRescorer::nonNumericComparisonReason(std::string_view legacyReason, bool comparisonWasPerformed,
                                                           bool comparisonPassed) {
    if (legacyReason.find(" > ") == std::string_view::npos && legacyReason.find(" <= ") == std::string_view::npos) {
        return std::string(legacyReason);
    }
    if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") + ": " +
           "one or more finite diagnostic scores were unavailable";
}

CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                    const std::vector<WordTiming>& wordTimings,
                                                    const RecognizedVocabularySpans& recognizedSpans,
                                                    const LogProbFrames& logProbs, double frameDuration, float cbw,
                                                    double marginSeconds) const {
    const int rowCount = static_cast<int>(logProbs.size());
    const ProtectedSearchWindow window =
        protectedSearchWindow(candidate, wordTimings, recognizedSpans, frameDuration, rowCount, marginSeconds);
    // The window may reach past the recording, so it is clamped to the rows that exist. If nothing
    // remains, windowScore returns its unscored default.
    const int termLower = std::max(0, window.frames.lowerBound);
    const int termUpper = std::min(window.frames.upperBound, rowCount);

    const std::string replacement = preservingPossessive(candidate.vocabTerm, candidate.originalPhrase);
    // The stored tokens spell the bare term. When the phrase's possessive changes the replacement,
    // the text must be encoded again so that the score covers what would really be written.
    std::vector<std::int64_t> termTokens = replacement != candidate.vocabTerm && ctcTokenizer_
                                               ? ctcTokenizer_->encode(replacement)
                                               : candidate.vocabTokens;
    // Scored before the tokenizer check on purpose: the early exits below still report how well
    // the term itself fitted the audio.
    WindowScore term = windowScore(termTokens, logProbs, termLower, termUpper, blankId());

    // Builds the result for the early exits. It captures term by reference, so it reports the
    // better reading if the one without a boundary has won by then. The boosted field holds the
    // plain score, since no boost has been worked out.
    auto notPerformed = [&](std::string reason) {
        CTCMatchResult result;
        result.originalScore = negativeInfinity;
        result.boostedVocabScore = term.score;
        result.rawVocabularyCTCScore = finite(term.score);
        result.replacement = candidate.vocabTerm;
        result.reason = std::move(reason);
        return result;
    };
    if (!ctcTokenizer_) {
        debugLog("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'");
        return notPerformed("No tokenizer available");
    }

    // The term may be heard inside a longer word, without its word-start
    // mark; that reading counts only when it is strictly better.
    bool withoutBoundary = false;
    const std::vector<std::int64_t> alternative = ctcTokenizer_->encodeWithoutBoundary(replacement);
    // An identical token sequence would give the same score, so it is not searched a second time.
    if (!alternative.empty() && alternative != termTokens) {
        WindowScore alternativeScore = windowScore(alternative, logProbs, termLower, termUpper, blankId());
        if (alternativeScore.score > term.score) {
            // The tokens are replaced together with the score because their count later sets the
            // size of the boost.
            termTokens = alternative;
            term = alternativeScore;
            withoutBoundary = true;
        }
    }

    const std::vector<std::int64_t> phraseTokens = ctcTokenizer_->encode(candidate.originalPhrase);
    if (phraseTokens.empty()) {
        debugLog("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
        return notPerformed("Empty tokens for original phrase");
    }

    const int marginFrames = frameIndex(marginSeconds / frameDuration);
    // The phrase is searched around its own time span, not in the term's window, and the margin
    // widens it on both sides before clamping to the recording.
    const int spanLower = std::max(0, frameIndex(candidate.spanStartTime / frameDuration) - marginFrames);
    const int spanUpper = std::min(rowCount, frameIndex(candidate.spanEndTime / frameDuration) + marginFrames);
    const float phraseScore = windowScore(phraseTokens, logProbs, spanLower, spanUpper, blankId()).score;

    float boost = config_.adaptiveCbw(cbw, static_cast<std::int64_t>(termTokens.size()));
    const bool doubled = window.createsAdjacentDuplicate && !isTextSupportedRepetition(candidate);
    const bool confidentlyOtherwise =
        config_.confidentWordBiasGate && !isCloseSpelling(candidate) && isConfidentlyHeard(candidate, wordTimings);
    // Cancels a positive boost but keeps a negative one: 3.0 becomes 0.0, while -0.5 stays. The
    // term can still win, but it then has to do so on its acoustic score.
    if (doubled || confidentlyOtherwise) boost = std::min(boost, 0.0f);

    debugLog("  " + std::string(candidate.spanLength >= 2 ? "[MULTI] " : "") + "'" + candidate.originalPhrase +
             "' vs '" + candidate.vocabTerm + "' (sim=" + twoDecimals(candidate.similarity) +
             ", span=" + std::to_string(candidate.spanLength) + ")");
    debugLog("    TDT span: [" + twoDecimals(candidate.spanStartTime) + "-" + twoDecimals(candidate.spanEndTime) +
             "s]");
    debugLog("    CTC('" + candidate.originalPhrase + "'): " + twoDecimals(phraseScore));

    const float boosted = term.score + boost;
    // A tie keeps the original words. A NaN on either side also compares false and keeps them.
    const bool shouldReplace = boosted > phraseScore;
    debugLog("    CTC('" + replacement + "' [" + (withoutBoundary ? "no-boundary" : "boundary") + "]): " +
             twoDecimals(term.score) + " + cbw=effective=" + twoDecimals(boost) + " (base=" + shortestDecimal(cbw) +
             ", tokens=" + std::to_string(termTokens.size()) + ") = " + twoDecimals(boosted));
    debugLog(std::string("    -> ") + (shouldReplace ? "REPLACE" : "KEEP") + " (vocab " + (shouldReplace ? ">" : "<=") +
             " original)");

    const std::vector<std::string> phraseWords = foldedWords(candidate.originalPhrase);
    const std::string firstWord = phraseWords.empty() ? candidate.originalPhrase : phraseWords.front();

    CTCMatchResult result;
    result.shouldReplace = shouldReplace;
    result.comparisonWasPerformed = true;
    result.originalScore = phraseScore;
    result.boostedVocabScore = boosted;
    result.rawVocabularyCTCScore = finite(term.score);
    result.rawOriginalCTCScore = finite(phraseScore);
    result.effectiveBoost = finite(boost);
    // Capitalization follows the first word of the phrase, while the scores and the reason text
    // use the replacement as it was before this step.
    result.replacement = preserveCapitalization(firstWord, replacement);
    result.reason = std::string(candidate.spanLength >= 2 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") + ": '" +
                    replacement + "'=" + twoDecimals(boosted) + " " + (shouldReplace ? ">" : "<=") + " '" +
                    candidate.originalPhrase + "'=" + twoDecimals(phraseScore);
    result.acousticFrameRange = term.frames;
    // With 0.08 s frames, a span from 1.20 to 1.84 s gives floor(1.201 / 0.08) = 15 and ceil(1.839
    // / 0.08) = 23, so the range is [15, 23).
    const int sourceStart = frameIndex(std::floor((candidate.spanStartTime + sourceTimeTolerance) / frameDuration));
    const int sourceEnd = frameIndex(std::ceil((candidate.spanEndTime - sourceTimeTolerance) / frameDuration));
    // The maximum turns a span whose end falls before its start into an empty range instead of an
    // inverted one.
    result.sourceFrameRange = IndexRange{sourceStart, std::max(sourceStart, sourceEnd)};
    return result;
}

} // namespace korvane
