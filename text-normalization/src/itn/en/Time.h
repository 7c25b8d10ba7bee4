#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Spoken clock times: "five thirty p m" is "05:30 p.m.", "quarter past two"
// is "02:15", "ten to five" is "04:50".
namespace textnorm::itn::en::time {

// The written time of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// "HH:MM", each field zero-padded to two digits, then the period and the
// zone when they are not empty.
std::string formatTime(std::int64_t hour, std::int64_t minute, std::string_view period, std::string_view zone);

} // namespace textnorm::itn::en::time
