#pragma once

#include <optional>
#include <string>

namespace korvane {

// The text of a multilingual token sequence and the language its first
// language-tag token names, if any.
struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;

    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

} // namespace korvane
