#pragma once

#include <optional>
#include <string>
#include <string_view>

// Fixed written abbreviations and titles ("Dr." is "doctor", "401(k)" is
// "four oh one k") and dotted capital initials ("U.S.A." is "USA").
namespace textnorm::tn::en::whitelist {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// Dotted capital initials as one word ("J. R. R." is "JRR"); nothing unless
// there are two initials or more and nothing else.
std::optional<std::string> mergeInitials(std::string_view text);

} // namespace textnorm::tn::en::whitelist
