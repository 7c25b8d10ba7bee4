#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Written ordinals ("21st" is "twenty first") and the ordinal words other
// written-side classes build from cardinal words.
namespace textnorm::tn::en::ordinal {

// The ordinal words of cardinal words: the last word becomes its ordinal
// ("one million two" gives "one million second"); a last word without one
// of its own takes "th" ("zeroth").
std::string cardinalToOrdinal(std::string_view words);

// The ordinal words of a number ("minus third").
std::string numberToOrdinalWords(std::int64_t n);

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::tn::en::ordinal
