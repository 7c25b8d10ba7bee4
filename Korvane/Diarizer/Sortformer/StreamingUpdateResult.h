#pragma once

#include <cstddef>
#include <vector>

namespace korvane {

// One step's predictions: the core frames, which are final, and the right
// context frames, which the next steps will revise.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int numSpeakers = 0;

    int confirmedFrameCount() const { return static_cast<int>(confirmed.size()) / numSpeakers; }
    int tentativeFrameCount() const { return static_cast<int>(tentative.size()) / numSpeakers; }

    bool operator==(const StreamingUpdateResult&) const = default;
};

} // namespace korvane
