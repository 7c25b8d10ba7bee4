#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Spoken quantities with a unit ("five kilometers" is "5 km", "sixty miles
// per hour" is "60 mph").
namespace textnorm::itn::en::measure {

struct UnitMapping {
    std::string_view spoken;
    std::string_view symbol;
};

// The written form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// A lower-case "[minus] <number words> <unit words>" as the written number
// and the unit symbol.
std::optional<std::pair<std::string, std::string>> parseNumberAndUnit(std::string_view text);

// The symbol of one spoken unit word or phrase.
std::optional<std::string> getUnitSymbol(std::string_view word);

// Whether a lower-case word may end a text this class reads: the last word
// of a unit it knows ("hour" of "miles per hour", "byte" of "kilo bytes").
bool isUnitEnding(std::string_view word);

// Spoken units and their symbols, longer spoken forms before the shorter
// forms they end with: the first row that fits wins.
std::span<const UnitMapping> getUnitMappings();

} // namespace textnorm::itn::en::measure
