#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Written clock times ("5:30" is "five thirty", "5:05 pm" is "five oh five
// PM", "9:15 a.m. EST" is "nine fifteen AM EST").
namespace textnorm::tn::en::time {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// Non-empty ASCII digits, surrounding white space allowed, that fit 32 bits.
std::optional<std::uint32_t> parseU32(std::string_view text);

// The hour and minute as said on the clock; a full hour without a period is
// "o'clock" ("five o'clock", but "five" before "PM").
std::string spellHourMinute(std::uint32_t hour, std::uint32_t minute, bool noPeriod);

// The colon-separated time of the text ("5:30", "12:30:45"), or nothing.
std::optional<std::string> spellColonTime(std::string_view text, bool noPeriod);

} // namespace textnorm::tn::en::time
