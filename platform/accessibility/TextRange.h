#pragma once

#include <cstdint>

namespace platform::accessibility {

// A range of a field's text in UTF-16 units.
struct TextRange {
    int64_t location = 0;
    int64_t length = 0;
    bool operator==(const TextRange&) const = default;
};

} // namespace platform::accessibility
