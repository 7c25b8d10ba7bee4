#pragma once

namespace korvane {

// A half-open range of integer positions: word or token indices, UTF-8 byte
// offsets or CTC frames, depending on who hands it out.
struct IndexRange {
    int lowerBound = 0;
    int upperBound = 0;

    int count() const { return upperBound - lowerBound; }
    bool isEmpty() const { return upperBound <= lowerBound; }

    bool operator==(const IndexRange&) const = default;
};

} // namespace korvane
