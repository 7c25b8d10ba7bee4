#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// A speaker id read as a decimal integer: an optional "+" or "-" and at least
// one digit, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> speakerIdNumber(std::string_view id);

// The decimal id text of a number ("7", "-3").
std::string speakerIdText(std::int64_t number);

} // namespace korvane
