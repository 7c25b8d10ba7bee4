#pragma once

#include <cstdint>

namespace korvane {

// One decoded token as window decoding, merging, repair and post-processing
// pass it on.
struct DecodedToken {
    std::int64_t token = 0;
    // Encoder frame at which it was emitted, counted from the start of the
    // audio on the long-audio roads.
    std::int64_t timestamp = 0;
    float confidence = 0;
    // Encoder frames.
    std::int64_t duration = 0;

    bool operator==(const DecodedToken&) const = default;
};

} // namespace korvane
