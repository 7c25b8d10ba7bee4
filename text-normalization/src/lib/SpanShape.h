#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/Pretoken.h"

// What a sentence search learns about a span in one pass over its bytes,
// before it asks any class to read it. Most spans of a long text are
// ordinary words that no class reads; a class whose reading needs
// something the span lacks (a digit, a colon, a currency sign, a single
// word) is skipped without parsing the span at all. A search that marks its
// tokens once per sentence (a word no class starts a reading with, say)
// learns more of a span from its tokens' marks.
namespace textnorm {

class SpanShape {
public:
    SpanShape() = default;
    explicit SpanShape(std::string_view span) { append(span); }

    // The shape of the span with `text` added at its end: a search that
    // lengthens a span token by token extends one shape.
    void append(std::string_view text) {
        if (empty && !text.empty()) {
            first = text.front();
            empty = false;
        }
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            present[byte / 64] |= std::uint64_t{1} << (byte % 64);
            if (c == ' ') ++spaces;
            if (c >= '0' && c <= '9') ++digits;
            if (byte >= 0x80) ascii = false;
        }
    }

    bool has(char c) const {
        const auto byte = static_cast<unsigned char>(c);
        return (present[byte / 64] >> (byte % 64)) & 1U;
    }
    bool hasAny(std::string_view characters) const {
        for (const char c : characters) {
            if (has(c)) return true;
        }
        return false;
    }
    bool startsWithDigit() const { return first >= '0' && first <= '9'; }

    // Counts one more token of the span with what the search knows of it
    // (`marks`, a bit for each property it holds). Tokens carrying a mark of
    // `passOver` are not taken for the first token.
    void appendToken(std::uint8_t marks, std::uint8_t passOver) {
        marksOfEveryToken = tokens == 0 ? marks : static_cast<std::uint8_t>(marksOfEveryToken & marks);
        if (tokens == 0) marksOfStartToken = marks;
        marksOfLastToken = marks;
        if (!firstTokenFound && (marks & passOver) == 0) {
            marksOfFirstToken = marks;
            firstTokenFound = true;
        }
        ++tokens;
    }

    // The first byte of the span.
    char first = '\0';
    // ASCII spaces: the sentence searches join a span's tokens with single
    // spaces, so a span of n words holds n - 1 of them.
    std::size_t spaces = 0;
    // ASCII digits.
    std::size_t digits = 0;
    // Whether every byte is ASCII: only then does lowercasing change
    // nothing but A to Z, and white space is only the ASCII kinds.
    bool ascii = true;
    // The tokens counted by appendToken; none for a shape read from text
    // alone, which then knows no marks. A span a `SpanRun` builds holds
    // spaces + 1 words.
    std::size_t tokens = 0;
    // The marks every token carries.
    std::uint8_t marksOfEveryToken = 0;
    // The marks of the first token without a pass-over mark; none when every
    // token has one.
    std::uint8_t marksOfFirstToken = 0;
    // The marks of the span's own first and last tokens.
    std::uint8_t marksOfStartToken = 0;
    std::uint8_t marksOfLastToken = 0;

private:
    bool empty = true;
    bool firstTokenFound = false;
    std::array<std::uint64_t, 4> present{};
};

// The spans a sentence search tries from one start token: the tokens up to
// the longest span joined once, every shorter span a prefix of that text,
// and the shapes grown token by token. One run is reset for every start, so
// its buffers are allocated once per sentence.
class SpanRun {
public:
    void reset(const std::vector<Pretoken>& tokens, std::size_t start, std::size_t last) {
        reset(tokens, start, last, {}, 0);
    }

    // With `marks` (one entry per token, or none) counted into the shapes.
    void reset(const std::vector<Pretoken>& tokens, std::size_t start, std::size_t last,
               std::span<const std::uint8_t> marks, std::uint8_t passOver) {
        first = start;
        text.clear();
        ends.clear();
        shapes.clear();
        SpanShape shape;
        for (std::size_t index = start; index < last; ++index) {
            if (index > start) {
                text.append(tokens[index].separator);
                shape.append(tokens[index].separator);
            }
            text += tokens[index].text;
            shape.append(tokens[index].text);
            shape.appendToken(marks.empty() ? 0 : marks[index], passOver);
            ends.push_back(text.size());
            shapes.push_back(shape);
        }
    }

    // The tokens from the start up to `end` (exclusive), joined.
    std::string_view span(std::size_t end) const { return std::string_view(text).substr(0, ends[end - first - 1]); }
    const SpanShape& shape(std::size_t end) const { return shapes[end - first - 1]; }

private:
    std::size_t first = 0;
    std::string text;
    std::vector<std::size_t> ends;
    std::vector<SpanShape> shapes;
};

} // namespace textnorm
