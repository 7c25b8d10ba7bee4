#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Written US street addresses ("123 N Main St, Springfield, IL 62704" is
// "one twenty three North Main Street, Springfield, Illinois six two seven
// zero four").
namespace textnorm::tn::en::address {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// The house number as people say it, with "zero" for "oh" ("105" is "one
// zero five", "123" is "one twenty three").
std::string readHouseNumber(std::uint32_t number);

} // namespace textnorm::tn::en::address
