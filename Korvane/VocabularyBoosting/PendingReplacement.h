#pragma once

#include "Korvane/VocabularyBoosting/CTCMatchCandidate.h"
#include "Korvane/VocabularyBoosting/CTCMatchResult.h"
#include "Korvane/VocabularyBoosting/CandidateEvidence.h"
#include "Korvane/VocabularyBoosting/IndexRange.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvane {

// A candidate that won its comparison and waits for arbitration.
struct PendingReplacement {
    // Its evidence record; absent when no evidence is collected.
    std::optional<int> candidateID;
    CTCMatchCandidate candidate;
    CTCMatchResult result;
    float similarity = 0;

    bool operator==(const PendingReplacement&) const = default;
};

struct PendingReplacementArbitration {
    // In acceptance order.
    std::vector<PendingReplacement> accepted;
    std::set<int> supersededCandidateIDs;
};

// The evidence of one evaluation run, filled as candidates are judged.
struct CandidateEvidenceCollector {
    std::string baseText;
    std::vector<std::string> baseWords;
    // One per base word: its UTF-8 bytes in `baseText`, when placed.
    std::vector<std::optional<IndexRange>> baseWordUTF8Ranges;
    std::vector<CandidateEvidence> candidates;
};

} // namespace korvane
