#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Telephone numbers as written ("+1 (555) 123-4567" is "plus one, five five
// five, one two three, four five six seven") and numbers with letter groups
// ("1-800-FLOWERS" is "one, eight hundred, FLOWERS").
namespace textnorm::tn::en::telephone {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// The digit groups of a text in order: space, brackets, "-" and "." close a
// group, any other non-digit is skipped without closing it.
std::vector<std::string> splitPhoneGroups(std::string_view text);

// The digit words of one group joined with single spaces.
std::string spellDigitGroup(std::string_view group);

} // namespace textnorm::tn::en::telephone
