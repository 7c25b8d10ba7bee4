#pragma once

#include "Korvane/VocabularyBoosting/IndexRange.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Which search proposed a candidate replacement.
enum class CandidateOrigin {
    wordCentric,
    termCentricSingleWord,
    termCentricMultiWord,
    spotterRescue,
};

inline constexpr std::array<CandidateOrigin, 4> allCandidateOrigins = {
    CandidateOrigin::wordCentric, CandidateOrigin::termCentricSingleWord, CandidateOrigin::termCentricMultiWord,
    CandidateOrigin::spotterRescue};

// What the replacement rules made of a candidate.
enum class LegacyApplicationOutcome {
    applied,
    rejectedByComparison,
    unavailableEvidence,
    supersededByOverlap,
};

inline constexpr std::array<LegacyApplicationOutcome, 4> allLegacyApplicationOutcomes = {
    LegacyApplicationOutcome::applied, LegacyApplicationOutcome::rejectedByComparison,
    LegacyApplicationOutcome::unavailableEvidence, LegacyApplicationOutcome::supersededByOverlap};

// The raw values are the case names; any other text gives nothing.
std::string_view rawValue(CandidateOrigin origin);
std::optional<CandidateOrigin> candidateOrigin(std::string_view rawValue);
std::string_view rawValue(LegacyApplicationOutcome outcome);
std::optional<LegacyApplicationOutcome> legacyApplicationOutcome(std::string_view rawValue);

// One evaluated candidate, as an evaluation run reports it.
struct CandidateEvidence {
    // Counts up from 0 in recording order within one evaluation.
    int candidateID = 0;
    CandidateOrigin origin = CandidateOrigin::wordCentric;
    std::string basePhrase;
    std::string canonicalTerm;
    std::optional<std::string> matchedAlias;
    float similarity = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    // 0..<0 when the candidate's words are unknown or not consecutive.
    IndexRange wordRange;
    std::optional<IndexRange> tokenRange;
    // UTF-8 bytes of CandidateEvidenceOutput::baseText.
    std::optional<IndexRange> baseTextUTF8Range;
    std::optional<double> startTime;
    std::optional<double> endTime;
    bool comparisonPassed = false;
    LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
    std::string reason;

    bool operator==(const CandidateEvidence&) const = default;
};

// The answer of an evaluation run.
struct CandidateEvidenceOutput {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<CandidateEvidence> candidates;

    bool operator==(const CandidateEvidenceOutput&) const = default;
};

} // namespace korvane
