#pragma once

#include <cstdint>

namespace korvane {

// Where two token sequences coincide: `length` consecutive elements from
// `leftStartIndex` in the first sequence and `rightStartIndex` in the second.
struct SequenceMatch {
    std::int64_t leftStartIndex = 0;
    std::int64_t rightStartIndex = 0;
    std::int64_t length = 0;

    bool operator==(const SequenceMatch&) const = default;
};

} // namespace korvane
