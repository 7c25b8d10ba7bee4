#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Cuts a long phoneme string into pieces no longer than an acoustic model
// takes per call, preferring to cut right after a space or a punctuation
// mark. Pieces never begin or end with blanks.
namespace PhonemeChunker {

using Boundaries = std::set<std::string, std::less<>>;

// A half-open range of unit positions.
struct UnitRange {
    std::size_t lowerBound = 0;
    std::size_t upperBound = 0;

    bool operator==(const UnitRange&) const = default;
};

// "," "." ";" ":" "!" "?" "…" "—" "/".
const Boundaries& defaultBoundaryPunctuation();

// `units` are characters, or single Unicode scalars when the caller counts
// those. Throws std::invalid_argument when `maxLength` is 0.
std::vector<UnitRange> chunkRanges(const std::vector<std::string>& units, std::size_t maxLength,
                                   const Boundaries& boundaryPunctuation);

// Units are the text's characters, or its Unicode scalars when
// `countsUnicodeScalars` is set.
std::vector<std::string> chunk(std::string_view text, std::size_t maxLength,
                               const Boundaries& boundaryPunctuation = defaultBoundaryPunctuation(),
                               bool countsUnicodeScalars = false);

} // namespace PhonemeChunker

} // namespace korvane
