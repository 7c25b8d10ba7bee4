#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Scalar tests and splitters shared by the Vireon text front end, which
// works on Unicode scalars throughout: never grapheme clusters, never bytes.
// ASCII scalars are decided by range before any Unicode property is asked.
namespace VireonScalar {

// Unicode's White_Space property.
bool isWhiteSpace(char32_t scalar);
// U+0030 to U+0039.
bool isAsciiDigit(char32_t scalar);
// A to Z and a to z.
bool isAsciiLetter(char32_t scalar);
// A to Z.
bool isAsciiUppercase(char32_t scalar);
// U+0021 to U+002F, U+003A to U+0040, U+005B to U+0060, U+007B to U+007E.
bool isAsciiPunctuation(char32_t scalar);

// An ASCII letter or digit; above U+007F, a scalar with the Alphabetic
// property or of general category Nd, Nl or No.
bool isAlphanumeric(char32_t scalar);

// Without white space at either end; only white space gives nothing.
std::u32string trimWhitespace(std::u32string_view scalars);

// The pieces between runs of white space; never an empty piece.
std::vector<std::u32string> splitWhitespace(std::u32string_view scalars);

// The pieces between separators, empty ones kept: always one piece more
// than there are separators, so joining them again gives the input back.
std::vector<std::u32string> split(std::u32string_view scalars, char32_t separator);

// The scalars as a string when all of them are ASCII.
std::optional<std::string> ascii(std::u32string_view scalars);

} // namespace VireonScalar

} // namespace korvane
