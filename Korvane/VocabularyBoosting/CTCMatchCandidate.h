#pragma once

#include "Korvane/VocabularyBoosting/CandidateEvidence.h"
#include "Korvane/VocabularyBoosting/IndexRange.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// A proposed replacement of transcript words by a vocabulary term, as every
// candidate search of the rescorer builds it for the guards and the judge.
struct CTCMatchCandidate {
    CandidateOrigin origin = CandidateOrigin::wordCentric;
    // The covered words joined by single spaces.
    std::string originalPhrase;
    std::string vocabTerm;
    // Absent when the term's own text matched.
    std::optional<std::string> matchedAlias;
    // The term's CTC ids, else its other token ids.
    std::vector<std::int64_t> vocabTokens;
    float similarity = 0;
    int spanLength = 0;
    // Ascending word indices.
    std::vector<int> spanIndices;
    std::optional<IndexRange> tokenRange;
    // Seconds.
    double spanStartTime = 0;
    double spanEndTime = 0;

    bool operator==(const CTCMatchCandidate&) const = default;
};

} // namespace korvane
