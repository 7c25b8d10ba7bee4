#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::unicode {

// ICU's rule-based English spell-out of whole numbers ("en_US_POSIX"):
// lower-case words, hyphens inside the tens ("twenty-one"), no "and"
// ("one hundred five"), "zero" for 0 and "minus" before a negative number.
namespace SpellOutFormatter {

// The words of `value`; nothing when ICU could not produce them.
std::optional<std::string> english(std::int64_t value);

} // namespace SpellOutFormatter

} // namespace platform::unicode
