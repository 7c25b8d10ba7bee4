#pragma once

#include <optional>
#include <string>
#include <string_view>

// Written whole numbers, optionally negative and comma-grouped ("1,234" is
// "one thousand two hundred and thirty four"); long or zero-led digit
// strings are read digit by digit.
namespace textnorm::tn::en::cardinal {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::tn::en::cardinal
