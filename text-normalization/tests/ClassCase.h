#pragma once

#include <optional>
#include <string>

namespace textnorm::testing {

// A text and what a word class makes of it; nothing when the class does not
// apply.
struct ClassCase {
    std::string text;
    std::optional<std::string> expected;
};

} // namespace textnorm::testing
