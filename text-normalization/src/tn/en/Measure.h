#pragma once

#include <optional>
#include <string>
#include <string_view>

// Written quantities with a unit ("5 km" is "five kilometers", "-3 °C" is
// "minus three degrees Celsius", "10x20 m2" is "ten by twenty square
// meters", "3.5-inch" is "three point five inch", "5 kg/m" is "five
// kilograms per meter").
namespace textnorm::tn::en::measure {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::tn::en::measure
