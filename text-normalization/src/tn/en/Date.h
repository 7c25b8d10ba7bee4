#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Written dates and years ("January 5, 2024" is "january fifth, twenty
// twenty four", "15/03/2024" is "the fifteenth of march twenty twenty four",
// "1990s" is "nineteen nineties", "3Q 2024" is "the third quarter of twenty
// twenty four", "44 b.c." is "forty four BC"). Month names are spoken in
// lower case; only the era labels "AD" and "BC" are capitals.
namespace textnorm::tn::en::date {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// A year as people say it ("nineteen oh five", "two thousand five",
// "twenty one hundred"); street numbers are read the same way.
std::string verbalizeYear(std::uint32_t year);

// The lower-case month name of a month word ("Sept." gives "september").
std::optional<std::string_view> parseMonth(std::string_view word);

// The lower-case name of month 1 to 12.
std::optional<std::string_view> monthNumName(std::uint32_t month);

// The day ordinal ("twenty first"); past 31 the cardinal with "th".
std::string ordinalWord(std::uint32_t n);

// The plural of a decade word ("ninety" gives "nineties").
std::optional<std::string_view> pluralizeDecadeWord(std::string_view word);

// A day of the month from 1 to 31, with or without its ordinal ending.
std::optional<std::uint32_t> parseDay(std::string_view text);

// The year field of a numeric date: four digits as a year, two as a short
// year ("24" is "twenty four", "05" is "zero five").
std::optional<std::string> parseYearField(std::string_view text);

// Dates with a month word: "Jan 5th", "5 January 2024", "January 5, 2024".
std::optional<std::string> parseWordDate(std::string_view text);

// The base alone without a year, else the year after ", " or " ".
std::string withYear(std::string base, const std::optional<std::string>& year, bool comma);

// Three numeric fields split by "/", "-" or ".": month, day and year in
// the order the values allow.
std::optional<std::string> parseNumericDate(std::string_view text);

} // namespace textnorm::tn::en::date
