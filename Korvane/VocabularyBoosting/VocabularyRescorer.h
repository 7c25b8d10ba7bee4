#pragma once

#include "Korvane/ASR/TokenTiming.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/VocabularyBoosting/BKTree.h"
#include "Korvane/VocabularyBoosting/CTCMatchCandidate.h"
#include "Korvane/VocabularyBoosting/CTCMatchResult.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyTerm.h"
#include "Korvane/VocabularyBoosting/IndexRange.h"
#include "Korvane/VocabularyBoosting/NormalizedForm.h"
#include "Korvane/VocabularyBoosting/PendingReplacement.h"
#include "Korvane/VocabularyBoosting/RecognizedVocabularySpans.h"
#include "platform/foundation/JsonCoding.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace korvane {

class CtcKeywordSpotter;
class CtcTokenizer;

// Vocabulary boosting's judge: re-scores recognised words against one
// custom vocabulary and replaces them when the audio supports the term.
// Everything it needs is fixed when it is made; copies share the tokenizer
// and the spotter, which are only read.
class VocabularyRescorer {
public:
    // One replacement decision for a recognised word.
    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = false;
        std::string reason;

        bool operator==(const RescoringResult&) const = default;

        static constexpr auto jsonFields() {
            using platform::foundation::jsonField;
            using R = RescoringResult;
            return std::tuple{
                jsonField("originalWord", &R::originalWord),       jsonField("originalScore", &R::originalScore),
                jsonField("replacementWord", &R::replacementWord), jsonField("replacementScore", &R::replacementScore),
                jsonField("shouldReplace", &R::shouldReplace),     jsonField("reason", &R::reason)};
        }
    };

    // The answer of a rescoring call.
    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        // True exactly when `replacements` is not empty.
        bool wasModified = false;
        // Filled by the boosting session with the spotted terms.
        std::vector<std::string> detectedTerms;

        bool operator==(const RescoreOutput&) const = default;
    };

    struct Config {
        bool useAdaptiveThresholds = true;
        std::int64_t referenceTokenCount = 3;
        std::int64_t shortTermCbwTaperPivot = 1;
        float shortTermCbwTaperExponent = 2.0f;
        float spotterRescueMinSimilarity = 0;
        float spotterRescueMultiWordMinSimilarity = 0;
        bool spotterRescueEnabled = true;
        bool confidentWordBiasGate = true;

        // From the biasing constants and their environment overrides as they
        // are at the first call; later changes of the environment do not
        // show.
        static const Config& defaultConfig();

        // The boost scaled by the term's length in CTC tokens: long terms
        // carry more acoustic evidence and earn more, very short ones (below
        // a pivot of at least 2) are tapered.
        float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;

        bool operator==(const Config&) const = default;
    };

    // One transcript word built from token timings. Not the recognition
    // core's word timing: it keeps the token range and the confidence.
    struct WordTiming {
        // Trimmed of spaces and tabs; never empty.
        std::string word;
        // Seconds.
        double startTime = 0;
        double endTime = 0;
        // Indices into the token timings; absent when a skipped token lies
        // between two of the word's tokens.
        std::optional<IndexRange> tokenRange;
        // The smallest finite token confidence.
        std::optional<float> minConfidence;

        bool operator==(const WordTiming&) const = default;
    };

    using TermForms = std::map<TermFormKey, std::vector<NormalizedForm>>;
    using StringSet = std::set<std::string, std::less<>>;
    using LogProbFrames = std::vector<std::vector<float>>;

    // The frames the term may be searched in, and whether replacing would put
    // the term right next to a recognised copy of itself.
    struct ProtectedSearchWindow {
        IndexRange frames;
        bool createsAdjacentDuplicate = false;

        bool operator==(const ProtectedSearchWindow&) const = default;
    };

    struct StopwordDecision {
        bool shouldSkip = false;
        float adjustedMinSimilarity = 0;

        bool operator==(const StopwordDecision&) const = default;
    };

    // One transcript word as finalization edits it; a replaced word after
    // the first of its span becomes empty.
    struct ModifiedWord {
        std::string word;
        double startTime = 0;
        double endTime = 0;

        bool operator==(const ModifiedWord&) const = default;
    };

    // Loads the CTC tokenizer of `ctcModelDirectory`, or of the default CTC
    // model folder when none is given; its CtcTokenizerError passes through
    // unchanged. The rescorer rescores term by term, without a BK-tree.
    static VocabularyRescorer create(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                     CustomVocabularyContext vocabulary, Config config,
                                     const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);

    // A rescorer over a tokenizer loaded elsewhere, or none: without one the
    // CTC comparison is skipped.
    VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary,
                       Config config, std::shared_ptr<const CtcTokenizer> ctcTokenizer);

    const AppLogger& logger() const { return logger_; }
    const std::shared_ptr<const CtcKeywordSpotter>& spotter() const { return spotter_; }
    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const std::shared_ptr<const CtcTokenizer>& ctcTokenizer() const { return ctcTokenizer_; }
    bool debugMode() const { return debugMode_; }
    const TermForms& normalizedTermForms() const { return normalizedTermForms_; }
    const StringSet& vocabularyNormalizedSet() const { return vocabularyNormalizedSet_; }
    bool useBKTree() const { return useBKTree_; }
    const std::optional<BKTree>& bkTree() const { return bkTree_; }
    int bkTreeMaxDistance() const { return bkTreeMaxDistance_; }
    const Config& config() const { return config_; }
    // The spotter's blank token, or the CTC models' usual one without a
    // spotter.
    std::int64_t blankId() const;

    // A copy that writes its diagnostic lines (at level debug) or not.
    VocabularyRescorer withDebugMode(bool debugMode) const;

    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

    // The comparison forms of a term: those computed at creation when the
    // term is one of the vocabulary's, else computed now the same way.
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;

    // --- text forms ---------------------------------------------------------

    // Lower-cased letters, marks, numbers, apostrophes and hyphens, words
    // separated by single spaces. Only tab, line feed and space separate
    // words; every other character is dropped.
    static std::string normalizeForSimilarity(std::string_view text);
    // 1 - edit distance / longer length, over user-perceived characters of
    // the lower-cased texts; 1 for two empty texts.
    static float stringSimilarity(std::string_view first, std::string_view second);
    // The forms of the term text and then of each alias, empty and repeated
    // forms left out.
    static std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm,
                                                       const std::vector<std::string>& aliases);
    // Every term's forms; terms that differ only in letter case share their
    // aliases.
    static TermForms prepareNormalizedForms(const CustomVocabularyContext& vocabulary);
    // The replacement with a capital first character when the original had
    // one and the replacement starts in lower case.
    static std::string preserveCapitalization(std::string_view original, std::string_view replacement);
    // The text between two UTF-8 byte offsets; absent outside the text or off
    // a character boundary.
    static std::optional<std::string_view> substring(std::string_view text, IndexRange utf8Range);
    // The UTF-8 byte range of each word's lexical core in the text, when the
    // words can be placed in order in exactly one way with only characters
    // other than letters and numbers between them; otherwise all absent.
    static std::vector<std::optional<IndexRange>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                             const std::vector<std::string>& baseWords);

    // --- candidates ---------------------------------------------------------

    // The token range of consecutive words whose token ranges join up.
    static std::optional<IndexRange> tokenRange(const std::vector<int>& wordIndices,
                                                const std::vector<WordTiming>& wordTimings);
    // English words too common to be replaced on text similarity alone.
    static const StringSet& stopwords();
    // The smaller set consulted for spans of several words.
    static const StringSet& multiWordStopwords();

    // --- guards -------------------------------------------------------------

    // The word ranges whose folded words spell a term's folded text (a
    // possessive ending allowed); aliases do not count.
    static RecognizedVocabularySpans recognizedVocabularySpans(const std::vector<WordTiming>& wordTimings,
                                                               const std::vector<CustomVocabularyTerm>& canonicalTerms);
    // False when the replacement would cut through a recognised term or
    // lose it: a recognised term inside the candidate must reappear in the
    // replacement, at its start or end exactly when it stood there.
    static bool preservesRecognizedSpans(const CTCMatchCandidate& candidate,
                                         const RecognizedVocabularySpans& recognizedSpans,
                                         const std::vector<WordTiming>& wordTimings);
    static ProtectedSearchWindow protectedSearchWindow(const CTCMatchCandidate& candidate,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const RecognizedVocabularySpans& recognizedSpans,
                                                       double frameDuration, int frameCount, double marginSeconds);
    // The replacement with the possessive ending of the replaced text
    // ("cate's" gives "Kate's"), unless it already has one or the ending
    // belongs to a word the replacement does not stand for.
    static std::string preservingPossessive(std::string_view replacement, std::string_view original);
    // The replacement inside the opening and closing punctuation of the
    // replaced words, without doubling what it already has.
    static std::string preservingBoundaryPunctuation(std::string_view replacement,
                                                     const std::vector<std::string>& spanWords);
    // Whether a folded text reads as the folded key, a possessive allowed.
    static bool isCanonicalMatch(std::string_view lexical, std::string_view canonicalKey);
    static std::string lexicalPhrase(const std::vector<std::string>& words, const std::vector<int>& indices);
    // A lone stopword is never replaced unless it is one of the term's
    // forms; a span with a stopword needs a higher similarity.
    StopwordDecision checkStopwordRules(std::string_view normalizedWord, int spanLength,
                                        const std::vector<std::string>& spanWords, std::string_view vocabTerm,
                                        const StringSet& termForms, float currentSimilarity) const;
    // A short word much shorter than the term needs a higher similarity.
    float checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm, float currentSimilarity,
                                float minSimilarity) const;

    // --- CTC match evaluation -----------------------------------------------

    // Scores the term (boosted) and the transcribed phrase against the CTC
    // frames around the candidate and replaces when the term wins.
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& wordTimings,
                                    const RecognizedVocabularySpans& recognizedSpans, const LogProbFrames& logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;
    static bool isCloseSpelling(const CTCMatchCandidate& candidate);
    static bool isTextSupportedRepetition(const CTCMatchCandidate& candidate);
    static bool isConfidentlyHeard(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& wordTimings);

    // --- evidence, arbitration and finalization -----------------------------

    // Appends the candidate's evidence to the collector, when there is one,
    // and gives its id.
    static std::optional<int> recordCandidateEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                      CandidateEvidenceCollector* candidateEvidence);
    static PendingReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                                      const std::set<int>& occupiedIndices);
    RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                       std::vector<ModifiedWord>& modifiedWords, std::set<int>& replacedIndices,
                                       std::vector<RescoringResult>& replacements,
                                       CandidateEvidenceCollector* candidateEvidence) const;
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                        const std::set<int>& appliedCandidateIDs);

    // --- rescoring ---------------------------------------------------------

    // Rescores a transcript against CTC log-probabilities computed elsewhere.
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const LogProbFrames& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;
    // Every candidate the search judged, with what became of it.
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const LogProbFrames& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    // Whether a rescoring call could find any candidate; runs no model and
    // reads no log-probabilities.
    bool hasCTCRescoringCandidates(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                   float minSimilarity) const;

    // The search that starts from the vocabulary terms. A non-null
    // `candidateFound` makes the call a probe: it stops at the first
    // candidate that passes the text gates and sets the flag.
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbFrames& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence = nullptr,
                                                       bool* candidateFound = nullptr) const;
    // The search that starts from the transcript words; runs only in a
    // rescorer whose word-centric flag is set.
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbFrames& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence = nullptr,
                                                       bool* candidateFound = nullptr) const;
    // The same search with the word-centric flag on, through a BK-tree of the
    // vocabulary's terms or, without one, a linear scan. Only the package's
    // own tests ask for it; `create` never does.
    VocabularyRescorer withWordCentricSearch(bool attachBKTree) const;

    // --- spotter-anchored candidates ----------------------------------------

    struct NearestWord {
        int index = 0;
        double delta = 0;

        bool operator==(const NearestWord&) const = default;
    };

    // Candidates for the words under the keyword spotter's detections of the
    // vocabulary's terms, whatever their spelling.
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const LogProbFrames& logProbs,
                                          double frameDuration, float cbw, double marginSeconds,
                                          const StringSet& vocabularyNormalizedSet,
                                          const RecognizedVocabularySpans& recognizedSpans,
                                          std::vector<PendingReplacement>& pendingReplacements,
                                          CandidateEvidenceCollector* candidateEvidence) const;
    // The leading run of consecutive words the time span touches, else the
    // word whose midpoint is nearest the span's centre when within the
    // radius.
    std::vector<int> wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end,
                                 double fallbackRadius) const;
    static std::optional<NearestWord> nearestWord(const std::vector<WordTiming>& wordTimings, double center);

    // --- word-centric candidate search --------------------------------------

    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        // Transcript words covered from the current one: 1 to 4.
        int spanLength = 1;

        bool operator==(const CandidateMatch&) const = default;
    };

    // The terms resembling the word alone, joined with the next one or two
    // words, or as a phrase with up to three following words; best first,
    // equal similarities longest span first.
    std::vector<CandidateMatch> findCandidateTermsForWord(std::string_view normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity, std::optional<float> searchFloor) const;
    // The edit distance a BK-tree query of `queryLength` characters may
    // span: max(3, length) x (1 - similarity), truncated, at most `cap`. A
    // similarity that is not a number, or infinitely low, gives the cap.
    static int bkTreeTolerance(std::size_t queryLength, int cap, float similarity);

private:
    static std::string nonNumericComparisonReason(std::string_view legacyReason, bool comparisonWasPerformed,
                                                  bool comparisonPassed);
    void debugLog(const std::string& message) const;

    AppLogger logger_{"VocabularyRescorer"};
    std::shared_ptr<const CtcKeywordSpotter> spotter_;
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer_;
    bool debugMode_ = false;
    TermForms normalizedTermForms_;
    StringSet vocabularyNormalizedSet_;
    bool useBKTree_ = false;
    std::optional<BKTree> bkTree_;
    int bkTreeMaxDistance_ = 0;
    Config config_;
};

} // namespace korvane
