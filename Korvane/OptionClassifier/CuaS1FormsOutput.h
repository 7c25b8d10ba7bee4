#pragma once

#include <vector>

namespace korvane {

// The option classifier's checked output for the live option slots.
struct CuaS1FormsOutput {
    int selectedIndex = 0;
    std::vector<float> logits;
    // Recomputed from the live logits by a softmax in double precision.
    std::vector<float> probabilities;
    std::vector<float> rawProbabilities;

    // Throws CuaS1FormsError::invalidOutput for anything the model should
    // never produce (wrong sizes, nonfinite values, probabilities outside
    // [0, 1] or on padded slots).
    CuaS1FormsOutput(const std::vector<float>& logits, const std::vector<float>& rawProbabilities, int optionCount);
};

} // namespace korvane
