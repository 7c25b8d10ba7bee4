#pragma once

#include <vector>

namespace korvane {

// The recurrent detector's state between 4096-sample chunks. The detector
// reads at most 128, 128 and 64 values: longer arrays are cut there and
// shorter ones zero-filled.
struct VadState {
    static constexpr int contextLength = 64;
    static constexpr int stateLength = 128;

    std::vector<float> hiddenState;
    std::vector<float> cellState;
    // The last samples of the previous chunk.
    std::vector<float> context;

    static VadState initial() {
        return VadState{std::vector<float>(stateLength, 0.0f), std::vector<float>(stateLength, 0.0f),
                        std::vector<float>(contextLength, 0.0f)};
    }

    bool operator==(const VadState&) const = default;
};

} // namespace korvane
