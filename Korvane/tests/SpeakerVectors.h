#pragma once

#include <cstddef>
#include <vector>

namespace korvane::testing {

// The unit vector along `axis` in `dimension` dimensions.
inline std::vector<float> axis(std::size_t axis, std::size_t dimension = 4) {
    std::vector<float> values(dimension, 0.0f);
    values[axis] = 1.0f;
    return values;
}

} // namespace korvane::testing
