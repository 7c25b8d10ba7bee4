#pragma once

#include <cstdint>

namespace korvane {

// The frame grid of one chunk: frame i begins at start + i × step seconds.
// The frame duration is carried for callers; nothing computes with it.
struct SlidingWindow {
    double start = 0;
    double duration = 0.0619375;
    double step = 0.016875;

    double time(std::int64_t frame) const { return static_cast<double>(frame) * step + start; }
};

} // namespace korvane
