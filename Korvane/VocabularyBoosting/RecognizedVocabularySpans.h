#pragma once

#include "Korvane/VocabularyBoosting/IndexRange.h"

#include <map>
#include <string>
#include <vector>

namespace korvane {

// Where a transcript already spells vocabulary terms, as word ranges;
// computed once per rescoring call and read by every guard of that call.
struct RecognizedVocabularySpans {
    // Each range once, by start and then by end.
    std::vector<IndexRange> ranges;
    // Folded term text to the ranges where it stands, by start.
    std::map<std::string, std::vector<IndexRange>> rangesByTerm;

    bool operator==(const RecognizedVocabularySpans&) const = default;
};

} // namespace korvane
