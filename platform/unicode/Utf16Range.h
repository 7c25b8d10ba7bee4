#pragma once

#include <cstdint>

namespace platform::unicode {

// A stretch of text counted in UTF-16 code units, the unit in which ranges
// are exchanged with regular expressions and other applications' text.
struct Utf16Range {
    std::int64_t location = 0;
    std::int64_t length = 0;

    std::int64_t end() const { return location + length; }
    bool operator==(const Utf16Range&) const = default;
};

} // namespace platform::unicode
