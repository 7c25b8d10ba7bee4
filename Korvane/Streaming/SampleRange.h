#pragma once

#include <cstdint>

namespace korvane {

// A half-open range of absolute sample indices at 16 kHz.
struct SampleRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    bool operator==(const SampleRange&) const = default;
};

} // namespace korvane
