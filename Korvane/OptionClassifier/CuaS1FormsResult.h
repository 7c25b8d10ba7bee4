#pragma once

#include <string>
#include <vector>

namespace korvane {

// The option classifier's answer for one context and its options.
struct CuaS1FormsResult {
    int selectedIndex = 0;
    std::string selectedOption;
    // One per option, recomputed from the logits.
    std::vector<float> probabilities;
    // The model's own probabilities and logits for the given options.
    std::vector<float> rawProbabilities;
    std::vector<float> logits;
    bool contextWasTruncated = false;
    std::vector<int> truncatedOptionIndices;
};

} // namespace korvane
