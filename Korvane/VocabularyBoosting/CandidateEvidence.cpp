/*
 * Converts the two evidence enums to their text names and back. Parsing searches the enumerator
 * arrays through `rawValue`, so each name is spelled in one switch and both directions agree.
 */
#include "Korvane/VocabularyBoosting/CandidateEvidence.h"

namespace korvane {

std::string_view rawValue(CandidateOrigin origin) {
    switch (origin) {
    case CandidateOrigin::wordCentric:
        return "wordCentric";
    case CandidateOrigin::termCentricSingleWord:
        return "termCentricSingleWord";
    case CandidateOrigin::termCentricMultiWord:
        return "termCentricMultiWord";
    case CandidateOrigin::spotterRescue:
        return "spotterRescue";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "wordCentric";
}

std::optional<CandidateOrigin> candidateOrigin(std::string_view value) {
    // A new enumerator must also join this array, or its name would be written but not read back.
    for (CandidateOrigin origin : allCandidateOrigins) {
        if (rawValue(origin) == value) return origin;
    }
    return std::nullopt;
}

std::string_view rawValue(LegacyApplicationOutcome outcome) {
    switch (outcome) {
    case LegacyApplicationOutcome::applied:
        return "applied";
    case LegacyApplicationOutcome::rejectedByComparison:
        return "rejectedByComparison";
    case LegacyApplicationOutcome::unavailableEvidence:
        return "unavailableEvidence";
    case LegacyApplicationOutcome::supersededByOverlap:
        return "supersededByOverlap";
    }
    return "applied";
}

std::optional<LegacyApplicationOutcome> legacyApplicationOutcome(std::string_view value) {
    for (LegacyApplicationOutcome outcome : allLegacyApplicationOutcomes) {
        // The match is exact and case-sensitive, so "Applied" gives nothing.
        if (rawValue(outcome) == value) return outcome;
    }
    return std::nullopt;
}

} // namespace korvane
