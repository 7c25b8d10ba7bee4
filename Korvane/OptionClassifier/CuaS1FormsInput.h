#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// One request as the option classifier's model reads it: UTF-8 bytes as
// byte value + 1 (0 is padding), cut by bytes at the model's limits.
struct CuaS1FormsInput {
    std::vector<std::int32_t> contextIds; // 224
    std::vector<std::int32_t> optionIds;  // 32 × 96, slot by slot
    std::vector<std::int32_t> optionMask; // 32
    bool contextWasTruncated = false;
    std::vector<int> truncatedOptionIndices; // ascending

    // Throws CuaS1FormsError: emptyContext, invalidOptionCount, emptyOption.
    CuaS1FormsInput(const std::string& context, const std::vector<std::string>& options);
};

} // namespace korvane
