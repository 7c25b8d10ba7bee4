#pragma once

#include <string>
#include <vector>

namespace korvane {

// The verdict on a stretch of samples: usable or not, and why.
struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;

    bool operator==(const AudioValidationResult&) const = default;
};

} // namespace korvane
