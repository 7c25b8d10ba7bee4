/*
 * Answers case, white-space and UTF-8 questions about text, handing what needs Unicode tables to
 * the platform layer and settling plain ASCII by its bytes where it can. Reading characters rests
 * on one strict decoder: the span list repeats it from offset to offset, and the mapping from
 * lower-cased bytes back to typed ones walks that list. Functions that return views copy nothing,
 * so the text passed in must outlive the result.
 */
#include "lib/TextUtilities.h"

#include "platform/unicode/UnicodeText.h"

namespace textnorm {

namespace {

bool isContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

std::string lowercased(std::string_view text) {
    return platform::unicode::lowercased(text);
}

// The trimming set of the platform layer is exactly White_Space: the
// separators, the controls U+0009 to U+000D and U+0085.
std::string_view trimmed(std::string_view text) {
    return platform::unicode::trimmingWhitespacesAndNewlines(text);
}

std::vector<std::string_view> splitWhitespace(std::string_view text) {
    // The sentence search splits thousands of spans; in plain ASCII only the
    // space and U+0009 to U+000D are White_Space, so those are split byte by
    // byte, and any other byte hands the text to the full reading.
    std::vector<std::string_view> words;
    words.reserve(8);
    std::size_t start = 0;
    // The index runs one past the last byte so that the end of the text closes the final word just
    // as a space would.
    for (std::size_t index = 0; index <= text.size(); ++index) {
        if (index < text.size()) {
            const char c = text[index];
            // Words gathered so far are dropped here, since the full reading starts again from the
            // beginning.
            if (static_cast<unsigned char>(c) >= 0x80) return platform::unicode::splitAtWhitespacesAndNewlines(text);
            if (c != ' ' && (c < '\t' || c > '\r')) continue;
        }
        if (index > start) words.push_back(text.substr(start, index - start));
        start = index + 1;
    }
    return words;
}

// `end` is exclusive and must not exceed the number of words; an empty range gives an empty
// string.
std::string joinWords(const std::vector<std::string_view>& words, std::size_t first, std::size_t end) {
    std::string joined;
    for (std::size_t index = first; index < end; ++index) {
        if (index > first) joined.push_back(' ');
        joined.append(words[index]);
    }
    return joined;
}

bool startsWithUppercase(std::string_view text) {
    if (text.empty()) return false;
    const auto first = static_cast<unsigned char>(text.front());
    if (first < 0x80) return first >= 'A' && first <= 'Z';
    return platform::unicode::isUppercaseCharacter(platform::unicode::firstGraphemeCluster(text));
}

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    for (char byte : text) {
        // A stray continuation byte adds nothing here, though scalarSpans gives it a span of its
        // own, so the two counts differ on ill-formed text.
        if (!isContinuationByte(byte)) ++count;
    }
    return count;
}

std::optional<std::size_t> offsetOfLastScalars(std::string_view text, std::size_t count) {
    std::size_t offset = text.size();
    std::size_t found = 0;
    // For "aé" (61 C3 A9) and a count of 1, the walk passes A9 and stops at C3, offset 1. A count
    // of 0 gives the text's size.
    while (found < count) {
        if (offset == 0) return std::nullopt;
        --offset;
        if (!isContinuationByte(text[offset])) ++found;
    }
    return offset;
}

ScalarSpan scalarAt(std::string_view text, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    std::size_t length = 1;
    char32_t scalar = lead;
    char32_t minimum = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        scalar = lead & 0x07;
        minimum = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        scalar = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        scalar = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0x80) {
        // Bytes 80 to C1 and F5 to FF can't begin a character.
        length = 0;
    }
    bool wellFormed = length > 0 && offset + length <= text.size();
    for (std::size_t index = 1; wellFormed && index < length; ++index) {
        if (!isContinuationByte(text[offset + index])) {
            wellFormed = false;
        } else {
            scalar = (scalar << 6) | (static_cast<unsigned char>(text[offset + index]) & 0x3F);
        }
    }
    // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and
    // values past U+10FFFF are refused too.
    if (wellFormed && (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))) {
        wellFormed = false;
    }
    if (!wellFormed) return {U'\uFFFD', offset, 1};
    return {scalar, offset, length};
}

std::vector<ScalarSpan> scalarSpans(std::string_view text) {
    std::vector<ScalarSpan> spans;
    spans.reserve(text.size());
    // Each span holds at least one byte, so the loop always advances.
    for (std::size_t offset = 0; offset < text.size(); offset += spans.back().size) {
        spans.push_back(scalarAt(text, offset));
    }
    return spans;
}

std::string_view typedSlice(std::string_view typed, std::string_view lower, std::size_t begin, std::size_t end) {
    // Clamping `end` first keeps begin <= end <= lower.size(), which the subtraction and substr
    // below rely on.
    end = std::min(end, lower.size());
    begin = std::min(begin, end);
    std::optional<std::size_t> typedBegin;
    std::optional<std::size_t> typedEnd;
    std::size_t lowerOffset = 0;
    for (const ScalarSpan& span : scalarSpans(typed)) {
        if (lowerOffset == begin && !typedBegin) typedBegin = span.offset;
        if (lowerOffset == end && !typedEnd) typedEnd = span.offset;
        if (lowerOffset > end) break;
        // Each character lower-cases on its own to the bytes the whole text
        // gives it; the one context rule (a final sigma) keeps the length.
        lowerOffset += span.scalar < 0x80 ? 1 : lowercased(typed.substr(span.offset, span.size)).size();
    }
    // A cut at the very end has no character starting there. With typed "İx", lower-cased to 3 + 1
    // bytes, the range [3, 4) begins at typed offset 2 and ends here at 3, giving "x".
    if (lowerOffset == begin && !typedBegin) typedBegin = typed.size();
    if (lowerOffset == end && !typedEnd) typedEnd = typed.size();
    // This view points into `lower`, not `typed`, so both must stay alive while the result is
    // used.
    if (!typedBegin || !typedEnd) return lower.substr(begin, end - begin);
    return typed.substr(*typedBegin, *typedEnd - *typedBegin);
}

} // namespace textnorm
