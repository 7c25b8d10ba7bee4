#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/Pretoken.h"

// What a sentence search learns about a span in one pass over its bytes,
// before it asks any class to read it. Most spans of a long text are
// ordinary words that no class reads; a class whose reading needs
// something the span lacks (a digit, a colon, a currency sign, a single
// word) is skipped without parsing the span at all.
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

private:
    bool empty = true;
    std::array<std::uint64_t, 4> present{};
};

// The spans a sentence search tries from one start token: the tokens up to
// the longest span joined once, every shorter span a prefix of that text,
// and the shapes grown token by token. One run is reset for every start, so
// its buffers are allocated once per sentence.
class SpanRun {
public:
    void reset(const std::vector<Pretoken>& tokens, std::size_t start, std::size_t last) {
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
