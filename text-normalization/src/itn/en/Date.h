#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Spoken dates: "january fifth twenty twenty four" is "january 5 2024", "the
// fifth of january" is "5 january", "nineteen nineties" is "1990s".
namespace textnorm::itn::en::date {

// The written date of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// A lower-case spoken year ("nineteen oh five", "two thousand and five").
std::optional<std::int64_t> parseYearNumber(std::string_view text);

// Whether the lower-case word is the full name of a month.
bool findMonth(std::string_view word);

// "the <ordinal> of <month> [<year>]" as "<day> <month> [<year>]", the month
// as it was typed.
std::optional<std::string> parseDayOfMonth(std::string_view typed, std::string_view lower);

} // namespace textnorm::itn::en::date
