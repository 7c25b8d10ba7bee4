#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text questions every spoken-side class asks in the same way: case, the
// white space around a text and the white space between its words.
namespace textnorm {

// Full Unicode lower-casing, independent of any locale.
std::string lowercased(std::string_view text);

// The text without White_Space characters at either end.
std::string_view trimmed(std::string_view text);

// The words between runs of White_Space characters (separators, U+0009 to
// U+000D and U+0085), without empty words.
std::vector<std::string_view> splitWhitespace(std::string_view text);

// The words joined with single spaces.
std::string joinWords(const std::vector<std::string_view>& words, std::size_t first, std::size_t end);

// Whether the first character of the text is an upper-case letter.
bool startsWithUppercase(std::string_view text);

// Characters are counted by their UTF-8 lead bytes: the callers only ever
// compare the counts of ASCII words, and ill-formed input must not throw.
std::size_t scalarCount(std::string_view text);

// The byte offset where the last `count` characters of the text begin, or
// nothing when the text holds fewer.
std::optional<std::size_t> offsetOfLastScalars(std::string_view text, std::size_t count);

// One character of a text and the bytes it takes.
struct ScalarSpan {
    char32_t scalar = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
};

// The characters of a UTF-8 text in order; an ill-formed byte is a U+FFFD
// of its own, so every byte belongs to exactly one span.
std::vector<ScalarSpan> scalarSpans(std::string_view text);

// The character that starts at `offset` (below the text's size), read as
// scalarSpans reads it there.
ScalarSpan scalarAt(std::string_view text, std::size_t offset);

// The bytes of the typed text that lower-case to bytes [begin, end) of its
// lower-cased copy, so that a word found in the lower-cased text can be
// written as the user typed it. Lower-casing may change byte lengths ("İ"
// grows by a byte), so both cuts are mapped character by character; when a
// cut falls inside what one typed character became, the lower-cased bytes
// stand in and no character is ever split.
std::string_view typedSlice(std::string_view typed, std::string_view lower, std::size_t begin, std::size_t end);

} // namespace textnorm
