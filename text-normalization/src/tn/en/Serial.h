#pragma once

#include <optional>
#include <string>
#include <string_view>

// Codes that mix letters, digits and a few symbols: model, serial and part
// numbers ("B12" is "B twelve", "SN-4512-X" is "SN-four thousand five
// hundred twelve-X", "100/h" is "one hundred per H").
namespace textnorm::tn::en::serial {

// The spoken form of the whole token, or nothing when it is not of this
// class or reads exactly as written.
std::optional<std::string> parse(std::string_view text);

// Appends the spoken form of one segment (a piece without "-" and "/") to
// `output`; false when the segment holds a character that cannot be spoken
// or a number too large to read.
bool renderSegment(std::string_view segment, std::string& output);

} // namespace textnorm::tn::en::serial
