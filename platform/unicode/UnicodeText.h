#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Unicode questions about UTF-8 text, answered by ICU so that every part of
// the system counts characters and classifies them the same way.
namespace platform::unicode {

// The Unicode scalars of `text`, or nothing when it is not well-formed UTF-8
// (truncated or overlong sequences, encoded surrogates, values past U+10FFFF).
std::optional<std::u32string> scalars(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters), or
// nothing when `text` is not well-formed UTF-8.
std::optional<std::size_t> graphemeCount(std::string_view text);

// General category Z: space, line and paragraph separators.
bool isSeparator(char32_t scalar);

// General category Cc (controls) or Cf (format characters such as U+200D).
bool isControlOrFormat(char32_t scalar);

// The full lower-case mapping, independent of any locale ("K" as Kelvin
// sign becomes "k"). Text that is not well-formed UTF-8 comes back unchanged.
std::string lowercased(std::string_view text);

} // namespace platform::unicode
