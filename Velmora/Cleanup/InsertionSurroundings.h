#pragma once

#include <string>

namespace velmora {

// The text around the cursor of the field that receives a dictation, as
// far as the spacing and capitalisation of the insertion depend on it.
struct InsertionSurroundings {
    static constexpr int maximumBeforeLength = 64;
    static constexpr int maximumAfterLength = 2;

    // At most 64 UTF-16 units right before the selection.
    std::string before;
    // At most 2 UTF-16 units right after the selection.
    std::string after;

    bool operator==(const InsertionSurroundings&) const = default;
};

} // namespace velmora
