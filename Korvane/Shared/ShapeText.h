#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// An array shape as error and log lines write it: "[1, 80, 3000]".
inline std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

} // namespace korvane
