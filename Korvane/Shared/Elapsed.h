#pragma once

#include <chrono>

namespace korvane {

// Seconds of the steady clock since `start`, for timing and profiling lines.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace korvane
